#include "engine/AnimateTimer.h"

#include <QTimerEvent>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace engine {

AnimateTimer::AnimateTimer(std::function<void()> onTimer, QObject* parent)
    : QObject(parent)
    , m_onTimer(std::move(onTimer))
{
    // The thread that runs the ticks gets the highest normal priority, so that a
    // tick (and the data that wakes it) is not kept waiting behind other
    // programs' work; the system may refuse it.
    setpriority(PRIO_PROCESS, id_t(gettid()), -2);
}

AnimateTimer::~AnimateTimer()
{
    stop();
}

int AnimateTimer::periodFor(int interval)
{
    const long long steps = (static_cast<long long>(interval) + SleepStep - 1) / SleepStep;
    return int(std::clamp<long long>(steps, 1, std::numeric_limits<int>::max() / SleepStep) * SleepStep);
}

void AnimateTimer::stop()
{
    m_stopped = true;
    m_clock.stop();
}

void AnimateTimer::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    if (!on) {
        m_clock.stop();
        return;
    }
    m_parked = false;
    schedule(true);
}

void AnimateTimer::park()
{
    m_parked = true;
    m_clock.stop();
}

void AnimateTimer::wake()
{
    if (!m_parked)
        return; // ticking already (or switched off): the period stays as it is
    m_parked = false;
    schedule(true);
}

void AnimateTimer::schedule(bool atOnce)
{
    if (!ticking())
        return;
    if (m_inTick) {
        // Never a second tick inside the first (a handler may run a nested event
        // loop): the tick being handled arms the next one when it is over.
        m_restartAtOnce = m_restartAtOnce || atOnce;
        return;
    }
    // A precise timer: the event loop sleeps exactly until it is due.
    m_clock.start(atOnce ? 0 : periodFor(m_interval), Qt::PreciseTimer, this);
}

void AnimateTimer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_clock.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_clock.stop();
    if (!ticking() || m_inTick)
        return;
    m_inTick = true;
    m_restartAtOnce = false;
    ++m_ticks;
    if (m_onTimer)
        m_onTimer();
    m_inTick = false;
    // The wait starts now that the handler has returned.
    schedule(m_restartAtOnce);
}

} // namespace engine
