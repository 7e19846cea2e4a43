#pragma once

namespace engine {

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
};

} // namespace engine
