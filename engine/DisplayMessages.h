#pragma once

#include "engine/Canvas.h"
#include "engine/DisplaySettings.h"

#include <QString>

#include <optional>

namespace engine {

// The layouts of the caption window: maximised with the captions at the top,
// middle or bottom; a plain window the size of the captions; one window across
// all monitors.
enum class DisplayMode { FullScreenTop, FullScreenMiddle, FullScreenBottom, Letterbox, FullDesktop };

// Each layout with its own spelling, as the options and the settings file write it.
struct DisplayModeName {
    DisplayMode mode;
    const char* name;
};
inline constexpr DisplayModeName DisplayModeNames[] = {
    {DisplayMode::FullScreenTop, "full-screen-top"},
    {DisplayMode::FullScreenMiddle, "full-screen-middle"},
    {DisplayMode::FullScreenBottom, "full-screen-bottom"},
    {DisplayMode::Letterbox, "letterbox"},
    {DisplayMode::FullDesktop, "full-desktop"},
};
QString modeName(DisplayMode mode);
std::optional<DisplayMode> parseModeName(const QString& name);

// Full screen's caption position: 0 top, 1 middle, 2 bottom; none for the other layouts.
std::optional<int> fullScreenPosition(DisplayMode mode);
// The full-screen layout for a position of 0, 1 or 2; none for any other.
std::optional<DisplayMode> fullScreenMode(int position);

// The size letterbox draws at where none is chosen (in DefaultFontName where no
// face is chosen).
constexpr int LetterboxFontSize = 26;

// What a layout is to be drawn with; a field not given keeps what is stored.
struct LayoutFace {
    std::optional<QString> fontName;
    std::optional<int> fontSize;
    std::optional<int> lines;
};

// Stores the face a layout is asked with, as one change, before the layout is
// requested: letterbox takes DefaultFontName and LetterboxFontSize for a font or
// size not given (as the page's letterbox choice does); the other layouts store
// only what is given (they fit the size to the screen).
void storeLayoutFace(TDisplaySettings& settings, DisplayMode mode, const LayoutFace& face);

// What the web pages and the start-up options may ask of the display, from any
// thread: a layout, and the background window. A layout is a queued call, handled
// on the main thread after whatever was asked before it; it reads the display
// settings when it runs, so the caller stores them first. A caller that does both
// sets the background first; the change is in effect before the layout is handled.
class DisplayControl {
public:
    virtual ~DisplayControl() = default;
    virtual void requestLayout(DisplayMode mode) = 0;
    virtual void setBackgroundWindow(Colour colour, bool shown) = 0;
    // Clearing after this many seconds without a new caption (0: never), and the
    // line being written drawn as it grows: queued like a layout. The getters give
    // what was last asked. A display without them ignores them.
    virtual void requestClearAfter(int seconds) { (void)seconds; }
    virtual int clearAfterSetting() const { return 0; }
    virtual void requestLiveLine(bool on) { (void)on; }
    virtual bool liveLineSetting() const { return false; }
};

} // namespace engine
