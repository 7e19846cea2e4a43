#include "net/NetworkInput.h"

#include "net/StatusReport.h"

#include <cstdio>

namespace net {

NetworkInput::NetworkInput(engine::CaptionInput& display, Clock clock)
    : m_display(display)
    , m_clock(std::move(clock))
{
}

bool NetworkInput::openTcpServer(const QHostAddress& address, quint16 port, QString* error)
{
    WSocketServer1.Banner = QString::fromLatin1(Greeting);
    WSocketServer1.ListenBacklog = 15;
    WSocketServer1.OnClientConnect = [this](TTCPSrvClient& client) { WSocketServer1ClientConnect(client); };
    WSocketServer1.OnClientDisconnect = [this](TTCPSrvClient& client) { WSocketServer1ClientDisconnect(client); };
    return WSocketServer1.Listen(address, port, error);
}

bool NetworkInput::openUdpSocket(const QHostAddress& address, quint16 port, QString* error)
{
    WSocketUDP.OnDataAvailable = [this] { WSocketUDPDataAvailable(); };
    return WSocketUDP.Listen(address, port, error);
}

void NetworkInput::setPeerFilter(std::function<bool(const QHostAddress&)> allows)
{
    WSocketServer1.AllowPeer = allows;
    m_allowsPeer = std::move(allows);
}

void NetworkInput::WSocketServer1ClientConnect(TTCPSrvClient& client)
{
    client.OnDataAvailable = [this](TTCPSrvClient& c) { WSocket1DataAvailable(c); };
}

void NetworkInput::WSocketServer1ClientDisconnect(TTCPSrvClient&)
{
    // Text held from this station stays: another station's line end takes it along.
}

void NetworkInput::WSocket1DataAvailable(TTCPSrvClient& client)
{
    TcpStep step = tcpReceiveStep(TcpHeldText{std::move(TcpPendingText), m_tcpReader}, client.ReceiveStr());
    TcpPendingText = std::move(step.held.text);
    m_tcpReader = step.held.reader;
    if (step.statusQuery)
        client.SendStr(ReplyString(m_display.statusFacts()));
    if (step.fitText)
        m_display.fitFont(*step.fitText);
    for (QByteArray& entry : step.entries)
        m_display.queueCaption(std::move(entry));
    m_display.lineSoFar(TcpPendingText);
}

void NetworkInput::WSocketUDPDataAvailable()
{
    const UdpClock::time_point sliceEnd = UdpClock::now() + UdpSlice;
    for (int handled = 0; WSocketUDP.hasPendingDatagrams(); ++handled) {
        if (handled >= MaxDatagramsPerEvent || UdpClock::now() >= sliceEnd) {
            // Status queries, stations and the animation get their turn first.
            WSocketUDP.raiseAgainLater();
            return;
        }
        Datagram datagram;
        const bool read = WSocketUDP.ReceiveStr(&datagram);
        if (read && m_allowsPeer && !m_allowsPeer(datagram.sender))
            continue;
        const UdpClock::time_point now = m_clock();
        UdpStep step = udpReceiveStep(std::move(UdpState), datagram.text, now);
        UdpState = std::move(step.state);
        if (step.statusQuery) {
            // A reply that cannot be sent is dropped; the input carries on.
            if (UdpReplies.allow(datagram.sender, now))
                WSocketUDP.SendStr(ReplyString(m_display.statusFacts()), datagram.sender, datagram.senderPort);
            else
                reportRefusedReplies(now);
        }
        if (step.fitText)
            m_display.fitFont(*step.fitText);
        for (QByteArray& entry : step.entries)
            m_display.queueCaption(std::move(entry));
        if (!read)
            break; // the next data event tries again
    }
}

void NetworkInput::reportRefusedReplies(UdpClock::time_point now)
{
    if (m_lastRefusalReport && now - *m_lastRefusalReport < RefusalReportInterval)
        return;
    const std::int64_t refused = UdpReplies.refused();
    std::fprintf(stderr,
        "tessival: status queries over UDP beyond %d a second from one address: %lld replies not sent\n",
        ReplyLimiter::RepliesPerSecond, static_cast<long long>(refused - m_refusedReported));
    m_refusedReported = refused;
    m_lastRefusalReport = now;
}

} // namespace net
