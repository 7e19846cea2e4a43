#pragma once

namespace engine {

// The periodic timer that drives the scroll animation, as the engine sees it.
// All calls come from the main thread.
class AnimationTimer {
public:
    virtual ~AnimationTimer() = default;
    virtual int interval() const = 0;
    virtual void setInterval(int milliseconds) = 0;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool on) = 0;
    // Nothing to animate: no ticks until wake() or a switch-on, however long.
    virtual void park() { }
    // Work arrived: a parked timer that is enabled ticks at once, then periodically.
    virtual void wake() { }
};

} // namespace engine
