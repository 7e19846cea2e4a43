#include "NetworkInput.h"

#include "DisplayEngine.h"
#include "StatusReport.h"

namespace net {

NetworkInput::NetworkInput(engine::DisplayEngine& engine, Clock clock)
    : m_engine(engine)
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

QByteArray NetworkInput::statusReport() const
{
    return ReplyString(m_engine.ScrollInImage, m_engine.settings().CaptionLines());
}

void NetworkInput::WSocket1DataAvailable(TTCPSrvClient& client)
{
    TcpStep step = tcpReceiveStep(std::move(TcpPendingText), client.ReceiveStr());
    TcpPendingText = std::move(step.held);
    if (step.statusQuery)
        client.SendStr(statusReport());
    if (step.fitText)
        m_engine.SetDisplayFromString(*step.fitText);
    if (step.entry) {
        m_engine.queue().append(*step.entry);
        m_engine.timer().setEnabled(true);
    }
}

void NetworkInput::WSocketUDPDataAvailable()
{
    while (WSocketUDP.hasPendingDatagrams()) {
        Datagram datagram;
        const bool read = WSocketUDP.ReceiveStr(&datagram);
        if (read && m_allowsPeer && !m_allowsPeer(datagram.sender))
            continue;
        UdpStep step = udpReceiveStep(std::move(UdpState), datagram.text, m_clock());
        UdpState = std::move(step.state);
        if (step.statusQuery) {
            // A reply that cannot be sent is dropped; the input carries on.
            WSocketUDP.SendStr(statusReport(), datagram.sender, datagram.senderPort);
        }
        if (step.fitText)
            m_engine.SetDisplayFromString(*step.fitText);
        if (step.entry)
            m_engine.queue().append(*step.entry);
        if (!read)
            break; // the next data event tries again
    }
}

} // namespace net
