/*
 * Serves HTTP through libmicrohttpd, whose event threads read requests and send answers while a
 * separate pool of workers runs the route handlers. A request enters at onRequest, which has
 * head() check it before the body is read, gathers the body, suspends the connection and queues
 * the Exchange. A worker in work() stores the response there and resumes the connection, and the
 * library then calls onRequest again to send it through answer(). Connections, jobs and streams
 * are shared between threads, each under its own mutex. listen() starts the daemon before the
 * workers and the watcher; stop() ends the workers and the watcher first and the daemon last.
 */
#include "web/HttpServerImpl.h"

#include "web/ListenSocket.h"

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

} // namespace

// Connections

void Server::Impl::onConnection(
    void* cls, MHD_Connection* mhd, void** socketContext, MHD_ConnectionNotificationCode code)
{
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* connection = new Connection;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD);
        // With no descriptor to be had this is -1, and the setsockopt below merely fails, its
        // result ignored.
        connection->fd = info ? info->connect_fd : -1;
        connection->since = Clock::now();
        // Headers and body may go out in separate writes: without this each
        // answer would wait for the browser's delayed acknowledgement.
        int yes = 1;
        ::setsockopt(connection->fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // The record is filled in before it joins the set, so a thread that walks the set under
        // the mutex never finds it half made.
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
        // Freed only once it has left the set, because others reach the record through the set
        // while they hold the mutex.
        delete connection;
        *socketContext = nullptr;
    }
}

Connection* Server::Impl::connectionOf(MHD_Connection* mhd)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

// Without restart the clock in `since` runs on, so moving from head to body to answer does not win
// a request more time. Only onCompleted restarts it.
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

// Puts the query string together again from the parsed arguments. A name without a value gets no
// equals sign: tail=5 followed by a bare x becomes "tail=5&x".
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

// The library calls this several times for one request: first with an empty context, when only the
// head is known; then for each piece of body; then with no upload data, when the body is complete;
// and once more after a worker has resumed the connection. The Exchange kept in the context tells
// these calls apart.
MHD_Result Server::Impl::onRequest(void* cls, MHD_Connection* mhd, const char* url, const char* method,
    const char* version, const char* upload, size_t* uploadSize, void** requestContext)
{
    auto* self = static_cast<Impl*>(cls);
    auto* exchange = static_cast<Exchange*>(*requestContext);
    if (!exchange) {
        // Stored in the context before head() runs, so that onCompleted frees it even when head()
        // fails.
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
            // Swapping with an empty string gives the memory back at once. With a limit of 10
            // bytes and pieces of 6 and 6, the second brings the count to 12 and the 6 bytes held
            // are released.
            std::string().swap(exchange->request.body);
        } else if (!exchange->refusal) {
            exchange->request.body.append(upload, *uploadSize);
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    // The answer went out from head(), and a request may have only one.
    if (exchange->queued)
        return MHD_YES;
    // Set by a worker before it resumed the connection: this is the call that follows.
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
            // Suspended before the lock is released, so a worker cannot take the job and resume a
            // connection that is not yet suspended.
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

    // The 4 makes up for two blanks and the line end: GET, /a and HTTP/1.1 give 3 + 2 + 0 + 8 + 4
    // = 17, the length of that request line. For a header it stands for the colon, the blank and
    // the line end.
    std::size_t headSize
        = request.method.size() + request.path.size() + request.query.size() + std::strlen(version ? version : "") + 4;
    for (const auto& [name, value] : request.headers.fields())
        headSize += name.size() + value.size() + 4;
    if (headSize > limits.maxHead)
        return answer(exchange, routes.refusal(request, 431));
    // The screen is optional. It sees the head alone, and a response from it ends the request
    // without the routes' handler.
    if (routes.screen) {
        if (std::optional<Response> early = routes.screen(request))
            return answer(exchange, std::move(*early));
    }
    const std::string length = request.header("Content-Length");
    if (!length.empty()) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(length.c_str(), &end, 10);
        // Refuses a body announced as too large before it is sent. A length that overflows or has
        // other characters after the number is let through here, as is a missing one; onRequest
        // counts the bytes that really come.
        if (errno == 0 && end && *end == '\0' && n > limits.maxBody)
            return answer(exchange, routes.refusal(request, 413));
    }
    return true;
}

// Queues the response on the connection and returns false if that fails, which makes onRequest
// return MHD_NO and the library close the connection. Called only from within the library's
// request callback.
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
        // Without a reply the library will never call freeStream, so it is called here.
        if (!reply)
            freeStream(stream);
    } else {
        // Copied, because the response and its body end with this function.
        reply = MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!reply)
        return false;
    for (const auto& [name, value] : response.headers.fields())
        MHD_add_response_header(reply, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(exchange->mhd, unsigned(response.status), reply);
    // Gives up only this function's reference; a queued reply lives on until it has been sent. If
    // queueing failed, this was the last one and the reply goes now, a stream through freeStream.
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

// Each worker's loop. The lock is held only to take a job, so handlers run side by side and must
// bear that. When workersEnd is set, the loop still empties the queue before it returns.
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
            // An exception leaving a thread would end the whole program; here it costs one request
            // a 500.
            response = routes.refusal(exchange->request, 500);
        }
        exchange->response = std::move(response);
        // Must come last: once resumed, the connection is back with the event threads, which may
        // answer and delete the exchange at any moment.
        MHD_resume_connection(exchange->mhd);
    }
}

Server::Server(Routes routes, ServerLimits limits)
    : d(std::make_unique<Impl>(std::move(routes), limits))
{
}

Server::~Server()
{
    stop();
}

// Returns false with the reason in `error`, which may be null, if the socket or the daemon cannot
// be had. Threads of our own start only after both are up.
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
    // A limit of 1024 files allows at most 512 connections; one of 20 allows 16, the floor. An
    // unlimited or unreadable limit leaves the configured number as it is.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        connectionLimit = unsigned(std::min<rlim_t>(connectionLimit, std::max<rlim_t>(files.rlim_cur / 2, 16)));
    // The options are variadic, so the compiler does not check them: each value must have exactly
    // the type its option expects, hence the casts. The port is 0 because the listening socket is
    // handed over ready made. Memory of twice maxHead leaves room to read a head somewhat over the
    // limit, so that head() can answer it with 431.
    d->daemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
        &Impl::onRequest, d.get(), MHD_OPTION_LISTEN_SOCKET, MHD_socket(d->listenFd), MHD_OPTION_THREAD_POOL_SIZE,
        std::max(1u, d->limits.eventThreads), MHD_OPTION_CONNECTION_MEMORY_LIMIT, std::size_t(d->limits.maxHead * 2),
        MHD_OPTION_CONNECTION_LIMIT, connectionLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        d->limits.perAddressConnections, MHD_OPTION_CONNECTION_TIMEOUT, d->limits.idleTimeoutSeconds,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, d.get(), MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted,
        d.get(), MHD_OPTION_END);
    if (!d->daemon)
        return fail("the HTTP server did not start");
    d->stopping = false;
    // At least one worker even if none is configured, or suspended requests would wait for ever.
    // Requests that came in since the daemon started are already in the queue.
    for (unsigned i = 0; i < std::max(1u, d->limits.workers); ++i)
        d->workers.emplace_back([this] { d->work(); });
    d->watcher = std::thread([this] { d->watch(); });
    return true;
}

// Does nothing if the daemon is not running, so the destructor may follow an explicit call.
void Server::stop()
{
    if (!d->daemon)
        return;
    d->stopping = true;
    {
        std::lock_guard lock(d->jobsMutex);
        // Set under the mutex onRequest holds while queueing: a request is either in the queue
        // before this, and is answered, or sees the flag and gets a 503.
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
    // Joins the event threads and closes the connections left, calling back into Impl as it does,
    // so Impl must still be whole.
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

// Counts every open connection, those idle between requests included. The lock is needed because
// event threads change the set.
std::size_t Server::connectionCount() const
{
    std::lock_guard lock(d->connectionsMutex);
    return d->connections.size();
}

} // namespace web::http
