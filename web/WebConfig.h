#pragma once

#include "engine/CaptionText.h"
#include "web/feeds/CaptionStream.h"
#include "web/feeds/LiveFrames.h"
#include "web/forms/ServerController.h"
#include "web/forms/Session.h"
#include "web/http/HttpServer.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace web {

// The two kinds of web door: the audience's read-only ones (/captions, /live,
// their streams and what their pages load) and the operator's (everything else).
enum class Door { Audience, Operator };

// Whether the peer with this address (text form) may use a door of this kind.
using PeerFilter = std::function<bool(const std::string& address, Door door)>;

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
    // Pages one client address may hold; its least recently used makes way beyond.
    std::size_t maxPagesPerAddress = 16;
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
    // Whether a client address may use a door; empty: every address every door.
    // A refusal is the filter's to count.
    PeerFilter peerAllowed;
    // The caption destinations' status as JSON, for operators at /status; empty:
    // no destinations (/status then tells of the caption log alone, if any).
    std::function<std::string()> destinationStatus;
    // Whether an address may operate, asked without counting anything, for the
    // connections kept for operators; empty: every address.
    std::function<bool(const std::string& address)> mayOperate;
    // HTTPS and the operator password (both off when empty).
    http::ServerSecurity security;
};

} // namespace web
