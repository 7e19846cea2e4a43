#include "DisplayEngine.h"

#include "Convert.h"

#include <cmath>
#include <cstdlib>

namespace engine {

DisplayEngine::DisplayEngine(DisplayHost& host, AnimationTimer& timer, TDisplaySettings& settings,
                             TCaptionQueue& queue)
    : m_host(host)
    , m_timer(timer)
    , m_settings(settings)
    , m_queue(queue)
{
    NoteImage = makeNotePicture();
}

void DisplayEngine::SetDefault()
{
    m_settings.setCaptionFontName(QStringLiteral("Arial"));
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

QString DisplayEngine::settingsLine() const
{
    return m_settings.CaptionFontName() + QStringLiteral(", ") + QString::number(m_settings.CaptionFontSize())
        + QStringLiteral("point, ") + QString::number(m_settings.CaptionLines()) + QStringLiteral(" lines\r");
}

void DisplayEngine::SetDisplay(const QString& Font, const QString& Size, const QString& Lines)
{
    // The timer pauses while the surfaces change and goes back to the state it was
    // found in, also when a zero-line request stops early.
    struct TimerPause {
        AnimationTimer& timer;
        bool wasEnabled = timer.enabled();
        explicit TimerPause(AnimationTimer& t) : timer(t) { timer.setEnabled(false); }
        ~TimerPause() { timer.setEnabled(wasEnabled); }
    } pause(m_timer);

    m_settings.setCaptionFontName(Font.isEmpty() ? QStringLiteral("Arial") : Font);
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

    m_queue.append(settingsLine());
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

void DisplayEngine::SetDisplayFromString(const QString& Caption)
{
    const int windowWidth = m_host.windowWidth();
    int size = 100;
    for (; size >= 1; --size) {
        CaptionImage.font().setSize(size);
        if (CaptionImage.textWidth(Caption) < windowWidth)
            break;
    }
    if (size < 1)
        size = 1;
    m_settings.setCaptionFontSize(size);
    ScrollInImage.font().setSize(size);
}

} // namespace engine
