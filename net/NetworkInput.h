#pragma once

#include "ReceiveSteps.h"
#include "SocketLayer.h"

#include <QHostAddress>
#include <QString>

#include <functional>

namespace engine {
class DisplayEngine;
}

namespace net {

// The caption window's network inputs: the TCP caption server and the UDP caption
// socket, with the state they share. Every handler runs on the main thread, so the
// pending text, the repeat memory and the caption queue need no lock.
class NetworkInput {
public:
    using Clock = std::function<UdpClock::time_point()>;

    explicit NetworkInput(engine::DisplayEngine& engine, Clock clock = UdpClock::now);

    // Opening; false with the reason when the port cannot be opened.
    bool openTcpServer(const QHostAddress& address, quint16 port, QString* error);
    bool openUdpSocket(const QHostAddress& address, quint16 port, QString* error);

    // Only peers it allows may send; a refused datagram or connection is dropped
    // before it is read. Unset: everyone.
    void setPeerFilter(std::function<bool(const QHostAddress&)> allows);

    // TCP handlers.
    void WSocketServer1ClientConnect(TTCPSrvClient& client);
    void WSocketServer1ClientDisconnect(TTCPSrvClient& client);
    void WSocket1DataAvailable(TTCPSrvClient& client);
    // UDP handler: every waiting datagram is one receive step.
    void WSocketUDPDataAvailable();

    TWSocketServer WSocketServer1;
    TWSocketUdp WSocketUDP;
    // Caption text received on any connection and not queued yet.
    QString TcpPendingText;
    // LastUdpText and LastUdpTime.
    UdpInputState UdpState;

    static constexpr const char* Greeting = "Tessival Telnet Interface";

private:
    QByteArray statusReport() const;

    engine::DisplayEngine& m_engine;
    Clock m_clock;
    std::function<bool(const QHostAddress&)> m_allowsPeer;
};

} // namespace net
