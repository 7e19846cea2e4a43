#pragma once

#include <QHostAddress>

namespace shell {

// Where the program listens: the caption ports and the web page.
struct Ports {
    int tcp = 1024;
    int udp = 1025;
    int web = 8888;
    // The caption ports and the web page listen on this address (every IPv4 interface by default).
    QHostAddress address{QHostAddress::AnyIPv4};
    // The web port speaks HTTPS; its operator pages ask for a password.
    bool webTls = false;
    bool webPassword = false;
};

} // namespace shell
