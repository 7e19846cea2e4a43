#include "net/SocketLayer.h"

#include "engine/AnsiCodec.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
    // What has arrived, in an array of its size: reading all of a socket grows the
    // array by the toolkit's 16 KiB chunk and reads once more to find the end.
    return m_socket->read(m_socket->bytesAvailable());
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
        acceptFailed();
    });
    m_resume.setSingleShot(true);
    QObject::connect(&m_resume, &QTimer::timeout, &m_server, [this] {
        m_server.resumeAccepting();
        accept(); // what waited meanwhile
    });
    m_reportTimer.setSingleShot(true);
    QObject::connect(&m_reportTimer, &QTimer::timeout, &m_server, [this] { report(); });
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
    // Idle connections must not lock real stations out: a quarter of the descriptors
    // at most go to caption connections.
    const long files = raiseOpenFileLimit();
    if (files > 0)
        MaxConnections = int(std::clamp<long>(files / 4, 16, MaxConnections));
    MaxPerAddress = std::min(MaxPerAddress, MaxConnections);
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
        const QString address = socket->peerAddress().toString();
        const auto held = m_perAddress.find(address);
        const int fromAddress = held == m_perAddress.end() ? 0 : held->second;
        if (fromAddress >= MaxPerAddress
            || (int(m_clients.size()) >= MaxConnections && !makeWayFor(address))) {
            socket->abort();
            socket->deleteLater();
            ++m_refusedTotal;
            ++m_refusedUnreported;
            reportLater();
            continue;
        }
        ++m_perAddress[address];
        m_acceptPause = FirstAcceptPause; // accepting works
        m_clients.push_back(std::make_unique<TTCPSrvClient>(socket));
        TTCPSrvClient* client = m_clients.back().get();
        client->m_address = address;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [client] {
            client->m_lastHeard = std::chrono::steady_clock::now();
            if (client->OnDataAvailable)
                client->OnDataAvailable(*client);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, client] { peerClosed(client); });
        if (OnClientConnect)
            OnClientConnect(*client);
        client->SendStr(engine::textToAnsi(Banner + QStringLiteral("\r\n")));
    }
}

bool TWSocketServer::makeWayFor(const QString& newcomer)
{
    const auto busiest = std::max_element(
        m_perAddress.begin(), m_perAddress.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    const auto newcomerHeld = m_perAddress.find(newcomer);
    const int newcomerCount = newcomerHeld == m_perAddress.end() ? 0 : newcomerHeld->second;
    if (busiest == m_perAddress.end() || busiest->second <= newcomerCount + 1)
        return false;
    TTCPSrvClient* quietest = nullptr;
    for (const auto& client : m_clients)
        if (client->m_address == busiest->first && (!quietest || client->m_lastHeard < quietest->m_lastHeard))
            quietest = client.get();
    if (!quietest)
        return false;
    // Closed as if the peer had gone: the display forgets it the same way.
    quietest->m_socket->abort();
    if (std::find_if(m_clients.begin(), m_clients.end(), [quietest](auto& c) { return c.get() == quietest; })
        != m_clients.end())
        peerClosed(quietest);
    ++m_refusedTotal;
    ++m_refusedUnreported;
    reportLater();
    return true;
}

void TWSocketServer::acceptFailed()
{
    // The toolkit stops accepting after a failure other than "try again"; the
    // connections wait in the kernel's backlog until the pause is over.
    m_server.pauseAccepting();
    // Once an accept has failed, the toolkit keeps that failure and raises it again
    // where a later burst of connections ends ("nothing more waiting"): an accept has
    // failed only while a connection still waits in the kernel's queue.
    pollfd waiting{int(m_server.socketDescriptor()), POLLIN, 0};
    if (::poll(&waiting, 1, 0) == 0) {
        m_server.resumeAccepting();
        return;
    }
    ++m_failedTotal;
    ++m_failedUnreported;
    m_lastFailure = m_server.errorString();
    if (!m_resume.isActive())
        m_resume.start(m_acceptPause);
    m_acceptPause = std::min(m_acceptPause * 2, LongestAcceptPause);
    reportLater();
}

void TWSocketServer::reportLater()
{
    if (m_reportTimer.isActive())
        return;
    if (m_report.due()) {
        report();
        return;
    }
    m_reportTimer.start(m_report.untilDue());
}

void TWSocketServer::report()
{
    if (m_refusedUnreported > 0)
        m_report.say(QStringLiteral("tessival: closed %1 caption connection(s): more than %2 from one address or %3 in all")
                         .arg(m_refusedUnreported)
                         .arg(MaxPerAddress)
                         .arg(MaxConnections),
            true);
    if (m_failedUnreported > 0)
        m_report.say(QStringLiteral("tessival: cannot accept a station (%1 time(s)): %2; accepting again shortly")
                         .arg(m_failedUnreported)
                         .arg(m_lastFailure),
            true);
    m_refusedUnreported = 0;
    m_failedUnreported = 0;
}

void TWSocketServer::peerClosed(TTCPSrvClient* client)
{
    // Bytes that came with the close are still caption text.
    if (client->m_socket->bytesAvailable() > 0 && client->OnDataAvailable)
        client->OnDataAvailable(*client);
    if (OnClientDisconnect)
        OnClientDisconnect(*client);
    auto found = std::find_if(m_clients.begin(), m_clients.end(), [client](auto& c) { return c.get() == client; });
    if (found != m_clients.end()) {
        if (auto held = m_perAddress.find(client->m_address); held != m_perAddress.end() && --held->second <= 0)
            m_perAddress.erase(held);
        m_clients.erase(found);
    }
}

namespace {

// The system's text for errno, as the operator reads it.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

TWSocketUdp::~TWSocketUdp()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TWSocketUdp::Listen(const QHostAddress& address, quint16 port, QString* error)
{
    const bool ipv4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    sockaddr_storage local{};
    socklen_t localLength = 0;
    if (ipv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&local);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        localLength = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        in6->sin6_scope_id = address.scopeId().toUInt();
        localLength = sizeof(sockaddr_in6);
    }
    const int fd = ::socket(local.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = systemError(errno);
        return false;
    }
    if (!ipv4) {
        // QHostAddress::Any is every interface of both kinds; any other IPv6 address is IPv6 only.
        const int v6only = address.protocol() == QAbstractSocket::AnyIPProtocol ? 0 : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    // No address sharing (no SO_REUSEADDR): a port another program holds is a
    // failure, not a silent split.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
        if (error)
            *error = systemError(errno);
        ::close(fd);
        return false;
    }
    const int bufferBytes = ReceiveBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    const int on = 1;
    m_stamps = ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
        m_port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                  : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
    m_fd = fd;
    m_family = local.ss_family;
    m_notifier = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        if (OnDataAvailable)
            OnDataAvailable();
    });
    return true;
}

bool TWSocketUdp::hasPendingDatagrams() const
{
    char byte = 0;
    return m_fd >= 0 && ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) >= 0;
}

ReadResult TWSocketUdp::ReceiveStr(Datagram* datagram)
{
    *datagram = Datagram{};
    if (m_fd < 0)
        return ReadResult::Failed;
    sockaddr_storage from{};
    iovec data{m_buffer.data(), m_buffer.size()};
    // Room for the receive time and whatever else the kernel may add.
    alignas(cmsghdr) char control[256];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t size = 0;
    do
        size = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
    while (size < 0 && errno == EINTR);
    if (size < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? ReadResult::NothingWaiting : ReadResult::Failed;
    timespec readAt{};
    ::clock_gettime(CLOCK_REALTIME, &readAt);

    datagram->text = QByteArray(m_buffer.data(), qsizetype(size));
    datagram->sender.setAddress(reinterpret_cast<const sockaddr*>(&from));
    datagram->senderPort = ntohs(from.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&from)->sin_port
                                                           : reinterpret_cast<sockaddr_in6*>(&from)->sin6_port);
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(part), sizeof stamp);
        const auto waited = std::chrono::seconds(readAt.tv_sec - stamp.tv_sec)
            + std::chrono::nanoseconds(readAt.tv_nsec - stamp.tv_nsec);
        // A receive time after the reading means the wall clock was set back meanwhile.
        if (stamp.tv_sec > 0 && waited >= std::chrono::nanoseconds::zero())
            datagram->waited = waited;
    }
    return ReadResult::Read;
}

void TWSocketUdp::raiseAgainLater()
{
    // The notifier would raise the event again at once: it waits until what is
    // already waiting in the event loop has been handled.
    if (!m_notifier)
        return;
    m_notifier->setEnabled(false);
    QTimer::singleShot(0, m_notifier.get(), [this] {
        m_notifier->setEnabled(true);
        if (OnDataAvailable)
            OnDataAvailable();
    });
}

bool TWSocketUdp::SendStr(const QByteArray& bytes, const QHostAddress& to, quint16 port)
{
    if (m_fd < 0 || to.isNull() || port == 0)
        return false;
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
    bool mapped = false;
    const quint32 ipv4 = to.toIPv4Address(&mapped);
    const bool sendIpv4 = to.protocol() == QAbstractSocket::IPv4Protocol || mapped;
    if (m_family == AF_INET) {
        if (!sendIpv4)
            return false;
        auto* in = reinterpret_cast<sockaddr_in*>(&peer);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(ipv4);
        peerLength = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&peer);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        if (sendIpv4) {
            // An IPv6 socket reaches an IPv4 peer at its mapped address, ::ffff:a.b.c.d.
            in6->sin6_addr.s6_addr[10] = 0xff;
            in6->sin6_addr.s6_addr[11] = 0xff;
            const quint32 network = htonl(ipv4);
            std::memcpy(&in6->sin6_addr.s6_addr[12], &network, sizeof network);
        } else {
            const Q_IPV6ADDR address = to.toIPv6Address();
            std::memcpy(&in6->sin6_addr, address.c, sizeof address.c);
            in6->sin6_scope_id = to.scopeId().toUInt();
        }
        peerLength = sizeof(sockaddr_in6);
    }
    const ssize_t sent = ::sendto(
        m_fd, bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&peer), peerLength);
    return sent == bytes.size();
}

} // namespace net
