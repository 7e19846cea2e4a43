#pragma once

#include "engine/AnimationTimer.h"

#include <QObject>

class QSocketNotifier;

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace engine {

// A periodic timer with a timing thread of its own. The first tick comes at once
// when the timer is switched on; after each tick the thread sleeps in 10 ms steps
// until the interval is reached or passed, then hands the next tick to the main
// thread and waits for the handler to return, so ticks never overlap.
//
// With nothing to animate the timer parks: the thread sleeps until it is woken,
// however long that takes, and the first tick after the wake comes at once, as
// after a switch-on. Parking leaves the enabled flag as it is.
class AnimateTimer : public QObject, public AnimationTimer {
public:
    explicit AnimateTimer(std::function<void()> onTimer, QObject* parent = nullptr);
    ~AnimateTimer() override;

    int interval() const override;
    void setInterval(int milliseconds) override;
    bool enabled() const override;
    void setEnabled(bool on) override;

    void park() override;
    void wake() override;
    bool parked() const;
    // Ticks handed to the main thread since the timer was made.
    std::uint64_t ticks() const;

    // Ends the timing thread; no tick is handled afterwards. Safe with a tick in flight.
    void stop();

    static constexpr int SleepStep = 10;

private:
    void run();
    // Hands one tick to the main thread and waits for it; false when stopping.
    bool fire(std::unique_lock<std::mutex>& lock);
    void handleTick();

    std::function<void()> m_onTimer;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_interval = 100;
    bool m_enabled = false;
    bool m_quit = false;
    bool m_parked = false;
    bool m_tickInFlight = false;
    std::uint64_t m_ticks = 0;
    std::uint64_t m_generation = 0;            // bumped on every switch-on
    int m_tickFd = -1;                         // counts ticks handed to the main thread
    QSocketNotifier* m_tickNotifier = nullptr; // the main thread's watch on it
    std::thread m_thread;
};

} // namespace engine
