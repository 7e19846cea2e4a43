// The display modes on a real X server with a window manager: full screen, letterbox
// and full desktop, the background window, and messages that mean nothing.
#include "ModesWindowFixture.h"

using namespace modeswin;

// ---- Display modes ---------------------------------------------------------------

TEST_F(ModesWindowTest, FullScreenBottomPutsTheCaptionsOnTheScreensBottomEdge)
{
    post(engine::DisplayMode::FullScreenBottom);
    // The window manager applies a new geometry in its own time, so the checks below would read
    // the old one without this wait.
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid()) << " Qt " << describe(form->geometry());
    EXPECT_TRUE(form->isMaximized());
    EXPECT_FALSE(form->autoSize());
    EXPECT_TRUE(xprop(wid(), QStringLiteral("_NET_WM_STATE")).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));

    const QRect caption = captionOnScreen();
    // QRect::bottom() is the last row inside the rectangle, top + height - 1, so captions that
    // touch the edge of a 1080-row screen have a bottom of 1079.
    EXPECT_EQ(caption.bottom() + 1, 1080);
    EXPECT_LE(caption.width(), 1920);
    // Integer division leaves an odd spare pixel on the right: captions 1001 wide start at 459,
    // with 460 free pixels after them.
    EXPECT_EQ(caption.left(), (1920 - caption.width()) / 2);

    markCaptions(QStringLiteral("Full screen, bottom"));
    settle();
    const QImage shot = screenshot(QStringLiteral("modes_fullscreen_bottom"));
    ASSERT_FALSE(shot.isNull());
    const int middle = caption.left() + caption.width() / 2;
    EXPECT_EQ(pixel(shot, middle, 1079), rgb(CaptionFill));
    EXPECT_EQ(pixel(shot, middle, caption.top()), rgb(CaptionFill));
    // One row above the captions the bare window shows, so the caption surface does not reach
    // higher than its rectangle says.
    EXPECT_EQ(pixel(shot, middle, caption.top() - 1), rgb(WindowColour));
    // Column 5 lies inside the captions only when they start at 5 or less, so the colour expected
    // there follows from their width.
    EXPECT_EQ(pixel(shot, 5, 1079), caption.left() > 5 ? rgb(WindowColour) : rgb(CaptionFill));
}

TEST_F(ModesWindowTest, AMessageToTheOperatorIsSeenOverFullScreenCaptions)
{
    post(engine::DisplayMode::FullScreenTop);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid());
    settle();
    // As the program shows its messages: a stay-on-top box in the middle of the screen.
    QMessageBox box(
        QMessageBox::Information, QStringLiteral("Vexmora Tessival"), QStringLiteral("A message"), QMessageBox::Ok);
    // The caption window is itself kept above others in full screen, so the box needs the same
    // rank to be stacked over it.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    settle(500);
    const QImage shot = screenshot(QStringLiteral("modes_message_over_fullscreen"));
    const QRect area = box.frameGeometry();
    EXPECT_NE(pixel(shot, area.center().x(), area.center().y()), rgb(WindowColour));
    // The box's own rendering is compared with the screen at the same point. grab() leaves out the
    // window frame, so the offset counts from geometry(), not from frameGeometry(), and the mask
    // drops the alpha byte.
    EXPECT_EQ(QImage(box.grab().toImage()).convertToFormat(QImage::Format_RGB32).pixel(5, 5) & 0xFFFFFF,
        pixel(shot, box.geometry().x() + 5, box.geometry().y() + 5));
    box.hide();
    settle();
    // The captions are in front again once it is gone.
    EXPECT_EQ(pixel(screenshot(QStringLiteral("modes_message_gone")), 960, 540), rgb(WindowColour));
}

TEST_F(ModesWindowTest, FullScreenTakesAwayAFrameGivenByKey)
{
    xdotool({QStringLiteral("key"), QStringLiteral("Page_Down")});
    // _NET_FRAME_EXTENTS lists left, right, top and bottom, so index 2 is the title bar's side.
    // value() gives 0 when the list is shorter, so a property not yet set counts as no frame and
    // the poll goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameExtents(wid()).value(2) > 0 && xwininfo(wid()).viewable; }, 4000));
    settle();
    post(engine::DisplayMode::FullScreenBottom);
    EXPECT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid());
    EXPECT_TRUE(noFrame(wid()));
    EXPECT_EQ(captionOnScreen().bottom() + 1, 1080);
}

TEST_F(ModesWindowTest, FullScreenTopAndMiddle)
{
    post(engine::DisplayMode::FullScreenTop);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid()) << " Qt " << describe(form->geometry());
    EXPECT_EQ(captionOnScreen().top(), 0);
    markCaptions(QStringLiteral("Full screen, top"));
    settle();
    screenshot(QStringLiteral("modes_fullscreen_top"));

    post(engine::DisplayMode::FullScreenMiddle);
    settle();
    const int height = captionSize().height();
    // Half the height is rounded down before it is taken from the screen's middle: captions 301
    // high start at 540 - 150 = 390.
    EXPECT_EQ(captionOnScreen().top(), 540 - height / 2);
    // The window filled the screen already, so there is no change of geometry to wait for, only
    // one to rule out.
    EXPECT_EQ(xwininfo(wid()), (XGeometry{0, 0, 1920, 1080, true}));
    markCaptions(QStringLiteral("Full screen, middle"));
    settle();
    screenshot(QStringLiteral("modes_fullscreen_middle"));

    // A position no layout names keeps the top (the handler's own rule).
    form->WMFullScreen(7);
    settle();
    // The layout before this was the middle one, so captions 300 high stay at 390. Falling back to
    // the top would give 0, and to the bottom 780.
    EXPECT_EQ(captionOnScreen().top(), 540 - height / 2);
}

TEST_F(ModesWindowTest, LetterboxAfterFullScreenIsAPlainWindowTheSizeOfTheCaptions)
{
    post(engine::DisplayMode::FullScreenMiddle);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid()) << " Qt " << describe(form->geometry());
    // Taken while full screen still holds, because letterbox has to keep the font size that full
    // screen arrived at.
    const int fittedSize = settings.CaptionFontSize();
    // Emptied so that the count below covers the letterbox message alone.
    queue.clear();

    post(engine::DisplayMode::Letterbox);
    ASSERT_EQ(queue.count(), 1); // no fitting: one settings line
    EXPECT_EQ(queue.at(0), QStringLiteral("Arial, %1point, 3 lines\r").arg(fittedSize));
    const QSize captions = captionSize();
    // Only the size is polled here. The position is checked on its own afterwards, so a failure
    // tells which of the two went wrong.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const XGeometry g = xwininfo(wid());
            return g.width == captions.width() && g.height == captions.height() && g.viewable;
        },
        4000))
        << xwininfo(wid());
    settle();
    // Back where it was before full screen.
    EXPECT_EQ(form->pos(), QPoint(100, 100));
    EXPECT_EQ(xwininfo(wid()), (XGeometry{100, 100, captions.width(), captions.height(), true}));
    EXPECT_FALSE(form->isMaximized());
    EXPECT_TRUE(form->autoSize());
    EXPECT_EQ(form->size(), captions);
    EXPECT_EQ(form->captionView().pos(), QPoint(0, 0));
    EXPECT_TRUE(noFrame(wid()));
    const QString state = xprop(wid(), QStringLiteral("_NET_WM_STATE"));
    // The server marks a maximised window with two states, one for each direction, and this part
    // of the name matches both.
    EXPECT_FALSE(state.contains(QStringLiteral("MAXIMIZED"))) << state.toStdString();
    EXPECT_TRUE(state.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << state.toStdString();
    markCaptions(QStringLiteral("Letterbox"));
    settle();
    screenshot(QStringLiteral("modes_letterbox"));

    // The keys move it on from there.
    activate();
    // One press moves the window two pixels, from 100 to 102.
    xdotool({QStringLiteral("key"), QStringLiteral("Right")});
    EXPECT_TRUE(waitForGeometry({102, 100, captions.width(), captions.height(), true})) << xwininfo(wid());
}

TEST_F(ModesWindowTest, SizeKeysLastAfterFullDesktop)
{
    post(engine::DisplayMode::FullDesktop);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid()) << " Qt " << describe(form->geometry());
    // xdotool sends its keys to whichever window has the focus, so the caption window is made
    // active before each press.
    activate();
    xdotool({QStringLiteral("key"), QStringLiteral("KP_Subtract")});
    EXPECT_TRUE(waitForGeometry({0, 0, 1920, 1078, true})) << xwininfo(wid());
    activate();
    xdotool({QStringLiteral("key"), QStringLiteral("comma")});
    // The changes add up: the height stays at 1078 from the key before, and only the width drops
    // by two.
    EXPECT_TRUE(waitForGeometry({0, 0, 1918, 1078, true})) << xwininfo(wid());
    activate();
    xdotool({QStringLiteral("key"), QStringLiteral("period")});
    EXPECT_TRUE(waitForGeometry({0, 0, 1920, 1078, true})) << xwininfo(wid());
}

// Keys are written as xdotool takes them, with modifiers joined by a plus. The size holds a signed
// change in pixels, so {-2, 0} means two pixels narrower.
struct SizeRow {
    const char* keys;
    QSize change;
};

TEST_F(ModesWindowTest, EveryKeyActsWhateverTheModifiers)
{
    // Auto-size off, so that the size keys last.
    post(engine::DisplayMode::FullDesktop);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid());
    const SizeRow rows[] = {
        {"shift+comma", {-2, 0}},
        {"shift+period", {2, 0}},
        {"ctrl+comma", {-2, 0}},
        {"alt+period", {2, 0}},
        {"shift+KP_Add", {0, 2}},
        {"ctrl+KP_Subtract", {0, -2}},
    };
    for (const SizeRow& row : rows) {
        // Each row starts from the size the window has now, so one failed key does not shift what
        // the later rows expect.
        XGeometry expected = xwininfo(wid());
        expected.width += row.change.width();
        expected.height += row.change.height();
        activate();
        xdotool({QStringLiteral("key"), QString::fromLatin1(row.keys)});
        EXPECT_TRUE(waitForGeometry(expected)) << row.keys << ": " << xwininfo(wid());
    }

    activate();
    xdotool({QStringLiteral("key"), QStringLiteral("shift+Page_Down")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return frameExtents(wid()).value(2) > 0 && xwininfo(wid()).viewable; }, 4000))
        << "shift+Page_Down gave no frame";
    // The next key is sent without activating the window first, so it arrives only if the focus
    // outlasted the change of frame.
    EXPECT_TRUE(hasKeyboardFocus());
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Page_Up")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return noFrame(wid()) && xwininfo(wid()).viewable; }, 4000))
        << "ctrl+Page_Up left the frame";
}

TEST_F(ModesWindowTest, BackgroundWindowSetFromAWorkerThreadIsInPlaceBeforeTheMessage)
{
    // What the letterbox layout's handler finds when it runs.
    struct Watch : QObject {
        // An event filter runs before the receiver's own handler, so these fields hold the
        // background as it was when the layout message arrived, not as it became later.
        TBackgroundForm* background = nullptr;
        bool seen = false;
        bool shown = false;
        engine::Colour colour = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (int(event->type()) == shell::WM_LETTERBOX) {
                seen = true;
                shown = background->isVisible();
                colour = background->colour();
            }
            // False passes the event on to the form, so the layout is still carried out.
            return false;
        }
    } watch;
    watch.background = background.get();
    form->installEventFilter(&watch);

    std::thread worker([&] {
        // Both calls come from the same thread and in this order, and the test holds the program
        // to it: the background must be up by the time the layout message is handled.
        form->setBackgroundWindow(BackgroundColour, true);
        form->requestLayout(engine::DisplayMode::Letterbox);
    });
    // join() runs no event loop, so the window's thread handles nothing until the worker ends. A
    // setBackgroundWindow that waited for that thread would hang here.
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.seen; }, 3000));
    EXPECT_TRUE(watch.shown);
    EXPECT_EQ(watch.colour, BackgroundColour);
    form->removeEventFilter(&watch);

    // Borderless, maximised, behind the caption window, without the keyboard.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return xwininfo(background->winId()) == XGeometry{0, 0, 1920, 1080, true};
        },
        4000))
        << xwininfo(background->winId());
    EXPECT_EQ(background->windowTitle(), QStringLiteral("Vexmora Captioning Output"));
    EXPECT_TRUE(background->isMaximized());
    EXPECT_EQ(frameExtents(background->winId()), (QList<int>{0, 0, 0, 0}));
    // The caption window has this state and the background must not, or it could be stacked over
    // the captions.
    EXPECT_FALSE(xprop(background->winId(), QStringLiteral("_NET_WM_STATE")).contains(QStringLiteral("ABOVE")));
    settle();
    EXPECT_TRUE(form->isActiveWindow());

    markCaptions(QStringLiteral("Letterbox over the background"));
    settle();
    const QImage shot = screenshot(QStringLiteral("modes_background"));
    const XGeometry caption = xwininfo(wid());
    // The middle of the caption window's last row has to show the captions, which proves that they
    // lie in front of the maximised background.
    EXPECT_EQ(pixel(shot, caption.x + caption.width / 2, caption.y + caption.height - 1), rgb(CaptionFill));
    EXPECT_EQ(pixel(shot, 1900, 1060), rgb(BackgroundColour));

    // Hidden again from another thread.
    std::thread([&] { form->setBackgroundWindow(BackgroundColour, false); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !xwininfo(background->winId()).viewable; }, 3000));
}

TEST_F(ModesWindowTest, MeaninglessMessagesAreIgnored)
{
    const XGeometry before = xwininfo(wid());
    const int queued = queue.count();
    for (const int message : {shell::WM_USER + 1, shell::WM_USER + 2, shell::WM_USER + 4})
        postMessage(message);
    // Nothing is expected to change, so there is no condition to poll for. The fixed wait gives a
    // wrong reaction time to show.
    settle();
    EXPECT_EQ(xwininfo(wid()), before);
    EXPECT_EQ(queue.count(), queued);
    EXPECT_TRUE(form->autoSize());
}
