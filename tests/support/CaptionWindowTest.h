#pragma once

// A test of the program's caption window on a real X server: the built program on
// free ports, and its caption window found on the screen.

#include "tests/support/ProgramUnderTest.h"
#include "tests/support/Stations.h"
#include "tests/support/Wait.h"
#include "tests/support/X11Tools.h"

#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace testing_support {

class CaptionWindowTest : public ::testing::Test {
protected:
    // Starts the program with the options and finds its caption window; skips the
    // test without an X server.
    void startWithCaptionWindow(const QStringList& options = {})
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (run under tools/with-xvfb.sh)";
        ASSERT_TRUE(program.start(options)) << "the program did not come up";
        windowId = findCaptionWindow(program.processId());
        ASSERT_FALSE(windowId.isEmpty()) << "the caption window did not appear";
    }

    // Waits until nothing waits to come into view (the status report on `station`
    // says DisplayHeight=0) and the window shows the same picture twice; a null
    // image when it never comes to rest.
    static QImage settledScreen(QTcpSocket& station, const QRect& area)
    {
        QImage last;
        QImage now;
        const bool still = waitUntil(
            [&] {
                if (!statusReport(station).contains(QStringLiteral("DisplayHeight=0")))
                    return false;
                now = grabScreen(area);
                const bool same = now == last;
                last = now;
                return same;
            },
            20000, 300);
        return still ? now : QImage();
    }

    ProgramUnderTest program;
    QString windowId;
};

// The program's caption window with a station connected on TCP, and the window's
// area on the screen once the start-up lines have come to rest.
class StationWindowTest : public CaptionWindowTest {
protected:
    void startWithStation(const QStringList& options)
    {
        startWithCaptionWindow(options);
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(connectStation(station, program.tcpPort)) << "no greeting";
        area = windowGeometry(windowId);
        ASSERT_FALSE(area.isEmpty());
        ASSERT_FALSE(settledScreen(station, area).isNull()) << "the start-up lines do not come to rest";
    }

    void send(const QByteArray& chunk)
    {
        station.write(chunk);
        station.flush();
    }

    // The screen once everything sent has come to rest.
    QImage screen() { return settledScreen(station, area); }

    QTcpSocket station;
    QRect area;
};

} // namespace testing_support
