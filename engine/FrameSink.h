#pragma once

#include <QImage>

#include <cstdint>
#include <functional>

namespace engine {

// Where the window hands each changed frame of the visible caption surface, for
// those watching it elsewhere (the live view).
// What the window draws under the glyphs (see TextEffects), for a page that makes the
// background transparent: the glyphs' outline, PX pixels wide, and the shadow, the
// glyph and its outline moved DROP pixels down and right, both in one colour.
struct FrameUnderlay {
    int outline = 0;
    std::uint32_t colour = 0;
    int drop = 0; // 0: no shadow
    bool any() const { return outline > 0 || drop > 0; }
    bool operator==(const FrameUnderlay&) const = default;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Whether anybody watches; publishing is skipped while nobody does.
    virtual bool watched() const = 0;
    // Main thread; never waits. Colours are those of the settings, so that a page
    // can make the background transparent; the underlay tells it which pixels the
    // outline and shadow cover, which the colours alone cannot (a black outline on
    // a black background).
    virtual void publish(const QImage& frame, std::uint32_t textColour, std::uint32_t backColour,
        const FrameUnderlay& underlay = {}) = 0;
    // Set by the window: asked (from any thread) for a fresh publish of the current
    // frame, so a new watcher sees the display even while nothing changes on it.
    virtual void setFrameRequest(std::function<void()> request) = 0;
};

} // namespace engine
