/*
 * Checks how the display window behaves while its animation timer ticks or sleeps. The tests build
 * real forms on a settings object and a caption queue, then drive them by direct calls or by
 * waiting on a condition. Raising the window without a window order must log nothing, an X11 watch
 * must refuse to start, and an idle timer must stand still until a line arrives.
 */
#include "shell/BackgroundForm.h"
#include "shell/DisplayForm.h"
#include "shell/FrontWatch.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

// Qt's message handler is a plain function without captures, so recorded messages reach the test
// through this variable.
QStringList notes;

void recordNote(QtMsgType, const QMessageLogContext&, const QString& message)
{
    notes << message;
}

} // namespace

// Headless there is no window order: raising on every tick must not make the
// platform complain once per tick.
TEST(BringToFront, HeadlessWindowRaisesSilently)
{
    shell::Ports ports{4124, 4125, 4988};
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    shell::TBackgroundForm background;
    shell::TDisplayForm form(ports, settings, queue, &background);
    ASSERT_TRUE(form.isVisible());
    QCoreApplication::processEvents();

    // Dropped here are messages recorded earlier, so the list holds just what the ten raises and
    // the one tick produce.
    notes.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordNote);
    for (int i = 0; i < 10; ++i)
        form.bringToFront();
    form.AnimateTimerTimer();
    // The old handler goes back before the check, so later messages no longer land in notes.
    qInstallMessageHandler(previous);
    form.AnimateTimer().stop();
    EXPECT_TRUE(notes.isEmpty()) << notes.join(u'\n').toStdString();
}

TEST(FrontWatch, WithoutAnX11WindowNothingIsWatched)
{
    QWidget window;
    shell::FrontWatch watch(window);
    EXPECT_FALSE(watch.watch());
    window.show();
    EXPECT_FALSE(watch.watch());
    EXPECT_FALSE(watch.watching());
    EXPECT_EQ(watch.raises(), 0);
}

// With everything in view the animation sleeps: no tick comes until a line does,
// and then one comes at once.
TEST(IdleDisplay, TimerParksOnceEverythingIsShownAndANewLineWakesIt)
{
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    shell::TBackgroundForm background;
    shell::TDisplayForm form(shell::Ports{0, 0, 0}, settings, queue, &background); // any free ports
    auto& timer = form.AnimateTimer();
    auto spinUntil = [](auto pred, int ms) { return testing_support::waitUntil(pred, ms); };
    ASSERT_TRUE(spinUntil([&] { return timer.enabled() && form.engine().idle() && timer.parked(); }, 60'000))
        << "the start-up lines scroll in, then the timer parks";
    const std::uint64_t ticks = timer.ticks();
    // The predicate is never true, so this waits the whole 300 ms; a parked timer must not have
    // ticked meanwhile.
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(timer.ticks(), ticks);

    const std::int64_t rows = form.engine().rowsMovedIntoView();
    form.engine().queueCaption("Awake\r\n");
    EXPECT_FALSE(timer.parked());
    EXPECT_TRUE(spinUntil([&] { return form.engine().rowsMovedIntoView() > rows; }, 10'000));
    EXPECT_TRUE(spinUntil([&] { return timer.parked(); }, 30'000)) << "and parks again";
    timer.stop();
}
