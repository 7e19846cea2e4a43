#include "engine/DisplayEngine.h"

#include "engine/CaptionFeed.h"

#include <algorithm>

namespace engine {

void DisplayEngine::lineSoFar(const QByteArray& text)
{
    if (text == m_lineSoFar)
        return;
    m_lineSoFar = text;
    m_interimDue = true;
    m_liveBandDue = m_liveLine;
    m_timer.setEnabled(true);
    m_timer.wake();
}

void DisplayEngine::showLineSoFar()
{
    // Its turn comes once every line before it has been taken: lines are never shown
    // out of order.
    if ((!m_interimDue && !m_liveBandDue) || m_entry || !m_queue.isEmpty())
        return;

    // An escape cut by the end of what came so far is read once its bytes are in.
    LineState state;
    std::vector<CaptionOp> ops;
    CaptionDecoder decoder;
    if (m_lineSoFar.size() <= MaxLiveLineBytes) {
        decoder.decode(m_lineSoFar, ops);
    } else if (m_liveBand) {
        m_interimDue = m_liveBandDue = false;
        return; // what it shows stays until the line ends
    }
    for (const CaptionOp& op : ops)
        applyToLine(op, state);
    if (m_interimDue && m_captionFeed)
        m_captionFeed->offer(captionInterim(state.PendingLine, state.Justification));
    m_interimDue = false;

    if (!m_liveBandDue)
        return;
    if (!m_liveBand) {
        if (state.PendingLine.isEmpty()) {
            m_liveBandDue = false;
            return;
        }
        // Its band opens below the last line once that line is all in view: the next
        // ticks try again.
        if (ScrollInImage.height() > 0)
            return;
        m_liveBand = LiveBand{0, 0, QByteArray()};
        m_timer.setInterval(timerIntervalForRate(state.ScrollRate));
    }
    m_liveBandDue = false;
    m_liveBand->shown = m_lineSoFar;
    drawLiveBand(state.PendingLine, state.Justification, false);
}

void DisplayEngine::drawLiveBand(const CaptionLine& line, QChar Justification, bool finished)
{
    if (!m_liveBand)
        return;
    const CanvasFont font = ScrollInImage.font();
    const CanvasBrush brush = ScrollInImage.brush();
    const int bandHeight = prepareBandLook();
    const Colour back = ScrollInImage.brush().colour();
    const std::vector<CaptionLine> pieces = wrapLine(line, Justification, ScrollInImage);

    // The bands are the last rows of the visible caption and, while they still scroll
    // in, the first rows pending (nothing else is pending while the line is written).
    // A line that grew past the width opens another band below, which scrolls in as
    // any line does; one that shrank back keeps its bands, the last ones empty.
    if (m_liveBand->bands == 0)
        m_liveBand->bandHeight = bandHeight;
    const int height = m_liveBand->bandHeight;
    const int blockBefore = m_liveBand->bands * height;
    const int pendingBefore = std::min(ScrollInImage.height(), blockBefore);
    if (int(pieces.size()) > m_liveBand->bands) {
        const int added = (int(pieces.size()) - m_liveBand->bands) * height;
        ScrollInImage.setHeight(pendingBefore + added);
        m_liveBand->bands = int(pieces.size());
    }
    const int block = m_liveBand->bands * height;
    const int pending = std::min(ScrollInImage.height(), block);
    const int inView = std::min(block - pending, CaptionImage.height());

    Bitmap bands(ScrollInImage.width(), block);
    bands.font() = ScrollInImage.font();
    bands.brush().setColour(back);
    bands.fillRect({0, 0, bands.width(), block});
    for (size_t i = 0; i < pieces.size(); ++i) {
        Bitmap band(ScrollInImage.width(), height);
        band.font() = ScrollInImage.font();
        band.brush().setColour(back);
        band.fillRect({0, 0, band.width(), height});
        drawLine(pieces[i], 0, 0, band, Justification);
        bands.setCopyMode(CopyMode::SourceCopy);
        bands.copyRect({0, int(i) * height, bands.width(), int(i + 1) * height}, band, {0, 0, band.width(), height});
        if (i + 1 == pieces.size()) {
            // A finished line leaves the canvas as any drawn line does (a blank
            // screenful's new rows take its brush); a line still being written leaves
            // it as it was.
            ScrollInImage.font() = finished ? band.font() : font;
            ScrollInImage.brush() = finished ? band.brush() : brush;
        }
    }

    if (pending > 0) {
        ScrollInImage.setCopyMode(CopyMode::SourceCopy);
        ScrollInImage.copyRect(
            {0, 0, ScrollInImage.width(), pending}, bands, {0, block - pending, bands.width(), block});
    }
    if (inView > 0) {
        const int ch = CaptionImage.height();
        CaptionImage.setCopyMode(CopyMode::SourceCopy);
        CaptionImage.copyRect({0, ch - inView, CaptionImage.width(), ch}, bands,
            {0, block - pending - inView, bands.width(), block - pending});
        m_host.captionImageChanged();
    }
}

void DisplayEngine::closeLiveBand()
{
    m_liveBand.reset();
}

} // namespace engine
