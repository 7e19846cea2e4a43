#include "engine/AnimateTimer.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

namespace engine {

AnimateTimer::AnimateTimer(std::function<void()> onTimer, QObject* parent)
    : QObject(parent)
    , m_onTimer(std::move(onTimer))
{
    // Ticks reach the main thread through an event counter that the main thread's
    // event loop watches: the timing thread hands over no object, only a count, so
    // nothing it wrote is read on the other side (and the hand-over is visible to
    // the thread sanitizer, which cannot see inside the toolkit's own queue).
    m_tickFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_tickNotifier = new QSocketNotifier(m_tickFd, QSocketNotifier::Read, this);
    connect(m_tickNotifier, &QSocketNotifier::activated, this, [this] {
        eventfd_t count = 0;
        if (eventfd_read(m_tickFd, &count) == 0)
            handleTick();
    });
    m_thread = std::thread([this] { run(); });
}

AnimateTimer::~AnimateTimer()
{
    stop();
    delete m_tickNotifier;
    if (m_tickFd >= 0)
        ::close(m_tickFd);
}

void AnimateTimer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

int AnimateTimer::interval() const
{
    std::lock_guard lock(m_mutex);
    return m_interval;
}

void AnimateTimer::setInterval(int milliseconds)
{
    std::lock_guard lock(m_mutex);
    m_interval = milliseconds;
}

bool AnimateTimer::enabled() const
{
    std::lock_guard lock(m_mutex);
    return m_enabled;
}

void AnimateTimer::setEnabled(bool on)
{
    {
        std::lock_guard lock(m_mutex);
        if (on == m_enabled)
            return;
        m_enabled = on;
        if (on) {
            m_parked = false;
            ++m_generation;
        }
    }
    m_wake.notify_all();
}

void AnimateTimer::park()
{
    std::lock_guard lock(m_mutex);
    m_parked = true;
}

void AnimateTimer::wake()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_parked)
            return; // ticking already: the period stays as it is
        m_parked = false;
        ++m_generation; // the first tick comes at once
    }
    m_wake.notify_all();
}

bool AnimateTimer::parked() const
{
    std::lock_guard lock(m_mutex);
    return m_parked;
}

std::uint64_t AnimateTimer::ticks() const
{
    std::lock_guard lock(m_mutex);
    return m_ticks;
}

void AnimateTimer::run()
{
    // The highest normal priority and fine-grained sleeps; both may be refused.
    setpriority(PRIO_PROCESS, pid_t(gettid()), -2);
    prctl(PR_SET_TIMERSLACK, 50'000UL, 0, 0, 0);

    std::unique_lock lock(m_mutex);
    for (;;) {
        // Disabled or parked, the thread sleeps without a time limit.
        m_wake.wait(lock, [this] { return m_quit || (m_enabled && !m_parked); });
        if (m_quit)
            return;
        const std::uint64_t generation = m_generation;
        auto interrupted
            = [this, generation] { return m_quit || !m_enabled || m_parked || m_generation != generation; };
        if (!fire(lock))
            return;
        while (!interrupted()) {
            // At least one sleep, so that an interval of 0 or less still gives a
            // period of 10 ms instead of ticks back to back.
            int waited = 0;
            do {
                if (m_wake.wait_for(lock, std::chrono::milliseconds(SleepStep), interrupted))
                    break;
                waited += SleepStep;
            } while (waited < m_interval);
            if (interrupted())
                break;
            if (!fire(lock))
                return;
        }
    }
}

bool AnimateTimer::fire(std::unique_lock<std::mutex>& lock)
{
    m_tickInFlight = true;
    ++m_ticks;
    lock.unlock();
    eventfd_write(m_tickFd, 1);
    lock.lock();
    m_wake.wait(lock, [this] { return m_quit || !m_tickInFlight; });
    return !m_quit;
}

void AnimateTimer::handleTick()
{
    bool run = false;
    {
        std::lock_guard lock(m_mutex);
        run = m_enabled && !m_quit;
    }
    if (run && m_onTimer)
        m_onTimer();
    {
        std::lock_guard lock(m_mutex);
        m_tickInFlight = false;
    }
    m_wake.notify_all();
}

} // namespace engine
