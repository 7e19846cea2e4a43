#pragma once

#include <QImage>

#include <cstdint>
#include <functional>

namespace engine {

// Where the window hands each changed frame of the visible caption surface, for
// those watching it elsewhere (the live view).
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Whether anybody watches; publishing is skipped while nobody does.
    virtual bool watched() const = 0;
    // Main thread; never waits. Colours are those of the settings, so that a page
    // can make the background transparent.
    virtual void publish(const QImage& frame, std::uint32_t textColour, std::uint32_t backColour) = 0;
    // Set by the window: asked (from any thread) for a fresh publish of the current
    // frame, so a new watcher sees the display even while nothing changes on it.
    virtual void setFrameRequest(std::function<void()> request) = 0;
};

} // namespace engine
