/*
 * Turns layouts into names and positions, stores the face a layout is asked with, and carries each
 * layout out on the engine and the window host. The handlers for full screen and the whole desktop
 * shape the window first, then let FitToWindow shrink the font until the captions fit its width,
 * and set the captions' top last, because it depends on the height the fit ends with. Letterbox
 * does no fitting: it turns on auto-size, so the window follows the caption surface.
 */
#include "engine/DisplayModes.h"

#include "engine/DisplayMessages.h"

#include <algorithm>

namespace engine {

QString modeName(DisplayMode mode)
{
    for (const DisplayModeName& named : DisplayModeNames)
        if (named.mode == mode)
            return QLatin1String(named.name);
    return {};
}

// The spelling must match the table exactly, case included; anything else gives none.
std::optional<DisplayMode> parseModeName(const QString& name)
{
    for (const DisplayModeName& named : DisplayModeNames)
        if (name == QLatin1String(named.name))
            return named.mode;
    return std::nullopt;
}

std::optional<int> fullScreenPosition(DisplayMode mode)
{
    switch (mode) {
    case DisplayMode::FullScreenTop: return 0;
    case DisplayMode::FullScreenMiddle: return 1;
    case DisplayMode::FullScreenBottom: return 2;
    case DisplayMode::Letterbox:
    case DisplayMode::FullDesktop: break;
    }
    return std::nullopt;
}

std::optional<DisplayMode> fullScreenMode(int position)
{
    // Searches with fullScreenPosition, so the numbers stand in one place and the two functions
    // stay inverses.
    for (const DisplayMode mode :
        {DisplayMode::FullScreenTop, DisplayMode::FullScreenMiddle, DisplayMode::FullScreenBottom})
        if (fullScreenPosition(mode) == position)
            return mode;
    return std::nullopt;
}

void storeLayoutFace(TDisplaySettings& settings, DisplayMode mode, const LayoutFace& face)
{
    const bool letterbox = mode == DisplayMode::Letterbox;
    if (!letterbox && !face.fontName && !face.fontSize && !face.lines)
        return; // nothing to store: no change
    // Letterbox gets here even with an empty face: asked with only 3 lines, it stores 3,
    // DefaultFontName and 26. It all goes in as one change, so no reader sees the new font with
    // the old size.
    settings.change([&](TDisplaySettings::Snapshot& values) {
        if (face.lines)
            values.CaptionLines = *face.lines;
        if (face.fontName || letterbox)
            values.CaptionFontName = face.fontName.value_or(DefaultFontName);
        if (face.fontSize || letterbox)
            values.CaptionFontSize = face.fontSize.value_or(LetterboxFontSize);
    });
}

DesktopBounds fullDesktopBounds(const std::vector<Rect>& monitors)
{
    // Two monitors, 1920 by 1080 at 0, 0 and 1280 by 1024 at -1280, 200, give left -1280, top 200,
    // width 3200 and height 1080. An empty list leaves all four at 0.
    DesktopBounds bounds;
    for (const Rect& monitor : monitors) {
        bounds.left = std::min(bounds.left, monitor.left);
        bounds.top = std::max(bounds.top, monitor.top);
        bounds.width += monitor.width();
        bounds.height = std::max(bounds.height, monitor.height());
    }
    return bounds;
}

namespace {

// Shared edges count as inside, so equal rectangles hold each other; the caller has to rule those
// out itself.
bool holds(const Rect& outer, const Rect& inner)
{
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right
        && outer.bottom >= inner.bottom;
}

} // namespace

std::vector<Rect> physicalMonitors(const std::vector<Rect>& screens)
{
    std::vector<Rect> monitors;
    for (const Rect& screen : screens) {
        // The screens this one is made of: the others inside it, less any that are
        // the same area (a mirrored monitor is no part of its twin).
        int parts = 0;
        Rect bounds{0, 0, 0, 0};
        for (const Rect& other : screens) {
            if (&other == &screen || other == screen || !holds(screen, other))
                continue;
            // The first part replaces the zero rectangle instead of being joined to it, which
            // would stretch the bounds to the origin for screens that lie away from it.
            bounds = parts == 0 ? other
                                : Rect{std::min(bounds.left, other.left), std::min(bounds.top, other.top),
                                    std::max(bounds.right, other.right), std::max(bounds.bottom, other.bottom)};
            ++parts;
        }
        // A 3200 by 1080 screen listed beside the 1920 and 1280 wide ones that fill it has two
        // parts and equal bounds, so it is dropped. The screens kept stay in their listed order.
        if (parts < 2 || !(bounds == screen))
            monitors.push_back(screen);
    }
    return monitors;
}

DisplayModes::DisplayModes(DisplayEngine& engine)
    : m_engine(engine)
{
}

// Lays out with the stored face and line count but the given size; the stored size is not read
// here.
void DisplayModes::setDisplayAt(int size)
{
    const TDisplaySettings::Snapshot settings = m_engine.settings().snapshot();
    m_engine.SetDisplay(settings.CaptionFontName, QString::number(size), QString::number(settings.CaptionLines));
}

FitResult DisplayModes::FitToWindow()
{
    DisplayHost& host = m_engine.host();
    FitResult result;
    // GetFontHeight gives at least 4 for any window width that is not negative.
    int size = std::max(m_engine.GetFontHeight(host.windowWidth()), SmallestFontSize);
    result.firstSize = size;
    setDisplayAt(size);
    result.sizesTried = 1;
    // The caption width is read afresh on each pass because setDisplayAt has just laid the surface
    // out again. Starting at 40 and fitting at 37 makes four sizes tried. At SmallestFontSize the
    // loop ends even if the captions are still too wide.
    while (m_engine.captionSize().width() > host.windowWidth() && size > SmallestFontSize) {
        --size;
        setDisplayAt(size);
        ++result.sizesTried;
    }
    result.finalSize = size;
    // Captions wider than the window get a negative left and overhang both sides alike: 900 in 800
    // gives -50.
    host.setCaptionLeft((host.windowWidth() - m_engine.captionSize().width()) / 2);
    return result;
}

void DisplayModes::WMFullScreen(std::intptr_t wParam)
{
    DisplayHost& host = m_engine.host();
    host.setAutoSize(false);
    host.setBorderStyle(BorderStyle::None);
    host.setWindowColour(m_engine.settings().CaptionBackColor());
    // Has to come before the fit, which measures against the window's width, and before the height
    // is read for the captions' top.
    host.setWindowState(WindowState::Maximised);
    host.repaintNow();
    FitToWindow();

    if (const auto top = fullScreenCaptionTop(wParam, host.windowHeight(), m_engine.captionSize().height()))
        host.setCaptionTop(*top);
}

std::optional<int> DisplayModes::fullScreenCaptionTop(std::intptr_t position, int windowHeight, int imageHeight)
{
    switch (position) {
    case 0: return 0;
    // Each half is truncated by itself: 1080 and 301 give 540 - 150 = 390, where halving the
    // difference would give 389.
    case 1: return windowHeight / 2 - imageHeight / 2;
    case 2: return windowHeight - imageHeight;
    default: return std::nullopt; // the captions keep their top
    }
}

void DisplayModes::WMLetterbox()
{
    DisplayHost& host = m_engine.host();
    const TDisplaySettings::Snapshot settings = m_engine.settings().snapshot();
    host.setStayOnTop();
    host.setCaptionTop(0);
    host.setAutoSize(true);
    host.setWindowState(WindowState::Normal);
    // No fitting: the stored size is used as it is. Border and colour stay.
    m_engine.SetDisplay(
        settings.CaptionFontName, QString::number(settings.CaptionFontSize), QString::number(settings.CaptionLines));
}

void DisplayModes::WMFullDesktop()
{
    DisplayHost& host = m_engine.host();
    const DesktopBounds bounds = fullDesktopBounds(host.monitors());

    host.setAutoSize(false);
    host.setBorderStyle(BorderStyle::None);
    host.setWindowColour(m_engine.settings().CaptionBackColor());
    host.setWindowState(WindowState::Normal);
    // The window takes its full width before FitToWindow, which would otherwise fit the font to
    // the previous width.
    host.setWindowTop(bounds.top);
    host.setWindowLeft(bounds.left);
    host.setWindowWidth(bounds.width);
    host.setWindowHeight(bounds.height);
    FitToWindow();
    host.setCaptionTop(host.windowHeight() / 2 - m_engine.captionSize().height() / 2);
}

} // namespace engine
