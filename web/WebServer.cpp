/*
 * Ties the configuration, the session registry, the route table and the HTTP transport into one
 * server and runs their start and shutdown. A request goes from the transport through the
 * callbacks set in start() to the routes, which use the same session registry as the sweeper
 * thread. The transport exists only between a successful start() and stop(). Threads that announce
 * new frames or captions reach it through a mutex-guarded pointer, set once listening has
 * succeeded and cleared before the transport stops.
 */
#include "web/WebServer.h"

#include "engine/OwnedThread.h"

#include "web/WebRoutes.h"
#include "web/feeds/CaptionRoutes.h"
#include "web/forms/SessionRegistry.h"

#include <condition_variable>
#include <mutex>

namespace web {

// The order of the members matters: routes keeps references to config, context and sessions, so
// these are built before it and destroyed after it.
struct WebServer::Impl {
    WebServerConfig config;
    WebContext context;
    SessionRegistry sessions;
    WebRoutes routes;
    std::unique_ptr<http::Server> http;

    // Lets the live frames' encoder wake the streams while the server lives.
    struct StreamWaker {
        std::mutex mutex;
        http::Server* server = nullptr;
    };
    std::shared_ptr<StreamWaker> waker = std::make_shared<StreamWaker>();

    // Guards no data; the timed wait needs a lock to hold.
    std::mutex sweepMutex;
    std::condition_variable_any sweepWake;
    engine::OwnedThread sweeper;

    Impl(WebServerConfig c, WebContext ctx)
        : config(std::move(c))
        , context(std::move(ctx))
        , sessions(config.clock,
              SessionRegistry::Limits{config.maxSessions, config.maxUnopenedSessions,
                  std::chrono::minutes(config.controller.SessionTimeout), std::chrono::seconds(10),
                  config.maxPagesPerAddress})
        , routes(config, context, sessions)
    {
    }
};

WebServer::WebServer(WebServerConfig config, WebContext context)
    : d(std::make_unique<Impl>(std::move(config), std::move(context)))
{
}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::start(std::string* error)
{
    http::Server::Routes routes;
    routes.screen = [this](const http::Request& req) { return d->routes.screen(req); };
    routes.handler = [this](const http::Request& req) { return d->routes.route(req); };
    routes.refusal = [this](const http::Request& req, int status) { return d->routes.sendText(req, status); };
    routes.operatorDoor = [](const http::Request& req) { return doorOf(req.path) == Door::Operator; };
    routes.mayOperate = d->config.mayOperate;
    // Kept local until listen() succeeds, so a failed start leaves no transport, hook or sweeper
    // behind.
    auto server = std::make_unique<http::Server>(std::move(routes), d->config.limits, d->config.security);
    if (!server->listen(d->config.host, d->config.controller.Port, error))
        return false;
    d->http = std::move(server);
    {
        std::lock_guard lock(d->waker->mutex);
        d->waker->server = d->http.get();
    }
    // Holds the waker, not this, so a late call after stop() finds null and does nothing. The lock
    // is kept through wakeStreams(), so the transport cannot be destroyed under the call.
    const auto wake = [waker = d->waker] {
        std::lock_guard lock(waker->mutex);
        if (waker->server)
            waker->server->wakeStreams();
    };
    if (d->config.liveFrames)
        d->config.liveFrames->setDeliveryHook(wake);
    if (CaptionRoutes* captions = d->routes.captions())
        captions->followLog(wake);
    d->sweeper.start(QStringLiteral("web-sweeper"), [this](std::stop_token stop) {
        std::unique_lock lock(d->sweepMutex);
        for (;;) {
            // The predicate is always false, so a spurious wake-up does not sweep early; only the
            // interval or a stop request ends the wait.
            d->sweepWake.wait_for(lock, stop, d->config.sweepInterval, [] { return false; });
            if (stop.stop_requested())
                return;
            lock.unlock();
            d->sessions.sweep();
            lock.lock();
        }
    });
    return true;
}

void WebServer::stop()
{
    d->sweeper.stop();
    {
        std::lock_guard lock(d->waker->mutex);
        d->waker->server = nullptr;
    }
    if (d->http)
        d->http->stop();
    // The transport goes before the sessions are cleared, because its handlers use them.
    d->http.reset();
    d->sessions.clear();
}

int WebServer::port() const
{
    return d->http ? d->http->port() : -1;
}

std::size_t WebServer::sessionCount() const
{
    return d->sessions.count();
}

std::size_t WebServer::connectionCount() const
{
    return d->http ? d->http->connectionCount() : 0;
}

void WebServer::sweepSessions()
{
    d->sessions.sweep();
}

} // namespace web
