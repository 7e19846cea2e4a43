#include "engine/DisplayEngine.h"

#include "engine/AnsiCodec.h"
#include "engine/CaptionCodes.h"
#include "engine/CaptionFeed.h"

#include <algorithm>
#include <cstdlib>

namespace engine {

namespace {

constexpr QChar ItalicToggle = QChar(US);
constexpr QChar Delete = QChar(DEL);

} // namespace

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
    LineEndReader reader;
    for (const char byte : std::as_const(bytes))
        entry.lineEndsLeft += reader.feed(static_cast<unsigned char>(byte)) ? 1 : 0;
    entry.bytes = std::move(bytes);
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
    QByteArray& ComString = e.bytes;
    QString& PendingLine = e.PendingLine;
    const int limit = pendingRowLimit();

    // The string may grow while it is read (BEL and FF append a CR), so the end is
    // tested before every byte; a byte wanted beyond the end counts as 0.
    auto byteAt = [&ComString](qsizetype index) -> unsigned char {
        return index < ComString.size() ? static_cast<unsigned char>(ComString[index]) : 0;
    };
    auto timeIsUp = [&deadline] { return deadline && SteadyClock::now() >= *deadline; };

    qsizetype& i = e.next;
    int sinceClockLook = 0;
    bool paused = false;
    while (i < ComString.size()) {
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
        const unsigned char byte = byteAt(i);
        switch (byte) {
        case BEL: // BEL: push a blank screenful below what is pending
            ScrollInImage.setHeight(ScrollInImage.height() + CaptionImage.height());
            if (m_captionFeed)
                m_captionFeed->offer(captionBlank());
            PendingLine.clear();
            ComString.append(char(CR));
            i += 1;
            sinceClockLook = 4096;
            break;
        case TAB: // TAB: forget the line collected so far
            PendingLine.clear();
            i += 1;
            break;
        case VT: { // VT: escape, the next byte selects the code
            const unsigned char code = byteAt(i + 1);
            switch (code) {
            case EscapeItalic: {
                const unsigned char digit = byteAt(i + 2);
                if (digit == '1' && !e.ItalicOn) {
                    e.ItalicOn = true;
                    PendingLine.append(ItalicToggle);
                } else if (digit == '0' && e.ItalicOn) {
                    e.ItalicOn = false;
                    PendingLine.chop(3);
                    PendingLine.append(ItalicToggle);
                }
                break;
            }
            case EscapeRate: e.ScrollRate = 129 - int(byteAt(i + 2)); break;
            case EscapeLeft: e.Justification = u'L'; break;
            case EscapeCentre: e.Justification = u'C'; break;
            case EscapeRight: e.Justification = u'R'; break;
            default: // unknown code: the line so far and the byte after the code are lost
                PendingLine.clear();
                break;
            }
            i += escapeLength(code);
            break;
        }
        case FF: // FF: drop what is pending and black out the visible caption
            if (pause == Pause::BeforeClearing) {
                paused = true;
                break;
            }
            ScrollInImage.setHeight(0);
            CaptionImage.brush().setColour(clBlack);
            CaptionImage.fillRect(CaptionImage.clipRect());
            m_host.captionImageChanged();
            if (m_captionFeed)
                m_captionFeed->offer(captionClear());
            PendingLine.clear();
            ComString.append(char(CR));
            i += 1;
            sinceClockLook = 4096;
            break;
        case CR: // CR: draw the line as a new band, then start an empty one
            drawPendingLine(PendingLine, e.Justification);
            PendingLine.clear();
            e.lineEndsLeft = std::max<std::int64_t>(0, e.lineEndsLeft - 1);
            i += 1;
            sinceClockLook = 4096;
            break;
        default:
            if (!drawsNothing(byte))
                PendingLine.append(ansiChar(byte));
            i += 1;
            break;
        }
        if (paused)
            break;
    }

    // The rate so far while the string goes on; its last rate once it has ended.
    m_timer.setInterval(timerIntervalForRate(e.ScrollRate));
    m_timer.setEnabled(true);
    guard.done = true;
    if (!paused && i >= ComString.size())
        m_entry.reset(); // whatever PendingLine holds after the last line end is dropped
}

void DisplayEngine::drawPendingLine(QString& PendingLine, QChar Justification)
{
    PendingLine.remove(Delete);
    if (m_captionFeed)
        m_captionFeed->offer(captionLine(PendingLine, Justification));
    const int h0 = ScrollInImage.height();

    CanvasFont& font = ScrollInImage.font();
    // One look for the whole line, whatever a web page commits meanwhile.
    const TDisplaySettings::Snapshot look = m_settings.snapshot();
    font.setColour(look.CaptionTextColor);
    ScrollInImage.brush().setColour(look.CaptionBackColor);
    font.setSize(look.CaptionFontSize);
    font.setName(look.CaptionFontName);

    const int bandHeight = ScrollInImage.textHeight(QStringLiteral("yH"));
    m_lastBandHeight = bandHeight;
    ScrollInImage.setHeight(h0 + bandHeight);
    ScrollInImage.fillRect({0, h0, ScrollInImage.width(), h0 + bandHeight});
    PutStringToCanvas(PendingLine, 0, h0, ScrollInImage, Justification);
}

} // namespace engine
