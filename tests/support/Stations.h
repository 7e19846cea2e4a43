#pragma once

// A captioning station as the program tests play it: a TCP connection that has read
// the greeting, and the status query on it.

#include "tests/support/Wait.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QStringList>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace testing_support {

// Test stations connect directly: no system proxy look-up and no thread for it.
class NoProxies : public ::testing::Environment {
public:
    void SetUp() override { QNetworkProxyFactory::setUseSystemConfiguration(false); }
};
inline const auto* const noProxies = ::testing::AddGlobalTestEnvironment(new NoProxies);

inline const QByteArray Greeting = "Tessival Telnet Interface\r\n";

// Connects from the given local address, again while the program is not yet
// listening; true once the station has read the greeting.
inline bool connectStation(QTcpSocket& station, int port, const QHostAddress& from = QHostAddress::LocalHost,
    const QHostAddress& to = QHostAddress::LocalHost, int timeoutMs = 10000)
{
    const bool connected = waitUntil(
        [&] {
            if (station.state() == QAbstractSocket::UnconnectedState) {
                station.bind(from, 0);
                station.connectToHost(to, quint16(port));
            }
            station.waitForConnected(200);
            return station.state() == QAbstractSocket::ConnectedState;
        },
        timeoutMs);
    if (!connected)
        return false;
    if (!waitUntil([&] { return station.bytesAvailable() >= Greeting.size(); }, 3000))
        return false;
    return station.read(Greeting.size()) == Greeting;
}

// Sends the status query and reads the answer: seven lines when all came.
inline QStringList statusReport(QTcpSocket& station)
{
    station.write("\x0b?0");
    station.flush();
    QByteArray reply;
    waitUntil([&] {
        reply += station.readAll();
        return reply.count("\r\n") >= 7;
    });
    QStringList lines = QString::fromLatin1(reply).split(QStringLiteral("\r\n"));
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace testing_support
