#pragma once

// A test's look at the X server it runs on, through the command-line tools a
// person would use (xdotool, wmctrl) and screenshots taken with Qt.

#include "tests/support/Wait.h"

#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

namespace testing_support {

// Runs a command to its end; what it printed, trimmed.
inline QString run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(10000))
        ADD_FAILURE() << program.toStdString() << " did not finish";
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

inline QString xdotool(const QStringList& args)
{
    return run(QStringLiteral("xdotool"), args);
}

// The first mapped window of the process whose title matches the pattern; empty
// when none appeared within the time. By process and title both (xdotool takes any
// one condition unless told --all): other tests and other copies of the program may
// show windows of the same name on this server.
inline QString findWindow(qint64 pid, const QString& titlePattern, int timeoutMs = 10000)
{
    QString id;
    waitUntil(
        [&] {
            id = xdotool(
                {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"), QString::number(pid),
                    QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern})
                     .section(u'\n', 0, 0);
            return !id.isEmpty();
        },
        timeoutMs, 100);
    return id;
}

// The first mapped window with this title, whoever shows it: for programs that do
// not name their process on their windows (xmessage).
inline QString findWindowByTitle(const QString& titlePattern, int timeoutMs = 10000)
{
    QString id;
    waitUntil(
        [&] {
            id = xdotool(
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern})
                     .section(u'\n', 0, 0);
            return !id.isEmpty();
        },
        timeoutMs, 100);
    return id;
}

// The caption window of the program: its title is the application's name.
inline QString findCaptionWindow(qint64 pid)
{
    return findWindow(pid, QStringLiteral("^Vexmora Tessival$"));
}

// Every mapped window of the process.
inline QStringList windowsOf(qint64 pid)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"), QString::number(pid),
                       QStringLiteral("--onlyvisible"), QStringLiteral(".")})
        .split(u'\n', Qt::SkipEmptyParts);
}

// Where a window is on the screen, as xdotool reports it.
inline QRect windowGeometry(const QString& windowId)
{
    // xdotool prints WINDOW, X, Y, WIDTH, HEIGHT, SCREEN as shell assignments.
    const QString out = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windowId});
    QMap<QString, int> values;
    for (const QString& line : out.split(u'\n')) {
        const QStringList kv = line.split(u'=');
        if (kv.size() == 2)
            values[kv[0]] = kv[1].toInt();
    }
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

inline QString focusedWindow()
{
    return xdotool({QStringLiteral("getwindowfocus")});
}

// What the screen shows, the whole of it or an area.
inline QImage grabScreen(const QRect& area = {})
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap shot = area.isNull() ? screen->grabWindow(0)
                                       : screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return shot.toImage().convertToFormat(QImage::Format_RGB32);
}

inline int countPixels(const QImage& image, const std::function<bool(QRgb)>& which)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += which(image.pixel(x, y));
    return count;
}

inline int whitePixels(const QImage& image)
{
    return countPixels(image, [](QRgb p) { return (p & 0xFFFFFF) == 0xFFFFFF; });
}

} // namespace testing_support
