#include "engine/DisplayEngine.h"

#include "engine/CaptionFeed.h"

#include <algorithm>

namespace engine {

void DisplayEngine::lineSoFar(const QByteArray& text)
{
    if (text == m_lineSoFar)
        return;
    m_lineSoFar = text;
    m_lineSoFarChanged = true;
    m_timer.setEnabled(true);
    m_timer.wake();
}

void DisplayEngine::showLineSoFar()
{
    // Its turn comes once every line before it has been taken: lines are never shown
    // out of order.
    if (!m_lineSoFarChanged || m_entry || !m_queue.isEmpty())
        return;
    m_lineSoFarChanged = false;

    // An escape cut by the end of what came so far is read once its bytes are in.
    LineState state;
    std::vector<CaptionOp> ops;
    CaptionDecoder decoder;
    decoder.decode(m_lineSoFar, ops);
    for (const CaptionOp& op : ops)
        applyToLine(op, state);
    if (m_captionFeed)
        m_captionFeed->offer(captionInterim(state.PendingLine, state.Justification));

    if (!m_liveLine)
        return;
    if (!m_liveBand) {
        if (state.PendingLine.isEmpty() || ScrollInImage.height() > 0)
            return;
        // A band of its own below the visible lines, which scrolls in as any line does.
        const CanvasFont font = ScrollInImage.font();
        const CanvasBrush brush = ScrollInImage.brush();
        const int height = prepareBandLook();
        ScrollInImage.setHeight(height);
        ScrollInImage.fillRect({0, 0, ScrollInImage.width(), height});
        ScrollInImage.font() = font;
        ScrollInImage.brush() = brush;
        m_liveBand = LiveBand{height, QByteArray()};
        m_timer.setInterval(timerIntervalForRate(state.ScrollRate));
    }
    m_liveBand->shown = m_lineSoFar;
    drawLiveBand(state.PendingLine, state.Justification, false);
}

void DisplayEngine::drawLiveBand(const CaptionLine& line, QChar Justification, bool finished)
{
    if (!m_liveBand)
        return;
    // The band is the last rows of the visible caption and, while it still scrolls
    // in, the first rows pending: drawn whole, then put back in both places.
    const int height = m_liveBand->height;
    const int pending = std::min(ScrollInImage.height(), height);
    const int inView = std::min(height - pending, CaptionImage.height());
    const CanvasFont font = ScrollInImage.font();
    const CanvasBrush brush = ScrollInImage.brush();
    prepareBandLook();
    Bitmap band(ScrollInImage.width(), height);
    band.font() = ScrollInImage.font();
    band.brush().setColour(ScrollInImage.brush().colour());
    band.fillRect({0, 0, band.width(), height});
    drawLine(line, 0, 0, band, Justification);
    // A finished line leaves the canvas as any drawn line does (a blank screenful's
    // new rows take its brush); a line still being written leaves it as it was.
    ScrollInImage.font() = finished ? band.font() : font;
    ScrollInImage.brush() = finished ? band.brush() : brush;

    if (pending > 0) {
        ScrollInImage.setCopyMode(CopyMode::SourceCopy);
        ScrollInImage.copyRect({0, 0, ScrollInImage.width(), pending}, band,
            {0, height - pending, band.width(), height});
    }
    if (inView > 0) {
        const int ch = CaptionImage.height();
        CaptionImage.setCopyMode(CopyMode::SourceCopy);
        CaptionImage.copyRect({0, ch - inView, CaptionImage.width(), ch}, band,
            {0, height - pending - inView, band.width(), height - pending});
        m_host.captionImageChanged();
    }
}

void DisplayEngine::closeLiveBand()
{
    m_liveBand.reset();
}

} // namespace engine
