// The caption window on a real X server while captions scroll: what the screen
// shows of the caption surface is, pixel for pixel, the surface itself, whether a
// tick moved the rows on screen or a whole repaint drew them. Ticks are driven by
// the test, one at a time, and the screen is read back from the X server.
#include "tests/support/QuietCaptionWindow.h"
#include "tests/support/X11Tools.h"

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace shell;

namespace {

class ScrollWindowTest : public ::testing::Test, protected testing_support::QuietCaptionWindow {
protected:
    void SetUp() override
    {
        openWindow(); // the test ticks
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->engine().SetDisplay(QStringLiteral("Arial"), QStringLiteral("20"), QStringLiteral("3"));
        queue.clear();
        QTest::qWait(300);
    }

    void TearDown() override { closeWindow(); }

    void tick(int times)
    {
        for (int i = 0; i < times; ++i)
            form->engine().ScrollCaptionUp();
    }

    // The caption surface's area of the screen against the surface.
    void expectScreenShowsTheSurface(const char* when)
    {
        QTest::qWait(300); // painted, flushed, composited
        const CaptionImageView& view = form->captionView();
        const QRect area(view.mapToGlobal(QPoint(0, 0)), view.size());
        const QImage shown = testing_support::grabScreen(area);
        const QImage& surface = form->engine().CaptionImage.image();
        ASSERT_EQ(shown.size(), surface.size()) << when;
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                differing += (shown.pixel(x, y) & 0xFFFFFF) != (surface.pixel(x, y) & 0xFFFFFF);
        EXPECT_EQ(differing, 0) << when;
    }
};

} // namespace

TEST_F(ScrollWindowTest, TheScreenShowsTheCaptionSurfaceAtEveryPointOfTheScroll)
{
    auto& engine = form->engine();
    for (const char* text : {"First line of text\r", "Second, in italics \x0bI\r", "Third: jumps over\r"})
        engine.queueCaption(QByteArray(text));
    tick(1); // loads the first line
    QCoreApplication::processEvents();
    tick(5); // rows move while a whole repaint may still be waiting
    expectScreenShowsTheSurface("first line, 5 rows in");
    tick(7); // rows moved one tick at a time, each on screen at once
    for (int i = 0; i < 9; ++i) {
        tick(1);
        QCoreApplication::processEvents();
    }
    expectScreenShowsTheSurface("first line, 21 rows in");
    int ticks = 0;
    while (!engine.idle() && ticks++ < 2000) {
        tick(1);
        if (ticks % 7 == 0)
            QCoreApplication::processEvents();
    }
    ASSERT_TRUE(engine.idle());
    expectScreenShowsTheSurface("all three lines in");
}

TEST_F(ScrollWindowTest, ALineThatPushesEverythingOutIsShownWhole)
{
    // BEL: a blank screenful scrolls through, more rows in one go than the caption holds.
    auto& engine = form->engine();
    engine.queueCaption(QByteArray("Before\r"));
    engine.queueCaption(QByteArray("\a"));
    int ticks = 0;
    while (!engine.idle() && ticks++ < 4000) {
        tick(1);
        QCoreApplication::processEvents();
    }
    expectScreenShowsTheSurface("after a blank screenful");
}

TEST_F(ScrollWindowTest, RowsThatScrollOutFromUnderACoveringWindowAreShownRight)
{
    auto& engine = form->engine();
    for (const char* text : {"First line of text\r", "Second line of text\r", "Third: jumps over\r", "Fourth\r"})
        engine.queueCaption(QByteArray(text));
    tick(1);
    QCoreApplication::processEvents();
    tick(10);
    const CaptionImageView& view = form->captionView();
    const QRect area(view.mapToGlobal(QPoint(0, 0)), view.size());
    // One of the program's own dialogs, which may cover the captions: bright red,
    // so that its pixels copied up with the rows would show.
    QWidget cover(nullptr, Qt::Dialog | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    QPalette red = cover.palette();
    red.setColor(QPalette::Window, Qt::red);
    cover.setPalette(red);
    cover.setAutoFillBackground(true);
    cover.setGeometry(area.x() + area.width() / 4, area.y() + area.height() / 2, area.width() / 2, area.height());
    cover.show();
    cover.raise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    QTest::qWait(300);
    for (int i = 0; i < 30; ++i) {
        tick(1);
        QCoreApplication::processEvents();
    }
    cover.hide();
    expectScreenShowsTheSurface("the cover gone, rows moved while it was there");
    for (int i = 0; i < 10; ++i) {
        tick(1);
        QCoreApplication::processEvents();
    }
    expectScreenShowsTheSurface("rows moved after the cover went");
}

// The window's own tick: where the X server has a clock to wait for, each tick
// also sends the ticks after it that only move rows, to be shown at their own
// times. Whatever is drawn meanwhile (a whole repaint) comes after them, so the
// screen ends up as the surface.
TEST_F(ScrollWindowTest, RowsSentToBeShownLaterEndAsTheSurfaceWithARepaintAmongThem)
{
    auto& engine = form->engine();
    const CaptionImageView& view = form->captionView();
    QTest::qWait(300); // the server has said the view is uncovered
    ASSERT_TRUE(view.canDrawAhead()) << "the X server keeps a clock a client can wait for";
    for (const char* text : {"First line of text\r", "Second, in italics \x0bI\r", "Third: jumps over\r"})
        engine.queueCaption(QByteArray(text));
    form->AnimateTimer().setEnabled(true); // stopped: it gives no tick of its own
    const std::uint64_t before = view.scrollsDrawnAhead();
    int wakes = 0;
    while (!engine.idle() && wakes++ < 2000) {
        form->AnimateTimerTimer();
        if (wakes == 4) {
            ASSERT_GT(view.scrollsDrawnAhead(), before) << "rows of later ticks were sent";
            form->captionImageChanged(); // a whole repaint while they wait to be shown
            QCoreApplication::processEvents();
            expectScreenShowsTheSurface("a whole repaint sent while rows waited to be shown");
        }
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(engine.idle());
    EXPECT_GT(view.scrollsDrawnAhead() - before, std::uint64_t(wakes)) << "most ticks were sent ahead";
    expectScreenShowsTheSurface("all three lines in");
}

// Rows are sent ahead no more than 200 ms before their time, 70 ms with the live
// line (whose words are drawn as they come, after whatever was sent ahead): at a
// slow scroll rate each tick has its own wake.
TEST_F(ScrollWindowTest, TicksAreSentAheadWithinTheirBounds)
{
    auto& engine = form->engine();
    const CaptionImageView& view = form->captionView();
    QTest::qWait(300);
    ASSERT_TRUE(view.canDrawAhead());
    // Rows enough for every case, and no more than a screenful: the slow rates do
    // not catch up.
    engine.queueCaption(QByteArray("Slowly\r").repeated(3));
    form->AnimateTimer().setEnabled(true);
    for (int i = 0; i < 100 && !engine.nextTickOnlyMoves(); ++i)
        form->AnimateTimerTimer(); // loads the lines and sets the station's interval
    struct {
        const char* name;
        bool liveLine;
        int interval;
        std::uint64_t ahead;
    } const cases[] = {
        {"a tick every 10 ms", false, 6, 20},
        {"a tick every 10 ms, live line", true, 6, 7},
        {"a tick every 40 ms, live line", true, 35, 1},
        {"a tick every 100 ms", false, 95, 2},
        {"a tick every 100 ms, live line", true, 95, 0},
    };
    for (const auto& c : cases) {
        engine.setLiveLine(c.liveLine);
        form->AnimateTimer().setInterval(c.interval);
        ASSERT_TRUE(engine.nextTickOnlyMoves()) << c.name << ", " << engine.ScrollInImage.height() << " rows waiting";
        const std::uint64_t before = view.scrollsDrawnAhead();
        form->AnimateTimerTimer();
        EXPECT_EQ(view.scrollsDrawnAhead() - before, c.ahead) << c.name;
    }
}
