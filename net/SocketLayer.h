#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QUdpSocket>

#include <functional>
#include <memory>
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
};

// The TCP listening server: accepts every connection (no limit), raises the
// client-connected event, then greets the peer with Banner and CR LF.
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

    // false with the reason when the port cannot be opened. Raises the limit of
    // open files first: every station is a file descriptor.
    bool Listen(const QHostAddress& address, quint16 port, QString* error);
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    int ClientCount() const { return int(m_clients.size()); }

private:
    void accept();
    void peerClosed(TTCPSrvClient* client);

    QTcpServer m_server;
    std::vector<std::unique_ptr<TTCPSrvClient>> m_clients;
};

// Raises the soft limit of open files to the hard limit; the soft limit afterwards.
long raiseOpenFileLimit();

// One received datagram, with where it came from.
struct Datagram {
    QByteArray text;
    QHostAddress sender;
    quint16 senderPort = 0;
};

// The UDP caption socket.
class TWSocketUdp {
public:
    TWSocketUdp();

    // false with the socket's own error text when the port cannot be opened.
    bool Listen(const QHostAddress& address, quint16 port, QString* error);
    bool isListening() const;
    quint16 port() const { return m_socket.localPort(); }

    bool hasPendingDatagrams() const { return m_socket.hasPendingDatagrams(); }
    // Exactly one datagram; false (with empty text) when it could not be read.
    bool ReceiveStr(Datagram* datagram);
    // One datagram to the given peer; false when it could not be sent.
    bool SendStr(const QByteArray& bytes, const QHostAddress& to, quint16 port);

    // Raised while a datagram is waiting.
    std::function<void()> OnDataAvailable;
    // Raises OnDataAvailable again from the event loop, after what waits there.
    void raiseAgainLater();

    // Room in the kernel for bursts from several stations while a tick runs.
    static constexpr int ReceiveBufferBytes = 4 * 1024 * 1024;

private:
    QUdpSocket m_socket;
};

} // namespace net
