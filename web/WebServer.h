#pragma once

#include "DisplayMessages.h"
#include "LiveFrames.h"
#include "ServerController.h"
#include "Session.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace web {

// Whether the peer with this address (text form) may use the server.
using PeerFilter = std::function<bool(const std::string& address)>;

struct WebServerConfig {
    TIWServerController controller;
    std::string host = "0.0.0.0";
    // The port to listen on; 0 takes any free one (tests).
    int port = 8888;
    // Where the session time-out reads the time; tests pass a clock of their own.
    std::function<SessionClock::time_point()> clock = [] { return SessionClock::now(); };
    // How often idle sessions are looked for.
    std::chrono::milliseconds sweepInterval{60'000};
    // New sessions beyond this many get a busy answer instead of a page.
    std::size_t maxSessions = 500;
    // Larger request bodies are refused (413).
    std::size_t maxRequestBody = 64 * 1024;
    // Workers answering requests; a keep-alive connection holds one while open.
    int workerThreads = 64;
    // The read-only live view at /live, when the program hands frames over.
    engine::LiveFrames* liveFrames = nullptr;
    // Each live viewer holds a worker while it watches; the rest stay for the page.
    int maxLiveViewers = 32;
    // When set, a request from a peer address it refuses is answered 403 before routing.
    PeerFilter allowPeer;
};

// The embedded HTTP server: sessions, one page instance per session, events.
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
    // Ends every session idle for the time-out or longer (the sweeper does this
    // once per interval).
    void sweepSessions();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The program's web server on the given port, opening TWebForm in every new
// session. A failure to start is written as "Error: <reason>" to standard error
// and to the log file; the program runs on without it. Call on the main thread.
// host is the address to listen on; allowPeer, when set, refuses other peers.
bool startWebServer(int port, engine::DisplayControl& display, engine::LiveFrames* liveFrames = nullptr,
    const std::string& host = "0.0.0.0", PeerFilter allowPeer = {});
void stopWebServer();

// The launcher's log file: $XDG_STATE_HOME/tessival/webserver.log, or
// ~/.local/state/tessival/webserver.log.
std::string webLogPath();
// Writes "Error: <message>" to standard error and to the log file.
void logServerError(const std::string& message);

} // namespace web
