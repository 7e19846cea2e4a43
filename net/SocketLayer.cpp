#include "net/SocketLayer.h"

#include "engine/AnsiCodec.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace net {

TTCPSrvClient::TTCPSrvClient(QTcpSocket* socket)
    : m_socket(socket)
{
    m_socket->setReadBufferSize(MaxChunkBytes);
}

TTCPSrvClient::~TTCPSrvClient()
{
    // The socket may be inside one of its own signals: free it from the event loop.
    m_socket->disconnect();
    m_socket->deleteLater();
}

QByteArray TTCPSrvClient::ReceiveStr()
{
    return m_socket->readAll();
}

bool TTCPSrvClient::SendStr(const QByteArray& bytes)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (m_socket->bytesToWrite() + bytes.size() > MaxUnsentBytes)
        return false;
    if (m_socket->write(bytes) != bytes.size())
        return false;
    // A station may half-close right after its question; the toolkit then closes
    // the socket, and bytes still in its buffer would be lost.
    m_socket->flush();
    return true;
}

QHostAddress TTCPSrvClient::peerAddress() const
{
    return m_socket->peerAddress();
}

quint16 TTCPSrvClient::peerPort() const
{
    return m_socket->peerPort();
}

TWSocketServer::TWSocketServer()
{
    // Stations connect straight to the display; no proxy look-up (and no thread of its own).
    m_server.setProxy(QNetworkProxy::NoProxy);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    QObject::connect(&m_server, &QTcpServer::acceptError, &m_server, [this](QAbstractSocket::SocketError) {
        std::fprintf(stderr, "tessival: cannot accept a station: %s\n", qPrintable(m_server.errorString()));
    });
}

TWSocketServer::~TWSocketServer()
{
    // Closing the sockets here would raise their events into a half-destroyed server.
    for (auto& client : m_clients)
        client->m_socket->disconnect();
    m_clients.clear();
}

long raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            getrlimit(RLIMIT_NOFILE, &limit);
    }
    return long(limit.rlim_cur);
}

bool TWSocketServer::Listen(const QHostAddress& address, quint16 port, QString* error)
{
    // Idle connections must not lock real stations out.
    raiseOpenFileLimit();
    m_server.setListenBacklogSize(ListenBacklog);
    if (!m_server.listen(address, port)) {
        if (error)
            *error = m_server.errorString();
        return false;
    }
    return true;
}

void TWSocketServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (AllowPeer && !AllowPeer(socket->peerAddress())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_clients.push_back(std::make_unique<TTCPSrvClient>(socket));
        TTCPSrvClient* client = m_clients.back().get();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [client] {
            if (client->OnDataAvailable)
                client->OnDataAvailable(*client);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, client] { peerClosed(client); });
        if (OnClientConnect)
            OnClientConnect(*client);
        client->SendStr(engine::textToAnsi(Banner + QStringLiteral("\r\n")));
    }
}

void TWSocketServer::peerClosed(TTCPSrvClient* client)
{
    // Bytes that came with the close are still caption text.
    if (client->m_socket->bytesAvailable() > 0 && client->OnDataAvailable)
        client->OnDataAvailable(*client);
    if (OnClientDisconnect)
        OnClientDisconnect(*client);
    auto found = std::find_if(m_clients.begin(), m_clients.end(), [client](auto& c) { return c.get() == client; });
    if (found != m_clients.end())
        m_clients.erase(found);
}

TWSocketUdp::TWSocketUdp()
{
    m_socket.setProxy(QNetworkProxy::NoProxy);
    QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] {
        if (OnDataAvailable)
            OnDataAvailable();
    });
}

bool TWSocketUdp::Listen(const QHostAddress& address, quint16 port, QString* error)
{
    // No address sharing: a port another program holds is a failure, not a silent split.
    if (!m_socket.bind(address, port, QAbstractSocket::DontShareAddress)) {
        if (error)
            *error = m_socket.errorString();
        return false;
    }
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveBufferBytes);
    return true;
}

bool TWSocketUdp::isListening() const
{
    return m_socket.state() == QAbstractSocket::BoundState;
}

bool TWSocketUdp::ReceiveStr(Datagram* datagram)
{
    const QNetworkDatagram received = m_socket.receiveDatagram();
    if (!received.isValid()) {
        *datagram = Datagram{};
        return false;
    }
    datagram->text = received.data();
    datagram->sender = received.senderAddress();
    datagram->senderPort = quint16(received.senderPort());
    return true;
}

void TWSocketUdp::raiseAgainLater()
{
    QTimer::singleShot(0, &m_socket, [this] {
        if (OnDataAvailable)
            OnDataAvailable();
    });
}

bool TWSocketUdp::SendStr(const QByteArray& bytes, const QHostAddress& to, quint16 port)
{
    if (to.isNull() || port == 0)
        return false;
    return m_socket.writeDatagram(bytes, to, port) == bytes.size();
}

} // namespace net
