#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace net {

// Whether some interface other than loopback is up and running.
bool isConnected();

// The address operators are told to open the web page at. The host name's own
// addresses come first, but a name that resolves only to loopback (usual on
// Linux: 127.0.1.1) would give an address no other machine can open, so:
// the first non-loopback IPv4 of the host name, else the first non-loopback IPv4
// of an interface that is up, else the first loopback IPv4, else empty.
QString chooseDisplayAddress(
    const QList<QHostAddress>& hostNameAddresses, const QList<QHostAddress>& interfaceAddresses);

// chooseDisplayAddress over this machine's host name and interfaces.
QString machineAddress();

} // namespace net
