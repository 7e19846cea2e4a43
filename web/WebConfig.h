#pragma once

#include "engine/CaptionText.h"
#include "web/CaptionStream.h"
#include "web/HttpServer.h"
#include "web/LiveFrames.h"
#include "web/ServerController.h"
#include "web/Session.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace web {

// Whether the peer with this address (text form) may use the server.
using PeerFilter = std::function<bool(const std::string& address)>;

struct WebServerConfig {
    // The page settings, and the port to listen on (controller.Port; 0 takes any
    // free one, for tests).
    TIWServerController controller;
    std::string host = "0.0.0.0";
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
    LiveFrames* liveFrames = nullptr;
    // Live viewers at once; a viewer holds a connection but no thread.
    int maxLiveViewers = 1500;
    // The captions as text at /captions, when the program keeps them.
    const engine::CaptionLog* captionLog = nullptr;
    // Readers of /captions/stream at once; each holds a connection but no thread.
    int maxCaptionReaders = 2000;
    // The event's name, in the transcripts' download names (empty: "captions").
    std::string captionEventName;
    // When a caption reader is sent a keep-alive, and given up when it stops reading.
    CaptionStream::Timing captionTiming;
    // Names besides IP literals, "localhost" and the machine's own names under
    // which browsers may reach the server (the Host header); others are refused,
    // so that a name an attacker rebinds to this address gets nowhere.
    std::vector<std::string> hostNames;
    // Whether a client address may use the server at all; empty: every address.
    PeerFilter peerAllowed;
};

} // namespace web
