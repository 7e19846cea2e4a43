#include "AnimateTimer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using engine::AnimateTimer;

namespace {

// Runs the event loop until the condition holds or the time is up.
template <typename Pred>
bool spinUntil(Pred pred, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

} // namespace

TEST(AnimateTimer, CreatedDisabledWithInterval100)
{
    int ticks = 0;
    AnimateTimer timer([&] { ++ticks; });
    EXPECT_FALSE(timer.enabled());
    EXPECT_EQ(timer.interval(), 100);
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(ticks, 0);
}

TEST(AnimateTimer, FirstTickComesAtOnceThenRoughlyEveryTenMilliseconds)
{
    QElapsedTimer clock;
    std::vector<qint64> at;
    bool inHandler = false;
    bool overlapped = false;
    AnimateTimer timer([&] {
        overlapped |= inHandler;
        inHandler = true;
        at.push_back(clock.nsecsElapsed());
        inHandler = false;
    });
    timer.setInterval(6);
    clock.start();
    timer.setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return at.size() >= 30; }, 5000));
    timer.setEnabled(false);
    EXPECT_LT(at.front(), 50'000'000) << "first tick at once";
    const double meanMs = double(at.back() - at.front()) / double(at.size() - 1) / 1e6;
    // An interval of 6 ms rounds up to one 10 ms sleep; loose bounds for a busy machine.
    EXPECT_GE(meanMs, 9.0);
    EXPECT_LT(meanMs, 40.0);
    EXPECT_FALSE(overlapped);
}

TEST(AnimateTimer, IntervalRoundsUpToWholeSleeps)
{
    QElapsedTimer clock;
    std::vector<qint64> at;
    AnimateTimer timer([&] { at.push_back(clock.nsecsElapsed()); });
    timer.setInterval(25); // three sleeps: 30 ms
    clock.start();
    timer.setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return at.size() >= 8; }, 5000));
    timer.setEnabled(false);
    const double meanMs = double(at.back() - at.front()) / double(at.size() - 1) / 1e6;
    EXPECT_GE(meanMs, 29.0);
}

TEST(AnimateTimer, ASlowHandlerDelaysTheNextTick)
{
    QElapsedTimer clock;
    std::vector<qint64> at;
    AnimateTimer timer([&] {
        at.push_back(clock.nsecsElapsed());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    timer.setInterval(6);
    clock.start();
    timer.setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return at.size() >= 8; }, 5000));
    timer.setEnabled(false);
    // The sleeps start only once the handler has returned: 20 ms of work plus 10 ms.
    const double meanMs = double(at.back() - at.front()) / double(at.size() - 1) / 1e6;
    EXPECT_GE(meanMs, 29.0);
}

TEST(AnimateTimer, IntervalOfZeroStillSleepsOnce)
{
    QElapsedTimer clock;
    std::vector<qint64> at;
    AnimateTimer timer([&] { at.push_back(clock.nsecsElapsed()); });
    timer.setInterval(0);
    clock.start();
    timer.setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return at.size() >= 10; }, 5000));
    timer.setEnabled(false);
    const double meanMs = double(at.back() - at.front()) / double(at.size() - 1) / 1e6;
    EXPECT_GE(meanMs, 9.0);
}

TEST(AnimateTimer, DisabledTimerDeliversNoTicks)
{
    std::atomic<int> ticks{0};
    AnimateTimer timer([&] { ++ticks; });
    timer.setInterval(1);
    timer.setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return ticks >= 3; }, 2000));
    timer.setEnabled(false);
    QCoreApplication::processEvents(); // a tick already handed over is dropped
    const int seen = ticks;
    spinUntil([] { return false; }, 80);
    EXPECT_EQ(ticks, seen);
}

TEST(AnimateTimer, HandlerMayToggleTheTimer)
{
    int ticks = 0;
    AnimateTimer* self = nullptr;
    AnimateTimer timer([&] {
        ++ticks;
        self->setEnabled(false); // as a re-layout does while it works
        self->setEnabled(true);
    });
    self = &timer;
    timer.setInterval(6);
    timer.setEnabled(true);
    EXPECT_TRUE(spinUntil([&] { return ticks >= 5; }, 3000));
}

TEST(AnimateTimer, StoppingWithATickInFlightDoesNotDeadlock)
{
    for (int round = 0; round < 20; ++round) {
        auto timer = std::make_unique<AnimateTimer>([] {});
        timer->setInterval(1);
        timer->setEnabled(true);
        // The first tick is handed over but never handled: the destructor must not wait for it.
        timer.reset();
    }
    QCoreApplication::processEvents();
    SUCCEED();
}
