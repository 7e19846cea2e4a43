#pragma once

// What the display-mode window tests share: the caption window created by the
// test on a real X server with a window manager, and the X tools that read it back.

#include "tests/support/QuietCaptionWindow.h"
#include "tests/support/X11Tools.h"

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

namespace modeswin {

using namespace shell;

using testing_support::run;
using testing_support::xdotool;

// What xwininfo says of a window: its client area in root coordinates.
struct XGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
    bool operator==(const XGeometry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const XGeometry& g)
{
    return out << g.x << "," << g.y << " " << g.width << "x" << g.height << (g.viewable ? " viewable" : " unmapped");
}

inline std::string describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

inline int field(const QString& text, const QString& name)
{
    const QRegularExpression pattern(QRegularExpression::escape(name) + QStringLiteral(":\\s*(-?\\d+)"));
    return pattern.match(text).captured(1).toInt();
}

inline XGeometry xwininfo(WId window)
{
    const QString text = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    return {field(text, QStringLiteral("Absolute upper-left X")), field(text, QStringLiteral("Absolute upper-left Y")),
        field(text, QStringLiteral("Width")), field(text, QStringLiteral("Height")),
        text.contains(QStringLiteral("IsViewable"))};
}

inline QString xprop(WId window, const QString& property)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), property});
}

// The window manager's frame around a window: left, right, top, bottom.
QList<int> frameExtents(WId window);

// Nothing frames the window: no window manager looks after it (override-redirect),
// or the one that does gives it no frame.
inline bool noFrame(WId window)
{
    const QString all
        = run(QStringLiteral("xwininfo"), {QStringLiteral("-all"), QStringLiteral("-id"), QString::number(window)});
    return all.contains(QStringLiteral("Override Redirect State: yes"))
        || frameExtents(window) == QList<int>{0, 0, 0, 0};
}

inline QList<int> frameExtents(WId window)
{
    QList<int> extents;
    const QString text = xprop(window, QStringLiteral("_NET_FRAME_EXTENTS"));
    const auto parts = text.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
    for (const QString& part : parts)
        extents << part.trimmed().toInt();
    return extents;
}

inline QImage screenshot(const QString& name)
{
    const QString dir = qEnvironmentVariable(
        "TESSIVAL_SHOTS", QCoreApplication::applicationDirPath() + QStringLiteral("/modes_shots"));
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name + QStringLiteral(".png");
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QImage(path);
}

// Lets the window system answer: events are handled for a moment.
inline void settle(int ms = 300)
{
    QTest::qWait(ms);
}

constexpr engine::Colour CaptionFill = 0x808080;      // grey, so the surface shows
constexpr engine::Colour WindowColour = 0x400000;     // dark blue around it
constexpr engine::Colour BackgroundColour = 0x0000C0; // dark red behind it all

class ModesWindowTest : public ::testing::Test, protected testing_support::QuietCaptionWindow {
protected:
    void SetUp() override
    {
        openWindow();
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
        closeWindow();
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

    // A layout asked for as the pages ask for it, handled at once.
    void post(engine::DisplayMode mode)
    {
        form->requestLayout(mode);
        QCoreApplication::sendPostedEvents(form.get(), layoutMessage(mode));
    }
    // A bare window message, as no caller sends one.
    void postMessage(int message)
    {
        shell::postMessage(form.get(), message);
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
};

inline QRgb rgb(engine::Colour colour)
{
    return engine::toQRgb(colour) & 0xFFFFFF;
}

inline QRgb pixel(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFF;
}

} // namespace modeswin
