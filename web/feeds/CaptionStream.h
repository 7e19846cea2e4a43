#pragma once

#include "engine/CaptionText.h"
#include "web/http/HttpMessage.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace web {

// The line being written as one server-sent event ("data: JSON", no id), made once
// for each change of it and shared by every reader: it changes many times a second
// while a station types, and each change goes to every reader.
class InterimPieces {
public:
    struct Current {
        std::uint64_t version = 0; // the log's interimVersion() it was read at (or later)
        bool held = false;         // false: no line is being written; the piece has empty text
        http::StreamSource::Piece piece;
    };

    explicit InterimPieces(const engine::CaptionLog& log);
    Current current();

private:
    const engine::CaptionLog& m_log;
    std::mutex m_mutex;
    Current m_current;
    bool m_read = false;
};

// The caption events for one reader of /captions/stream, as the server pulls them:
// server-sent events ("id: SEQ", "data: JSON") read straight from the shared log,
// a batch at a time. A reader holds nothing but its place in the log, so however
// slowly it reads it costs the same memory; one that takes nothing for `giveUp`
// while lines wait for it is given up (it may come back with Last-Event-ID).
// Once it has every numbered event, it gets the line being written (an interim
// event, without an id) at each change, and an interim with empty text when that
// line was dropped without a numbered event to end it.
class CaptionStream : public http::StreamSource {
public:
    struct Timing {
        // A comment after this long without an event keeps proxies from closing
        // the stream and finds out when the reader has gone.
        std::chrono::milliseconds keepAlive{5000};
        std::chrono::milliseconds giveUp{10000};
        // Events per piece, and the bytes of text (captionEventBytes) after which a
        // piece takes no more: what a reader that stopped reading holds in the
        // server is one piece.
        qsizetype batch = 64;
        qsizetype batchBytes = 64 * 1024;
    };

    CaptionStream(const engine::CaptionLog& log, std::uint64_t after, std::shared_ptr<std::atomic<int>> readers,
        Timing timing, std::shared_ptr<InterimPieces> interims);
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
    const std::shared_ptr<InterimPieces> m_interims;
    // The interim version this reader is up to date with (read by the server's
    // watcher too), and whether it shows a line being written now.
    std::atomic<std::uint64_t> m_interimSeen{0};
    bool m_interimShown = false;
    std::shared_ptr<std::atomic<int>> m_readers;
    const Timing m_timing;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_lastSent;
    std::atomic<std::int64_t> m_lastPullMs; // steady clock; read by the server's watcher
};

} // namespace web
