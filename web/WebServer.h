#pragma once

#include "web/WebConfig.h"

#include <cstddef>
#include <memory>
#include <string>

namespace web {

// The embedded HTTP server: sessions, one page instance per session, events.
// The routes answer on the transport's worker threads; a sweeper thread ends
// idle sessions.
class WebServer {
public:
    WebServer(WebServerConfig config, WebContext context);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds and starts answering on worker threads. On failure returns false
    // with the reason.
    bool start(std::string* error);
    void stop();
    int port() const;

    std::size_t sessionCount() const;
    // HTTP connections open now.
    std::size_t connectionCount() const;
    // Ends every session idle for the time-out or longer (the sweeper does this
    // once per interval).
    void sweepSessions();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace web
