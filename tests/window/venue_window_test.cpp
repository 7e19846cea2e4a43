// The program started with a venue's display options on a real X server: the
// window comes up in the chosen mode, face, size and colours without anyone
// touching the web page.
#include "tests/support/CaptionWindowTest.h"
#include "tests/support/EngineRig.h"

#include <QApplication>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>

using namespace testing_support;

namespace {

bool isYellow(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 100;
}

bool isNavy(QRgb p)
{
    return qRed(p) == 0 && qGreen(p) == 0 && qBlue(p) == 128;
}

class VenueWindowTest : public CaptionWindowTest {
protected:
    // Polls until the window's geometry and the screen satisfy the check.
    bool waitForScreen(const std::function<bool(const QRect&, const QImage&)>& check, const char* shotName)
    {
        QImage shot;
        const bool shown = waitUntil(
            [&] {
                shot = grabScreen();
                return check(windowGeometry(windowId), shot);
            },
            20000, 250);
        if (!shown)
            shot.save(QString::fromLatin1(shotName));
        return shown;
    }
};

} // namespace

TEST_F(VenueWindowTest, LetterboxInTheVenuesFaceSizeLinesAndColours)
{
    startWithCaptionWindow({"--mode", "letterbox", "--font", "DejaVu Sans", "--size", "40", "--lines", "4",
        "--text-colour", "yellow", "--background-colour", "#000080"});
    if (IsSkipped() || HasFatalFailure())
        return;

    // The caption surface the engine lays out for DejaVu Sans 40, 4 lines.
    EngineRig rig;
    engine::DisplayEngine& display = rig.started().engine;
    display.SetDisplay(QStringLiteral("DejaVu Sans"), QStringLiteral("40"), QStringLiteral("4"));
    const QSize expected(display.CaptionImage.width(), display.CaptionImage.height());

    QRect geometry;
    const bool shown = waitForScreen(
        [&](const QRect& window, const QImage& shot) {
            geometry = window;
            if (window.size() != expected)
                return false;
            // Yellow text on dark blue once the lines have scrolled in.
            const QImage caption = shot.copy(window);
            int yellow = 0;
            int navy = 0;
            for (int y = 0; y < caption.height(); ++y)
                for (int x = 0; x < caption.width(); ++x) {
                    yellow += isYellow(caption.pixel(x, y));
                    navy += isNavy(caption.pixel(x, y));
                }
            const int area = caption.width() * caption.height();
            return navy > area / 2 && yellow > area / 100;
        },
        "venue_letterbox.png");
    EXPECT_TRUE(shown) << "window " << geometry.width() << "x" << geometry.height() << ", expected " << expected.width()
                       << "x" << expected.height() << "; see venue_letterbox.png";
}

TEST_F(VenueWindowTest, FullScreenAtTheBottomInYellowWithTheSizeFitted)
{
    startWithCaptionWindow({"--mode", "full-screen-bottom", "--text-colour", "yellow", "--background-colour", "#000080",
        "--fill-background"});
    if (IsSkipped() || HasFatalFailure())
        return;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();

    const bool shown = waitForScreen(
        [&](const QRect& window, const QImage& shot) {
            if (window.width() != screen.width() || window.height() < screen.height() * 9 / 10)
                return false;
            // The top of the screen is the window's dark blue; the text is in the lower part.
            int yellowTop = 0;
            int yellowBottom = 0;
            for (int y = 0; y < shot.height(); y += 2)
                for (int x = 0; x < shot.width(); x += 2)
                    (y < shot.height() / 2 ? yellowTop : yellowBottom) += isYellow(shot.pixel(x, y));
            return isNavy(shot.pixel(screen.width() / 2, 5)) && yellowBottom > 100 && yellowTop == 0;
        },
        "venue_full_screen.png");
    EXPECT_TRUE(shown) << "see venue_full_screen.png";
}
