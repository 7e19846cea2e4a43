/*
 * Moves caption events from the drawing thread to a sink that runs on a reader thread, through a
 * ring with one writer and one reader. offer stamps and splits an event and offerOne publishes it
 * by advancing m_written; drain moves it out, advances m_read and calls the sink. Each count is
 * stored by one side only, so the ring itself needs no lock.
 */
#include "engine/CaptionFeed.h"

#include <QDateTime>

#include <algorithm>

namespace engine {

CaptionFeed::CaptionFeed(CaptionLog& log, std::size_t capacity)
    : CaptionFeed([&log](CaptionEvent event) { log.append(std::move(event)); }, capacity)
{
}

CaptionFeed::CaptionFeed(Sink sink, std::size_t capacity)
    : m_sink(std::move(sink))
    , m_ring(std::max<std::size_t>(2, capacity))
{
    // Started last, as drain uses the sink and the ring at once.
    m_reader.start(QStringLiteral("caption-feed"), [this](std::stop_token stop) { drain(stop); });
}

CaptionFeed::~CaptionFeed()
{
    m_reader.stop();
}

bool CaptionFeed::offer(CaptionEvent event)
{
    if (event.drawnAtMs == 0)
        event.drawnAtMs = QDateTime::currentMSecsSinceEpoch();
    if (event.kind == CaptionEventKind::Line && event.text.size() > MaxCaptionLineLength) {
        bool all = true;
        // offerOne stands before `&& all`, so the later pieces are still offered after one was
        // refused.
        for (CaptionEvent& piece : captionLinePieces(std::move(event)))
            all = offerOne(std::move(piece)) && all;
        return all;
    }
    return offerOne(std::move(event));
}

bool CaptionFeed::offerOne(CaptionEvent event)
{
    const std::size_t written = m_written.load(std::memory_order_relaxed);
    // Full when the counts differ by the ring size: 5000 written and 904 read fill 4096 slots. The
    // acquire pairs with drain's release, so the slot is emptied before it is filled again.
    if (written - m_read.load(std::memory_order_acquire) >= m_ring.size()) {
        m_overflowed.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    m_ring[written % m_ring.size()] = std::move(event);
    m_written.store(written + 1, std::memory_order_release);
    // A futex wake, and only while the reader sleeps: no lock, no wait.
    m_signal.fetch_add(1, std::memory_order_release);
    m_signal.notify_one();
    return true;
}

void CaptionFeed::drain(const std::stop_token& stop)
{
    // The end is a signal too, so that a sleeping reader looks once more.
    const std::stop_callback wake(stop, [this] {
        m_signal.fetch_add(1, std::memory_order_release);
        m_signal.notify_one();
    });
    for (;;) {
        // Read before m_written: an offer that comes later changes the signal, so the wait below
        // returns instead of sleeping past that event.
        const std::uint32_t signal = m_signal.load(std::memory_order_acquire);
        std::size_t read = m_read.load(std::memory_order_relaxed);
        const std::size_t written = m_written.load(std::memory_order_acquire);
        for (; read != written; ++read) {
            CaptionEvent event = std::move(m_ring[read % m_ring.size()]);
            m_ring[read % m_ring.size()] = CaptionEvent(); // the slot lets go of the text now
            m_read.store(read + 1, std::memory_order_release);
            m_sink(std::move(event));
        }
        if (read == written && stop.stop_requested()
            && m_written.load(std::memory_order_acquire) == read)
            return;
        if (m_written.load(std::memory_order_acquire) == read)
            m_signal.wait(signal, std::memory_order_acquire);
    }
}

} // namespace engine
