#pragma once

// The network inputs on real loopback sockets, in this process: stations are
// client sockets driven by the same event loop.

#include "net/NetworkInput.h"
#include "net/StatusReport.h"
#include "tests/support/EngineRig.h"
#include "tests/support/Stations.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toUtf8().toStdString() << '"';
}

namespace testing_support {

using namespace std::chrono_literals;

class NetworkInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(input.openTcpServer(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
        ASSERT_TRUE(input.openUdpSocket(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
        settings.setCaptionLines(3);
    }

    // A connected station that has read its greeting.
    std::unique_ptr<QTcpSocket> connectStation()
    {
        auto station = std::make_unique<QTcpSocket>();
        station->connectToHost(QHostAddress::LocalHost, input.WSocketServer1.port());
        QTcpSocket* s = station.get();
        EXPECT_TRUE(waitUntil([s] { return s->bytesAvailable() >= Greeting.size(); }));
        EXPECT_EQ(station->readAll(), Greeting);
        return station;
    }

    void write(QTcpSocket& station, const QByteArray& bytes)
    {
        station.write(bytes);
        station.flush();
    }

    std::unique_ptr<QUdpSocket> udpStation()
    {
        auto station = std::make_unique<QUdpSocket>();
        EXPECT_TRUE(station->bind(QHostAddress::LocalHost, 0));
        return station;
    }

    void sendDatagram(QUdpSocket& station, const QByteArray& bytes)
    {
        station.writeDatagram(bytes, QHostAddress::LocalHost, input.WSocketUDP.port());
    }

    QList<QByteArray> entries() const
    {
        QList<QByteArray> out;
        for (int i = 0; i < queue.count(); ++i)
            out << queue.at(i);
        return out;
    }

    EngineRig rig;
    FakeHost& host = rig.host;
    FakeTimer& timer = rig.timer;
    engine::TDisplaySettings& settings = rig.settings;
    engine::TCaptionQueue& queue = rig.queue;
    engine::DisplayEngine& engine = rig.engine;
    // The UDP input's clock stands still unless a test moves it; every datagram
    // arrives at that time.
    net::UdpClock::time_point now = net::UdpClock::time_point{} + 1000h;
    net::NetworkInput input{engine, [this](const net::Datagram&) { return now; }};
};

} // namespace testing_support
