#pragma once

#include "DisplayForm.h"

#include <QString>
#include <QStringList>

namespace shell {

struct Options {
    Ports ports;
    bool headless = false;
    // Further names under which browsers reach the web configuration.
    QStringList webHosts;
    bool help = false;
    bool version = false;
};

// Parses the command line (without the program name). On a bad option or value
// returns false with a message for the user.
bool parseOptions(const QStringList& args, Options* options, QString* error);

QString usageText();

} // namespace shell
