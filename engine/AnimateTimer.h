#pragma once

#include "engine/AnimationTimer.h"

#include <QObject>

class QSocketNotifier;

#include <chrono>
#include <cstdint>
#include <functional>

namespace engine {

// A periodic timer on the main thread's own event loop. The first tick comes at
// once when the timer is switched on; after each tick the timer waits the interval
// rounded up to whole 10 ms steps (at least one step), counted from the moment the
// handler returned, so ticks never overlap and a slow handler delays the next one.
// No second thread is woken or waited for: the event loop sleeps until the tick is
// due and runs the handler itself.
//
// With nothing to animate the timer parks: no tick comes until it is woken,
// however long that takes, and the first tick after the wake comes at once, as
// after a switch-on. Parking leaves the enabled flag as it is.
//
// A tick whose handler did the work of later ticks as well (handledAhead) is, for
// the timer, that many ticks: a tick that would come "at once" (a wake, a
// switch-on) comes no earlier than the tick after them would have come.
//
// All calls come from the thread that made the timer.
class AnimateTimer : public QObject, public AnimationTimer {
public:
    explicit AnimateTimer(std::function<void()> onTimer, QObject* parent = nullptr);
    ~AnimateTimer() override;

    int interval() const override { return m_interval; }
    void setInterval(int milliseconds) override { m_interval = milliseconds; }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool on) override;

    void park() override;
    void wake() override;
    bool parked() const { return m_parked; }
    // Ticks handled since the timer was made.
    std::uint64_t ticks() const { return m_ticks; }

    // No tick is handled afterwards. Safe from inside the handler.
    void stop();

    // Called by the handler: it has also done the work of the next `ticks` ticks,
    // whose effects are shown at their own times by whoever draws them. The wait
    // after this tick is then that many periods longer. Outside a tick it does nothing.
    void handledAhead(int ticks);

    static constexpr int SleepStep = 10;
    // The wait after a tick for an interval: whole sleeps, at least one.
    static int periodFor(int interval);

private:
    // Arms the next tick, at once or after that many periods; within a tick, once it
    // is over.
    void schedule(bool atOnce, int periods = 1);
    void arm(int milliseconds); // 0: at once; negative: disarmed
    void armAt(std::chrono::steady_clock::time_point when);
    void due();
    bool ticking() const { return m_enabled && !m_parked && !m_stopped; }

    std::function<void()> m_onTimer;
    int m_clockFd = -1; // a timer file: the event loop wakes when it is due, to the microsecond
    QSocketNotifier* m_clockNotifier = nullptr;
    int m_interval = 100;
    bool m_enabled = false;
    bool m_parked = false;
    bool m_stopped = false;
    bool m_inTick = false;
    bool m_restartAtOnce = false; // switched on or woken during the tick being handled
    int m_ahead = 0; // ticks the handler being run has done ahead; 0 outside a tick
    // When the tick after those done ahead by the last handler is due: none comes
    // before it, whatever asks for one at once.
    std::chrono::steady_clock::time_point m_afterAhead{};
    std::uint64_t m_ticks = 0;
};

} // namespace engine
