#include "HttpServer.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace web::http {

namespace {

using Clock = std::chrono::steady_clock;

// Where a connection stands, for the deadlines.
enum class Phase { Head, Body, Answering };

struct Connection {
    MHD_socket fd = -1;
    Phase phase = Phase::Head;
    Clock::time_point since;
    bool cut = false;
};

// One request from its head to its answer.
struct Exchange {
    Request request;
    Connection* connection = nullptr;
    MHD_Connection* mhd = nullptr;
    bool headSeen = false;
    bool queued = false;
    int refusal = 0; // answer with this status once the body has been read
    std::size_t bodyBytes = 0;
    std::optional<Response> response; // set by a worker
};

// A streamed answer: what is left of the last piece, and whether it was woken
// since it last found nothing.
struct Stream {
    void* server = nullptr; // the Server::Impl
    MHD_Connection* mhd = nullptr;
    Connection* connection = nullptr;
    std::shared_ptr<StreamSource> source;
    StreamSource::Piece pending;
    std::size_t offset = 0;
    bool woken = false;
    bool suspended = false;
};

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

} // namespace

struct Server::Impl {
    Routes routes;
    ServerLimits limits;
    MHD_Daemon* daemon = nullptr;
    int listenFd = -1;
    int boundPort = -1;
    std::atomic<bool> stopping{false};

    mutable std::mutex connectionsMutex;
    std::set<Connection*> connections;

    std::mutex streamsMutex;
    std::set<Stream*> streams;

    std::mutex jobsMutex;
    std::condition_variable jobsWake;
    std::deque<Exchange*> jobs;
    bool workersEnd = false;
    std::vector<std::thread> workers;

    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool watchEnd = false;
    std::thread watcher;

    Impl(Routes r, ServerLimits l)
        : routes(std::move(r))
        , limits(l)
    {
    }

    // Connections

    static void onConnection(void* cls, MHD_Connection* mhd, void** socketContext, MHD_ConnectionNotificationCode code)
    {
        auto* self = static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* connection = new Connection;
            const MHD_ConnectionInfo* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD);
            connection->fd = info ? info->connect_fd : -1;
            connection->since = Clock::now();
            // Headers and body may go out in separate writes: without this each
            // answer would wait for the browser's delayed acknowledgement.
            int yes = 1;
            ::setsockopt(connection->fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            std::lock_guard lock(self->connectionsMutex);
            self->connections.insert(connection);
            *socketContext = connection;
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            auto* connection = static_cast<Connection*>(*socketContext);
            if (!connection)
                return;
            {
                // The socket is closed only after this returns: while the record is
                // in the set, its descriptor is this connection's.
                std::lock_guard lock(self->connectionsMutex);
                self->connections.erase(connection);
            }
            delete connection;
            *socketContext = nullptr;
        }
    }

    static Connection* connectionOf(MHD_Connection* mhd)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Connection*>(info->socket_context) : nullptr;
    }

    void setPhase(Connection* connection, Phase phase, bool restart)
    {
        if (!connection)
            return;
        std::lock_guard lock(connectionsMutex);
        connection->phase = phase;
        if (restart)
            connection->since = Clock::now();
    }

    // Cuts connections past their deadline; the event loop then sees them end.
    void enforceDeadlines()
    {
        const auto now = Clock::now();
        std::lock_guard lock(connectionsMutex);
        for (Connection* c : connections) {
            if (c->cut || c->phase == Phase::Answering)
                continue;
            const auto limit = c->phase == Phase::Head ? limits.headDeadline : limits.requestDeadline;
            if (now - c->since > limit) {
                ::shutdown(c->fd, SHUT_RDWR);
                c->cut = true;
            }
        }
    }

    // Requests

    static MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value)
    {
        auto* exchange = static_cast<Exchange*>(cls);
        exchange->request.headers.add(key ? key : "", value ? value : "");
        return MHD_YES;
    }

    static MHD_Result collectArgument(void* cls, MHD_ValueKind, const char* key, const char* value)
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

    static MHD_Result onRequest(void* cls, MHD_Connection* mhd, const char* url, const char* method,
        const char* version, const char* upload, size_t* uploadSize, void** requestContext)
    {
        auto* self = static_cast<Impl*>(cls);
        auto* exchange = static_cast<Exchange*>(*requestContext);
        if (!exchange) {
            exchange = new Exchange;
            *requestContext = exchange;
            exchange->mhd = mhd;
            exchange->connection = connectionOf(mhd);
            return self->head(exchange, url, method, version) ? MHD_YES : MHD_NO;
        }
        if (*uploadSize > 0) {
            // Counted as it comes; past the limit the rest is read and dropped.
            exchange->bodyBytes += *uploadSize;
            if (exchange->bodyBytes > self->limits.maxBody) {
                if (!exchange->refusal)
                    exchange->refusal = 413;
                std::string().swap(exchange->request.body);
            } else if (!exchange->refusal) {
                exchange->request.body.append(upload, *uploadSize);
            }
            *uploadSize = 0;
            return MHD_YES;
        }
        if (exchange->queued)
            return MHD_YES;
        if (exchange->response)
            return self->answer(exchange, std::move(*exchange->response)) ? MHD_YES : MHD_NO;
        self->setPhase(exchange->connection, Phase::Answering, false);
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
    bool head(Exchange* exchange, const char* url, const char* method, const char* version)
    {
        setPhase(exchange->connection, Phase::Body, false);
        Request& request = exchange->request;
        request.method = method ? method : "";
        request.path = url ? url : "";
        MHD_get_connection_values(exchange->mhd, MHD_HEADER_KIND, &Impl::collectHeader, exchange);
        MHD_get_connection_values(exchange->mhd, MHD_GET_ARGUMENT_KIND, &Impl::collectArgument, &request.query);
        const MHD_ConnectionInfo* info = MHD_get_connection_info(exchange->mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        request.peer = numericAddress(info ? info->client_addr : nullptr);

        std::size_t headSize = request.method.size() + request.path.size() + request.query.size()
            + std::strlen(version ? version : "") + 4;
        for (const auto& [name, value] : request.headers.fields())
            headSize += name.size() + value.size() + 4;
        if (headSize > limits.maxHead)
            return answer(exchange, routes.refusal(request, 431));
        if (routes.screen) {
            if (std::optional<Response> early = routes.screen(request))
                return answer(exchange, std::move(*early));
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

    bool answer(Exchange* exchange, Response response)
    {
        MHD_Response* reply = nullptr;
        if (response.stream) {
            auto* stream = new Stream;
            stream->server = this;
            stream->mhd = exchange->mhd;
            stream->connection = exchange->connection;
            stream->source = std::move(response.stream);
            {
                std::lock_guard lock(streamsMutex);
                streams.insert(stream);
            }
            reply = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 8 * 1024, &Impl::readStream, stream,
                &Impl::freeStream);
            if (!reply)
                freeStream(stream);
        } else {
            reply = MHD_create_response_from_buffer(
                response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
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

    static void onCompleted(void* cls, MHD_Connection* mhd, void** requestContext, MHD_RequestTerminationCode)
    {
        auto* self = static_cast<Impl*>(cls);
        delete static_cast<Exchange*>(*requestContext);
        *requestContext = nullptr;
        // The next request on this connection has its own deadline.
        self->setPhase(connectionOf(mhd), Phase::Head, true);
    }

    void work()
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

    // Streams

    static ssize_t readStream(void* cls, uint64_t, char* buffer, size_t max)
    {
        auto* stream = static_cast<Stream*>(cls);
        auto* self = static_cast<Impl*>(stream->server);
        for (;;) {
            if (self->stopping)
                return MHD_CONTENT_READER_END_WITH_ERROR;
            if (stream->pending && stream->offset < stream->pending->size()) {
                const std::size_t n = std::min(max, stream->pending->size() - stream->offset);
                std::memcpy(buffer, stream->pending->data() + stream->offset, n);
                stream->offset += n;
                return ssize_t(n);
            }
            stream->pending.reset();
            stream->offset = 0;
            {
                std::lock_guard lock(self->streamsMutex);
                stream->woken = false;
            }
            switch (stream->source->pull(&stream->pending)) {
            case StreamSource::Pull::Data:
                continue;
            case StreamSource::Pull::End:
                return MHD_CONTENT_READER_END_OF_STREAM;
            case StreamSource::Pull::Wait:
                break;
            }
            std::lock_guard lock(self->streamsMutex);
            if (stream->woken || self->stopping)
                continue; // something came in meanwhile
            MHD_suspend_connection(stream->mhd);
            stream->suspended = true;
            return 0;
        }
    }

    static void freeStream(void* cls)
    {
        auto* stream = static_cast<Stream*>(cls);
        auto* self = static_cast<Impl*>(stream->server);
        {
            std::lock_guard lock(self->streamsMutex);
            self->streams.erase(stream);
        }
        delete stream;
    }

    void wakeStreams()
    {
        std::lock_guard lock(streamsMutex);
        for (Stream* stream : streams) {
            stream->woken = true;
            if (stream->suspended) {
                stream->suspended = false;
                MHD_resume_connection(stream->mhd);
            }
        }
    }

    // Streams whose reader stopped reading are cut; a waiting one is let be.
    void dropAbandonedStreams()
    {
        std::lock_guard lock(streamsMutex);
        for (Stream* stream : streams) {
            if (stream->suspended || !stream->connection || !stream->source->abandoned())
                continue;
            std::lock_guard guard(connectionsMutex);
            if (connections.count(stream->connection) && !stream->connection->cut) {
                ::shutdown(stream->connection->fd, SHUT_RDWR);
                stream->connection->cut = true;
            }
        }
    }

    void watch()
    {
        // Deadlines are looked at four times a second; waiting streams are asked
        // once a second, so that they can say they are alive.
        auto nextWake = Clock::now();
        std::unique_lock lock(watchMutex);
        while (!watchWake.wait_for(lock, std::chrono::milliseconds(250), [this] { return watchEnd; })) {
            lock.unlock();
            enforceDeadlines();
            if (Clock::now() >= nextWake) {
                dropAbandonedStreams();
                wakeStreams();
                nextWake = Clock::now() + std::chrono::seconds(1);
            }
            lock.lock();
        }
    }
};

Server::Server(Routes routes, ServerLimits limits)
    : d(std::make_unique<Impl>(std::move(routes), limits))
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
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int looked = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (looked != 0 || !found)
        return fail(::gai_strerror(looked));
    d->listenFd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d->listenFd < 0) {
        ::freeaddrinfo(found);
        return fail(std::strerror(errno));
    }
    // Address reuse for a quick restart, but never a shared port: a second server
    // on a taken port must fail.
    int yes = 1;
    ::setsockopt(d->listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const int bound = ::bind(d->listenFd, found->ai_addr, found->ai_addrlen);
    const int code = errno;
    ::freeaddrinfo(found);
    if (bound != 0)
        return fail(std::strerror(code));
    if (::listen(d->listenFd, 128) != 0)
        return fail(std::strerror(errno));
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(d->listenFd, reinterpret_cast<sockaddr*>(&local), &length);
    d->boundPort = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                                : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);

    // Half the descriptors at most, so that stations and the rest of the program
    // always find one.
    unsigned connectionLimit = d->limits.connections;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        connectionLimit = unsigned(std::min<rlim_t>(connectionLimit, std::max<rlim_t>(files.rlim_cur / 2, 16)));
    d->daemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
        &Impl::onRequest, d.get(),
        MHD_OPTION_LISTEN_SOCKET, MHD_socket(d->listenFd),
        MHD_OPTION_THREAD_POOL_SIZE, std::max(1u, d->limits.eventThreads),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, std::size_t(d->limits.maxHead * 2),
        MHD_OPTION_CONNECTION_LIMIT, connectionLimit,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, d->limits.perAddressConnections,
        MHD_OPTION_CONNECTION_TIMEOUT, d->limits.idleTimeoutSeconds,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, d.get(),
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, d.get(),
        MHD_OPTION_END);
    if (!d->daemon)
        return fail("the HTTP server did not start");
    d->stopping = false;
    for (unsigned i = 0; i < std::max(1u, d->limits.workers); ++i)
        d->workers.emplace_back([this] { d->work(); });
    d->watcher = std::thread([this] { d->watch(); });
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
    for (std::thread& worker : d->workers)
        worker.join(); // each finishes the routes it runs and the queue
    d->workers.clear();
    // The workers answered every request handed over before they ended; none
    // comes after (see onRequest).
    assert(d->jobs.empty());
    {
        std::lock_guard lock(d->watchMutex);
        d->watchEnd = true;
    }
    d->watchWake.notify_all();
    if (d->watcher.joinable())
        d->watcher.join();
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

} // namespace web::http
