#pragma once

#include "Canvas.h"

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

    virtual void setStayOnTop() = 0;
    virtual void setCaptionTop(int top) = 0;
    // On: the window's client area takes the size of the caption surface.
    virtual void setAutoSize(bool on) = 0;

    // Display modes.
    virtual void setCaptionLeft(int left) = 0;
    virtual void setBorderStyle(BorderStyle style) = 0;
    // The colour of the window's area outside the caption surface.
    virtual void setWindowColour(Colour colour) = 0;
    // Maximised: windowWidth() and windowHeight() give the maximised size as soon
    // as this returns, even while the window system is still answering.
    virtual void setWindowState(WindowState state) = 0;
    // The window's outer position and size.
    virtual void setWindowLeft(int left) = 0;
    virtual void setWindowTop(int top) = 0;
    virtual void setWindowWidth(int width) = 0;
    virtual void setWindowHeight(int height) = 0;
    virtual void repaintNow() = 0;
    // Every monitor's full area (panels included), one entry per physical monitor.
    virtual std::vector<Rect> monitors() const = 0;
};

} // namespace engine
