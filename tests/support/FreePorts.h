#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

namespace testing_support {

// A port nothing listens on right now, for a program or window under test to open.
inline int freeTcpPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::AnyIPv4, 0) ? probe.serverPort() : 0;
}

inline int freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::AnyIPv4, 0) ? probe.localPort() : 0;
}

} // namespace testing_support
