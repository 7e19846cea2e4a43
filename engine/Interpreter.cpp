#include "DisplayEngine.h"

#include "AnsiCodec.h"

#include <algorithm>
#include <cstdlib>

namespace engine {

namespace {

constexpr unsigned char BEL = 7;
constexpr unsigned char TAB = 9;
constexpr unsigned char VT = 11;
constexpr unsigned char FF = 12;
constexpr unsigned char CR = 13;
constexpr QChar ItalicToggle = QChar(0x1F);
constexpr QChar Delete = QChar(0x7F);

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

int DisplayEngine::maxPendingRows() const
{
    // Every band added re-allocates the surface, so the bound is kept in screenfuls
    // as well as in pixels: a flood of line ends costs little time and memory.
    const int width = std::max(1, ScrollInImage.width());
    const int screenful = std::max(1, CaptionImage.height());
    return std::max(std::min(PendingPixelBudget / width, PendingScreenfuls * screenful), 2 * screenful);
}

void DisplayEngine::DisplayCOMString(QByteArray ComString)
{
    QString PendingLine;
    QChar Justification = u'L';
    bool ItalicOn = false;
    int ScrollRate = 50;

    // The string may grow while it is read (BEL and FF append a CR), so the end is
    // tested before every byte; a byte wanted beyond the end counts as 0.
    auto byteAt = [&ComString](qsizetype index) -> unsigned char {
        return index < ComString.size() ? static_cast<unsigned char>(ComString[index]) : 0;
    };

    qsizetype i = 0;
    while (i < ComString.size()) {
        const unsigned char byte = byteAt(i);
        switch (byte) {
        case BEL: { // BEL: push a blank screenful below what is pending
            const int pending = ScrollInImage.height();
            const int rows = std::min(CaptionImage.height(), std::max(0, maxPendingRows() - pending));
            ScrollInImage.setHeight(pending + rows);
            PendingLine.clear();
            ComString.append(char(CR));
            i += 1;
            break;
        }
        case TAB: // TAB: forget the line collected so far
            PendingLine.clear();
            i += 1;
            break;
        case VT: { // VT: escape, the next byte selects the code
            const unsigned char code = byteAt(i + 1);
            switch (code) {
            case 'I': {
                const unsigned char digit = byteAt(i + 2);
                if (digit == '1' && !ItalicOn) {
                    ItalicOn = true;
                    PendingLine.append(ItalicToggle);
                } else if (digit == '0' && ItalicOn) {
                    ItalicOn = false;
                    PendingLine.chop(3);
                    PendingLine.append(ItalicToggle);
                }
                i += 3;
                break;
            }
            case 'R':
                ScrollRate = 129 - int(byteAt(i + 2));
                i += 3;
                break;
            case 'X':
                Justification = u'L';
                i += 2;
                break;
            case 'Y':
                Justification = u'C';
                i += 2;
                break;
            case 'Z':
                Justification = u'R';
                i += 2;
                break;
            default: // unknown code: the line so far and the byte after the code are lost
                PendingLine.clear();
                i += 3;
                break;
            }
            break;
        }
        case FF: // FF: drop what is pending and black out the visible caption
            ScrollInImage.setHeight(0);
            CaptionImage.brush().setColour(clBlack);
            CaptionImage.fillRect(CaptionImage.clipRect());
            m_host.captionImageChanged();
            PendingLine.clear();
            ComString.append(char(CR));
            i += 1;
            break;
        case CR: // CR: draw the line as a new band; it stays collected
            drawPendingLine(PendingLine, Justification);
            i += 1;
            break;
        default:
            PendingLine.append(ansiChar(byte));
            i += 1;
            break;
        }
    }

    m_timer.setInterval(timerIntervalForRate(ScrollRate));
    m_timer.setEnabled(true);
}

void DisplayEngine::drawPendingLine(QString& PendingLine, QChar Justification)
{
    PendingLine.remove(Delete);
    const int h0 = ScrollInImage.height();

    CanvasFont& font = ScrollInImage.font();
    font.setColour(m_settings.CaptionTextColor());
    ScrollInImage.brush().setColour(m_settings.CaptionBackColor());
    font.setSize(m_settings.CaptionFontSize());
    font.setName(m_settings.CaptionFontName());

    const int bandHeight = ScrollInImage.textHeight(QStringLiteral("yH"));
    // Pending rows are bounded: a flood of line ends must not exhaust memory.
    // Bands past the bound are dropped.
    if (h0 + bandHeight > maxPendingRows())
        return;
    ScrollInImage.setHeight(h0 + bandHeight);
    ScrollInImage.fillRect({0, h0, ScrollInImage.width(), h0 + bandHeight});
    PutStringToCanvas(PendingLine, 0, h0, ScrollInImage, Justification);
    m_host.bringToFront();
}

} // namespace engine
