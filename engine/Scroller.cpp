#include "engine/DisplayEngine.h"

#include "engine/CaptionFeed.h"

#include <algorithm>

namespace engine {

int DisplayEngine::scrollStep() const
{
    // At least one row, so that pending rows always drain whatever size is stored.
    return std::max(1, m_settings.CaptionFontSize() / 32 + 1);
}

std::int64_t DisplayEngine::waitingRows() const
{
    const std::int64_t lines = std::int64_t(m_queue.count())
        + (m_entry ? m_entry->lineEndsLeft + std::int64_t(m_entry->bandsLeft.size()) : 0);
    return ScrollInImage.height() + lines * bandHeightNow();
}

double DisplayEngine::catchUpRate(std::int64_t waiting) const
{
    const int normal = scrollStep();
    // A tick comes every interval rounded up to 10 ms.
    const double period = double(std::max(10, (m_timer.interval() + 9) / 10 * 10));
    const double behindMs = double((waiting + normal - 1) / normal) * period;
    const double screenful = std::max(1, CaptionImage.height());
    if (behindMs <= double(CatchUpBehind.count()) || double(waiting) <= screenful)
        return normal;
    const double wanted = double(waiting) * period / double(CatchUpBehind.count());
    double most = std::max<double>(normal, screenful * period / double(MinInView.count()));
    if (behindMs > double(CatchUpOutage.count()))
        most = std::max(most, screenful);
    return std::clamp<double>(wanted, normal, most);
}

void DisplayEngine::takeNextEntry()
{
    if (const std::int64_t dropped = m_queue.takeDroppedBeforeFirst(); dropped > 0 && m_captionFeed)
        m_captionFeed->offer(captionGap(dropped));
    QByteArray text = m_queue.at(0);
    const bool system = m_queue.firstIsSystem();
    m_queue.deleteFirst();
    // The line shown as it was written is finished by the entry that goes on from
    // what it showed; anything else leaves it as it stands and comes first.
    const bool completes = m_liveBand && text.startsWith(m_liveBand->shown);
    if (m_liveBand && !completes)
        closeLiveBand();
    // Every logged event ends the interim line: it is told again when its turn comes.
    if (!m_lineSoFar.isEmpty()) {
        m_interimDue = true;
        m_liveBandDue = m_liveLine;
    }
    startEntry(std::move(text));
    m_entry->completesLiveBand = completes;
    m_entry->system = system;
}

void DisplayEngine::moveRows(int step)
{
    const int cw = CaptionImage.width();
    const int ch = CaptionImage.height();
    // The visible rows move up and the waiting rows leave from the top by sliding
    // each picture within its buffer: only the new rows are copied.
    CaptionImage.setCopyMode(CopyMode::SourceCopy);
    CaptionImage.scrollUp(step);
    CaptionImage.copyRect({0, ch - step, cw, ch}, ScrollInImage, {0, 0, cw, step});
    ScrollInImage.setCopyMode(CopyMode::SourceCopy);
    ScrollInImage.removeTopRows(step);
    m_rowsMovedIntoView += step;
}

bool DisplayEngine::idle() const
{
    return ScrollInImage.height() == 0 && !m_entry && m_queue.isEmpty() && !m_interimDue && !m_liveBandDue;
}

bool DisplayEngine::nextTickOnlyMoves() const
{
    return ScrollInImage.height() > 0 && !m_entry && !m_interimDue && !m_liveBandDue
        && catchUpRate(waitingRows()) <= scrollStep();
}

void DisplayEngine::ScrollCaptionUp()
{
    // The ticks run ahead in the wake before are shown by now.
    m_rowsShownLater.clear();
    scrollAndShow();
}

void DisplayEngine::ScrollCaptionUpShownAt(SteadyClock::time_point shownAt)
{
    const int moved = scrollAndShow();
    if (moved > 0)
        m_rowsShownLater.push_back({shownAt, moved});
}

int DisplayEngine::scrollAndShow()
{
    // The window order is kept by the window itself, as soon as it changes: a tick
    // does not raise the window.
    const int moved = scrollTick();
    if (moved > 0)
        m_host.captionRowsMoved(moved);
    showLineSoFar();
    if (idle())
        m_timer.park();
    return moved;
}

int DisplayEngine::scrollTick()
{
    const std::int64_t waiting = waitingRows();
    const double rate = catchUpRate(waiting);
    if (rate <= scrollStep()) {
        m_catchUpCarry = 0;
        // The documented tick. The step is fixed before a new string may be taken:
        // a loading tick moves nothing.
        const int step = std::min(scrollStep(), ScrollInImage.height());

        if (ScrollInImage.height() == 0) {
            if (!m_entry && !m_queue.isEmpty()) {
                // The entry leaves the queue before it is interpreted, so that a
                // failing one is not met again.
                takeNextEntry();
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
    const double rows = rate + m_catchUpCarry;
    const int step = std::max(1, int(rows));
    m_catchUpCarry = std::max(0.0, rows - step);
    const SteadyClock::time_point deadline = SteadyClock::now() + TickBudget;
    int moved = 0;
    while (moved < step) {
        if (ScrollInImage.height() == 0) {
            if (moved > 0 && SteadyClock::now() >= deadline)
                break;
            if (!m_entry) {
                if (m_queue.isEmpty())
                    break;
                takeNextEntry();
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
