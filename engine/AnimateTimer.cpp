#include "engine/AnimateTimer.h"

#include <QSocketNotifier>

#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace engine {

AnimateTimer::AnimateTimer(std::function<void()> onTimer, QObject* parent)
    : QObject(parent)
    , m_onTimer(std::move(onTimer))
{
    // The thread that runs the ticks gets the highest normal priority, so that a
    // tick (and the data that wakes it) is not kept waiting behind other
    // programs' work; the system may refuse it.
    setpriority(PRIO_PROCESS, id_t(gettid()), -2);
    // A timer file rather than a toolkit timer: an event loop that counts its
    // sleeps in whole milliseconds would wake up to a millisecond late.
    m_clockFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    m_clockNotifier = new QSocketNotifier(m_clockFd, QSocketNotifier::Read, this);
    connect(m_clockNotifier, &QSocketNotifier::activated, this, [this] { due(); });
}

AnimateTimer::~AnimateTimer()
{
    stop();
    delete m_clockNotifier;
    if (m_clockFd >= 0)
        ::close(m_clockFd);
}

void AnimateTimer::arm(int milliseconds)
{
    itimerspec when{};
    if (milliseconds == 0)
        when.it_value.tv_nsec = 1; // at once (all zero would disarm it)
    else if (milliseconds > 0)
        when.it_value = {milliseconds / 1000, long(milliseconds % 1000) * 1'000'000};
    timerfd_settime(m_clockFd, 0, &when, nullptr);
}

void AnimateTimer::armAt(std::chrono::steady_clock::time_point when)
{
    // The steady clock is the monotonic one the timer file counts on.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    itimerspec at{};
    at.it_value = {time_t(since / 1'000'000'000), long(since % 1'000'000'000)};
    timerfd_settime(m_clockFd, TFD_TIMER_ABSTIME, &at, nullptr);
}

int AnimateTimer::periodFor(int interval)
{
    const long long steps = (static_cast<long long>(interval) + SleepStep - 1) / SleepStep;
    return int(std::clamp<long long>(steps, 1, std::numeric_limits<int>::max() / SleepStep) * SleepStep);
}

void AnimateTimer::stop()
{
    m_stopped = true;
    arm(-1);
}

void AnimateTimer::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    if (!on) {
        arm(-1);
        return;
    }
    m_parked = false;
    schedule(true);
}

void AnimateTimer::park()
{
    m_parked = true;
    arm(-1);
}

void AnimateTimer::wake()
{
    if (!m_parked)
        return; // ticking already (or switched off): the period stays as it is
    m_parked = false;
    schedule(true);
}

void AnimateTimer::handledAhead(int ticks)
{
    if (m_inTick && ticks > 0)
        m_ahead += ticks;
}

void AnimateTimer::schedule(bool atOnce, int periods)
{
    if (!ticking())
        return;
    if (m_inTick) {
        // Never a second tick inside the first (a handler may run a nested event
        // loop): the tick being handled arms the next one when it is over.
        m_restartAtOnce = m_restartAtOnce || atOnce;
        return;
    }
    if (atOnce && std::chrono::steady_clock::now() < m_afterAhead) {
        // The rows of the ticks done ahead are still being shown, each at its time:
        // a tick now would draw behind them and show its own all at once after them.
        armAt(m_afterAhead);
        return;
    }
    const long long wait = std::min<long long>(
        static_cast<long long>(periodFor(m_interval)) * std::max(1, periods), std::numeric_limits<int>::max());
    arm(atOnce ? 0 : int(wait));
}

void AnimateTimer::due()
{
    std::uint64_t expirations = 0;
    if (::read(m_clockFd, &expirations, sizeof expirations) != sizeof expirations)
        return; // disarmed or re-armed since it woke the loop
    if (!ticking() || m_inTick)
        return;
    m_inTick = true;
    m_restartAtOnce = false;
    ++m_ticks;
    if (m_onTimer)
        m_onTimer();
    m_inTick = false;
    const int ahead = std::exchange(m_ahead, 0);
    m_ticks += std::uint64_t(ahead);
    // The wait starts now that the handler has returned.
    m_afterAhead = ahead > 0
        ? std::chrono::steady_clock::now() + std::chrono::milliseconds(periodFor(m_interval)) * (1 + ahead)
        : std::chrono::steady_clock::time_point{};
    schedule(m_restartAtOnce, 1 + ahead);
}

} // namespace engine
