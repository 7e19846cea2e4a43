#include "web/http/HttpServerImpl.h"

#include "web/http/HttpHelpers.h"
#include "web/http/ListenSocket.h"

#include <gnutls/gnutls.h>
#include <strings.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace web::http {

namespace {

std::string numericAddress(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!address)
        return {};
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

// An address that gave the password may use the kept connections this long.
constexpr auto AuthenticatedFor = std::chrono::minutes(10);
// A nonce the password was given with stays good this long.
constexpr std::chrono::seconds NonceLife{300};

bool readFile(const std::string& name, std::string* text, std::string* error)
{
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        *error = "cannot read '" + name + "': " + std::strerror(errno);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

} // namespace

bool loadTlsPair(
    const std::string& certificateFile, const std::string& keyFile, ServerSecurity* security, std::string* error)
{
    std::string certificate;
    std::string key;
    if (!readFile(certificateFile, &certificate, error) || !readFile(keyFile, &key, error))
        return false;
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) != GNUTLS_E_SUCCESS) {
        *error = "the TLS library did not start";
        return false;
    }
    const gnutls_datum_t certificateData{
        reinterpret_cast<unsigned char*>(certificate.data()), unsigned(certificate.size())};
    const gnutls_datum_t keyData{reinterpret_cast<unsigned char*>(key.data()), unsigned(key.size())};
    const int loaded
        = gnutls_certificate_set_x509_key_mem(credentials, &certificateData, &keyData, GNUTLS_X509_FMT_PEM);
    gnutls_certificate_free_credentials(credentials);
    if (loaded == GNUTLS_E_CERTIFICATE_KEY_MISMATCH) {
        *error = "the key '" + keyFile + "' does not belong to the certificate '" + certificateFile + "'";
        return false;
    }
    if (loaded < 0) {
        *error = "'" + certificateFile + "' and '" + keyFile + "' are not a PEM certificate and its key ("
            + gnutls_strerror(loaded) + ")";
        return false;
    }
    security->certificatePem = std::move(certificate);
    security->keyPem = std::move(key);
    return true;
}

// Connections

void Server::Impl::onConnection(
    void* cls, MHD_Connection* mhd, void** socketContext, MHD_ConnectionNotificationCode code)
{
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* connection = new Connection;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD);
        connection->fd = info ? info->connect_fd : -1;
        connection->since = connection->opened = Clock::now();
        const MHD_ConnectionInfo* peer = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        connection->peer = numericAddress(peer ? peer->client_addr : nullptr);
        // Headers and body may go out in separate writes: without this each
        // answer would wait for the browser's delayed acknowledgement.
        int yes = 1;
        ::setsockopt(connection->fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        {
            std::lock_guard lock(self->connectionsMutex);
            connection->kept = self->connections.size() + self->keptShare() >= self->connectionLimit;
            self->connections.insert(connection);
            ++self->addresses[connection->peer].connections;
            *socketContext = connection;
        }
        self->watchConnections();
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto* connection = static_cast<Connection*>(*socketContext);
        if (!connection)
            return;
        {
            // The socket is closed only after this returns: while the record is
            // in the set, its descriptor is this connection's.
            std::lock_guard lock(self->connectionsMutex);
            self->connections.erase(connection);
            if (const auto it = self->addresses.find(connection->peer); it != self->addresses.end()) {
                --it->second.connections;
                if (connection->operatorDoor)
                    --it->second.operatorConnections;
                self->forgetAddress(it, Clock::now());
            }
        }
        delete connection;
        *socketContext = nullptr;
    }
}

// Before a connection is taken: within its address's share, and within the share
// for everyone unless the address may operate.
MHD_Result Server::Impl::onAccept(void* cls, const sockaddr* address, socklen_t)
{
    auto* self = static_cast<Impl*>(cls);
    const std::string peer = numericAddress(address);
    std::lock_guard lock(self->connectionsMutex);
    if (const auto it = self->addresses.find(peer);
        it != self->addresses.end() && it->second.connections >= self->limits.perAddressAudience)
        return MHD_NO;
    const std::size_t open = self->connections.size();
    if (open >= self->connectionLimit)
        return MHD_NO;
    if (open + self->keptShare() >= self->connectionLimit && !self->mayOperate(peer, Clock::now()))
        return MHD_NO;
    return MHD_YES;
}

// Under connectionsMutex.
bool Server::Impl::mayOperate(const std::string& peer, Clock::time_point now)
{
    if (const auto it = addresses.find(peer);
        it != addresses.end() && it->second.authenticated && now - it->second.authenticatedAt < AuthenticatedFor)
        return true;
    return !routes.mayOperate || routes.mayOperate(peer);
}

// Under connectionsMutex: an address with nothing open and nothing to remember goes.
void Server::Impl::forgetAddress(std::map<std::string, Address>::iterator it, Clock::time_point now)
{
    const Address& a = it->second;
    if (a.connections > 0 || a.operatorConnections > 0)
        return;
    if (a.wrongAnswers > 0 && now - a.windowStart < limits.wrongAnswerWindow)
        return;
    if (a.authenticated && now - a.authenticatedAt < AuthenticatedFor)
        return;
    addresses.erase(it);
}

unsigned Server::Impl::keptShare() const
{
    return std::min(limits.keptForOperators, connectionLimit / 4);
}

Connection* Server::Impl::connectionOf(MHD_Connection* mhd)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

void Server::Impl::setPhase(Connection* connection, Phase phase, bool restart)
{
    if (!connection)
        return;
    std::lock_guard lock(connectionsMutex);
    connection->phase = phase;
    if (restart)
        connection->since = Clock::now();
}

// Requests

MHD_Result Server::Impl::collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* exchange = static_cast<Exchange*>(cls);
    exchange->request.headers.add(key ? key : "", value ? value : "");
    return MHD_YES;
}

MHD_Result Server::Impl::collectArgument(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* query = static_cast<std::string*>(cls);
    if (!query->empty())
        *query += '&';
    *query += key ? key : "";
    if (value) {
        *query += '=';
        *query += value;
    }
    return MHD_YES;
}

// Each request's whole address, before the library splits off its arguments:
// the library keeps every argument in the connection's fixed memory, which a few
// hundred of them exhaust, leaving the request unanswered. Past the bound the
// arguments are cut off here (the buffer is the library's own read buffer, which
// it changes itself right after) and the request is answered 414.
void* Server::Impl::onRequestLine(void* cls, const char* uri, MHD_Connection*)
{
    auto* self = static_cast<Impl*>(cls);
    auto* exchange = new Exchange;
    if (uri)
        exchange->target = uri;
    if (char* query = uri ? const_cast<char*>(std::strchr(uri, '?')) : nullptr) {
        std::size_t arguments = 1;
        for (const char* c = query + 1; *c; ++c)
            arguments += *c == '&' || *c == ';';
        if (arguments > self->limits.maxArguments) {
            exchange->refusal = 414;
            for (char* c = query + 1; *c; ++c)
                if (*c == '&' || *c == ';')
                    *c = '_';
        }
    }
    return exchange;
}

MHD_Result Server::Impl::onRequest(void* cls, MHD_Connection* mhd, const char* url, const char* method,
    const char* version, const char* upload, size_t* uploadSize, void** requestContext)
{
    auto* self = static_cast<Impl*>(cls);
    auto* exchange = static_cast<Exchange*>(*requestContext);
    if (!exchange) {
        exchange = new Exchange;
        *requestContext = exchange;
    }
    if (!exchange->begun) {
        exchange->begun = true;
        exchange->mhd = mhd;
        exchange->connection = connectionOf(mhd);
        return self->head(exchange, url, method, version) ? MHD_YES : MHD_NO;
    }
    if (*uploadSize > 0) {
        // Counted as it comes; past the limit the answer is 413 at once and the
        // connection closes after it, the rest unread.
        const std::size_t size = *uploadSize;
        exchange->bodyBytes += size;
        *uploadSize = 0;
        if (exchange->queued)
            return MHD_YES;
        if (exchange->bodyBytes > self->limits.maxBody) {
            // The library takes no answer while a body is being read: the 413 is
            // written here, and the connection is closed with the rest unread.
            // Over TLS it is only closed.
            std::string().swap(exchange->request.body);
            if (exchange->connection && self->security.certificatePem.empty()) {
                const http::Response refused = self->routes.refusal(exchange->request, 413);
                std::string text = "HTTP/1.1 413 " + statusText(413) + "\r\nConnection: close\r\nContent-Length: "
                    + std::to_string(refused.body.size()) + "\r\n";
                for (const auto& [name, value] : refused.headers.fields())
                    text += name + ": " + value + "\r\n";
                text += "\r\n" + refused.body;
                [[maybe_unused]] const ssize_t n
                    = ::send(exchange->connection->fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::shutdown(exchange->connection->fd, SHUT_WR);
            }
            return MHD_NO;
        }
        if (!exchange->refusal)
            exchange->request.body.append(upload, size);
        return MHD_YES;
    }
    if (exchange->queued)
        return MHD_YES;
    if (exchange->response)
        return self->answer(exchange, std::move(*exchange->response)) ? MHD_YES : MHD_NO;
    self->setPhase(exchange->connection, Phase::Answering, false);
    if (exchange->challenge)
        return self->challenge(exchange, exchange->challenge == 2) ? MHD_YES : MHD_NO;
    if (exchange->refusal)
        return self->answer(exchange, self->routes.refusal(exchange->request, exchange->refusal)) ? MHD_YES : MHD_NO;
    // The routes run on a worker; the connection waits without its thread.
    // Under the lock, so that no request is left waiting once the workers end.
    bool handedOver = false;
    {
        std::lock_guard lock(self->jobsMutex);
        if (!self->workersEnd) {
            MHD_suspend_connection(mhd);
            self->jobs.push_back(exchange);
            handedOver = true;
        }
    }
    if (!handedOver)
        return self->answer(exchange, self->routes.refusal(exchange->request, 503)) ? MHD_YES : MHD_NO;
    self->jobsWake.notify_one();
    return MHD_YES;
}

// The head is complete: look at it before any body is read.
bool Server::Impl::head(Exchange* exchange, const char* url, const char* method, const char* version)
{
    setPhase(exchange->connection, Phase::Body, false);
    Request& request = exchange->request;
    request.method = method ? method : "";
    request.path = url ? url : "";
    MHD_get_connection_values(exchange->mhd, MHD_HEADER_KIND, &Impl::collectHeader, exchange);
    MHD_get_connection_values(exchange->mhd, MHD_GET_ARGUMENT_KIND, &Impl::collectArgument, &request.query);
    const MHD_ConnectionInfo* info = MHD_get_connection_info(exchange->mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    request.peer = numericAddress(info ? info->client_addr : nullptr);
    request.secure = !security.certificatePem.empty();

    std::size_t headSize
        = request.method.size() + request.path.size() + request.query.size() + std::strlen(version ? version : "") + 4;
    for (const auto& [name, value] : request.headers.fields())
        headSize += name.size() + value.size() + 4;
    if (headSize > limits.maxHead)
        return answer(exchange, routes.refusal(request, 431));
    if (exchange->refusal == 414) {
        Response refused = routes.refusal(request, 414);
        refused.headers.set("Connection", "close");
        return answer(exchange, std::move(refused));
    }
    if (routes.screen) {
        if (std::optional<Response> early = routes.screen(request))
            return answer(exchange, std::move(*early));
    }
    if (!routes.operatorDoor || routes.operatorDoor(request)) {
        if (!admitOperator(exchange))
            return exchange->queued;
        // A challenge is answered once the (bounded) body has been read: an answer
        // queued before would close the connection, and the browser's next request,
        // with the password, would need a new one.
    } else if (exchange->connection && exchange->connection->kept) {
        // The kept connections are for operator doors only.
        Response refused = routes.refusal(request, 503);
        refused.headers.set("Connection", "close");
        refused.headers.set("Retry-After", "5");
        return answer(exchange, std::move(refused));
    }
    const std::string length = request.header("Content-Length");
    if (!length.empty()) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(length.c_str(), &end, 10);
        if (errno == 0 && end && *end == '\0' && n > limits.maxBody)
            return answer(exchange, routes.refusal(request, 413));
    }
    return true;
}

// An operator door: the address's share of such connections, then the password
// when one is set. False when the request has been answered here; a challenge to
// be answered after the body is noted in the exchange.
bool Server::Impl::admitOperator(Exchange* exchange)
{
    Request& request = exchange->request;
    Connection* connection = exchange->connection;
    const auto now = Clock::now();
    bool full = false;
    std::chrono::seconds blockedFor{0};
    {
        std::lock_guard lock(connectionsMutex);
        if (connection && !connection->operatorDoor) {
            Address& address = addresses[connection->peer];
            if (address.operatorConnections >= limits.perAddressConnections) {
                full = true;
            } else {
                ++address.operatorConnections;
                connection->operatorDoor = true;
            }
        }
        if (const auto it = addresses.find(request.peer); it != addresses.end()) {
            const Address& address = it->second;
            if (address.wrongAnswers >= limits.wrongAnswers && now - address.windowStart < limits.wrongAnswerWindow)
                blockedFor = std::chrono::ceil<std::chrono::seconds>(limits.wrongAnswerWindow - (now - address.windowStart));
        }
    }
    if (full) {
        Response refused = routes.refusal(request, 503);
        refused.headers.set("Connection", "close");
        refused.headers.set("Retry-After", "5");
        answer(exchange, std::move(refused));
        return false;
    }
    if (security.password.empty())
        return true;
    if (blockedFor.count() > 0) {
        Response refused = routes.refusal(request, 429);
        refused.headers.set("Retry-After", std::to_string(blockedFor.count()));
        refused.headers.set("Cache-Control", "no-store");
        answer(exchange, std::move(refused));
        return false;
    }
    const char* given = MHD_lookup_connection_value(exchange->mhd, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    if (!given || ::strncasecmp(given, "Digest ", 7) != 0) {
        exchange->challenge = 1;
        return true;
    }
    const DigestAuth::Result checked = digest->check(request.method, exchange->target, given);
    if (checked == DigestAuth::Result::Accepted) {
        std::lock_guard lock(connectionsMutex);
        Address& address = addresses[request.peer];
        address.authenticated = true;
        address.authenticatedAt = now;
        request.authenticated = true;
        return true;
    }
    if (checked == DigestAuth::Result::Stale) {
        // An old, unknown or spent nonce is no wrong answer: the client is asked again.
        exchange->challenge = 2;
        return true;
    }
    bool nowBlocked = false;
    {
        std::lock_guard lock(connectionsMutex);
        Address& address = addresses[request.peer];
        if (address.wrongAnswers == 0 || now - address.windowStart >= limits.wrongAnswerWindow) {
            address.wrongAnswers = 0;
            address.windowStart = now;
        }
        nowBlocked = ++address.wrongAnswers >= limits.wrongAnswers;
    }
    if (nowBlocked) {
        Response refused = routes.refusal(request, 429);
        refused.headers.set("Retry-After", std::to_string(limits.wrongAnswerWindow.count()));
        refused.headers.set("Cache-Control", "no-store");
        answer(exchange, std::move(refused));
        return false;
    }
    exchange->challenge = 1;
    return true;
}

// 401 with a Digest challenge: SHA-256 first, then MD5 for clients that know
// nothing else.
bool Server::Impl::challenge(Exchange* exchange, bool stale)
{
    Response refused = routes.refusal(exchange->request, 401);
    refused.headers.set("Cache-Control", "no-store");
    for (const std::string& value : digest->challenge(stale))
        refused.headers.add("WWW-Authenticate", value);
    return answer(exchange, std::move(refused));
}

bool Server::Impl::answer(Exchange* exchange, Response response)
{
    MHD_Response* reply = nullptr;
    if (response.stream) {
        auto* stream = new Stream;
        stream->server = this;
        stream->mhd = exchange->mhd;
        stream->connection = exchange->connection;
        stream->source = std::move(response.stream);
        if (exchange->connection)
            ::setsockopt(exchange->connection->fd, SOL_SOCKET, SO_SNDBUF, &limits.streamSendBuffer,
                sizeof limits.streamSendBuffer);
        {
            std::lock_guard lock(streamsMutex);
            streams.insert(stream);
        }
        reply = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, 8 * 1024, &Impl::readStream, stream, &Impl::freeStream);
        if (!reply)
            freeStream(stream);
    } else {
        reply = MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!reply)
        return false;
    for (const auto& [name, value] : response.headers.fields())
        MHD_add_response_header(reply, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(exchange->mhd, unsigned(response.status), reply);
    MHD_destroy_response(reply);
    exchange->queued = queued == MHD_YES;
    setPhase(exchange->connection, Phase::Answering, false);
    return exchange->queued;
}

void Server::Impl::onCompleted(void* cls, MHD_Connection* mhd, void** requestContext, MHD_RequestTerminationCode)
{
    auto* self = static_cast<Impl*>(cls);
    delete static_cast<Exchange*>(*requestContext);
    *requestContext = nullptr;
    // The next request on this connection has its own deadline.
    self->setPhase(connectionOf(mhd), Phase::Head, true);
}

void Server::Impl::work()
{
    for (;;) {
        Exchange* exchange = nullptr;
        {
            std::unique_lock lock(jobsMutex);
            jobsWake.wait(lock, [this] { return workersEnd || !jobs.empty(); });
            if (jobs.empty())
                return;
            exchange = jobs.front();
            jobs.pop_front();
        }
        Response response;
        try {
            response = routes.handler(exchange->request);
        } catch (...) {
            response = routes.refusal(exchange->request, 500);
        }
        exchange->response = std::move(response);
        MHD_resume_connection(exchange->mhd);
    }
}

Server::Server(Routes routes, ServerLimits limits, ServerSecurity security)
    : d(std::make_unique<Impl>(std::move(routes), limits, std::move(security)))
{
}

Server::~Server()
{
    stop();
}

bool Server::listen(const std::string& host, int port, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "Could not listen on " + host + ":" + std::to_string(port) + ": " + why;
        if (d->listenFd >= 0)
            ::close(d->listenFd);
        d->listenFd = -1;
        return false;
    };
    std::string why;
    d->listenFd = openListeningSocket(host, port, &d->boundPort, &why);
    if (d->listenFd < 0)
        return fail(why);

    // Half the descriptors at most, so that stations and the rest of the program
    // always find one.
    unsigned connectionLimit = d->limits.connections;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        connectionLimit = unsigned(std::min<rlim_t>(connectionLimit, std::max<rlim_t>(files.rlim_cur / 2, 16)));
    d->connectionLimit = connectionLimit;
    if (!d->security.password.empty())
        d->digest = std::make_unique<DigestAuth>(DigestUser, DigestRealm, d->security.password, NonceLife);
    const bool tls = !d->security.certificatePem.empty();
    if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
        return fail("this build of libmicrohttpd has no TLS");
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_LISTEN_SOCKET, d->listenFd, nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, std::max(1u, d->limits.eventThreads), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(d->limits.maxHead * 2), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, connectionLimit, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, d->limits.perAddressAudience, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, d->limits.idleTimeoutSeconds, nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&Impl::onConnection), d.get()},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&Impl::onCompleted), d.get()},
        {MHD_OPTION_URI_LOG_CALLBACK, intptr_t(&Impl::onRequestLine), d.get()},
    };
    if (tls) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, d->security.certificatePem.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, d->security.keyPem.data()});
        options.push_back(
            {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    // Over TLS the event threads poll: with epoll, the library in this version keeps
    // a connection whose handshake has stopped half way among those ready to read and
    // turns round on it without sleeping, so a few strangers that send the first
    // bytes of a handshake and wait would keep the event threads busy.
    const unsigned int loop = tls ? MHD_USE_POLL_INTERNAL_THREAD : MHD_USE_EPOLL_INTERNAL_THREAD;
    d->daemon = MHD_start_daemon(loop | MHD_ALLOW_SUSPEND_RESUME | (tls ? MHD_USE_TLS : 0),
        0, &Impl::onAccept, d.get(), &Impl::onRequest, d.get(), MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!d->daemon)
        return fail(tls ? "the HTTPS server did not start (certificate, key or TLS settings refused)"
                        : "the HTTP server did not start");
    d->stopping = false;
    for (unsigned i = 0; i < std::max(1u, d->limits.workers); ++i) {
        d->workers.push_back(std::make_unique<engine::OwnedThread>());
        d->workers.back()->start(QStringLiteral("web-worker"), [this](std::stop_token) { d->work(); });
    }
    d->watcher.start(QStringLiteral("web-watch"), [this](std::stop_token stop) { d->watch(stop); });
    return true;
}

void Server::stop()
{
    if (!d->daemon)
        return;
    d->stopping = true;
    {
        std::lock_guard lock(d->jobsMutex);
        d->workersEnd = true;
    }
    d->jobsWake.notify_all();
    for (const auto& worker : d->workers)
        worker->stop(); // each finishes the routes it runs and the queue
    d->workers.clear();
    // The workers answered every request handed over before they ended; none
    // comes after (see onRequest).
    assert(d->jobs.empty());
    d->watcher.stop();
    // No connection may stay suspended when the daemon stops.
    d->wakeStreams();
    MHD_stop_daemon(d->daemon);
    d->daemon = nullptr;
    if (d->listenFd >= 0)
        ::close(d->listenFd);
    d->listenFd = -1;
}

int Server::port() const
{
    return d->boundPort;
}

void Server::wakeStreams()
{
    d->wakeStreams();
}

std::size_t Server::connectionCount() const
{
    std::lock_guard lock(d->connectionsMutex);
    return d->connections.size();
}

bool Server::secure() const
{
    return !d->security.certificatePem.empty();
}

} // namespace web::http
