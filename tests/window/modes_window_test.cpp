// The local controls, and full desktop over two monitors, on a real X server with a
// window manager: the test creates the caption window itself, posts the
// display-control messages to it, drives keys and mouse with xdotool and reads the
// result back with xwininfo and xprop. Screenshots of each mode go to $TESSIVAL_SHOTS.
#include "ModesWindowFixture.h"

using namespace modeswin;

// ---- Local controls --------------------------------------------------------------

TEST_F(ModesWindowTest, ThreeRightPressesMoveTheWindowSixPixels)
{
    // The presses come 50 ms apart, and all three have to count.
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"), QStringLiteral("Right"),
        QStringLiteral("Right"), QStringLiteral("Right")});
    // The width and height are taken as they are, and only the position is given: 100 + 3 * 2 =
    // 106, with y unchanged.
    XGeometry expected = xwininfo(wid());
    expected.x = 106;
    expected.y = 100;
    EXPECT_TRUE(waitForGeometry(expected)) << xwininfo(wid());
    EXPECT_EQ(form->pos(), QPoint(106, 100));
}

// The offset is in screen pixels, with y growing downwards, so {0, -2} is a step up.
struct MoveRow {
    const char* keys;
    QPoint offset;
};

TEST_F(ModesWindowTest, MoveKeysStepTwoPixelsWhateverTheModifiers)
{
    // Home and End are here to show that they do not move the window. Keypad and modified keys
    // must step just as the plain ones do.
    const MoveRow rows[] = {
        {"shift+Right", {2, 0}},
        {"Left", {-2, 0}},
        {"ctrl+Down", {0, 2}},
        {"Up", {0, -2}},
        {"KP_Left", {-2, 0}},
        {"alt+Down", {0, 2}},
        {"Home", {0, 0}},
        {"End", {0, 0}},
    };
    for (const MoveRow& row : rows) {
        XGeometry expected = xwininfo(wid());
        expected.x += row.offset.x();
        expected.y += row.offset.y();
        activate();
        xdotool({QStringLiteral("key"), QString::fromLatin1(row.keys)});
        // For a zero offset the expected geometry is the present one, and the wait below would
        // succeed at once. This pause lets a wrong move appear first.
        settle(150);
        EXPECT_TRUE(waitForGeometry(expected)) << row.keys << ": " << xwininfo(wid());
    }
}

TEST_F(ModesWindowTest, PageDownGivesAFrameAndPageUpTakesItAway)
{
    const QSize captions = captionSize();
    // Counted before the keys, so that any settings line they queue shows up as a difference at
    // the end.
    const int queued = queue.count();
    EXPECT_TRUE(noFrame(wid()));

    xdotool({QStringLiteral("key"), QStringLiteral("Page_Down")});
    // The top extent is polled together with the map state, because changing the frame can take
    // the window off the screen for a moment.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameExtents(wid()).value(2) > 0 && xwininfo(wid()).viewable; }, 4000))
        << xprop(wid(), QStringLiteral("_NET_FRAME_EXTENTS")).toStdString();
    // Qt's own flag is checked as well as the server's property, so the two cannot disagree
    // unnoticed.
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    settle();
    screenshot(QStringLiteral("modes_frame"));

    // The framed window keeps the keyboard: Page Up needs no help.
    EXPECT_TRUE(hasKeyboardFocus());
    xdotool({QStringLiteral("key"), QStringLiteral("Page_Up")});
    // The window is shown again without a frame.
    EXPECT_TRUE(QTest::qWaitFor([&] { return noFrame(wid()) && xwininfo(wid()).viewable; }, 4000))
        << xprop(wid(), QStringLiteral("_NET_FRAME_EXTENTS")).toStdString() << xwininfo(wid())
        << run(QStringLiteral("xwininfo"), {QStringLiteral("-all"), QStringLiteral("-id"), QString::number(wid())})
               .toStdString();
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Neither key touches the captions.
    EXPECT_EQ(captionSize(), captions);
    EXPECT_EQ(queue.count(), queued);
    EXPECT_TRUE(hasKeyboardFocus());
}

// One screen-filling mode to try the frame keys in. The name goes into the trace, the caption text
// and the screenshot names.
struct FramedModeRow {
    const char* name;
    engine::DisplayMode mode;
    int position; // full screen's: where the captions sit
};

// What the screen shows where the captions are, as seen by someone in the hall: the
// caption surface's rectangle in view, and its middle drawn.
void expectCaptionsInView(ModesWindowTest& test, const QRect& caption, const QString& shotName, const char* when)
{
    const QRect screen(0, 0, 1920, 1080);
    // A strip one pixel wide stands in for the captions here, so this looks at the rows only.
    // Captions a little too wide do not fail it, and the next check deals with the width.
    EXPECT_TRUE(screen.contains(QRect(screen.left(), caption.top(), 1, caption.height())))
        << when << ": captions at " << describe(caption);
    // Up to four pixels of width may fall off the sides, since a frame's borders can push the
    // client area a little past the screen.
    EXPECT_GE(caption.intersected(screen).width(), caption.width() - 4) << when << ": " << describe(caption);
    const QImage shot = screenshot(shotName);
    // The centre is that of the visible part, so the pixel read below is on the screen even when a
    // side is cut off.
    const QPoint middle = caption.intersected(screen).center();
    EXPECT_EQ(pixel(shot, middle.x(), middle.y()), rgb(CaptionFill)) << when << ": see " << shotName.toStdString();
    EXPECT_EQ(pixel(shot, middle.x(), caption.top() + 1), rgb(CaptionFill)) << when;
    // bottom() is the last row itself, so this reads the last but one, matching the row read just
    // inside the top edge.
    EXPECT_EQ(pixel(shot, middle.x(), caption.bottom() - 1), rgb(CaptionFill)) << when;
}

TEST_F(ModesWindowTest, FrameKeysKeepTheCaptionsInViewInEveryScreenFillingMode)
{
    const FramedModeRow rows[] = {
        {"full-screen-top", engine::DisplayMode::FullScreenTop, 0},
        {"full-screen-middle", engine::DisplayMode::FullScreenMiddle, 1},
        {"full-screen-bottom", engine::DisplayMode::FullScreenBottom, 2},
        {"full-desktop", engine::DisplayMode::FullDesktop, 0},
    };
    for (const FramedModeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = QString::fromLatin1(row.name);
        post(row.mode);
        ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid());
        markCaptions(name);
        settle();
        // Kept so that the captions can be compared with their exact first place once the frame is
        // gone again.
        const QRect placed = captionOnScreen();
        const QSize captions = captionSize();
        // Read after the mode has been set, since a change of mode can queue a settings line of
        // its own.
        const int queued = queue.count();
        expectCaptionsInView(*this, placed, QStringLiteral("frame_%1_before").arg(name), "before");

        activate();
        xdotool({QStringLiteral("key"), QStringLiteral("Page_Down")});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return frameExtents(wid()).value(2) > 0 && xwininfo(wid()).viewable; }, 4000));
        // Framed, the captions keep their place in the window's client area: at its
        // top, middle or bottom edge, or its middle.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QRect caption = captionOnScreen();
                const XGeometry client = xwininfo(wid());
                const int top = caption.top() - client.y;
                // With a client area 1050 high and captions 300 high, the top is 525 - 150 = 375
                // for the middle and full desktop, 0 for the top and 750 for the bottom.
                const int expected = row.mode == engine::DisplayMode::FullDesktop || row.position == 1
                    ? client.height / 2 - captions.height() / 2
                    : row.position == 0 ? 0
                                        : client.height - captions.height();
                // If the captions were as high as the client area, all three places would come out
                // as 0 and the match would prove nothing.
                return top == expected && client.height > captions.height();
            },
            4000))
            << describe(captionOnScreen()) << " in " << xwininfo(wid());
        settle();
        expectCaptionsInView(*this, captionOnScreen(), QStringLiteral("frame_%1_framed").arg(name), "framed");

        EXPECT_TRUE(hasKeyboardFocus());
        xdotool({QStringLiteral("key"), QStringLiteral("Page_Up")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return noFrame(wid()) && xwininfo(wid()).viewable; }, 4000));
        // Unframed, the window fills the screen again with the captions where the mode put them.
        EXPECT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid());
        // The captions are polled apart from the window, because their place can be put right
        // after the window has its size back.
        EXPECT_TRUE(QTest::qWaitFor([&] { return captionOnScreen() == placed; }, 4000))
            << describe(captionOnScreen()) << " was " << describe(placed);
        settle();
        expectCaptionsInView(*this, captionOnScreen(), QStringLiteral("frame_%1_after").arg(name), "after");
        // Neither key touches the captions.
        EXPECT_EQ(captionSize(), captions);
        EXPECT_EQ(queue.count(), queued);
    }
}

TEST_F(ModesWindowTest, SizeKeysAreUndoneWhileAutoSized)
{
    const XGeometry before = xwininfo(wid());
    // The test means something only if the window starts out at exactly the size of the captions.
    ASSERT_EQ(QSize(before.width, before.height), captionSize());
    for (const char* key : {"KP_Add", "KP_Subtract", "comma", "period"}) {
        activate();
        xdotool({QStringLiteral("key"), QString::fromLatin1(key)});
        // The window may change size for a moment before it is put back, so only where it comes to
        // rest is compared.
        settle(200);
        EXPECT_EQ(xwininfo(wid()), before) << key;
    }
    EXPECT_EQ(form->size(), captionSize());
}

TEST_F(ModesWindowTest, LeftDragMovesTheWindowRightDragDoesNot)
{
    const XGeometry start = xwininfo(wid());
    // The drag starts 40 pixels in and 20 down, inside the window, and ends 100 further on both
    // ways.
    const QString x0 = QString::number(start.x + 40), y0 = QString::number(start.y + 20);
    const QString x1 = QString::number(start.x + 140), y1 = QString::number(start.y + 120);

    // Right button: nothing moves.
    xdotool({QStringLiteral("mousemove"), x0, y0});
    settle(100);
    // X numbers the buttons from the left, so 3 is the right one and 1 the left.
    xdotool({QStringLiteral("mousedown"), QStringLiteral("3")});
    settle(100);
    xdotool({QStringLiteral("mousemove"), x1, y1});
    settle(100);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("3")});
    settle();
    EXPECT_EQ(xwininfo(wid()), start);

    // Left button: the window follows the mouse.
    xdotool({QStringLiteral("mousemove"), x0, y0});
    settle(100);
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    settle(200);
    // Four steps of 25 pixels make up the 100, so the window has to follow a moving pointer and
    // not just one jump.
    for (int step = 1; step <= 4; ++step) {
        xdotool({QStringLiteral("mousemove"), QString::number(start.x + 40 + 25 * step),
            QString::number(start.y + 20 + 25 * step)});
        settle(60);
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    XGeometry moved = start;
    moved.x += 100;
    moved.y += 100;
    EXPECT_TRUE(waitForGeometry(moved)) << xwininfo(wid());
}

TEST_F(ModesWindowTest, MinimisedWindowComesBackNormal)
{
    post(engine::DisplayMode::FullScreenTop);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true}));
    xdotool({QStringLiteral("windowminimize"), QString::number(wid())});
    // The window stays viewable until the request to minimise takes effect. Without this pause the
    // poll below could succeed before anything had happened.
    settle(500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return xwininfo(wid()).viewable; }, 4000));
    EXPECT_FALSE(form->windowState().testFlag(Qt::WindowMinimized));
    // Full screen had maximised the window, and that state must not come back with it.
    EXPECT_FALSE(form->windowState().testFlag(Qt::WindowMaximized));
    const QString state = xprop(wid(), QStringLiteral("_NET_WM_STATE"));
    EXPECT_FALSE(state.contains(QStringLiteral("HIDDEN"))) << state.toStdString();
    EXPECT_FALSE(state.contains(QStringLiteral("MAXIMIZED"))) << state.toStdString();
}

// ---- Two monitors ----------------------------------------------------------------

// Runs on a 3200x1080 X server with monitors 1920x1080 at 0,0 and 1280x1024 at 1920,0.
class FullDesktopWindowTest : public ModesWindowTest { };

TEST_F(FullDesktopWindowTest, SpansBothMonitors)
{
    QStringList screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        screens << QStringLiteral("%1 %2x%3+%4+%5")
                       .arg(screen->name())
                       .arg(g.width())
                       .arg(g.height())
                       .arg(g.x())
                       .arg(g.y());
    }
    std::cout << "screens: " << screens.join(QStringLiteral("; ")).toStdString() << std::endl;
    // Checked after the list is printed, so that the log of a skipped run still shows which
    // screens were found.
    if (QGuiApplication::screens().size() < 2)
        GTEST_SKIP() << "needs the two-monitor X server";
    // These rectangles hold edges, not sizes: the second monitor begins at 1920 and is 1280 wide,
    // so its right edge is 3200.
    ASSERT_EQ(form->monitors(), (std::vector<engine::Rect>{{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}));

    post(engine::DisplayMode::FullDesktop);
    // The window takes the rectangle around both monitors: 1920 + 1280 wide, and as high as the
    // taller one, 1080.
    ASSERT_TRUE(waitForGeometry({0, 0, 3200, 1080, true})) << xwininfo(wid());
    const QRect caption = captionOnScreen();
    EXPECT_LE(caption.width(), 3200);
    // The captions are centred on the whole desktop, around x = 1600, and not on either monitor.
    // At 1000 wide they would start at 1100 and run across the seam at 1920.
    EXPECT_EQ(caption.left(), (3200 - caption.width()) / 2);
    EXPECT_EQ(caption.top(), 540 - caption.height() / 2);
    markCaptions(QStringLiteral("Full desktop"));
    settle();
    const QImage shot = screenshot(QStringLiteral("modes_fulldesktop"));
    EXPECT_EQ(shot.size(), QSize(3200, 1080));
    // The second monitor ends at row 1024, so this point is on no monitor, yet the window has to
    // cover it.
    EXPECT_EQ(pixel(shot, 3190, 1070), rgb(WindowColour));
    EXPECT_EQ(pixel(shot, 1600, 540), rgb(CaptionFill));

    // Auto-size is off now: keypad + makes the window 2 pixels taller.
    activate();
    xdotool({QStringLiteral("key"), QStringLiteral("KP_Add")});
    EXPECT_TRUE(waitForGeometry({0, 0, 3200, 1082, true})) << xwininfo(wid());

    // Letterbox brings it back to the caption surface's size.
    post(engine::DisplayMode::Letterbox);
    const QSize captions = captionSize();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const XGeometry g = xwininfo(wid());
            return g.width == captions.width() && g.height == captions.height();
        },
        4000))
        << xwininfo(wid());
}

TEST_F(FullDesktopWindowTest, AfterFullScreenSpansBothMonitorsUnmaximised)
{
    if (QGuiApplication::screens().size() < 2)
        GTEST_SKIP() << "needs the two-monitor X server";
    // Full screen comes first to leave the window maximised on one monitor, which full desktop
    // then has to undo before it can span both.
    post(engine::DisplayMode::FullScreenTop);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid()) << " Qt " << describe(form->geometry());
    post(engine::DisplayMode::FullDesktop);
    EXPECT_TRUE(waitForGeometry({0, 0, 3200, 1080, true})) << xwininfo(wid());
    EXPECT_FALSE(form->isMaximized());
    const QString state = xprop(wid(), QStringLiteral("_NET_WM_STATE"));
    EXPECT_FALSE(state.contains(QStringLiteral("MAXIMIZED"))) << state.toStdString();
    EXPECT_EQ(captionOnScreen().left(), (3200 - captionSize().width()) / 2);
}

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is being built, so this has to come first.
    // It also overrides any value already in the environment.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Without a display the xcb plugin would abort the process inside the QApplication
    // constructor, so the run ends here with a readable message.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "window tests need an X display (run them through tools/with-xvfb.sh)\n");
        return 1;
    }
    // The application object has to exist before a test makes a widget, and it lives until the
    // last test has run. Qt and GoogleTest each take their own options out of the arguments.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
