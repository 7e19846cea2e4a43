#include "net/NetworkInput.h"

#include "net/StatusReport.h"


namespace net {

UdpClock::time_point NetworkInput::kernelArrival(const Datagram& datagram)
{
    return UdpClock::now() - datagram.waited.value_or(std::chrono::nanoseconds::zero());
}

NetworkInput::NetworkInput(engine::CaptionInput& display, ArrivalClock clock)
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
    TcpHeldText held = std::move(m_tcpState);
    held.text = std::move(TcpPendingText);
    TcpStep step = tcpReceiveStep(std::move(held), client.ReceiveStr());
    TcpPendingText = std::move(step.held.text);
    m_tcpState = std::move(step.held);

    // A command acts where it came among the lines: a status query after lines
    // counts them as waiting.
    std::size_t queued = 0;
    const auto queueUpTo = [&](std::size_t count) {
        for (; queued < count; ++queued)
            m_display.queueCaption(std::move(step.entries[queued]));
    };
    for (const TcpCommand& command : step.commands) {
        queueUpTo(command.afterEntries);
        if (command.kind == TcpCommand::Kind::StatusQuery)
            client.SendStr(ReplyString(m_display.statusFacts()));
        else
            m_display.fitFont(command.fitText);
    }
    queueUpTo(step.entries.size());
    m_display.lineSoFar(TcpPendingText);
}

void NetworkInput::WSocketUDPDataAvailable()
{
    const UdpClock::time_point sliceEnd = UdpClock::now() + UdpSlice;
    for (int handled = 0;; ++handled) {
        if (handled >= MaxDatagramsPerEvent || UdpClock::now() >= sliceEnd) {
            // Status queries, stations and the animation get their turn first.
            WSocketUDP.raiseAgainLater();
            return;
        }
        Datagram datagram;
        const ReadResult read = WSocketUDP.ReceiveStr(&datagram);
        if (read == ReadResult::NothingWaiting)
            return;
        if (read == ReadResult::Read && m_allowsPeer && !m_allowsPeer(datagram.sender))
            continue;
        // Datagrams are read in the order they arrived; a receive time that says
        // otherwise (the wall clock was set back between two) counts as the last one's.
        UdpClock::time_point arrived = m_clock(datagram);
        if (m_lastArrival && arrived < *m_lastArrival)
            arrived = *m_lastArrival;
        m_lastArrival = arrived;

        UdpStep step = udpReceiveStep(std::move(UdpState), datagram.text, arrived);
        UdpState = std::move(step.state);
        if (step.statusQuery) {
            // A reply that cannot be sent is dropped; the input carries on.
            if (UdpReplies.allow(datagram.sender, arrived))
                WSocketUDP.SendStr(ReplyString(m_display.statusFacts()), datagram.sender, datagram.senderPort);
            else
                reportRefusedReplies(arrived);
        }
        if (step.fitText)
            m_display.fitFont(*step.fitText);
        for (QByteArray& entry : step.entries)
            m_display.queueCaption(std::move(entry));
        if (read == ReadResult::Failed)
            break; // the next data event tries again
    }
}

void NetworkInput::reportRefusedReplies(UdpClock::time_point now)
{
    if (!m_refusalReport.dueAt(now))
        return;
    const std::int64_t refused = UdpReplies.refused();
    m_refusalReport.sayAt(now,
        QStringLiteral("tessival: status queries over UDP beyond %1 a second from one address or %2 a second from "
                       "all: %3 replies not sent")
            .arg(ReplyLimiter::PerAddressRate)
            .arg(ReplyLimiter::TotalRate)
            .arg(refused - m_refusedReported));
    m_refusedReported = refused;
}

} // namespace net
