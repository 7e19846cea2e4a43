#pragma once

#include "engine/CaptionText.h"
#include "engine/OwnedThread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace engine {

// Hands the caption events of the drawing thread to a CaptionLog without ever
// waiting: a bounded ring with one writer (the drawing thread) and one reader (a
// thread of the feed's own, "caption-feed", that appends to the log, taking its lock). When the ring
// is full the event is dropped and counted; the reader empties it within
// microseconds, so that takes a log stalled for thousands of lines.
class CaptionFeed {
public:
    static constexpr std::size_t DefaultCapacity = 4096;

    // Where the reader puts each event, in order.
    using Sink = std::function<void(CaptionEvent)>;

    explicit CaptionFeed(CaptionLog& log, std::size_t capacity = DefaultCapacity);
    explicit CaptionFeed(Sink sink, std::size_t capacity = DefaultCapacity);
    // Everything offered before has reached the log when this returns.
    ~CaptionFeed();
    CaptionFeed(const CaptionFeed&) = delete;
    CaptionFeed& operator=(const CaptionFeed&) = delete;

    // From the drawing thread only. Stamps the draw time (now) on an event without
    // one. A line longer than MaxCaptionLineLength goes on as several
    // (captionLinePieces). False when the ring was full and an event is lost.
    bool offer(CaptionEvent event);

    // Events lost to a full ring.
    std::uint64_t overflowed() const { return m_overflowed.load(std::memory_order_relaxed); }

private:
    bool offerOne(CaptionEvent event);
    void drain(const std::stop_token& stop);

    Sink m_sink;
    std::vector<CaptionEvent> m_ring;
    // Counts of events written and read; slot = count % ring size.
    std::atomic<std::size_t> m_written{0};
    std::atomic<std::size_t> m_read{0};
    // Bumped with every offer and at the end; the reader sleeps on it.
    std::atomic<std::uint32_t> m_signal{0};
    std::atomic<std::uint64_t> m_overflowed{0};
    OwnedThread m_reader;
};

} // namespace engine
