#include "engine/DisplayEngine.h"

#include "engine/AnsiCodec.h"
#include "engine/Convert.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace engine {

DisplayEngine::DisplayEngine(DisplayHost& host, AnimationTimer& timer, TDisplaySettings& settings, TCaptionQueue& queue)
    : m_host(host)
    , m_timer(timer)
    , m_settings(settings)
    , m_queue(queue)
{
    NoteImage = makeNotePicture();
    // Work for a parked animation: every new entry wakes it.
    m_queue.setAppendHandler([this] { m_timer.wake(); });
}

DisplayEngine::~DisplayEngine()
{
    m_queue.setAppendHandler({});
}

void DisplayEngine::SetDefault()
{
    m_settings.setCaptionFontName(DefaultFontName);
    m_settings.setCaptionFontSize(14);
    m_settings.setCaptionTextColor(0xFFFFFF);
    m_settings.setCaptionBackColor(0);
    m_host.setStayOnTop();
    m_host.setCaptionTop(0);
    m_host.setAutoSize(true);
    SetDisplay(m_settings.CaptionFontName(), QString::number(m_settings.CaptionFontSize()),
        QString::number(m_settings.CaptionLines()));
}

void DisplayEngine::InitSurfaces()
{
    CaptionImage.setSize(200, 100);
    ScrollInImage.setSize(200, 200);
    for (Bitmap* surface : {&CaptionImage, &ScrollInImage}) {
        surface->brush().setColour(m_settings.CaptionBackColor());
        surface->fillRect(surface->clipRect());
    }
    m_host.captionImageChanged();
}

void DisplayEngine::sizeSurfaces(int width, int height)
{
    CaptionImage.setSize(width, height);
    ScrollInImage.setSize(width, 0);
}

QString DisplayEngine::settingsLine() const
{
    const TDisplaySettings::Snapshot s = m_settings.snapshot();
    return s.CaptionFontName + QStringLiteral(", ") + QString::number(s.CaptionFontSize) + QStringLiteral("point, ")
        + QString::number(s.CaptionLines) + QStringLiteral(" lines\r");
}

void DisplayEngine::SetDisplay(const QString& Font, const QString& Size, const QString& Lines)
{
    // The timer pauses while the surfaces change and goes back to the state it was
    // found in, also when a zero-line request stops early.
    struct TimerPause {
        AnimationTimer& timer;
        bool wasEnabled = timer.enabled();
        explicit TimerPause(AnimationTimer& t)
            : timer(t)
        {
            timer.setEnabled(false);
        }
        ~TimerPause() { timer.setEnabled(wasEnabled); }
    } pause(m_timer);

    m_settings.setCaptionFontName(Font.isEmpty() ? DefaultFontName : Font);
    m_settings.setCaptionFontSize(strToInt(Size.isEmpty() ? QStringLiteral("14") : Size));
    const int lines = strToInt(Lines.isEmpty() ? QStringLiteral("3") : Lines);
    if (lines == 0)
        return;
    if (!Lines.isEmpty())
        m_settings.setCaptionLines(lines);
    if (!Font.isEmpty())
        ScrollInImage.font().setName(m_settings.CaptionFontName());
    if (!Size.isEmpty())
        ScrollInImage.font().setSize(m_settings.CaptionFontSize());

    const int lineHeight = ScrollInImage.textHeight(QStringLiteral("ygyWWH"));
    CaptionImage.setHeight(lines * lineHeight);
    ScrollInImage.setWidth(GetMaxCaptionWidth());
    CaptionImage.setWidth(GetMaxCaptionWidth());
    m_host.captionImageChanged();

    m_queue.appendSystem(settingsLine());
}

int DisplayEngine::GetMaxCaptionWidth()
{
    const int w = ScrollInImage.textWidth(QString(21, u'W'));
    const int p = ScrollInImage.textWidth(QString(36, u'P'));
    const int o = ScrollInImage.textWidth(QString(28, u'O'));
    return std::max({w, p, o});
}

double DisplayEngine::maxCaptionWidthUnrounded() const
{
    const double w = ScrollInImage.textWidthUnrounded(QString(21, u'W'));
    const double p = ScrollInImage.textWidthUnrounded(QString(36, u'P'));
    const double o = ScrollInImage.textWidthUnrounded(QString(28, u'O'));
    // Scaled from the whole-pixel em height the font is drawn at to the exact size
    // in points, so that each point adds the same width.
    const int points = ScrollInImage.font().size();
    return std::max({w, p, o}) * (points * CanvasFont::pixelsPerPoint()) / CanvasFont::pixelSize(points);
}

int DisplayEngine::GetFontHeight(int Width)
{
    // The width one point adds is measured before rounding: with each character's
    // advance rounded to whole pixels, and the em height too, the widths at 100 and
    // 99 points differ by one pixel per character or by nothing, which made the
    // estimate fall short of the size that fits, or fail.
    ScrollInImage.font().setSize(100);
    ScrollInImage.font().setName(m_settings.CaptionFontName());
    const double w100 = maxCaptionWidthUnrounded();
    ScrollInImage.font().setSize(99);
    const double w99 = maxCaptionWidthUnrounded();
    return fontSizeForWidth(Width, w100, w99);
}

int DisplayEngine::fontSizeForWidth(int Width, double w100, double w99)
{
    // Less than a pixel per point over the widest test text: the font does not scale.
    const double perPoint = std::abs(w100 - w99);
    if (perPoint < 1.0)
        return UnscaledFontSize;
    return int(std::trunc(double(Width) / perPoint)) + 4;
}

int DisplayEngine::largestSizeForWidth(int Size, int Width)
{
    CanvasFont& font = ScrollInImage.font();
    font.setName(m_settings.CaptionFontName());
    int size = std::max(Size, 1);
    for (; size > 1; --size) {
        font.setSize(size);
        if (GetMaxCaptionWidth() <= Width)
            break;
    }
    return size;
}

void DisplayEngine::SetDisplayFromString(const QString& Caption)
{
    // Widths are sums of the characters' own advances (Bitmap::textWidth), so each
    // size needs only the advance of every character once.
    const QByteArray bytes = textToAnsi(Caption);
    const bool exact = ansiToText(bytes) == Caption;
    const int windowWidth = m_host.windowWidth();
    // The chosen number of lines must fit too, in the face they are drawn in: a size
    // whose lines are taller than the window has room for would lose the top ones.
    const int lines = std::max(1, m_settings.CaptionLines());
    const int room = m_host.captionRoom(CaptionImage.height());
    Bitmap probe(1, 1);
    probe.font().setName(m_settings.CaptionFontName());
    const auto linesHeight = [&](int size) {
        probe.font().setSize(size);
        return lines * probe.textHeight(QStringLiteral("ygyWWH"));
    };
    int size = 100;
    for (; size >= 1; --size) {
        CaptionImage.font().setSize(size);
        const int width = exact ? textWidthAt(CaptionImage.font(), bytes) : CaptionImage.textWidth(Caption);
        if (width < windowWidth && linesHeight(size) <= room)
            break;
    }
    if (size < 1)
        size = 1;
    m_settings.setCaptionFontSize(size);
    ScrollInImage.font().setSize(size);

    // Where the window has room below or above the caption surface, the surface
    // grows to hold the lines at the new size.
    const int needed = std::min(linesHeight(size), room);
    if (needed > CaptionImage.height()) {
        CaptionImage.setHeight(needed);
        m_host.captionImageChanged();
        m_host.captionSurfaceResized();
    }
}

int DisplayEngine::textWidthAt(const CanvasFont& font, const QByteArray& bytes)
{
    // Per face and italics, per size: the metrics and each character's advance,
    // measured the first time the character is met at that size.
    const QString key = font.name() + (font.italic() ? QStringLiteral("/i") : QStringLiteral("/r"));
    auto& sizes = m_advances[key];
    const size_t index = size_t(std::clamp(font.size(), 0, 100));
    if (sizes.size() <= index)
        sizes.resize(101);
    if (!sizes[index]) {
        sizes[index].emplace(font.toQFont());
        sizes[index]->advances.fill(-1);
    }
    Advances& at = *sizes[index];
    int width = 0;
    for (const char byte : bytes) {
        int& advance = at.advances[static_cast<unsigned char>(byte)];
        if (advance < 0)
            advance = at.metrics.horizontalAdvance(ansiChar(static_cast<unsigned char>(byte)));
        width += advance;
    }
    return width;
}

void DisplayEngine::queueCaption(QByteArray entry)
{
    m_queue.append(std::move(entry));
    m_timer.setEnabled(true);
}

void DisplayEngine::fitFont(const QByteArray& fitText)
{
    SetDisplayFromString(ansiToText(fitText));
}

StatusFacts DisplayEngine::statusFacts() const
{
    const CanvasFont& font = ScrollInImage.font();
    // Stations pace themselves on this figure: lines still queued count as well as
    // the rows already rendered, so it is 0 only when everything sent is in view.
    // Rows moved ahead of their time are still waiting until the screen shows them.
    std::int64_t notShown = 0;
    const auto now = SteadyClock::now();
    for (const RowsShownLater& later : m_rowsShownLater)
        if (later.shownAt > now)
            notShown += later.rows;
    const int waiting = int(std::min<std::int64_t>(waitingRows() + notShown, std::numeric_limits<int>::max()));
    return StatusFacts{ScrollInImage.width(), waiting, font.name(), font.colour(), ScrollInImage.brush().colour(),
        font.size(), m_settings.CaptionLines()};
}

} // namespace engine
