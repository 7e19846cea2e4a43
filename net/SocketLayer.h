#pragma once

#include "engine/Report.h"

#include <QByteArray>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace net {

// One accepted caption connection. Created by TWSocketServer on accept and freed
// after the peer has closed; all its events come on the main thread.
class TTCPSrvClient {
public:
    explicit TTCPSrvClient(QTcpSocket* socket);
    ~TTCPSrvClient();
    TTCPSrvClient(const TTCPSrvClient&) = delete;
    TTCPSrvClient& operator=(const TTCPSrvClient&) = delete;

    // All bytes waiting on the connection (caption bytes stay bytes); empty when
    // nothing could be read.
    QByteArray ReceiveStr();
    // Writes the bytes to the peer as far as the socket takes them at once and
    // queues the rest; the caller does not wait. Written at once, they reach a
    // station that half-closes right after asking. A peer that stops reading gets
    // no more once MaxUnsentBytes wait unsent: false then.
    bool SendStr(const QByteArray& bytes);

    QHostAddress peerAddress() const;
    quint16 peerPort() const;

    // Raised while received bytes are waiting.
    std::function<void(TTCPSrvClient&)> OnDataAvailable;

    // One data event delivers at most this much; the rest stays with the kernel,
    // which then slows the sender down.
    static constexpr qint64 MaxChunkBytes = 64 * 1024;
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;

private:
    friend class TWSocketServer;
    QTcpSocket* m_socket; // owned; freed after the peer closed
    QString m_address;    // the peer's, as the server counts it
    std::chrono::steady_clock::time_point m_lastHeard = std::chrono::steady_clock::now();
};

// The TCP listening server: accepts connections up to a bound per address and in
// all, raises the client-connected event, then greets the peer with Banner and CR LF.
// When all are taken, a newcomer from an address holding fewer than the busiest one
// takes the place of that address's longest-silent connection, so that idle
// connections from a few addresses never keep a station out. A connection past a
// bound is otherwise closed at once, ungreeted, and counted; a failed
// accept (no descriptor left) pauses accepting for a moment instead of retrying at
// once. Both are reported (engine/Report.h) at most once a minute.
class TWSocketServer {
public:
    TWSocketServer();
    ~TWSocketServer();
    TWSocketServer(const TWSocketServer&) = delete;
    TWSocketServer& operator=(const TWSocketServer&) = delete;

    QString Banner;
    int ListenBacklog = 15;
    std::function<void(TTCPSrvClient&)> OnClientConnect;
    std::function<void(TTCPSrvClient&)> OnClientDisconnect;
    // When set, a connection from a peer it refuses is closed at once, ungreeted.
    std::function<bool(const QHostAddress&)> AllowPeer;

    // Connections held at once: from one address, and in all. Listen() lowers the
    // total to a quarter of the open-file limit, so that idle connections never take
    // the descriptors the web server, the transcript and new stations need.
    int MaxPerAddress = 64;
    int MaxConnections = 512;
    static constexpr std::chrono::seconds ReportInterval{60};
    // The pause after a failed accept; it doubles while accepting keeps failing.
    static constexpr std::chrono::milliseconds FirstAcceptPause{100};
    static constexpr std::chrono::milliseconds LongestAcceptPause{2000};

    // false with the reason when the port cannot be opened. Raises the limit of
    // open files first: every station is a file descriptor.
    bool Listen(const QHostAddress& address, quint16 port, QString* error);
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    int ClientCount() const { return int(m_clients.size()); }
    // Connections closed at once for a bound, and accepts that failed, so far.
    std::uint64_t RefusedCount() const { return m_refusedTotal; }
    std::uint64_t FailedAcceptCount() const { return m_failedTotal; }

private:
    void accept();
    void acceptFailed();
    // Closes the longest-silent connection of the address holding the most, when it
    // holds more than `newcomer` does; false when none makes way.
    bool makeWayFor(const QString& newcomer);
    void peerClosed(TTCPSrvClient* client);
    // Says what was refused or failed since the last report, now or once the interval has passed.
    void reportLater();
    void report();

    QTcpServer m_server;
    std::vector<std::unique_ptr<TTCPSrvClient>> m_clients;
    std::map<QString, int> m_perAddress; // connections held, by peer address
    std::uint64_t m_refusedTotal = 0;
    std::uint64_t m_failedTotal = 0;
    std::uint64_t m_refusedUnreported = 0;
    std::uint64_t m_failedUnreported = 0;
    QString m_lastFailure;
    std::chrono::milliseconds m_acceptPause = FirstAcceptPause;
    engine::RateLimitedReport m_report{ReportInterval};
    QTimer m_resume;
    QTimer m_reportTimer;
};

// Raises the soft limit of open files to the hard limit; the soft limit afterwards.
long raiseOpenFileLimit();

// One received datagram, with where it came from and how long it waited.
struct Datagram {
    QByteArray text;
    QHostAddress sender;
    quint16 senderPort = 0;
    // From the kernel's receive time to the moment it was read; none when the
    // kernel gave no time (or one that cannot be right, after the wall clock moved).
    std::optional<std::chrono::nanoseconds> waited;
};

// What an attempt to read a datagram came to.
enum class ReadResult { Read, NothingWaiting, Failed };

// The UDP caption socket: a plain socket of our own, so that every datagram comes
// with the kernel's receive time (SO_TIMESTAMPNS), which the toolkit's UDP socket
// does not pass on. Its events come from the main thread's event loop.
class TWSocketUdp {
public:
    TWSocketUdp() = default;
    ~TWSocketUdp();
    TWSocketUdp(const TWSocketUdp&) = delete;
    TWSocketUdp& operator=(const TWSocketUdp&) = delete;

    // false with the system's error text when the port cannot be opened. An IPv6
    // address other than :: takes IPv6 only; :: and QHostAddress::Any take both.
    bool Listen(const QHostAddress& address, quint16 port, QString* error);
    bool isListening() const { return m_fd >= 0; }
    quint16 port() const { return m_port; }
    // Whether the kernel stamps datagrams with their receive time on this socket.
    bool stampsArrival() const { return m_stamps; }

    bool hasPendingDatagrams() const;
    // Exactly one datagram when one waits; Failed (with empty text) when one could
    // not be read.
    ReadResult ReceiveStr(Datagram* datagram);
    // One datagram to the given peer; false when it could not be sent.
    bool SendStr(const QByteArray& bytes, const QHostAddress& to, quint16 port);

    // Raised while a datagram is waiting.
    std::function<void()> OnDataAvailable;
    // Raises OnDataAvailable again from the event loop, after what waits there.
    void raiseAgainLater();

    // Room in the kernel for bursts from several stations while a tick runs.
    static constexpr int ReceiveBufferBytes = 4 * 1024 * 1024;

private:
    int m_fd = -1;
    int m_family = 0; // AF_INET or AF_INET6
    quint16 m_port = 0;
    bool m_stamps = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // The largest UDP payload, read into once and copied out at its size.
    std::vector<char> m_buffer = std::vector<char>(65536);
};

} // namespace net
