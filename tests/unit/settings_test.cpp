/*
 * Checks how a caption face, size and line count become stored settings, laid-out drawing surfaces
 * and a queued settings line, and how a font size is worked out from a window's width and height.
 * The fixture joins one engine to a fake host and timer, so tests set the window's measurements by
 * hand and then read the settings, surfaces and queue the engine works on. Surfaces are
 * initialised before a display request that lays them out. The rest covers strict number parsing
 * and two threads using the same settings, first field by field and then as whole commits.
 */
#include "engine/Convert.h"
#include "engine/DisplayEngine.h"
#include "tests/support/EngineDoubles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace engine;
using testing_support::FakeHost;
using testing_support::FakeTimer;

namespace {

class DisplayEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.reset();
        queue.clear();
    }

    // The state after the window was first shown: Arial, 3 lines, surfaces laid out.
    void showWithSize(int size)
    {
        settings.setCaptionFontName(QStringLiteral("Arial"));
        settings.setCaptionLines(3);
        engine.InitSurfaces();
        engine.SetDisplay(QStringLiteral("Arial"), QString::number(size), QStringLiteral("3"));
        // SetDisplay has queued a settings line by now. Dropping it lets a test count only the
        // lines its own calls add.
        queue.clear();
    }

    // Measures in whatever font ScrollInImage has at the moment of the call, so the result changes
    // with each setSize. Set the font first, then ask for the height.
    int lineHeight() { return engine.ScrollInImage.textHeight(QStringLiteral("ygyWWH")); }

    FakeHost host;
    FakeTimer timer;
    TDisplaySettings settings;
    TCaptionQueue queue;
    // Must stay the last member: members are built in the order they are declared, and this
    // initialiser uses the four above it.
    DisplayEngine engine{host, timer, settings, queue};
};

} // namespace

TEST_F(DisplayEngineTest, SetDefaultStoresDefaultsAndStopsAtZeroLines)
{
    engine.SetDefault();
    EXPECT_EQ(settings.CaptionFontName(), QStringLiteral("Arial"));
    EXPECT_EQ(settings.CaptionFontSize(), 14);
    EXPECT_EQ(settings.CaptionTextColor(), 0xFFFFFFu);
    EXPECT_EQ(settings.CaptionBackColor(), 0u);
    EXPECT_EQ(settings.CaptionLines(), 0);
    EXPECT_TRUE(host.stayOnTop);
    EXPECT_TRUE(host.autoSize);
    EXPECT_EQ(host.captionTop, 0);
    // Still zero lines at creation: face and size stored, nothing laid out or queued.
    EXPECT_TRUE(queue.isEmpty());
    // InitSurfaces was not called in this test, so a width other than 0 would mean that SetDefault
    // had laid out a surface by itself.
    EXPECT_EQ(engine.CaptionImage.width(), 0);
}

TEST_F(DisplayEngineTest, SetDisplayLaysOutAndQueuesTheSettingsLine)
{
    engine.InitSurfaces();
    // Both timer states are tried, because a SetDisplay that simply started or simply stopped the
    // timer at the end would pass with one of them.
    for (const bool running : {false, true}) {
        queue.clear();
        timer.m_enabled = running;
        engine.SetDisplay(QStringLiteral("Arial"), QStringLiteral("14"), QStringLiteral("3"));
        ASSERT_EQ(queue.count(), 1);
        EXPECT_EQ(queue.at(0), QStringLiteral("Arial, 14point, 3 lines\r"));
        EXPECT_EQ(engine.CaptionImage.height(), 3 * lineHeight());
        EXPECT_EQ(engine.CaptionImage.width(), engine.GetMaxCaptionWidth());
        EXPECT_EQ(engine.ScrollInImage.width(), engine.CaptionImage.width());
        EXPECT_EQ(engine.ScrollInImage.font().size(), 14);
        EXPECT_EQ(engine.ScrollInImage.font().name(), QStringLiteral("Arial"));
        EXPECT_EQ(timer.enabled(), running) << "the timer is left as it was found";
        EXPECT_GT(host.changes, 0);
    }
}

TEST_F(DisplayEngineTest, ZeroLinesStoresFaceAndSizeOnly)
{
    showWithSize(14);
    // Taken before the request, since a line count of 0 must leave the surfaces exactly as the 14
    // point layout made them.
    const int width = engine.CaptionImage.width();
    const int height = engine.CaptionImage.height();
    timer.m_enabled = true;
    engine.SetDisplay(QStringLiteral("Liberation Serif"), QStringLiteral("30"), QStringLiteral("0"));
    EXPECT_EQ(settings.CaptionFontName(), QStringLiteral("Liberation Serif"));
    EXPECT_EQ(settings.CaptionFontSize(), 30);
    EXPECT_EQ(settings.CaptionLines(), 3);
    EXPECT_EQ(engine.CaptionImage.width(), width);
    EXPECT_EQ(engine.CaptionImage.height(), height);
    // The settings now say 30 points while the surface still draws at 14: the new size is stored
    // but not applied.
    EXPECT_EQ(engine.ScrollInImage.font().size(), 14);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_TRUE(timer.enabled()) << "a running timer keeps running after a zero-line request";
}

TEST_F(DisplayEngineTest, EmptyLinesSizesForThreeButKeepsTheCount)
{
    showWithSize(14);
    // Makes the stored count differ from the three lines laid out. The surface height then shows
    // the fallback of 3, while the queued line shows the stored 5, so the two cannot be confused.
    settings.setCaptionLines(5);
    engine.SetDisplay(QStringLiteral("Arial"), QStringLiteral("14"), QString());
    EXPECT_EQ(engine.CaptionImage.height(), 3 * lineHeight());
    EXPECT_EQ(settings.CaptionLines(), 5);
    ASSERT_EQ(queue.count(), 1);
    EXPECT_EQ(queue.at(0), QStringLiteral("Arial, 14point, 5 lines\r"));
}

TEST_F(DisplayEngineTest, EmptyFontStoresArialButLeavesTheSurfaceFace)
{
    showWithSize(14);
    // Set behind the engine's back so that the stored face and the surface face differ. If the
    // Arial fallback were also applied to the surface, this name would be gone after the call.
    engine.ScrollInImage.font().setName(QStringLiteral("DejaVu Serif"));
    engine.SetDisplay(QString(), QString(), QStringLiteral("2"));
    EXPECT_EQ(settings.CaptionFontName(), QStringLiteral("Arial"));
    EXPECT_EQ(settings.CaptionFontSize(), 14);
    EXPECT_EQ(engine.ScrollInImage.font().name(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(settings.CaptionLines(), 2);
}

TEST_F(DisplayEngineTest, SetDisplayRejectsNonDecimalSizeAndRestoresTheTimer)
{
    showWithSize(14);
    timer.m_enabled = true;
    // The size must be a number from end to end, so the leading 1 does not save it. The exception
    // leaves SetDisplay halfway, and the timer that was running before has to be running again all
    // the same.
    EXPECT_THROW(engine.SetDisplay(QStringLiteral("Arial"), QStringLiteral("1x"), QStringLiteral("3")), ConvertError);
    EXPECT_TRUE(timer.enabled());
}

TEST_F(DisplayEngineTest, MaxCaptionWidthIsTheWidestOfTheThreeTexts)
{
    // Which of the three texts is widest depends on the face, so the maximum is compared in
    // several faces rather than against one fixed letter.
    for (const char* face : {"Arial", "DejaVu Sans Mono", "DejaVu Serif"}) {
        engine.ScrollInImage.font().setName(QString::fromLatin1(face));
        engine.ScrollInImage.font().setSize(40);
        const int w = engine.ScrollInImage.textWidth(QString(21, u'W'));
        const int p = engine.ScrollInImage.textWidth(QString(36, u'P'));
        const int o = engine.ScrollInImage.textWidth(QString(28, u'O'));
        EXPECT_EQ(engine.GetMaxCaptionWidth(), std::max({w, p, o})) << face;
    }
    // In a monospaced face the 36 Ps are the widest, not the Ws.
    engine.ScrollInImage.font().setName(QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(engine.GetMaxCaptionWidth(), engine.ScrollInImage.textWidth(QString(36, u'P')));
}

TEST_F(DisplayEngineTest, FontHeightTruncatesThePerPointQuotient)
{
    settings.setCaptionFontName(QStringLiteral("Arial"));
    engine.ScrollInImage.font().setSize(100);
    engine.ScrollInImage.font().setName(QStringLiteral("Arial"));
    const double w100 = engine.maxCaptionWidthUnrounded();
    engine.ScrollInImage.font().setSize(99);
    // Pixels that one point adds to the widest text, taken as the difference between the unrounded
    // widths at 100 and 99 points. The expected sizes below are built from this value, so they
    // hold for whichever font the system supplies.
    const double d = std::abs(w100 - engine.maxCaptionWidthUnrounded());
    // With less than a pixel per point the answer would be UnscaledFontSize, and the multiples
    // below would mean nothing.
    ASSERT_GT(d, 1.0);
    // A width just short of the next multiple gives a quotient of n.9, truncated.
    EXPECT_EQ(engine.GetFontHeight(int(66.9 * d)), 66 + 4);
    // Rounded up because cutting 67 * d down to an int could land just under the multiple and give
    // 66. With d = 29.5 the product is 1976.5: 1977 / 29.5 is 67.02 and gives 71, while 1976 /
    // 29.5 is 66.98 and would give 70.
    EXPECT_EQ(engine.GetFontHeight(int(std::ceil(67 * d))), 67 + 4);
    EXPECT_EQ(engine.GetFontHeight(0), 4);
    // The font reads as it did before the three calls, so asking for a size does not disturb what
    // is drawn next.
    EXPECT_EQ(engine.ScrollInImage.font().size(), 99);
    EXPECT_EQ(engine.ScrollInImage.font().name(), QStringLiteral("Arial"));
}

TEST_F(DisplayEngineTest, WidthPerPointIsTheDrawnWidthsSlope)
{
    // Over fifty points the drawn width grows by about fifty times the width one
    // point adds: rounding to whole pixels does not shrink it to one pixel per
    // character, or to nothing.
    for (const char* face : {"Arial", "DejaVu Serif", "DejaVu Sans Mono"}) {
        engine.ScrollInImage.font().setName(QString::fromLatin1(face));
        engine.ScrollInImage.font().setSize(100);
        const double w100 = engine.maxCaptionWidthUnrounded();
        const int drawn100 = engine.GetMaxCaptionWidth();
        engine.ScrollInImage.font().setSize(99);
        const double d = w100 - engine.maxCaptionWidthUnrounded();
        engine.ScrollInImage.font().setSize(50);
        // Averaging over 50 points spreads the whole-pixel rounding of the two drawn widths. If
        // they were 2900 and 1450, the slope would be 29 and the estimate could differ from it by
        // 1.45.
        const double slope = (drawn100 - engine.GetMaxCaptionWidth()) / 50.0;
        EXPECT_NEAR(d, slope, slope * 0.05) << face;
    }
}

// The size is the width divided by the difference of the two measured widths, cut to a whole
// number, plus 4. For 1943 and a difference of 29 that is 67 + 4 = 71. A difference of 0 cannot be
// divided by, so it gives the fixed size instead.
TEST(FontSizeForWidth, TruncatesAndGuardsAnUnscaledFont)
{
    struct Case {
        int width;
        double w100, w99;
        int size;
    };
    // clang-format off
    const Case cases[] = {
        {1920, 2900, 2871, 70},  // 1920 / 29 = 66.2
        {1940, 2900, 2871, 70},  // 66.9 still gives 70
        {1943, 2871, 2900, 71},  // the order of the two widths does not matter
        {0, 2900, 2871, 4},
        {1920, 2900, 2900, DisplayEngine::UnscaledFontSize},
        {1920, 2900.5, 2900, DisplayEngine::UnscaledFontSize}, // under a pixel per point
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(DisplayEngine::fontSizeForWidth(c.width, c.w100, c.w99), c.size) << c.width;
}

TEST_F(DisplayEngineTest, SetDisplayFromStringPicksLargestSizeThatFits)
{
    showWithSize(14);
    // The host's width is what the text is measured against. The room set next is high enough for
    // three lines at 100 points, so here the width alone decides.
    host.width = 1000;
    host.room = 1080; // a window its mode sizes (full screen): the screen's height
    engine.SetDisplayFromString(QString());
    EXPECT_EQ(settings.CaptionFontSize(), 100);
    EXPECT_EQ(engine.ScrollInImage.font().size(), 100);

    engine.SetDisplayFromString(QString(2000, u'W'));
    // The search ends at 1 point, however long the text is.
    EXPECT_EQ(settings.CaptionFontSize(), 1);

    const QString text = QStringLiteral("Ladies and gentlemen");
    engine.SetDisplayFromString(text);
    const int chosen = settings.CaptionFontSize();
    engine.CaptionImage.font().setSize(chosen);
    // Checks the choice from both sides: the text fits at the chosen size and no longer fits one
    // point higher. Only the size is changed here, so the face the fit left on the surface can
    // still be read afterwards.
    EXPECT_LT(engine.CaptionImage.textWidth(text), 1000);
    engine.CaptionImage.font().setSize(chosen + 1);
    EXPECT_GE(engine.CaptionImage.textWidth(text), 1000);
    EXPECT_EQ(engine.CaptionImage.font().name(), CanvasFont::defaultFace()) << "measured in the default face";

    // A text exactly as wide as the window does not fit at that size.
    engine.CaptionImage.font().setSize(40);
    // Makes the width equal to the text's own width at 40 points. Fitting means strictly narrower,
    // so 40 must be refused and a smaller size chosen.
    host.width = engine.CaptionImage.textWidth(text);
    engine.SetDisplayFromString(text);
    EXPECT_LT(settings.CaptionFontSize(), 40);
    EXPECT_TRUE(queue.isEmpty()) << "no settings line";
}

TEST_F(DisplayEngineTest, AFitKeepsTheLinesWithinTheWindowsHeight)
{
    // The three lines at the chosen size fit the room the window gives them; where
    // that is more than the caption surface (a mode sizes the window), the surface
    // grows to hold them and is placed again; where the window follows the surface
    // (letterbox), it stays as it is.
    struct Case {
        const char* name;
        // Without a value the window takes its height from the caption surface, so the surface's
        // present height is the limit.
        std::optional<int> room;
    };
    const Case cases[] = {{"letterbox", std::nullopt}, {"full screen, 1080 high", 1080}, {"a low window", 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showWithSize(14);
        // Forgets the calls made while showing the window, so that the count at the end covers the
        // fit alone.
        host.calls.clear();
        const int captionHeight = engine.CaptionImage.height();
        host.width = 1920;
        host.room = c.room;
        const int room = c.room.value_or(captionHeight);

        engine.SetDisplayFromString(QStringLiteral("Hi"));
        const int chosen = settings.CaptionFontSize();
        EXPECT_EQ(engine.ScrollInImage.font().size(), chosen) << "the status report names it";
        engine.ScrollInImage.font().setSize(chosen);
        // With a room of 200 a line may be 66 pixels high, as 3 * 66 = 198, but not 67, as 3 * 67
        // = 201. The text is only two letters, so the height and not the width sets the limit.
        EXPECT_LE(3 * lineHeight(), room) << "at " << chosen << " points";
        engine.ScrollInImage.font().setSize(chosen + 1);
        // At 100 the search stopped at its own upper end, so a larger size might well have fitted
        // and proves nothing.
        if (chosen < 100) // the largest size a fit takes
            EXPECT_GT(3 * lineHeight(), room) << "a larger size would have fitted";
        engine.ScrollInImage.font().setSize(chosen);

        EXPECT_EQ(engine.CaptionImage.height(), std::max(captionHeight, 3 * lineHeight()));
        const bool grew = engine.CaptionImage.height() > captionHeight;
        EXPECT_EQ(grew, c.room.has_value() && 3 * lineHeight() > captionHeight);
        // A surface that grew is placed again exactly once, and one that kept its height causes no
        // call to the host.
        EXPECT_EQ(host.calls.size(), grew ? 1u : 0u);
        EXPECT_TRUE(queue.isEmpty()) << "no settings line";
    }
}

// The whole text must be a decimal number with at most one sign, within the range of a 32-bit int.
// Spaces, hexadecimal forms, fractions and a lone sign are refused, as is a value one past the
// maximum.
TEST(StrToInt, IsStrictDecimal)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // clang-format off
    const Case cases[] = {
        {"14", true, 14},   {"-3", true, -3},   {"+7", true, 7},     {"0", true, 0},
        {"2147483647", true, 2147483647},        {"-2147483648", true, -2147483647 - 1},
        {"", false, 0},     {" 1", false, 0},   {"1 ", false, 0},    {"$1F", false, 0},
        {"0x10", false, 0}, {"1.5", false, 0},  {"-", false, 0},     {"2147483648", false, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        if (c.ok) {
            EXPECT_EQ(strToInt(QString::fromLatin1(c.text)), c.value) << c.text;
        } else {
            try {
                strToInt(QString::fromLatin1(c.text));
                // Reached only when nothing was thrown. It records a failure without throwing, so
                // the catch below does not swallow it.
                ADD_FAILURE() << "accepted " << c.text;
            } catch (const ConvertError& e) {
                EXPECT_EQ(std::string(e.what()), "'" + std::string(c.text) + "' is not a valid integer value");
            }
        }
    }
}

TEST(DisplaySettingsThreads, FieldsReadWholeWhileWritten)
{
    TDisplaySettings settings;
    const QString a = QStringLiteral("Arial");
    const QString b = QStringLiteral("DejaVu Sans Condensed");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            settings.setCaptionFontName(i % 2 ? a : b);
            settings.setCaptionFontSize(i % 2 ? 14 : 70);
            settings.setCaptionTextColor(i % 2 ? 0xFFFFFF : 0x00FFFF);
        }
        // Set after the last write, so the reader goes on checking for as long as fields are
        // changing.
        stop = true;
    });
    while (!stop) {
        const QString name = settings.CaptionFontName();
        // An empty name, like the size 0 below, is valid because the reader may run before the
        // first write. EXPECT is used rather than ASSERT: returning early would destroy a thread
        // that is not joined, which ends the program.
        EXPECT_TRUE(name.isEmpty() || name == a || name == b);
        const int size = settings.CaptionFontSize();
        EXPECT_TRUE(size == 0 || size == 14 || size == 70);
    }
    writer.join();
}

// A web page commits face, size and lines from its worker thread while the main
// thread draws lines: every line is drawn with one commit's face and size.
TEST(DisplaySettingsThreads, ACommitIsDrawnWholeOrNotAtAll)
{
    FakeHost host;
    FakeTimer timer;
    TDisplaySettings settings;
    TCaptionQueue queue;
    DisplayEngine engine{host, timer, settings, queue};
    engine.InitSurfaces();
    engine.SetDisplay(QStringLiteral("Arial"), QStringLiteral("14"), QStringLiteral("3"));
    queue.clear();

    const QString a = QStringLiteral("Arial");
    const QString b = QStringLiteral("DejaVu Sans");
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread page([&] {
        for (int i = 0; !stop; ++i) {
            // Face, size and lines go in by one call, alternating between DejaVu Sans at 40 with 5
            // lines and Arial at 14 with 3. A mixture such as Arial at 40 can only come from
            // reading half a commit.
            settings.setCaptionFace(i % 2 ? a : b, i % 2 ? 14 : 40, i % 2 ? 3 : 5);
            ++commits;
        }
    });
    // Runs for at least 300 lines and until two commits are done, so both combinations have been
    // stored even if the other thread starts late.
    for (int line = 0; line < 300 || commits < 2; ++line) {
        engine.DisplayCOMString(QByteArrayLiteral("A caption line\r"));
        const CanvasFont& font = engine.ScrollInImage.font();
        const bool whole = (font.name() == a && font.size() == 14) || (font.name() == b && font.size() == 40);
        if (!whole) {
            ADD_FAILURE() << "line drawn with " << font.name().toStdString() << " " << font.size();
            // Leaves the loop rather than the test, so that the thread is still stopped and joined
            // below.
            break;
        }
        // Scrolls until no row is waiting before the next line is sent. The limit of 10,000 ticks
        // keeps a scroll that never finishes from hanging the test.
        for (int tick = 0; tick < 10'000 && engine.waitingRows() > 0; ++tick)
            engine.ScrollCaptionUp();
        queue.clear();
    }
    stop = true;
    page.join();
    EXPECT_GE(commits.load(), 2);
}
