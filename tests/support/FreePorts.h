#pragma once

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QUdpSocket>

namespace testing_support {

// A port nothing listens on right now, for a program or window under test to open.
inline int freeTcpPort()
{
    QTcpServer probe;
    probe.setProxy(QNetworkProxy::NoProxy); // no system proxy look-up, no thread for it
    return probe.listen(QHostAddress::AnyIPv4, 0) ? probe.serverPort() : 0;
}

inline int freeUdpPort()
{
    QUdpSocket probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    return probe.bind(QHostAddress::AnyIPv4, 0) ? probe.localPort() : 0;
}

} // namespace testing_support
