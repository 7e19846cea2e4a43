// The program on a real X server, with and without --live-line: the line a station
// is writing shows as it is written (or only at its line end), a correction is
// redrawn, and a line wider than the window goes on in the next band either way.
#include "tests/support/CaptionWindowTest.h"

#include <QImage>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

class LiveLineWindowTest : public StationWindowTest {
protected:
    // Three lines of 14 points: the window is three bands high.
    void start(bool liveLine)
    {
        QStringList options{QStringLiteral("--mode"), QStringLiteral("letterbox"), QStringLiteral("--size"),
            QStringLiteral("14"), QStringLiteral("--lines"), QStringLiteral("3")};
        if (liveLine)
            options << QStringLiteral("--live-line");
        startWithStation(options);
    }

    // One band of the screen, counted from the top.
    QImage band(const QImage& screen, int index) const
    {
        const int height = screen.height() / 3;
        return screen.copy(0, index * height, screen.width(), height);
    }

    bool bandHasText(const QImage& screen, int index) const { return whitePixels(band(screen, index)) > 0; }

    // The screen after a clear and one line of about 300 characters, far wider than
    // the window.
    QImage screenAfterAWideLine()
    {
        QByteArray words;
        while (words.size() < 300)
            words += "WWWW mmmm ";
        send("\f" + words + "\r\n");
        return screen();
    }

    // The screen after a clear, once it has come to rest.
    QImage cleared()
    {
        send("\f");
        return screen();
    }
};

} // namespace

TEST_F(LiveLineWindowTest, WordsShowAsTheyAreWrittenAndACorrectionIsRedrawn)
{
    start(true);
    if (IsSkipped() || HasFatalFailure())
        return;
    const QImage blank = cleared();
    ASSERT_FALSE(blank.isNull());

    send("Good mor"); // no line end yet
    QImage written;
    ASSERT_TRUE(waitUntil(
        [&] {
            written = grabScreen(area);
            return bandHasText(written, 2);
        },
        10000, 50))
        << "the line being written is not on screen before its line end";
    EXPECT_FALSE(bandHasText(written, 1)) << "it is drawn in the bottom band only";

    // A correction, then the line end: the band is redrawn where it stands and shows
    // what the whole line shows sent at once.
    send("nibg\b\bng\r\n");
    const QImage finished = screen();
    ASSERT_FALSE(finished.isNull());
    send("\fGood morning\r\n");
    const QImage whole = screen();
    ASSERT_FALSE(whole.isNull());
    if (finished != whole) {
        finished.save(QStringLiteral("live_line_finished.png"));
        whole.save(QStringLiteral("live_line_whole.png"));
    }
    EXPECT_EQ(finished, whole) << "see live_line_finished.png and live_line_whole.png";
    EXPECT_NE(band(finished, 2), band(written, 2)) << "the band was not redrawn";
}

TEST_F(LiveLineWindowTest, ALineWiderThanTheWindowGoesOnInTheNextBands)
{
    start(true);
    if (IsSkipped() || HasFatalFailure())
        return;
    const QImage shown = screenAfterAWideLine();
    ASSERT_FALSE(shown.isNull());
    shown.save(QStringLiteral("live_line_wrapped.png"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(bandHasText(shown, i)) << "band " << i << " is empty; see live_line_wrapped.png";
}

TEST_F(LiveLineWindowTest, WithoutTheOptionNothingIsDrawnBeforeTheLineEnd)
{
    start(false);
    if (IsSkipped() || HasFatalFailure())
        return;
    const QImage blank = cleared();
    ASSERT_FALSE(blank.isNull());
    send("Good mor");
    spin(500);
    EXPECT_EQ(grabScreen(area), blank) << "text was drawn before its line end";
    send("ning\r\n");
    EXPECT_TRUE(bandHasText(screen(), 2));

    // A line wider than the window goes on in the next bands all the same, drawn
    // at its line end.
    const QImage shown = screenAfterAWideLine();
    ASSERT_FALSE(shown.isNull());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(bandHasText(shown, i)) << "band " << i << " is empty";
}
