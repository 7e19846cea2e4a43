#pragma once

#include "engine/Canvas.h"

#include <vector>

namespace engine {

// Normal, or filling the monitor the window is on.
enum class WindowState { Normal, Maximised };
// No border, or a sizeable frame with a title bar.
enum class BorderStyle { None, Sizeable };

// What the engine needs of the caption window. The shell's window implements it;
// tests use a small double. All calls come from the main thread.
class DisplayHost {
public:
    virtual ~DisplayHost() = default;

    // Brings the caption window to the front of the window order.
    virtual void bringToFront() = 0;
    // The window's outer size in pixels.
    virtual int windowWidth() const = 0;
    virtual int windowHeight() const = 0;
    // The pixels or the size of the visible caption surface changed.
    virtual void captionImageChanged() = 0;
    // The visible caption moved up by `rows` and as many new rows came in at its
    // bottom; nothing else of it changed.
    virtual void captionRowsMoved(int /*rows*/) { captionImageChanged(); }

    virtual void setStayOnTop() = 0;
    virtual void setCaptionTop(int top) = 0;
    // On: the window's client area takes the size of the caption surface.
    virtual void setAutoSize(bool on) = 0;
    // The height caption lines may take in the window, given the caption surface's:
    // the surface's own where the window follows it (or the host is no window), the
    // window's client height where the window is sized by its mode.
    virtual int captionRoom(int captionHeight) const { return captionHeight; }
    // The caption surface grew outside a mode change (a fit): it goes where the
    // window's mode puts it.
    virtual void captionSurfaceResized() { }

    // Window operations of the display modes. A host that is no window (a
    // benchmark's, a test's that does not look at them) may leave them doing nothing.
    virtual void setCaptionLeft(int /*left*/) { }
    virtual void setBorderStyle(BorderStyle /*style*/) { }
    // The colour of the window's area outside the caption surface.
    virtual void setWindowColour(Colour /*colour*/) { }
    // Maximised: windowWidth() and windowHeight() give the maximised size as soon
    // as this returns, even while the window system is still answering.
    virtual void setWindowState(WindowState /*state*/) { }
    // The window's outer position and size.
    virtual void setWindowLeft(int /*left*/) { }
    virtual void setWindowTop(int /*top*/) { }
    virtual void setWindowWidth(int /*width*/) { }
    virtual void setWindowHeight(int /*height*/) { }
    virtual void repaintNow() { }
    // Every monitor's full area (panels included), one entry per physical monitor.
    virtual std::vector<Rect> monitors() const { return {}; }
};

} // namespace engine
