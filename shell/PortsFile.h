#pragma once

#include "shell/Ports.h"

#include <QByteArray>
#include <QString>

namespace shell {

// The ports the program opened (0 asks for any free one, so only the program knows
// them), for whoever started it: a test, a script, a service manager.
//
// The file holds one "name=port" line per open port, in this order:
//   tcp=41532
//   udp=41533
//   web=41534
// A port that did not open (a taken UDP or web port; the program runs on without
// it) has no line. Any other line a later version adds is to be skipped by readers.
struct OpenPorts {
    int tcp = 0; // 0: not open
    int udp = 0;
    int web = 0;
};

QByteArray portsFileText(const OpenPorts& ports);

// The start-up line on standard error, e.g. "tessival: ports tcp=41532 udp=41533
// web=41534"; the same names and order as the file.
QString portsLine(const OpenPorts& ports);

// Writes the file at once, whole: a temporary file in the same folder is
// written, flushed to the disk and renamed over `path`, so a reader finds no
// file or a complete one. False, with the reason in `error`, when it could not be
// written.
bool writePortsFile(const QString& path, const OpenPorts& ports, QString* error);

} // namespace shell
