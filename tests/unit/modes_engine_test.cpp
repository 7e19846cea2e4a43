/*
 * Checks how the display engine lays out its window and picks a font size, first as plain
 * arithmetic and then through the mode handlers. The arithmetic tests feed rectangles or heights
 * to free or static functions and compare the result. The handler tests share one settings object,
 * one caption queue and a fake host: a handler reads the settings, moves the host window, and
 * draws captions through the engine, which queues a settings line per size drawn. Results are then
 * read back from the host's fields and call log, the queue and the caption image. The last test
 * repeats the fitting against a brute-force scan of sizes for the installed fonts.
 */
#include "engine/Convert.h"
#include "engine/DisplayEngine.h"
#include "engine/DisplayModes.h"
#include "tests/support/EngineDoubles.h"

#include <QRegularExpression>

#include <QFontDatabase>

#include <gtest/gtest.h>

#include <algorithm>

using namespace engine;
using testing_support::FakeHost;
using testing_support::FakeTimer;

namespace {

// ---- Full-desktop bounds -------------------------------------------------------

struct BoundsRow {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores; hence "minus1280" for a negative coordinate.
    const char* name;
    std::vector<Rect> monitors;
    // Left, top, width and height, unlike the monitors, which give right and bottom edges.
    DesktopBounds expected;
};

class FullDesktopBoundsTest : public ::testing::TestWithParam<BoundsRow> { };

// Monitors are left, top, right (exclusive), bottom (exclusive).
const BoundsRow boundsRows[] = {
    {"one_1920x1080_at_0_0", {{0, 0, 1920, 1080}}, {0, 0, 1920, 1080}},
    {"1920x1080_at_0_0_and_1280x1024_at_1920_0", {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}, {0, 0, 3200, 1080}},
    {"1280x1024_at_minus1280_0_left_of_primary", {{0, 0, 1920, 1080}, {-1280, 0, 0, 1024}}, {-1280, 0, 3200, 1080}},
    {"second_monitor_100_lower", {{0, 0, 1920, 1080}, {1920, 100, 3200, 1124}}, {0, 100, 3200, 1080}},
    {"second_monitor_200_higher_keeps_top_0", {{0, 0, 1920, 1080}, {1920, -200, 3200, 824}}, {0, 0, 3200, 1080}},
    // The arithmetic starts from 0, 0: a desktop right of the origin still starts at 0.
    {"only_monitor_at_100_0_keeps_left_0", {{100, 0, 1380, 1024}}, {0, 0, 1280, 1024}},
    // Stacked monitors are added up side by side, as the arithmetic says.
    {"two_stacked_1920x1080", {{0, 0, 1920, 1080}, {0, 1080, 1920, 2160}}, {0, 1080, 3840, 1080}},
    {"taller_second_monitor_sets_height", {{0, 0, 1920, 1080}, {1920, 0, 3120, 1920}}, {0, 0, 3120, 1920}},
    {"no_monitors", {}, {0, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Monitors, FullDesktopBoundsTest, ::testing::ValuesIn(boundsRows),
    [](const auto& info) { return std::string(info.param.name); });

// Left and top both start at 0; left takes the smaller value and top the greater. With the second
// monitor 100 lower, left stays 0, top becomes 100, width is 1920 + 1280 = 3200 and height is the
// larger of 1080 and 1024. A monitor at -200 loses to the starting 0, so top stays 0.
TEST_P(FullDesktopBoundsTest, LeastLeftGreatestTopSummedWidthGreatestHeight)
{
    const BoundsRow& row = GetParam();
    EXPECT_EQ(fullDesktopBounds(row.monitors), row.expected);
}

// ---- Which screens are monitors --------------------------------------------------

struct ScreensRow {
    const char* name;
    std::vector<Rect> screens;
    // Compared element by element, so the screens that stay must also keep their input order.
    std::vector<Rect> expected;
};

class PhysicalMonitorsTest : public ::testing::TestWithParam<ScreensRow> { };

// In the rows that lose a screen, the others together reach its four edges without covering its
// whole area: beside a 1080-high monitor, one 1024 high leaves 56 rows bare. Holding a smaller
// screen is not enough, and identical screens do not remove one another.
const ScreensRow screensRows[] = {
    {"A_B_and_whole_desktop_3200x1080", {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}, {0, 0, 3200, 1080}},
        {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}},
    {"whole_desktop_listed_first", {{0, 0, 3200, 1080}, {0, 0, 1920, 1080}, {1920, 0, 3200, 1024}},
        {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}},
    {"single_monitor", {{0, 0, 1920, 1080}}, {{0, 0, 1920, 1080}}},
    {"two_mirrored_monitors_both_stay", {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}},
    {"overlapping_but_neither_holds_the_other", {{0, 0, 1920, 1080}, {1000, 0, 2920, 1080}},
        {{0, 0, 1920, 1080}, {1000, 0, 2920, 1080}}},
    {"mirrored_pair_of_different_resolutions_both_stay", {{0, 0, 1920, 1080}, {0, 0, 1366, 768}},
        {{0, 0, 1920, 1080}, {0, 0, 1366, 768}}},
    {"monitor_holding_two_smaller_ones_that_do_not_fill_it_stays",
        {{0, 0, 1920, 1080}, {0, 0, 800, 600}, {800, 0, 1600, 600}},
        {{0, 0, 1920, 1080}, {0, 0, 800, 600}, {800, 0, 1600, 600}}},
    {"whole_desktop_of_three_monitors",
        {{0, 0, 1280, 1024}, {1280, 0, 3200, 1080}, {3200, 100, 4480, 1124}, {0, 0, 4480, 1124}},
        {{0, 0, 1280, 1024}, {1280, 0, 3200, 1080}, {3200, 100, 4480, 1124}}},
    {"three_mirrored_monitors_all_stay", {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}}},
    {"none", {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Screens, PhysicalMonitorsTest, ::testing::ValuesIn(screensRows),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(PhysicalMonitorsTest, DropsAScreenThatSpansOthers)
{
    const ScreensRow& row = GetParam();
    EXPECT_EQ(physicalMonitors(row.screens), row.expected);
}

TEST(FullDesktopBounds, MirroredPairOfDifferentResolutionsCountsBoth)
{
    // Widths summed, the greatest height: the documented arithmetic over both.
    const std::vector<Rect> screens{{0, 0, 1920, 1080}, {0, 0, 1366, 768}};
    // The filter keeps both screens, so the width is 1920 + 1366 = 3286 even though they show the
    // same area.
    EXPECT_EQ(fullDesktopBounds(physicalMonitors(screens)), (DesktopBounds{0, 0, 3286, 1080}));
}

// ---- Full-screen vertical position ------------------------------------------------

TEST(FullScreenCaptionTop, ByPosition)
{
    // Arguments are the position, the window height and the image height; positions 0, 1 and 2
    // mean top, centre and bottom.
    EXPECT_EQ(DisplayModes::fullScreenCaptionTop(0, 1080, 151), 0);
    // Window and image are halved separately. Halving the difference instead, 929 / 2, would give
    // 464.
    EXPECT_EQ(DisplayModes::fullScreenCaptionTop(1, 1080, 151), 465); // 540 - 75
    EXPECT_EQ(DisplayModes::fullScreenCaptionTop(1, 1081, 151), 465); // both halvings truncate
    EXPECT_EQ(DisplayModes::fullScreenCaptionTop(2, 1080, 151), 929);
    // An unknown position yields no value rather than a default, which lets the full-screen
    // handler leave the caption's top where it was.
    EXPECT_EQ(DisplayModes::fullScreenCaptionTop(3, 1080, 151), std::nullopt);
    EXPECT_EQ(DisplayModes::fullScreenCaptionTop(-1, 1080, 151), std::nullopt);
    // An image taller than the window starts above it.
    EXPECT_EQ(DisplayModes::fullScreenCaptionTop(2, 100, 151), -51);
    EXPECT_EQ(DisplayModes::fullScreenCaptionTop(1, 100, 151), -25);
}

// ---- The modes over the engine ---------------------------------------------------

class DisplayModesTest : public ::testing::Test {
protected:
    // The first drawing queues a line and may call the host, so the queue and the log are emptied
    // after it; a test then sees just what it caused itself. The window size is written straight
    // to the fields and leaves nothing in the log.
    void SetUp() override
    {
        settings.reset();
        queue.clear();
        // As after the first showing: a small window, Arial, 3 lines.
        engine.SetDefault();
        // queuedSizes accepts lines that say "3 lines", so a test that uses it must leave this
        // count alone.
        settings.setCaptionLines(3);
        engine.InitSurfaces();
        engine.SetDisplay(QStringLiteral("Arial"), QStringLiteral("14"), QStringLiteral("3"));
        queue.clear();
        host.calls.clear();
        host.width = 400;
        host.height = 60;
    }

    // The sizes named by the queued settings lines, in order.
    std::vector<int> queuedSizes(const QString& face = QStringLiteral("Arial"))
    {
        // Anchored at both ends, so the whole line has to match: "Arial, 14point, 3 lines" with
        // its carriage return gives 14. The face is inserted as pattern text, so it must not
        // contain characters special to regular expressions.
        const QRegularExpression pattern(QStringLiteral("^%1, (\\d+)point, 3 lines\\r$").arg(face));
        std::vector<int> sizes;
        for (int i = 0; i < queue.count(); ++i) {
            const auto match = pattern.match(queue.at(i));
            // A line that does not match fails the test but does not stop it; its size is then
            // recorded as 0.
            EXPECT_TRUE(match.hasMatch()) << queue.at(i).toStdString();
            sizes.push_back(match.captured(1).toInt());
        }
        return sizes;
    }

    // Measures by really drawing at that size, which replaces the engine's caption image. Read
    // whatever the code under test left in the queue or the image before calling this.
    int imageWidthAt(const QString& face, int size)
    {
        engine.SetDisplay(face, QString::number(size), QStringLiteral("3"));
        return engine.CaptionImage.width();
    }

    // The calls up to the first SetDisplay of the fitting loop (which reports a change).
    std::vector<QString> callsBefore(const QString& stop)
    {
        // The match is on the exact text, so a captionLeft call with another value stays in the
        // result. If the stop text never occurs, the whole log is returned.
        const auto end = std::find(host.calls.begin(), host.calls.end(), stop);
        return {host.calls.begin(), end};
    }

    // Declaration order matters: the engine is built on the four objects above it and the modes on
    // the engine, and members are destroyed in reverse order.
    FakeHost host;
    FakeTimer timer;
    TDisplaySettings settings;
    TCaptionQueue queue;
    DisplayEngine engine{host, timer, settings, queue};
    DisplayModes modes{engine};
};

} // namespace

TEST_F(DisplayModesTest, FitOn1920QueuesOneLinePerSizeFallingByOne)
{
    // Liberation Sans (for Arial) fits at the first size tried; DejaVu Sans needs several.
    for (const QString& face : {QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")}) {
        SCOPED_TRACE(face.toStdString());
        settings.setCaptionFontName(face);
        // Both faces run on the same fixture, so lines from the first must not be counted for the
        // second.
        queue.clear();
        host.width = 1920;
        const FitResult fit = modes.FitToWindow();

        // The loop starts at the engine's estimate for the window width and goes down a point at a
        // time. From 50 with three tries it would queue 50, 49 and 48 and end at 48.
        EXPECT_EQ(fit.firstSize, engine.GetFontHeight(1920));
        const std::vector<int> sizes = queuedSizes(face);
        ASSERT_EQ(int(sizes.size()), fit.sizesTried);
        for (std::size_t i = 0; i < sizes.size(); ++i)
            EXPECT_EQ(sizes[i], fit.firstSize - int(i));
        EXPECT_EQ(sizes.back(), fit.finalSize);
        EXPECT_EQ(settings.CaptionFontSize(), fit.finalSize);

        // The last size fits, the one before it does not: it is the first that fits.
        const int fittedWidth = imageWidthAt(face, fit.finalSize);
        EXPECT_LE(fittedWidth, 1920);
        // The spare width is split in two: an image 1900 wide would start at 10.
        EXPECT_EQ(host.captionLeft, (1920 - fittedWidth) / 2);
        // When the first size already fits, no larger one was tried, so nothing is known about the
        // next size up.
        if (fit.sizesTried > 1) {
            EXPECT_GT(imageWidthAt(face, fit.finalSize + 1), 1920);
        }
    }
}

TEST_F(DisplayModesTest, FitStopsAtOnePointWhenNothingFits)
{
    // No image with a positive width fits into 0, so the loop can end only at its smallest size.
    host.width = 0;
    const FitResult fit = modes.FitToWindow();
    EXPECT_EQ(fit.finalSize, DisplayModes::SmallestFontSize);
    EXPECT_EQ(queuedSizes().back(), 1);
    // Counting down from the first size to 1 takes as many tries as the first size itself: 5, 4,
    // 3, 2, 1 is five.
    EXPECT_EQ(fit.sizesTried, fit.firstSize);
    const int width = engine.CaptionImage.width();
    ASSERT_GT(width, 0);
    EXPECT_EQ(host.captionLeft, -width / 2); // truncated toward zero
}

TEST_F(DisplayModesTest, FitWithZeroLinesEndsAtTheFloorWithoutQueuing)
{
    // SetDisplay stops at zero lines, so the surface never shrinks: the floor ends it.
    settings.setCaptionLines(0);
    // Must be narrower than the image SetUp drew. That image is what the loop keeps measuring
    // here, and if it fitted, the first size would be accepted.
    host.width = 100;
    const FitResult fit = modes.FitToWindow();
    EXPECT_EQ(fit.finalSize, 1);
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(DisplayModesTest, FullScreenSetsWindowThenFitsToTheMaximisedWidth)
{
    settings.setCaptionBackColor(0x0000FF);
    modes.WMFullScreen(2);

    // Window properties come before the fitting, because the fit needs the maximised width.
    EXPECT_EQ(callsBefore(QStringLiteral("captionLeft %1").arg(host.captionLeft)),
        (std::vector<QString>{"autoSize off", "border none", "colour 0000ff", "maximised", "repaint"}));
    EXPECT_FALSE(host.autoSize);
    EXPECT_EQ(host.windowState, WindowState::Maximised);
    // Fitted against the monitor's 1920, not the 400 the window had before.
    EXPECT_LE(engine.CaptionImage.width(), 1920);
    EXPECT_GT(engine.CaptionImage.width(), 400);
    // The top can be set only after the fit, since it depends on the height of the fitted image;
    // the last logged call confirms that order.
    EXPECT_EQ(host.captionTop, 1080 - engine.CaptionImage.height());
    EXPECT_EQ(host.calls.back(), QStringLiteral("captionTop %1").arg(1080 - engine.CaptionImage.height()));
}

TEST_F(DisplayModesTest, FullScreenPositions)
{
    for (const std::intptr_t position : {0, 1, 2}) {
        modes.WMFullScreen(position);
        // Read after the handler, which has just fitted and drawn the captions again.
        const int height = engine.CaptionImage.height();
        const int expected[] = {0, 540 - height / 2, 1080 - height};
        EXPECT_EQ(host.captionTop, expected[position]) << "position " << position;
    }
}

TEST_F(DisplayModesTest, FullScreenWithAnUnknownPositionKeepsTheTopButCentres)
{
    for (const std::intptr_t position : {3, -1, 1000}) {
        // A marker value, planted before the log and queue are cleared, so any later change to the
        // top must come from the handler.
        host.setCaptionTop(77);
        host.calls.clear();
        queue.clear();
        modes.WMFullScreen(position);
        EXPECT_EQ(host.captionTop, 77) << "position " << position;
        EXPECT_EQ(host.captionLeft, (1920 - engine.CaptionImage.width()) / 2);
        EXPECT_FALSE(queue.isEmpty());
    }
}

TEST_F(DisplayModesTest, LetterboxUsesTheStoredSizeWithoutFitting)
{
    // Full screen runs first to leave a borderless window with auto size off. The settings are
    // changed after it, so 40 points and 4 lines in the output show they were read when letterbox
    // ran.
    modes.WMFullScreen(0);
    queue.clear();
    host.calls.clear();
    settings.setCaptionFontSize(40);
    settings.setCaptionLines(4);
    settings.setCaptionBackColor(0x00FF00);

    modes.WMLetterbox();

    // A single line means a single drawing, with no search for a size. It is an assertion because
    // the next check reads element 0.
    ASSERT_EQ(queue.count(), 1);
    EXPECT_EQ(queue.at(0), QStringLiteral("Arial, 40point, 4 lines\r"));
    EXPECT_EQ(host.calls, (std::vector<QString>{"stayOnTop", "captionTop 0", "autoSize on", "normal"}));
    EXPECT_EQ(engine.ScrollInImage.font().size(), 40);
    // Border and colour are left as full screen set them.
    EXPECT_EQ(host.border, BorderStyle::None);
    // Still the colour from full screen, not the 00ff00 set in between.
    EXPECT_EQ(host.windowColour, 0u);
}

TEST_F(DisplayModesTest, FullDesktopSetsBoundsInOrderThenCentres)
{
    host.monitorRects = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
    settings.setCaptionBackColor(0x123456);
    modes.WMFullDesktop();

    // The log fixes the order: normal state first, then the four bounds, then the fit, which reads
    // the new width.
    EXPECT_EQ(callsBefore(QStringLiteral("captionLeft %1").arg(host.captionLeft)),
        (std::vector<QString>{
            "autoSize off", "border none", "colour 123456", "normal", "top 0", "left 0", "width 3200", "height 1080"}));
    EXPECT_EQ(host.width, 3200);
    EXPECT_EQ(host.height, 1080);
    EXPECT_LE(engine.CaptionImage.width(), 3200);
    EXPECT_EQ(host.captionLeft, (3200 - engine.CaptionImage.width()) / 2);
    EXPECT_EQ(host.captionTop, 540 - engine.CaptionImage.height() / 2);
    // The fit writes its last size back to the settings.
    EXPECT_EQ(queuedSizes().back(), settings.CaptionFontSize());
}

TEST_F(DisplayModesTest, FullDesktopWithAMonitorLeftOfThePrimary)
{
    host.monitorRects = {{0, 0, 1920, 1080}, {-1280, 0, 0, 1024}};
    modes.WMFullDesktop();
    // Left is the smaller of 0 and -1280; with a width of 1920 + 1280 = 3200 the window ends at
    // 1920, the primary's right edge.
    EXPECT_EQ(host.left, -1280);
    EXPECT_EQ(host.top, 0);
    EXPECT_EQ(host.width, 3200);
}

TEST_F(DisplayModesTest, HandlersReadTheSettingsWhenTheyRun)
{
    // Changed after the engine has already drawn in Arial with 3 lines, so values cached earlier
    // would show up in the queued line. Just its start and end are checked, since the size in
    // between depends on the fit.
    settings.setCaptionFontName(QStringLiteral("DejaVu Sans"));
    settings.setCaptionLines(2);
    modes.WMFullScreen(0);
    EXPECT_TRUE(queue.at(0).startsWith(QByteArrayLiteral("DejaVu Sans, ")));
    EXPECT_TRUE(queue.at(0).endsWith(QByteArrayLiteral("point, 2 lines\r")));
    EXPECT_EQ(engine.ScrollInImage.font().name(), QStringLiteral("DejaVu Sans"));
}

// ---- Fitting in every installed face -----------------------------------------------

TEST(FittingLoop, SettlesOnTheLargestSizeThatFitsInEveryInstalledFace)
{
    // An 800-pixel-wide screen: the estimate lies at or above the size that fits,
    // so the loop, which only shrinks, reaches it.
    for (const QString& face : QFontDatabase::families()) {
        // Built anew for each face, so no font, size or queued line carries over.
        testing_support::FakeHost host;
        host.width = 800;
        host.height = 600;
        testing_support::FakeTimer timer;
        TDisplaySettings settings;
        TCaptionQueue queue;
        DisplayEngine engine(host, timer, settings, queue);
        engine.SetDefault();
        engine.InitSurfaces();
        settings.setCaptionLines(3);
        settings.setCaptionFontName(face);
        int largest = 0;
        // Sets the font directly and asks for the width, without SetDisplay or the fitting loop,
        // so the scan gives an independent answer.
        engine.ScrollInImage.font().setName(face);
        // Does not stop at the first size that is too wide, so a face whose width dips again still
        // gets its largest fitting size. The limit of 800 must match the host's width above.
        for (int size = 1; size <= 100; ++size) {
            engine.ScrollInImage.font().setSize(size);
            if (engine.GetMaxCaptionWidth() <= 800)
                largest = size;
        }
        if (largest == 0 || largest == 100)
            continue; // nothing fits, or a face whose width does not grow
        const FitResult fit = DisplayModes(engine).FitToWindow();
        EXPECT_EQ(fit.finalSize, largest) << face.toStdString();
        // Sizes fall by one, so eight tries allow the estimate to be at most 7 points above the
        // answer.
        EXPECT_LE(fit.sizesTried, 8) << face.toStdString();
    }
}
