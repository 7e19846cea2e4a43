#include "engine/DisplayEngine.h"

#include <algorithm>

namespace engine {

int DisplayEngine::scrollStep() const
{
    // At least one row, so that pending rows always drain whatever size is stored.
    return std::max(1, m_settings.CaptionFontSize() / 32 + 1);
}

std::int64_t DisplayEngine::waitingRows() const
{
    const std::int64_t lines = std::int64_t(m_queue.count()) + (m_entry ? m_entry->lineEndsLeft : 0);
    return ScrollInImage.height() + lines * bandHeightNow();
}

int DisplayEngine::catchUpStep(std::int64_t waiting) const
{
    const int screenful = CaptionImage.height();
    if (waiting <= screenful)
        return scrollStep();
    // A tick comes every interval rounded up to 10 ms.
    const std::int64_t period = std::max(10, (m_timer.interval() + 9) / 10 * 10);
    const std::int64_t wanted = (waiting * period + CatchUpMilliseconds - 1) / CatchUpMilliseconds;
    return int(std::max<std::int64_t>(scrollStep(), std::min<std::int64_t>(wanted, std::max(1, screenful))));
}

void DisplayEngine::moveRows(int step)
{
    const int cw = CaptionImage.width();
    const int ch = CaptionImage.height();
    const int sw = ScrollInImage.width();
    const int sh = ScrollInImage.height();
    CaptionImage.setCopyMode(CopyMode::SourceCopy);
    CaptionImage.copyRect({0, 0, cw, ch - step}, CaptionImage, {0, step, cw, ch});
    CaptionImage.copyRect({0, ch - step, cw, ch}, ScrollInImage, {0, 0, cw, step});
    ScrollInImage.setCopyMode(CopyMode::SourceCopy);
    ScrollInImage.copyRect({0, 0, sw, sh - step}, ScrollInImage, {0, step, sw, sh});
    ScrollInImage.setHeight(sh - step);
    m_rowsMovedIntoView += step;
}

bool DisplayEngine::idle() const
{
    return ScrollInImage.height() == 0 && !m_entry && m_queue.isEmpty();
}

void DisplayEngine::ScrollCaptionUp()
{
    // The window order is kept by the window itself, as soon as it changes: a tick
    // does not raise the window.
    const int moved = scrollTick();
    if (moved > 0)
        m_host.captionRowsMoved(moved);
    if (idle())
        m_timer.park();
}

int DisplayEngine::scrollTick()
{
    const std::int64_t waiting = waitingRows();
    if (waiting <= CaptionImage.height()) {
        // The documented tick. The step is fixed before a new string may be taken:
        // a loading tick moves nothing.
        const int step = std::min(scrollStep(), ScrollInImage.height());

        if (ScrollInImage.height() == 0) {
            if (!m_entry && !m_queue.isEmpty()) {
                // The entry leaves the queue before it is interpreted, so that a
                // failing one is not met again.
                QByteArray text = m_queue.at(0);
                m_queue.deleteFirst();
                startEntry(std::move(text));
                interpretSome(SteadyClock::now() + TickBudget);
            } else if (m_entry) {
                interpretSome(SteadyClock::now() + TickBudget);
            }
        }

        // With step 0 (the tick that took the string) the copies would change nothing.
        if (ScrollInImage.height() == 0 || step == 0)
            return 0;
        moveRows(step);
        if (m_entry && ScrollInImage.height() < pendingRowLimit())
            interpretSome(SteadyClock::now() + TickBudget);
        return step;
    }

    // Catching up: the step grows, and one tick takes as many entries as its rows
    // need (within its time budget), moving rows as soon as they are rendered.
    const int step = catchUpStep(waiting);
    const SteadyClock::time_point deadline = SteadyClock::now() + TickBudget;
    int moved = 0;
    while (moved < step) {
        if (ScrollInImage.height() == 0) {
            if (moved > 0 && SteadyClock::now() >= deadline)
                break;
            if (!m_entry) {
                if (m_queue.isEmpty())
                    break;
                QByteArray text = m_queue.at(0);
                m_queue.deleteFirst();
                startEntry(std::move(text));
            }
            // Rows moved in this tick have not been on screen yet: an FF that would
            // black them out waits for the next tick.
            interpretSome(deadline, moved > 0 ? Pause::BeforeClearing : Pause::Never);
            if (ScrollInImage.height() == 0 && m_entry)
                break; // paused: time is up, or an FF waits
            continue;
        }
        const int rows = std::min(step - moved, ScrollInImage.height());
        moveRows(rows);
        moved += rows;
        if (m_entry && ScrollInImage.height() < pendingRowLimit())
            interpretSome(deadline, Pause::BeforeClearing);
    }

    return moved;
}

} // namespace engine
