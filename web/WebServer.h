#pragma once

#include "CaptionStream.h"
#include "CaptionText.h"
#include "DisplayMessages.h"
#include "HttpServer.h"
#include "LiveFrames.h"
#include "ServerController.h"
#include "Session.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    // Sessions holding a page; beyond, new sessions get a busy answer.
    std::size_t maxSessions = 500;
    // Sessions whose page was never fetched; the oldest makes room for a new one.
    std::size_t maxUnopenedSessions = 4096;
    // What one client may cost: head and body sizes, deadlines, connections.
    http::ServerLimits limits;
    // The read-only live view at /live, when the program hands frames over.
    engine::LiveFrames* liveFrames = nullptr;
    // Live viewers at once; a viewer holds a connection but no thread.
    int maxLiveViewers = 1500;
    // The captions as text at /captions, when the program keeps them.
    const engine::CaptionLog* captionLog = nullptr;
    // Readers of /captions/stream at once; each holds a connection but no thread.
    int maxCaptionReaders = 2000;
    // When a caption reader is sent a keep-alive, and given up when it stops reading.
    CaptionStream::Timing captionTiming;
    // Names besides IP literals, "localhost" and the machine's own names under
    // which browsers may reach the server (the Host header); others are refused,
    // so that a name an attacker rebinds to this address gets nowhere.
    std::vector<std::string> hostNames;
    // Whether a client address may use the server at all; empty: every address.
    PeerFilter peerAllowed;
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
    // HTTP connections open now.
    std::size_t connectionCount() const;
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
// host is the address to listen on; allowPeer, when set, refuses other peers;
// hostNames are the names besides the machine's own that browsers may use.
bool startWebServer(int port, engine::DisplayControl& display, engine::LiveFrames* liveFrames = nullptr,
    const std::string& host = "0.0.0.0", PeerFilter allowPeer = {}, std::vector<std::string> hostNames = {},
    const engine::CaptionLog* captionLog = nullptr);
void stopWebServer();

// The launcher's log file: $XDG_STATE_HOME/tessival/webserver.log, or
// ~/.local/state/tessival/webserver.log.
std::string webLogPath();
// Writes "Error: <message>" to standard error and to the log file.
void logServerError(const std::string& message);

} // namespace web
