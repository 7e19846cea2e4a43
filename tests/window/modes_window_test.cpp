// The display modes and the local controls on a real X server with a window
// manager: the test creates the caption window itself, posts the display-control
// messages to it, drives keys and mouse with xdotool and reads the result back
// with xwininfo and xprop. Screenshots of each mode go to $TESSIVAL_SHOTS.
#include "BackgroundForm.h"
#include "DisplayForm.h"
#include "DisplayMessages.h"
#include "FreePorts.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <thread>

using namespace shell;

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        ADD_FAILURE() << program.toStdString() << " did not finish";
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

void xdotool(const QStringList& arguments)
{
    run(QStringLiteral("xdotool"), arguments);
}

// What xwininfo says of a window: its client area in root coordinates.
struct XGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
    bool operator==(const XGeometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const XGeometry& g)
{
    return out << g.x << "," << g.y << " " << g.width << "x" << g.height << (g.viewable ? " viewable" : " unmapped");
}

std::string describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

int field(const QString& text, const QString& name)
{
    const QRegularExpression pattern(QRegularExpression::escape(name) + QStringLiteral(":\\s*(-?\\d+)"));
    return pattern.match(text).captured(1).toInt();
}

XGeometry xwininfo(WId window)
{
    const QString text = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    return {field(text, QStringLiteral("Absolute upper-left X")), field(text, QStringLiteral("Absolute upper-left Y")),
            field(text, QStringLiteral("Width")), field(text, QStringLiteral("Height")),
            text.contains(QStringLiteral("IsViewable"))};
}

QString xprop(WId window, const QString& property)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), property});
}

// The window manager's frame around a window: left, right, top, bottom.
QList<int> frameExtents(WId window);

// Nothing frames the window: no window manager looks after it (override-redirect),
// or the one that does gives it no frame.
bool noFrame(WId window)
{
    const QString all = run(QStringLiteral("xwininfo"), {QStringLiteral("-all"), QStringLiteral("-id"), QString::number(window)});
    return all.contains(QStringLiteral("Override Redirect State: yes"))
        || frameExtents(window) == QList<int>{0, 0, 0, 0};
}

QList<int> frameExtents(WId window)
{
    QList<int> extents;
    const QString text = xprop(window, QStringLiteral("_NET_FRAME_EXTENTS"));
    const auto parts = text.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
    for (const QString& part : parts)
        extents << part.trimmed().toInt();
    return extents;
}

QImage screenshot(const QString& name)
{
    const QString dir = qEnvironmentVariable("TESSIVAL_SHOTS",
                                             QCoreApplication::applicationDirPath() + QStringLiteral("/modes_shots"));
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name + QStringLiteral(".png");
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QImage(path);
}

// Lets the window system answer: events are handled for a moment.
void settle(int ms = 300)
{
    QTest::qWait(ms);
}

constexpr engine::Colour CaptionFill = 0x808080; // grey, so the surface shows
constexpr engine::Colour WindowColour = 0x400000; // dark blue around it
constexpr engine::Colour BackgroundColour = 0x0000C0; // dark red behind it all

class ModesWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Free on every interface, where the window opens them.
        ports = {testing_support::freeTcpPort(), testing_support::freeUdpPort(), testing_support::freeTcpPort()};
        background = std::make_unique<TBackgroundForm>();
        form = std::make_unique<TDisplayForm>(ports, settings, queue, background.get());
        // The start-up lines are not wanted here (nor the network check they make).
        QCoreApplication::removePostedEvents(form.get(), engine::WM_STARTUPINFO);
        form->AnimateTimer().stop();
        settings.setCaptionBackColor(WindowColour);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // Borderless, no window manager looks after the window: it is on the screen
        // once the server has mapped it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return xwininfo(wid()).viewable; }, 3000));
        xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(wid()), QStringLiteral("100"),
                 QStringLiteral("100")});
        const QSize size = form->size();
        ASSERT_TRUE(waitForGeometry({100, 100, size.width(), size.height(), true}))
            << xwininfo(wid()) << " Qt " << describe(form->geometry());
        activate();
        markCaptions(QStringLiteral("start"));
    }

    void TearDown() override
    {
        form.reset();
        background.reset();
        settle(100);
    }

    WId wid() { return form->winId(); }

    // The operator clicks the captions to give the window the keyboard.
    void activate()
    {
        const QPoint centre = captionOnScreen().center();
        xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())});
        settle(50);
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
        EXPECT_TRUE(hasKeyboardFocus()) << "no keyboard focus";
    }

    bool hasKeyboardFocus()
    {
        return QTest::qWaitFor(
            [&] {
                return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed().toULongLong()
                    == wid();
            },
            2000);
    }

    // Fills the caption surface so that it can be told apart on a screenshot.
    void markCaptions(const QString& text)
    {
        engine::Bitmap& image = form->engine().CaptionImage;
        image.brush().setColour(CaptionFill);
        image.fillRect(image.clipRect());
        image.font().setName(QStringLiteral("Arial"));
        image.font().setSize(24);
        image.font().setColour(0xFFFFFF);
        image.textOut(10, 10, text);
        form->captionImageChanged();
    }

    void post(int message, std::intptr_t wParam = 0)
    {
        form->postMessage(message, wParam, 0);
        QCoreApplication::sendPostedEvents(form.get(), message);
    }

    // Until the X server has the window there and Qt has heard so too.
    bool waitForGeometry(const XGeometry& expected, int ms = 4000)
    {
        const QRect area(expected.x, expected.y, expected.width, expected.height);
        return QTest::qWaitFor([&] { return xwininfo(wid()) == expected && form->geometry() == area; }, ms);
    }

    QSize captionSize() const { return {form->engine().CaptionImage.width(), form->engine().CaptionImage.height()}; }

    // The caption surface's rectangle on the screen, as the widgets have it.
    QRect captionOnScreen() const
    {
        const CaptionImageView& view = form->captionView();
        return {view.mapToGlobal(QPoint(0, 0)), view.size()};
    }

    Ports ports;
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    std::unique_ptr<TBackgroundForm> background;
    std::unique_ptr<TDisplayForm> form;
};

QRgb rgb(engine::Colour colour)
{
    return engine::toQRgb(colour) & 0xFFFFFF;
}

QRgb pixel(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFF;
}

} // namespace

// ---- Local controls --------------------------------------------------------------

TEST_F(ModesWindowTest, ThreeRightPressesMoveTheWindowSixPixels)
{
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"), QStringLiteral("Right"),
             QStringLiteral("Right"), QStringLiteral("Right")});
    XGeometry expected = xwininfo(wid());
    expected.x = 106;
    expected.y = 100;
    EXPECT_TRUE(waitForGeometry(expected)) << xwininfo(wid());
    EXPECT_EQ(form->pos(), QPoint(106, 100));
}

struct MoveRow {
    const char* keys;
    QPoint offset;
};

TEST_F(ModesWindowTest, MoveKeysStepTwoPixelsWhateverTheModifiers)
{
    const MoveRow rows[] = {
        {"shift+Right", {2, 0}}, {"Left", {-2, 0}},    {"ctrl+Down", {0, 2}}, {"Up", {0, -2}},
        {"KP_Left", {-2, 0}},    {"alt+Down", {0, 2}}, {"Home", {0, 0}},      {"End", {0, 0}},
    };
    for (const MoveRow& row : rows) {
        XGeometry expected = xwininfo(wid());
        expected.x += row.offset.x();
        expected.y += row.offset.y();
        activate();
        xdotool({QStringLiteral("key"), QString::fromLatin1(row.keys)});
        settle(150);
        EXPECT_TRUE(waitForGeometry(expected)) << row.keys << ": " << xwininfo(wid());
    }
}

TEST_F(ModesWindowTest, PageDownGivesAFrameAndPageUpTakesItAway)
{
    const QSize captions = captionSize();
    const int queued = queue.count();
    EXPECT_TRUE(noFrame(wid()));

    xdotool({QStringLiteral("key"), QStringLiteral("Page_Down")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameExtents(wid()).value(2) > 0 && xwininfo(wid()).viewable; }, 4000))
        << xprop(wid(), QStringLiteral("_NET_FRAME_EXTENTS")).toStdString();
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    settle();
    screenshot(QStringLiteral("modes_frame"));

    // The framed window keeps the keyboard: Page Up needs no help.
    EXPECT_TRUE(hasKeyboardFocus());
    xdotool({QStringLiteral("key"), QStringLiteral("Page_Up")});
    // The window is shown again without a frame.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return noFrame(wid()) && xwininfo(wid()).viewable;
        },
        4000))
        << xprop(wid(), QStringLiteral("_NET_FRAME_EXTENTS")).toStdString() << xwininfo(wid())
        << run(QStringLiteral("xwininfo"), {QStringLiteral("-all"), QStringLiteral("-id"), QString::number(wid())}).toStdString();
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Neither key touches the captions.
    EXPECT_EQ(captionSize(), captions);
    EXPECT_EQ(queue.count(), queued);
    EXPECT_TRUE(hasKeyboardFocus());
}

TEST_F(ModesWindowTest, SizeKeysAreUndoneWhileAutoSized)
{
    const XGeometry before = xwininfo(wid());
    ASSERT_EQ(QSize(before.width, before.height), captionSize());
    for (const char* key : {"KP_Add", "KP_Subtract", "comma", "period"}) {
        activate();
        xdotool({QStringLiteral("key"), QString::fromLatin1(key)});
        settle(200);
        EXPECT_EQ(xwininfo(wid()), before) << key;
    }
    EXPECT_EQ(form->size(), captionSize());
}

TEST_F(ModesWindowTest, LeftDragMovesTheWindowRightDragDoesNot)
{
    const XGeometry start = xwininfo(wid());
    const QString x0 = QString::number(start.x + 40), y0 = QString::number(start.y + 20);
    const QString x1 = QString::number(start.x + 140), y1 = QString::number(start.y + 120);

    // Right button: nothing moves.
    xdotool({QStringLiteral("mousemove"), x0, y0});
    settle(100);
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
    post(engine::WM_FULLSCREEN, 0);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true}));
    xdotool({QStringLiteral("windowminimize"), QString::number(wid())});
    settle(500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return xwininfo(wid()).viewable; }, 4000));
    EXPECT_FALSE(form->windowState().testFlag(Qt::WindowMinimized));
    EXPECT_FALSE(form->windowState().testFlag(Qt::WindowMaximized));
    const QString state = xprop(wid(), QStringLiteral("_NET_WM_STATE"));
    EXPECT_FALSE(state.contains(QStringLiteral("HIDDEN"))) << state.toStdString();
    EXPECT_FALSE(state.contains(QStringLiteral("MAXIMIZED"))) << state.toStdString();
}

// ---- Display modes ---------------------------------------------------------------

TEST_F(ModesWindowTest, FullScreenBottomPutsTheCaptionsOnTheScreensBottomEdge)
{
    post(engine::WM_FULLSCREEN, 2);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid()) << " Qt " << describe(form->geometry());
    EXPECT_TRUE(form->isMaximized());
    EXPECT_FALSE(form->autoSize());
    EXPECT_TRUE(xprop(wid(), QStringLiteral("_NET_WM_STATE")).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));

    const QRect caption = captionOnScreen();
    EXPECT_EQ(caption.bottom() + 1, 1080);
    EXPECT_LE(caption.width(), 1920);
    EXPECT_EQ(caption.left(), (1920 - caption.width()) / 2);

    markCaptions(QStringLiteral("Full screen, bottom"));
    settle();
    const QImage shot = screenshot(QStringLiteral("modes_fullscreen_bottom"));
    ASSERT_FALSE(shot.isNull());
    const int middle = caption.left() + caption.width() / 2;
    EXPECT_EQ(pixel(shot, middle, 1079), rgb(CaptionFill));
    EXPECT_EQ(pixel(shot, middle, caption.top()), rgb(CaptionFill));
    EXPECT_EQ(pixel(shot, middle, caption.top() - 1), rgb(WindowColour));
    EXPECT_EQ(pixel(shot, 5, 1079), caption.left() > 5 ? rgb(WindowColour) : rgb(CaptionFill));
}

TEST_F(ModesWindowTest, AMessageToTheOperatorIsSeenOverFullScreenCaptions)
{
    post(engine::WM_FULLSCREEN, 0);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid());
    settle();
    // As the program shows its messages: a stay-on-top box in the middle of the screen.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Vexmora Tessival"), QStringLiteral("A message"),
                    QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    settle(500);
    const QImage shot = screenshot(QStringLiteral("modes_message_over_fullscreen"));
    const QRect area = box.frameGeometry();
    EXPECT_NE(pixel(shot, area.center().x(), area.center().y()), rgb(WindowColour));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameExtents(wid()).value(2) > 0 && xwininfo(wid()).viewable; }, 4000));
    settle();
    post(engine::WM_FULLSCREEN, 2);
    EXPECT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid());
    EXPECT_TRUE(noFrame(wid()));
    EXPECT_EQ(captionOnScreen().bottom() + 1, 1080);
}

TEST_F(ModesWindowTest, FullScreenTopAndMiddle)
{
    post(engine::WM_FULLSCREEN, 0);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid()) << " Qt " << describe(form->geometry());
    EXPECT_EQ(captionOnScreen().top(), 0);
    markCaptions(QStringLiteral("Full screen, top"));
    settle();
    screenshot(QStringLiteral("modes_fullscreen_top"));

    post(engine::WM_FULLSCREEN, 1);
    settle();
    const int height = captionSize().height();
    EXPECT_EQ(captionOnScreen().top(), 540 - height / 2);
    EXPECT_EQ(xwininfo(wid()), (XGeometry{0, 0, 1920, 1080, true}));
    markCaptions(QStringLiteral("Full screen, middle"));
    settle();
    screenshot(QStringLiteral("modes_fullscreen_middle"));

    // An unknown position keeps the top.
    post(engine::WM_FULLSCREEN, 7);
    settle();
    EXPECT_EQ(captionOnScreen().top(), 540 - height / 2);
}

TEST_F(ModesWindowTest, LetterboxAfterFullScreenIsAPlainWindowTheSizeOfTheCaptions)
{
    post(engine::WM_FULLSCREEN, 1);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid()) << " Qt " << describe(form->geometry());
    const int fittedSize = settings.CaptionFontSize();
    queue.clear();

    post(engine::WM_LETTERBOX);
    ASSERT_EQ(queue.count(), 1); // no fitting: one settings line
    EXPECT_EQ(queue.at(0), QStringLiteral("Arial, %1point, 3 lines\r").arg(fittedSize));
    const QSize captions = captionSize();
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
    EXPECT_FALSE(state.contains(QStringLiteral("MAXIMIZED"))) << state.toStdString();
    EXPECT_TRUE(state.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << state.toStdString();
    markCaptions(QStringLiteral("Letterbox"));
    settle();
    screenshot(QStringLiteral("modes_letterbox"));

    // The keys move it on from there.
    activate();
    xdotool({QStringLiteral("key"), QStringLiteral("Right")});
    EXPECT_TRUE(waitForGeometry({102, 100, captions.width(), captions.height(), true})) << xwininfo(wid());
}

TEST_F(ModesWindowTest, SizeKeysLastAfterFullDesktop)
{
    post(engine::WM_FULLDESKTOP);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid()) << " Qt " << describe(form->geometry());
    activate();
    xdotool({QStringLiteral("key"), QStringLiteral("KP_Subtract")});
    EXPECT_TRUE(waitForGeometry({0, 0, 1920, 1078, true})) << xwininfo(wid());
    activate();
    xdotool({QStringLiteral("key"), QStringLiteral("comma")});
    EXPECT_TRUE(waitForGeometry({0, 0, 1918, 1078, true})) << xwininfo(wid());
    activate();
    xdotool({QStringLiteral("key"), QStringLiteral("period")});
    EXPECT_TRUE(waitForGeometry({0, 0, 1920, 1078, true})) << xwininfo(wid());
}

struct SizeRow {
    const char* keys;
    QSize change;
};

TEST_F(ModesWindowTest, EveryKeyActsWhateverTheModifiers)
{
    // Auto-size off, so that the size keys last.
    post(engine::WM_FULLDESKTOP);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid());
    const SizeRow rows[] = {
        {"shift+comma", {-2, 0}}, {"shift+period", {2, 0}},   {"ctrl+comma", {-2, 0}},
        {"alt+period", {2, 0}},   {"shift+KP_Add", {0, 2}}, {"ctrl+KP_Subtract", {0, -2}},
    };
    for (const SizeRow& row : rows) {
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
    EXPECT_TRUE(hasKeyboardFocus());
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Page_Up")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return noFrame(wid()) && xwininfo(wid()).viewable; }, 4000))
        << "ctrl+Page_Up left the frame";
}

TEST_F(ModesWindowTest, BackgroundWindowSetFromAWorkerThreadIsInPlaceBeforeTheMessage)
{
    // What the handler of WM_LETTERBOX finds when it runs.
    struct Watch : QObject {
        TBackgroundForm* background = nullptr;
        bool seen = false;
        bool shown = false;
        engine::Colour colour = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (int(event->type()) == engine::WM_LETTERBOX) {
                seen = true;
                shown = background->isVisible();
                colour = background->colour();
            }
            return false;
        }
    } watch;
    watch.background = background.get();
    form->installEventFilter(&watch);

    std::thread worker([&] {
        form->setBackgroundWindow(BackgroundColour, true);
        form->postMessage(engine::WM_LETTERBOX, 0, 0);
    });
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
    EXPECT_FALSE(xprop(background->winId(), QStringLiteral("_NET_WM_STATE")).contains(QStringLiteral("ABOVE")));
    settle();
    EXPECT_TRUE(form->isActiveWindow());

    markCaptions(QStringLiteral("Letterbox over the background"));
    settle();
    const QImage shot = screenshot(QStringLiteral("modes_background"));
    const XGeometry caption = xwininfo(wid());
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
    for (const int message : {engine::WM_USER + 1, engine::WM_USER + 2, engine::WM_USER + 4})
        post(message, 2);
    settle();
    EXPECT_EQ(xwininfo(wid()), before);
    EXPECT_EQ(queue.count(), queued);
    EXPECT_TRUE(form->autoSize());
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
    if (QGuiApplication::screens().size() < 2)
        GTEST_SKIP() << "needs the two-monitor X server";
    ASSERT_EQ(form->monitors(), (std::vector<engine::Rect>{{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}));

    post(engine::WM_FULLDESKTOP);
    ASSERT_TRUE(waitForGeometry({0, 0, 3200, 1080, true})) << xwininfo(wid());
    const QRect caption = captionOnScreen();
    EXPECT_LE(caption.width(), 3200);
    EXPECT_EQ(caption.left(), (3200 - caption.width()) / 2);
    EXPECT_EQ(caption.top(), 540 - caption.height() / 2);
    markCaptions(QStringLiteral("Full desktop"));
    settle();
    const QImage shot = screenshot(QStringLiteral("modes_fulldesktop"));
    EXPECT_EQ(shot.size(), QSize(3200, 1080));
    EXPECT_EQ(pixel(shot, 3190, 1070), rgb(WindowColour));
    EXPECT_EQ(pixel(shot, 1600, 540), rgb(CaptionFill));

    // Auto-size is off now: keypad + makes the window 2 pixels taller.
    activate();
    xdotool({QStringLiteral("key"), QStringLiteral("KP_Add")});
    EXPECT_TRUE(waitForGeometry({0, 0, 3200, 1082, true})) << xwininfo(wid());

    // Letterbox brings it back to the caption surface's size.
    post(engine::WM_LETTERBOX);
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
    post(engine::WM_FULLSCREEN, 0);
    ASSERT_TRUE(waitForGeometry({0, 0, 1920, 1080, true})) << xwininfo(wid()) << " Qt " << describe(form->geometry());
    post(engine::WM_FULLDESKTOP);
    EXPECT_TRUE(waitForGeometry({0, 0, 3200, 1080, true})) << xwininfo(wid());
    EXPECT_FALSE(form->isMaximized());
    const QString state = xprop(wid(), QStringLiteral("_NET_WM_STATE"));
    EXPECT_FALSE(state.contains(QStringLiteral("MAXIMIZED"))) << state.toStdString();
    EXPECT_EQ(captionOnScreen().left(), (3200 - captionSize().width()) / 2);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "window tests need an X display (run them through modes_xserver.sh)\n");
        return 1;
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
