#pragma once

#include "engine/CaptionInput.h"
#include "net/ReceiveSteps.h"
#include "net/SocketLayer.h"

#include <QHostAddress>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace net {

// The caption window's network inputs: the TCP caption server and the UDP caption
// socket, with the state they share. Every handler runs on the main thread, so the
// held text and the repeat memory need no lock. The display is reached only through
// its CaptionInput.
class NetworkInput {
public:
    // When a datagram reached the machine, on the input's monotonic clock.
    using ArrivalClock = std::function<UdpClock::time_point(const Datagram&)>;
    // The default: now, less the time the datagram waited in the kernel (now when
    // the kernel gave no receive time).
    static UdpClock::time_point kernelArrival(const Datagram& datagram);

    explicit NetworkInput(engine::CaptionInput& display, ArrivalClock clock = kernelArrival);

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
    // UDP handler: waiting datagrams, one receive step each, at most a batch of
    // them or a time slice at once; the rest after the event loop had its turn.
    void WSocketUDPDataAvailable();
    static constexpr int MaxDatagramsPerEvent = 256;
    static constexpr std::chrono::milliseconds UdpSlice{5};

    TWSocketServer WSocketServer1;
    TWSocketUdp WSocketUDP;
    // Caption bytes received on any connection and not queued yet.
    QByteArray TcpPendingText;
    // LastUdpText and LastUdpTime.
    UdpInputState UdpState;
    // Status replies to UDP senders.
    ReplyLimiter UdpReplies;
    // Refused replies are reported (engine/Report.h) at most this often.
    static constexpr std::chrono::seconds RefusalReportInterval{60};

    static constexpr const char* Greeting = "Tessival Telnet Interface";

private:
    void reportRefusedReplies(UdpClock::time_point now);

    engine::CaptionInput& m_display;
    ArrivalClock m_clock;
    std::function<bool(const QHostAddress&)> m_allowsPeer;
    // The TCP input's state besides TcpPendingText (whose place it keeps empty).
    TcpHeldText m_tcpState;
    // The last datagram's arrival: none arrives before it.
    std::optional<UdpClock::time_point> m_lastArrival;
    std::int64_t m_refusedReported = 0;
    engine::RateLimitedReport m_refusalReport{RefusalReportInterval};
};

} // namespace net
