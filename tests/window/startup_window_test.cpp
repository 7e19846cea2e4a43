// The program as the README starts it, on a real X server: the start-up lines
// scroll into the caption window, white Arial on black, and the window fights its
// way back to the front when another stay-on-top window covers it.
#include "shell/Options.h"
#include "tests/support/CaptionWindowTest.h"
#include "tests/support/EngineRig.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>

using namespace testing_support;

namespace {

class StartupWindowTest : public CaptionWindowTest {
protected:
    void SetUp() override { startWithCaptionWindow(); }

    // What the caption surface holds once the settings line and the start-up lines
    // the window shows have scrolled in, computed with the engine itself.
    QImage expectedCaption(int screenWidth)
    {
        EngineRig rig;
        engine::DisplayEngine& display = rig.started().engine;
        engine::TDisplaySettings& settings = rig.settings;
        // The first window is no wider than the screen.
        settings.setCaptionFontSize(display.largestSizeForWidth(display.GetFontHeight(screenWidth), screenWidth));
        settings.setCaptionLines(3);
        display.CaptionImage.setSize(screenWidth, 100);
        display.ScrollInImage.setSize(screenWidth, 0);
        display.SetDisplay(QStringLiteral("Arial"), QString::number(settings.CaptionFontSize()), QStringLiteral("3"));
        const shell::Ports ports{program.tcpPort, program.udpPort, program.webPort};
        for (const QString& line : shell::startupLines(ports, shell::pageAddress(ports)))
            rig.queue.append(line);
        while (!rig.queue.isEmpty() || display.ScrollInImage.height() > 0)
            display.ScrollCaptionUp();
        return display.CaptionImage.image().copy();
    }
};

} // namespace

TEST_F(StartupWindowTest, StartupLinesScrollInWhiteOnBlack)
{
    const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
    const QImage expected = expectedCaption(screenWidth);

    // Poll the screen until the window shows the expected caption (the lines take
    // a few seconds to scroll in on a busy machine).
    QImage shot;
    QRect geometry;
    const bool matched = waitUntil(
        [&] {
            geometry = windowGeometry(windowId);
            shot = grabScreen();
            return geometry.size() == expected.size() && shot.copy(geometry) == expected;
        },
        20000, 250);
    shot.save(QStringLiteral("startup_screenshot.png"));
    std::printf(
        "caption window at %d,%d size %dx%d\n", geometry.x(), geometry.y(), geometry.width(), geometry.height());
    EXPECT_EQ(geometry.size(), expected.size());
    EXPECT_LE(geometry.width(), screenWidth);
    ASSERT_TRUE(matched) << "the window does not show the start-up lines; see startup_screenshot.png";

    // White text on black: grey levels only, mostly black, with a fair share of white.
    const QImage caption = shot.copy(geometry);
    int white = 0;
    int black = 0;
    for (int y = 0; y < caption.height(); ++y)
        for (int x = 0; x < caption.width(); ++x) {
            const QRgb p = caption.pixel(x, y);
            ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) << "colour at " << x << "," << y;
            white += qRed(p) == 255;
            black += qRed(p) == 0;
        }
    EXPECT_GT(black, caption.width() * caption.height() / 2);
    EXPECT_GT(white, caption.width() * caption.height() / 100);
}

TEST_F(StartupWindowTest, ComesBackToTheFrontWhenCovered)
{
    spin(1500);
    const QRect geometry = windowGeometry(windowId);
    ASSERT_FALSE(geometry.isEmpty());

    QWidget cover(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    cover.setAutoFillBackground(true);
    QPalette palette = cover.palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 0));
    cover.setPalette(palette);
    cover.setGeometry(geometry.x() + 10, geometry.y() + 10, 200, 60);
    cover.show();
    cover.raise();

    // Red may show for a moment; within a couple of seconds the captions are on top again.
    const bool uncovered = waitUntil(
        [&] {
            const QImage area = grabScreen(QRect(geometry.x() + 20, geometry.y() + 20, 180, 40));
            return countPixels(area, [](QRgb p) { return p == qRgb(255, 0, 0); }) == 0;
        },
        5000, 200);
    EXPECT_TRUE(uncovered) << "the cover stayed in front of the caption window";
}
