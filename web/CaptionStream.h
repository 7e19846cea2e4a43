#pragma once

#include "engine/CaptionText.h"
#include "web/HttpMessage.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace web {

// The caption events for one reader of /captions/stream, as the server pulls them:
// server-sent events ("id: SEQ", "data: JSON") read straight from the shared log,
// a batch at a time. A reader holds nothing but its place in the log, so however
// slowly it reads it costs the same memory; one that takes nothing for `giveUp`
// while lines wait for it is given up (it may come back with Last-Event-ID).
class CaptionStream : public http::StreamSource {
public:
    struct Timing {
        // A comment after this long without an event keeps proxies from closing
        // the stream and finds out when the reader has gone.
        std::chrono::milliseconds keepAlive{5000};
        std::chrono::milliseconds giveUp{10000};
        // Events per piece.
        qsizetype batch = 64;
    };

    CaptionStream(
        const engine::CaptionLog& log, std::uint64_t after, std::shared_ptr<std::atomic<int>> readers, Timing timing);
    ~CaptionStream() override;
    Pull pull(Piece* out) override;
    bool abandoned() const override;

    // Where a reader starts, after the event with this sequence number: the
    // Last-Event-ID it sends back when it reconnects (one from before a restart,
    // beyond the last event, starts again from the oldest held), else the query's
    // after=SEQ (the same, for a page that had to open a new stream), else its
    // tail=N (the last N events), else every event held.
    static std::uint64_t startAfter(
        const engine::CaptionLog& log, const std::string& lastEventId, const std::string& query);

private:
    const engine::CaptionLog& m_log;
    std::atomic<std::uint64_t> m_after;
    std::shared_ptr<std::atomic<int>> m_readers;
    const Timing m_timing;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_lastSent;
    std::atomic<std::int64_t> m_lastPullMs; // steady clock; read by the server's watcher
};

} // namespace web
