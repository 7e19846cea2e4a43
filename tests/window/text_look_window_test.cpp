// The caption window with an outline around the text, and with the captions
// cleared after a silence, on a real X server.
#include "tests/support/CaptionWindowTest.h"
#include "tests/support/EventStreams.h"

#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

bool isWhite(QRgb p)
{
    return qRed(p) > 230 && qGreen(p) > 230 && qBlue(p) > 230;
}

bool isRed(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
}

bool isBlack(QRgb p)
{
    return qRed(p) < 30 && qGreen(p) < 30 && qBlue(p) < 30;
}

int countPixels(const QImage& image, bool (*test)(QRgb))
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += test(image.pixel(x, y));
    return count;
}

class TextLookWindowTest : public StationWindowTest { };

} // namespace

// White glyphs on black, each in a red outline 3 pixels wide: no glyph pixel
// touches the black ground, and two pixels out from every glyph's left edge the
// outline is pure red.
TEST_F(TextLookWindowTest, OutlineSurroundsTheGlyphsInItsColour)
{
    startWithStation({"--outline", "3", "--outline-colour", "#FF0000"});
    if (IsSkipped() || HasFatalFailure())
        return;
    send("\fHIH IMH lil\r");
    const QImage shot = screen();
    ASSERT_FALSE(shot.isNull()) << "the line does not come to rest";
    ASSERT_GT(countPixels(shot, isWhite), 100) << "no text";
    ASSERT_GT(countPixels(shot, isRed), 100) << "no outline";

    int edgesSeen = 0;
    for (int y = 1; y + 1 < shot.height(); ++y) {
        for (int x = 3; x + 1 < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            if (!isWhite(p))
                continue;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    ASSERT_FALSE(isBlack(shot.pixel(x + dx, y + dy)))
                        << "glyph pixel (" << x << ", " << y << ") touches the ground";
            // A glyph's left edge: between it and the ground lies the outline, at
            // least two pixels of it, pure red somewhere.
            if (isWhite(shot.pixel(x - 1, y)))
                continue;
            int k = 1;
            bool red = false;
            bool otherGlyph = false;
            for (; x - k >= 0 && k <= 8 && !isBlack(shot.pixel(x - k, y)); ++k) {
                red = red || isRed(shot.pixel(x - k, y));
                otherGlyph = otherGlyph || isWhite(shot.pixel(x - k, y));
            }
            // (Along a horizontal edge the glyph's own antialiased rows go on.)
            if (otherGlyph || x - k < 0 || k > 6)
                continue;
            EXPECT_TRUE(red && k > 2) << "left of (" << x << ", " << y << "): " << k - 1 << " outline pixels";
            ++edgesSeen;
        }
    }
    EXPECT_GT(edgesSeen, 20);
    if (HasFailure())
        shot.save(QStringLiteral("text_look_outline.png"));
}

// The captions stay while the silence is well short of the time given, are gone
// after it (with a clear told on the captions as text), and the next caption comes
// up as usual.
TEST_F(TextLookWindowTest, ClearAfterSilenceEmptiesTheCaptionArea)
{
    constexpr int ClearAfterSeconds = 6;
    startWithStation({"--clear-after", QString::number(ClearAfterSeconds)});
    if (IsSkipped() || HasFatalFailure())
        return;
    event_streams::StreamReader captions(program.webPort, "/captions/stream");
    ASSERT_TRUE(waitUntil([&] { return captions.connected(); }, 10000));

    // A form feed first, so that the start-up lines are gone.
    send("\f");
    ASSERT_TRUE(waitUntil([&] { return countPixels(grabScreen(area), isWhite) == 0; }, 20000));
    QElapsedTimer sent;
    sent.start();
    send("SILENCE FOLLOWS\r");
    // Until well before the time, the line is on the screen. A grab that ends later
    // than that (a loaded machine) is not held against the program.
    int checked = 0;
    while (sent.elapsed() < ClearAfterSeconds * 1000 / 2) {
        const QImage now = grabScreen(area);
        if (sent.elapsed() < ClearAfterSeconds * 1000 - 1500 && countPixels(now, isWhite) > 0) {
            ++checked;
        } else if (sent.elapsed() < ClearAfterSeconds * 1000 - 1500 && checked > 0) {
            ADD_FAILURE() << "cleared " << sent.elapsed() << " ms after the caption was sent";
            break;
        }
        QThread::msleep(200);
    }
    EXPECT_GT(checked, 0) << "the line never showed";

    // After the time: nothing but the ground, and a clear on the captions as text.
    const bool cleared = waitUntil(
        [&] {
            const QImage now = grabScreen(area);
            return countPixels(now, isWhite) == 0 && countPixels(now, isBlack) == now.width() * now.height();
        },
        30000, 250);
    EXPECT_TRUE(cleared) << "still shown " << sent.elapsed() << " ms after the caption";
    EXPECT_GE(sent.elapsed(), ClearAfterSeconds * 1000);
    const auto clears = [&] {
        int n = 0;
        for (const auto& event : captions.events)
            n += event.data.contains("\"kind\":\"clear\"");
        return n;
    };
    EXPECT_TRUE(waitUntil([&] { return clears() >= 2; }, 10000))
        << "the station's form feed and the clear after silence: " << clears();

    // The next caption appears as usual.
    send("BACK AGAIN\r");
    const QImage back = screen();
    EXPECT_GT(countPixels(back, isWhite), 50);
}
