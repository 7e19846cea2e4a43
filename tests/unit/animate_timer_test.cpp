#include "engine/AnimateTimer.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using engine::AnimateTimer;

using testing_support::waitUntil;

TEST(AnimateTimer, CreatedDisabledWithInterval100)
{
    int ticks = 0;
    AnimateTimer timer([&] { ++ticks; });
    EXPECT_FALSE(timer.enabled());
    EXPECT_EQ(timer.interval(), 100);
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(ticks, 0);
}

TEST(AnimateTimer, FirstTickComesAtOnceThenRoughlyEveryTenMilliseconds)
{
    QElapsedTimer clock;
    std::vector<qint64> at;
    bool inHandler = false;
    bool overlapped = false;
    AnimateTimer timer([&] {
        // A tick that arrives while the handler is still running finds inHandler set, and
        // overlapped keeps that result for the check at the end.
        overlapped |= inHandler;
        inHandler = true;
        at.push_back(clock.nsecsElapsed());
        inHandler = false;
    });
    timer.setInterval(6);
    clock.start();
    timer.setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return at.size() >= 30; }, 5000));
    timer.setEnabled(false);
    EXPECT_LT(at.front(), 50'000'000) << "first tick at once";
    // Thirty ticks have 29 gaps between them, so the span is divided by the size minus one; 1e6
    // turns nanoseconds into milliseconds.
    const double meanMs = double(at.back() - at.front()) / double(at.size() - 1) / 1e6;
    // An interval of 6 ms rounds up to one 10 ms sleep; loose bounds for a busy machine.
    EXPECT_GE(meanMs, 9.0);
    EXPECT_LT(meanMs, 40.0);
    EXPECT_FALSE(overlapped);
}

// The period: the interval in whole 10 ms sleeps (at least one), counted once the
// handler has returned. Loose lower bounds: a loaded machine only makes it longer.
TEST(AnimateTimer, PeriodIsTheIntervalInWholeSleepsAfterTheHandler)
{
    struct Case {
        const char* name;
        int interval;
        int handlerMs;
        double leastMeanMs;
        int ahead = 0; // ticks the handler does ahead of their time
    };
    // Ticks done ahead lengthen the period: 6 ms rounds up to one sleep, and three ahead give (1 +
    // 3) x 10 = 40 ms; 25 ms rounds up to three sleeps, and one ahead gives (1 + 1) x 30 = 60 ms.
    // The bounds sit 1 ms below.
    const Case cases[] = {
        {"25 ms: three sleeps", 25, 0, 29.0},
        {"0 ms: still one sleep", 0, 0, 9.0},
        {"6 ms with a 20 ms handler: 20 ms of work, then 10 ms", 6, 20, 29.0},
        {"6 ms, three ticks done ahead: four sleeps", 6, 0, 39.0, 3},
        {"25 ms, one tick done ahead: six sleeps", 25, 0, 59.0, 1},
    };
    for (const Case& c : cases) {
        QElapsedTimer clock;
        std::vector<qint64> at;
        AnimateTimer* self = nullptr;
        AnimateTimer timer([&] {
            at.push_back(clock.nsecsElapsed());
            self->handledAhead(c.ahead);
            if (c.handlerMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(c.handlerMs));
        });
        self = &timer;
        timer.setInterval(c.interval);
        clock.start();
        timer.setEnabled(true);
        ASSERT_TRUE(waitUntil([&] { return at.size() >= 8; }, 5000)) << c.name;
        timer.setEnabled(false);
        const double meanMs = double(at.back() - at.front()) / double(at.size() - 1) / 1e6;
        EXPECT_GE(meanMs, c.leastMeanMs) << c.name;
        // A handler run counts itself and the ticks it did ahead: eight runs with three ahead make
        // 32.
        EXPECT_EQ(timer.ticks(), at.size() * std::uint64_t(1 + c.ahead)) << c.name << ": ticks done ahead count";
    }
}

TEST(AnimateTimer, DisabledTimerDeliversNoTicks)
{
    std::atomic<int> ticks{0};
    AnimateTimer timer([&] { ++ticks; });
    timer.setInterval(1);
    timer.setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return ticks >= 3; }, 2000));
    timer.setEnabled(false);
    QCoreApplication::processEvents(); // a tick already due is dropped
    const int seen = ticks;
    // An interval of 1 ms becomes one 10 ms sleep, so a timer still running would tick about eight
    // times in 80 ms.
    waitUntil([] { return false; }, 80);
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
    EXPECT_TRUE(waitUntil([&] { return ticks >= 5; }, 3000));
}

TEST(AnimateTimer, StoppingWithATickInFlightDoesNotDeadlock)
{
    for (int round = 0; round < 20; ++round) {
        auto timer = std::make_unique<AnimateTimer>([] {});
        timer->setInterval(1);
        timer->setEnabled(true);
        // The first tick is due but never handled: the destructor must not wait for it.
        timer.reset();
    }
    // Runs whatever the destroyed timers may have left in the queue. Getting this far is the
    // result, as a deadlock would hang in the reset above.
    QCoreApplication::processEvents();
    SUCCEED();
}

TEST(AnimateTimer, ParkedTimerSleepsUntilWokenThenTicksAtOnce)
{
    std::atomic<int> handled{0};
    AnimateTimer* self = nullptr;
    AnimateTimer timer([&] {
        if (++handled == 3)
            self->park(); // nothing left to animate
    });
    self = &timer;
    timer.setInterval(1);
    timer.setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return timer.parked(); }, 5000));
    const std::uint64_t ticks = timer.ticks();
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(timer.ticks(), ticks) << "no tick while parked";
    EXPECT_EQ(handled, 3);
    EXPECT_TRUE(timer.enabled()) << "parking leaves the timer switched on";

    timer.setInterval(10'000); // a tick that comes at all comes from the wake
    timer.wake();
    EXPECT_FALSE(timer.parked());
    EXPECT_TRUE(waitUntil([&] { return handled == 4; }, 5000)) << "a wake gives a tick";
    timer.setEnabled(false);
}

TEST(AnimateTimer, WakingATickingTimerOrADisabledOneGivesNoExtraTick)
{
    std::atomic<int> handled{0};
    AnimateTimer timer([&] { ++handled; });
    timer.wake(); // not parked, not enabled
    timer.park();
    timer.wake();
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(handled, 0);

    timer.setInterval(10'000);
    timer.setEnabled(true);
    // This is the tick that comes at once on switching on. The next is 10 s away, so a second one
    // within the 200 ms pause could only come from the wake.
    ASSERT_TRUE(waitUntil([&] { return handled == 1; }, 5000));
    timer.wake(); // ticking already: the period goes on
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(handled, 1);
    timer.setEnabled(false);
}

TEST(AnimateTimer, ParkWakeAndSwitchingNeverOverlapTicks)
{
    std::atomic<bool> inHandler{false};
    std::atomic<bool> overlapped{false};
    int handled = 0;
    AnimateTimer* self = nullptr;
    AnimateTimer timer([&] {
        // exchange returns the former value, so true means another run had not finished. Once
        // overlapped is set the exchange is skipped, which changes nothing as the result is
        // already fixed.
        overlapped = overlapped || inHandler.exchange(true);
        ++handled;
        if (handled % 3 == 0)
            self->park();
        if (handled % 5 == 0) {
            self->setEnabled(false);
            self->setEnabled(true);
        }
        inHandler = false;
    });
    self = &timer;
    timer.setInterval(0);
    timer.setEnabled(true);
    QElapsedTimer clock;
    clock.start();
    while (handled < 60 && clock.elapsed() < 10'000) {
        // The handler parks at every third tick, so without a wake on each pass the count could
        // stop there; the clock ends the loop if ticks fail to come.
        timer.wake();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    timer.setEnabled(false);
    EXPECT_GE(handled, 60);
    EXPECT_FALSE(overlapped);
}

TEST(AnimateTimer, StoppingParkedOrWithATickInFlightDoesNotDeadlock)
{
    for (int round = 0; round < 20; ++round) {
        auto timer = std::make_unique<AnimateTimer>([] {});
        timer->setEnabled(true);
        // Even rounds destroy a parked timer, odd ones a timer that was parked and woken again.
        if (round % 2 == 0) {
            timer->park();
        } else {
            timer->park();
            timer->wake(); // a tick due that nobody handles
        }
        timer.reset();
    }
    QCoreApplication::processEvents();
    SUCCEED();
}

TEST(AnimateTimer, AHandlerRunningTheEventLoopGetsNoTickInsideItsOwn)
{
    int depth = 0;
    int deepest = 0;
    int handled = 0;
    AnimateTimer* self = nullptr;
    AnimateTimer timer([&] {
        // depth counts the handler runs now on the stack; deepest stays 1 as long as no run starts
        // inside another.
        deepest = std::max(deepest, ++depth);
        ++handled;
        // As a message box shown from a tick does; a switch-on inside asks for a tick at once.
        self->setEnabled(false);
        self->setEnabled(true);
        // Runs the event loop for 30 ms, three periods at interval 0, so that the tick asked for
        // above has time to arrive inside this run.
        waitUntil([] { return false; }, 30);
        --depth;
    });
    self = &timer;
    timer.setInterval(0);
    timer.setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return handled >= 5; }, 5000)) << "ticks go on after each handler";
    timer.setEnabled(false);
    EXPECT_EQ(deepest, 1);
}

TEST(AnimateTimer, StoppedFromItsHandlerItTicksNoMore)
{
    int handled = 0;
    AnimateTimer* self = nullptr;
    AnimateTimer timer([&] {
        ++handled;
        self->stop();
        self->setEnabled(false);
        self->setEnabled(true); // a stopped timer stays stopped
    });
    self = &timer;
    timer.setInterval(0);
    timer.setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return handled == 1; }, 5000));
    // At interval 0 a timer still going would tick about ten times in this pause.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(handled, 1);
}

// A handler that did the work of later ticks, and found nothing left to animate,
// parks the timer while those ticks' rows are still to be shown, each at its time.
// A line that comes meanwhile wakes the timer; its first tick must wait for them, or
// it would be drawn behind them and its first rows would all show at once after
// them. Lower bounds only: a loaded machine makes the wait longer, never shorter.
TEST(AnimateTimer, ATickAskedForAtOnceWaitsForTheTicksDoneAhead)
{
    enum class Ask { WokenAfterTheHandler, WokenInsideTheHandler, SwitchedOffAndOn };
    const struct {
        const char* name;
        Ask ask;
    } cases[] = {
        {"woken once the handler has returned", Ask::WokenAfterTheHandler},
        {"woken inside the handler", Ask::WokenInsideTheHandler},
        {"switched off and on", Ask::SwitchedOffAndOn},
    };
    for (const auto& c : cases) {
        QObject context;
        QElapsedTimer clock;
        std::vector<qint64> handlerDone;
        std::vector<qint64> handlerStart;
        AnimateTimer* self = nullptr;
        AnimateTimer timer([&] {
            handlerStart.push_back(clock.nsecsElapsed());
            if (handlerStart.size() == 1) {
                self->handledAhead(3);
                self->park(); // the rows done ahead were the last
                if (c.ask == Ask::WokenInsideTheHandler)
                    self->wake();
                else
                    QMetaObject::invokeMethod(
                        &context,
                        [&] {
                            if (c.ask == Ask::WokenAfterTheHandler) {
                                self->wake();
                            } else {
                                self->setEnabled(false);
                                self->setEnabled(true);
                            }
                        },
                        Qt::QueuedConnection);
            }
            handlerDone.push_back(clock.nsecsElapsed());
        });
        self = &timer;
        timer.setInterval(25); // 30 ms a tick: the first and three ahead take 120 ms
        clock.start();
        timer.setEnabled(true);
        ASSERT_TRUE(waitUntil([&] { return handlerStart.size() >= 2; }, 5000)) << c.name;
        timer.setEnabled(false);
        const double waitedMs = double(handlerStart[1] - handlerDone[0]) / 1e6;
        EXPECT_GE(waitedMs, 119.0) << c.name;
        EXPECT_EQ(timer.ticks(), 5u) << c.name << ": the first, three ahead and the one asked for";
    }
}
