#include "engine/DisplayEngine.h"

#include "engine/CaptionFeed.h"

#include <algorithm>
#include <cstdlib>

namespace engine {

int DisplayEngine::timerIntervalForRate(int ScrollRate)
{
    int r = ScrollRate;
    if (r >= 0) {
        r = 64 - r;
        if (r <= 0)
            r = 1;
        r = r * 10 / 8;
    }
    r = std::abs(r);
    int interval = r * 8 / 10;
    if (interval == 0)
        interval = 1;
    interval /= 2;
    if (interval == 0)
        interval = 1;
    return interval;
}

int DisplayEngine::pendingRowLimit() const
{
    return std::max(1, PendingScreenfuls * CaptionImage.height());
}

int DisplayEngine::maxPendingRows() const
{
    // Below the limit one more band or blank screenful may be added.
    return pendingRowLimit() - 1 + std::max(CaptionImage.height(), bandHeightNow());
}

int DisplayEngine::bandHeightNow() const
{
    if (m_lastBandHeight > 0)
        return m_lastBandHeight;
    Bitmap probe(1, 1);
    const TDisplaySettings::Snapshot look = m_settings.snapshot();
    probe.font().setName(look.CaptionFontName);
    probe.font().setSize(look.CaptionFontSize);
    return probe.textHeight(QStringLiteral("yH"));
}

void DisplayEngine::startEntry(QByteArray bytes)
{
    Entry entry;
    entry.ops = CaptionDecoder::decodeString(bytes);
    for (const CaptionOp& op : entry.ops)
        entry.lineEndsLeft += op.kind == CaptionOpKind::LineEnd ? 1 : 0;
    m_entry = std::move(entry);
}

void DisplayEngine::DisplayCOMString(QByteArray ComString)
{
    startEntry(std::move(ComString));
    interpretSome(std::nullopt);
}

void DisplayEngine::interpretSome(std::optional<SteadyClock::time_point> deadline, Pause pause)
{
    if (!m_entry)
        return;
    // A string that fails is not met again.
    struct DropOnFailure {
        std::optional<Entry>& entry;
        bool done = false;
        ~DropOnFailure()
        {
            if (!done)
                entry.reset();
        }
    } guard{m_entry};

    Entry& e = *m_entry;
    CaptionLine& PendingLine = e.state.PendingLine;
    const int limit = pendingRowLimit();
    auto timeIsUp = [&deadline] { return deadline && SteadyClock::now() >= *deadline; };

    std::size_t& i = e.next;
    int sinceClockLook = 0;
    bool paused = false;
    while (i < e.ops.size() || !e.bandsLeft.empty()) {
        if (ScrollInImage.height() >= limit) {
            paused = true;
            break;
        }
        if (++sinceClockLook >= 4096) {
            sinceClockLook = 0;
            if (timeIsUp()) {
                paused = true;
                break;
            }
        }
        if (!e.bandsLeft.empty()) {
            // The rest of a wide line comes before anything that follows it.
            drawBand(e.bandsLeft.front(), e);
            e.bandsLeft.pop_front();
            sinceClockLook = 4096;
            continue;
        }
        const CaptionOp& op = e.ops[i];
        if (op.kind == CaptionOpKind::Text)
            sinceClockLook += int(op.text.size());
        switch (op.kind) {
        default: applyToLine(op, e.state); break;
        case CaptionOpKind::Blank: // BEL: push a blank screenful below what is pending
            if (e.completesLiveBand)
                closeLiveBand();
            e.completesLiveBand = false;
            ScrollInImage.setHeight(ScrollInImage.height() + CaptionImage.height());
            if (m_captionFeed && !e.system)
                m_captionFeed->offer(captionBlank());
            PendingLine.clear();
            sinceClockLook = 4096;
            break;
        case CaptionOpKind::Clear: // FF: drop what is pending and black out the visible caption
            if (pause == Pause::BeforeClearing) {
                paused = true;
                break;
            }
            if (e.completesLiveBand)
                closeLiveBand();
            e.completesLiveBand = false;
            ScrollInImage.setHeight(0);
            CaptionImage.brush().setColour(clBlack);
            CaptionImage.fillRect(CaptionImage.clipRect());
            m_host.captionImageChanged();
            if (m_captionFeed && !e.system)
                m_captionFeed->offer(captionClear());
            PendingLine.clear();
            sinceClockLook = 4096;
            break;
        case CaptionOpKind::LineEnd: // CR: draw the line as a new band, then start an empty one
            if (e.completesLiveBand) {
                // The line shown as it was written is finished where it stands.
                e.completesLiveBand = false;
                if (m_captionFeed && !e.system)
                    m_captionFeed->offer(captionLine(PendingLine, e.state.Justification));
                drawLiveBand(PendingLine, e.state.Justification, true);
                closeLiveBand();
            } else {
                drawPendingLine(PendingLine, e.state.Justification, e, limit);
            }
            PendingLine.clear();
            e.lineEndsLeft = std::max<std::int64_t>(0, e.lineEndsLeft - 1);
            sinceClockLook = 4096;
            break;
        }
        if (paused)
            break;
        ++i;
    }

    // The rate so far while the string goes on; its last rate once it has ended.
    m_timer.setInterval(timerIntervalForRate(e.state.ScrollRate));
    m_timer.setEnabled(true);
    guard.done = true;
    if (!paused && i >= e.ops.size())
        m_entry.reset(); // whatever PendingLine holds after the last line end is dropped
}

bool DisplayEngine::applyToLine(const CaptionOp& op, LineState& state)
{
    CaptionLine& line = state.PendingLine;
    switch (op.kind) {
    case CaptionOpKind::Text:
        for (const QChar ch : op.text)
            line.append(ch);
        return true;
    case CaptionOpKind::Note: line.appendNote(); return true;
    case CaptionOpKind::ItalicToggle: line.toggleItalic(); return true;
    case CaptionOpKind::Italic:
        // Italics switch only when they change; ending them takes nothing back.
        if (bool(op.value) != state.ItalicOn) {
            state.ItalicOn = bool(op.value);
            line.toggleItalic();
        }
        return true;
    case CaptionOpKind::Backspace: line.backspace(); return true;
    case CaptionOpKind::Forget: line.clear(); return true;
    case CaptionOpKind::Justify: state.Justification = QChar(op.value); return true;
    case CaptionOpKind::Rate: state.ScrollRate = 129 - int(op.value); return true;
    case CaptionOpKind::LineEnd:
    case CaptionOpKind::Clear:
    case CaptionOpKind::Blank: return false;
    }
    return false;
}

int DisplayEngine::prepareBandLook()
{
    CanvasFont& font = ScrollInImage.font();
    // One look for the whole line, whatever a web page commits meanwhile.
    const TDisplaySettings::Snapshot look = m_settings.snapshot();
    font.setColour(look.CaptionTextColor);
    ScrollInImage.brush().setColour(look.CaptionBackColor);
    font.setSize(look.CaptionFontSize);
    font.setName(look.CaptionFontName);
    m_lastBandHeight = ScrollInImage.textHeight(QStringLiteral("yH"));
    return m_lastBandHeight;
}

void DisplayEngine::drawPendingLine(const CaptionLine& PendingLine, QChar Justification, Entry& entry, int limit)
{
    if (m_captionFeed && !entry.system)
        m_captionFeed->offer(captionLine(PendingLine, Justification));
    entry.bandsHeight = prepareBandLook();
    entry.bandsBack = ScrollInImage.brush().colour();
    entry.bandsFont = ScrollInImage.font();
    entry.bandsJustification = Justification;
    // A line wider than the caption goes on in further bands from its last space, so
    // that nothing of it is lost at the right edge; a line that fits is one band.
    std::vector<CaptionLine> pieces = wrapLine(PendingLine, Justification, ScrollInImage);
    drawBand(pieces.front(), entry);
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        if (ScrollInImage.height() < limit && entry.bandsLeft.empty())
            drawBand(pieces[k], entry);
        else
            entry.bandsLeft.push_back(std::move(pieces[k]));
    }
}

void DisplayEngine::drawBand(const CaptionLine& piece, Entry& entry)
{
    ScrollInImage.font() = entry.bandsFont;
    const int h0 = ScrollInImage.height();
    ScrollInImage.setHeight(h0 + entry.bandsHeight);
    ScrollInImage.brush().setColour(entry.bandsBack); // a justified piece leaves it solid, a left one clear
    ScrollInImage.fillRect({0, h0, ScrollInImage.width(), h0 + entry.bandsHeight});
    drawLine(piece, 0, h0, ScrollInImage, entry.bandsJustification);
}

} // namespace engine
