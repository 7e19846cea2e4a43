// Captions over everything: the program runs as the operator starts it, its
// start-up lines in view, and another program's windows are put over the captions
// as a presentation would put them there: a focused full-screen window, and a framed
// window that stays on top. The captions must be in view again within 100 ms of
// being covered, and stay so. Each run has an X server of its own with openbox, and
// the test is registered once without and once with a compositing manager.
#include "shell/X11Windows.h"
#include "tests/support/CaptionWindowTest.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QScreen>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace testing_support;

namespace {

template <typename T> using Reply = shell::x11::Reply<T>;

// The test's own look at the X server: stacking order, geometry, properties.
class XLook {
public:
    XLook()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~XLook() { xcb_disconnect(m_connection); }

    // The root's child holding a window: its frame, or itself when nothing frames it.
    xcb_window_t rootChildOf(xcb_window_t window) { return shell::x11::rootChildOf(m_connection, window); }

    // The area a window's frame takes on the screen.
    QRect frameArea(xcb_window_t window)
    {
        const xcb_window_t frame = rootChildOf(window);
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, frame), nullptr));
        return geometry ? QRect(geometry->x, geometry->y, geometry->width, geometry->height) : QRect();
    }

    std::vector<xcb_atom_t> atoms(xcb_window_t window, const char* property)
    {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, atom(property), XCB_ATOM_ANY, 0, 64), nullptr));
        if (!reply || reply->format != 32)
            return {};
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        return {values, values + xcb_get_property_value_length(reply.get()) / 4};
    }

    bool hasState(xcb_window_t window, const char* state)
    {
        const auto states = atoms(window, "_NET_WM_STATE");
        return std::find(states.begin(), states.end(), atom(state)) != states.end();
    }

    xcb_window_t activeWindow()
    {
        const auto windows = atoms(m_root, "_NET_ACTIVE_WINDOW");
        return windows.empty() ? 0 : windows.front();
    }

    // Where the window's frame is in the stacking order, bottom first; -1 when it is not there.
    int stackIndex(xcb_window_t window)
    {
        const xcb_window_t frame = rootChildOf(window);
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
        if (!tree || frame == 0)
            return -1;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        const int at = int(std::find(children, children + count, frame) - children);
        return at < count ? at : -1;
    }

    xcb_atom_t atom(const char* name)
    {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
};

// Another program's window: an xmessage painted red all over.
class Cover {
public:
    Cover(const QRect& area)
    {
        m_process.start(QStringLiteral("xmessage"),
            {QStringLiteral("-bg"), QStringLiteral("red"), QStringLiteral("-fg"), QStringLiteral("red"),
                QStringLiteral("-title"), QStringLiteral("Cover"), QStringLiteral("-geometry"),
                QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y()),
                QStringLiteral("cover")});
        m_process.waitForStarted(5000);
        m_id = findWindowByTitle(QStringLiteral("^Cover$"), 5000).toULong();
    }
    ~Cover()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }

    xcb_window_t id() const { return m_id; }
    QString hexId() const { return QStringLiteral("0x%1").arg(m_id, 0, 16); }

private:
    QProcess m_process;
    xcb_window_t m_id = 0;
};

class FrontWindowTest : public CaptionWindowTest {
protected:
    void SetUp() override
    {
        startWithCaptionWindow();
        if (IsSkipped() || HasFatalFailure())
            return;
        captions = windowId.toULong();

        // The captions once the start-up lines have scrolled in: the same picture
        // twice, with white text in it.
        area = x.frameArea(captions);
        QImage previous;
        for (int tries = 0; tries < 40; ++tries) {
            spin(500);
            const QImage shot = grabCaptions();
            if (shot == previous && shot.pixelColor(0, 0).isValid() && whitePixels(shot) > 0) {
                reference = shot;
                break;
            }
            previous = shot;
        }
        ASSERT_FALSE(reference.isNull()) << "the start-up lines did not settle";
    }

    QImage grabCaptions() { return grabScreen(area); }

    // What the screen shows where the captions are: the captions, all of them.
    bool captionsInView() { return grabCaptions() == reference; }

    // Runs the window manager commands that put the cover over the captions, without
    // waiting for them. Once the cover is where the commands put it (covered()
    // says so), the time until the captions are in view again is measured. Returns
    // it in milliseconds, or -1 when they did not come back within 3 s.
    int coverAndTimeTheCaptionsBack(const QString& commands, const std::function<bool()>& covered)
    {
        QProcess wm;
        wm.start(QStringLiteral("sh"), {QStringLiteral("-c"), commands});
        QElapsedTimer clock;
        clock.start();
        qint64 coveredAt = -1;
        while (clock.elapsed() < 3000) {
            if (coveredAt < 0 && wm.state() == QProcess::NotRunning && covered())
                coveredAt = clock.elapsed();
            if (coveredAt >= 0 && captionsInView())
                return int(clock.elapsed() - coveredAt);
            wm.waitForFinished(1);
        }
        wm.waitForFinished(3000);
        return -1;
    }

    // A click in the middle of the captions; waits until they have the keyboard.
    void clickCaptions()
    {
        const QPoint middle = area.center();
        xdotool({QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y())});
        spin(100);
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
        waitUntil([&] { return focusedWindow().toULong() == captions; }, 3000, 50);
    }

    // The captions stay in front of the cover for a second.
    void expectCaptionsStayInView(const char* what)
    {
        for (int i = 0; i < 10; ++i) {
            spin(100);
            if (!captionsInView()) {
                grabCaptions().save(QStringLiteral("front_covered.png"));
                ADD_FAILURE() << what << ": covered again after " << (i + 1) * 100 << " ms; see front_covered.png";
                return;
            }
        }
    }

    xcb_window_t captions = 0;
    QRect area;
    QImage reference;
    XLook x;
    std::unique_ptr<Cover> cover;
};

} // namespace

TEST_F(FrontWindowTest, CaptionsComeBackOverAFocusedFullScreenWindow)
{
    // Away from the captions first, then full screen and focused, as a slideshow.
    cover = std::make_unique<Cover>(QRect(1500, 800, 300, 150));
    ASSERT_NE(cover->id(), 0u);
    spin(300);

    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const int ms = coverAndTimeTheCaptionsBack(
        QStringLiteral("wmctrl -i -r %1 -b add,fullscreen && wmctrl -i -a %1").arg(cover->hexId()), [&] {
            return x.hasState(cover->id(), "_NET_WM_STATE_FULLSCREEN") && x.activeWindow() == cover->id()
                && x.frameArea(cover->id()).size() == screen;
        });
    std::printf("captions in view %d ms after a full-screen window covered them\n", ms);
    ASSERT_GE(ms, 0) << "the full-screen window stayed in front of the captions";
    EXPECT_LE(ms, 100);
    expectCaptionsStayInView("full screen");
    // The full-screen window keeps the keyboard: the captions only show.
    EXPECT_EQ(x.activeWindow(), cover->id());
}

TEST_F(FrontWindowTest, CaptionsComeBackOverAnotherStayOnTopWindow)
{
    cover = std::make_unique<Cover>(QRect(1500, 800, 300, 150));
    ASSERT_NE(cover->id(), 0u);
    run(QStringLiteral("wmctrl"),
        {QStringLiteral("-i"), QStringLiteral("-r"), cover->hexId(), QStringLiteral("-b"),
            QStringLiteral("add,above")});
    spin(300);
    ASSERT_TRUE(x.hasState(cover->id(), "_NET_WM_STATE_ABOVE"));

    // Moved over the captions and raised with the keyboard.
    const QRect over(area.x() + 100, area.y() + 20, 500, 150);
    const int ms = coverAndTimeTheCaptionsBack(QStringLiteral("wmctrl -i -r %1 -e 0,%2,%3,%4,%5 && wmctrl -i -a %1")
                                                   .arg(cover->hexId())
                                                   .arg(over.x())
                                                   .arg(over.y())
                                                   .arg(over.width())
                                                   .arg(over.height()),
        [&] { return x.activeWindow() == cover->id() && x.frameArea(cover->id()).intersects(area); });
    std::printf("captions in view %d ms after a stay-on-top window covered them\n", ms);
    ASSERT_GE(ms, 0) << "the stay-on-top window stayed in front of the captions";
    EXPECT_LE(ms, 100);
    expectCaptionsStayInView("stay on top");

    // A click on the captions gives them the keyboard back: Right moves them.
    clickCaptions();
    ASSERT_EQ(focusedWindow().toULong(), captions);
    xdotool({QStringLiteral("key"), QStringLiteral("Right")});
    waitUntil([&] { return x.frameArea(captions).x() == area.x() + 2; }, 3000, 50);
    EXPECT_EQ(x.frameArea(captions).topLeft(), area.topLeft() + QPoint(2, 0));
}

// Alt+F4 at the borderless captions asks first, although the window manager takes
// the key for itself; answering No leaves everything running.
TEST_F(FrontWindowTest, AltF4AsksFirstWhileBorderless)
{
    clickCaptions();
    ASSERT_EQ(focusedWindow().toULong(), captions);

    const auto programWindows = [&] { return windowsOf(program.processId()); };
    const qsizetype before = programWindows().size();
    // Held as a hand holds them, a tenth of a second or more; a press of a few
    // milliseconds can be over before a busy machine reads the key state.
    xdotool({QStringLiteral("keydown"), QStringLiteral("alt+F4"), QStringLiteral("sleep"), QStringLiteral("0.25"),
        QStringLiteral("keyup"), QStringLiteral("F4"), QStringLiteral("keyup"), QStringLiteral("alt")});
    ASSERT_TRUE(waitUntil([&] { return programWindows().size() > before; }, 3000, 50)) << "no question after Alt+F4";

    xdotool({QStringLiteral("key"), QStringLiteral("Escape")}); // No
    waitUntil([&] { return programWindows().size() <= before; }, 3000, 50);
    EXPECT_EQ(programWindows().size(), before) << "the question stayed";
    spin(300);
    EXPECT_TRUE(program.isRunning());
}

// A second copy started on the ports of one showing full-screen captions says why it
// cannot start in a box over those captions, names each port on standard error, and
// ends with a non-zero status once the box is dismissed.
class SecondCopyTest : public CaptionWindowTest { };

TEST_F(SecondCopyTest, ItsMessageIsSeenOverFullScreenCaptionsAndItEnds)
{
    startWithCaptionWindow({QStringLiteral("--mode"), QStringLiteral("full-screen-bottom")});
    if (IsSkipped() || HasFatalFailure())
        return;
    XLook x;
    const xcb_window_t captions = windowId.toULong();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(waitUntil([&] { return x.frameArea(captions) == screen; }, 10000, 100))
        << "the first copy is not full screen";
    spin(500);

    ProgramUnderTest second;
    second.tcpPort = program.tcpPort;
    second.udpPort = program.udpPort;
    second.webPort = program.webPort;
    ASSERT_TRUE(second.startOnce());
    const xcb_window_t box = findWindow(second.processId(), QStringLiteral("^Vexmora Tessival$"), 15000).toULong();
    ASSERT_NE(box, 0u) << "no message box";

    // In front of the captions, and staying there while it waits.
    for (int i = 0; i < 10; ++i) {
        spin(100);
        ASSERT_GT(x.stackIndex(box), x.stackIndex(captions)) << "the box went under the captions";
    }
    const QRect boxArea = x.frameArea(box);
    ASSERT_TRUE(screen.intersects(boxArea));
    const QImage shown = grabScreen(boxArea.intersected(screen));
    shown.save(QStringLiteral("second_copy_box.png"));
    // The captions' area is black around white text; a message box is mostly a light
    // dialog colour.
    const int light = countPixels(shown, [](QRgb p) { return qGray(p) > 160 && (p & 0xFFFFFF) != 0xFFFFFF; });
    EXPECT_GT(light, shown.width() * shown.height() / 2) << "the box is not seen; see second_copy_box.png";
    EXPECT_TRUE(second.isRunning()) << "it waits until the box is dismissed";

    // Dismissed with Enter, as an operator would.
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(box)});
    waitUntil(
        [&] {
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            return second.process().waitForFinished(500);
        },
        15000, 100);
    ASSERT_FALSE(second.isRunning()) << "still running after the box was dismissed";
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_NE(second.process().exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(second.standardError());
    for (const QString& port : {QStringLiteral("TCP port %1 cannot be opened").arg(program.tcpPort),
             QStringLiteral("UDP port %1 cannot be opened").arg(program.udpPort)})
        EXPECT_TRUE(errors.contains(port)) << port.toStdString() << " not in: " << errors.toStdString();
    EXPECT_TRUE(errors.contains(QString::number(program.webPort)))
        << "the web port is not named: " << errors.toStdString();

    // The first copy runs on, its captions in front again.
    EXPECT_TRUE(program.isRunning());
    EXPECT_TRUE(waitUntil([&] { return x.stackIndex(captions) >= 0 && x.frameArea(captions) == screen; }, 5000, 100));
}
