#include "RenderFixture.h"

#include <stdexcept>

using namespace engine;
using namespace render_testing;

namespace {

class ScrollerTest : public RenderTest {
protected:
    // Gives each row of the visible caption its own colour (row y: 0x100 + y) and
    // makes `rows` pending rows of colours 0x200 + y.
    void paintRows(int rows)
    {
        for (int y = 0; y < engine.CaptionImage.height(); ++y)
            for (int x = 0; x < engine.CaptionImage.width(); ++x)
                engine.CaptionImage.setPixel(x, y, Colour(0x100 + y));
        engine.ScrollInImage.setHeight(rows);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < engine.ScrollInImage.width(); ++x)
                engine.ScrollInImage.setPixel(x, y, Colour(0x200 + y));
    }

    Colour captionRow(int y) const { return engine.CaptionImage.pixel(engine.CaptionImage.width() - 1, y); }
    Colour pendingRow(int y) const { return engine.ScrollInImage.pixel(engine.ScrollInImage.width() - 1, y); }
};

struct StepRow {
    const char* name;
    int fontSize;
    int step;
};

class ScrollStep : public ScrollerTest, public ::testing::WithParamInterface<StepRow> { };

} // namespace

TEST_P(ScrollStep, MovesStepRowsFromThePendingRowsIntoTheBottomOfTheCaption)
{
    const StepRow row = GetParam();
    settings.setCaptionFontSize(row.fontSize);
    EXPECT_EQ(engine.scrollStep(), row.step);
    paintRows(10);
    const int ch = engine.CaptionImage.height();

    engine.ScrollCaptionUp();

    EXPECT_EQ(engine.ScrollInImage.height(), 10 - row.step);
    for (int y = 0; y < ch - row.step; ++y)
        ASSERT_EQ(captionRow(y), Colour(0x100 + y + row.step)) << "visible row " << y;
    for (int k = 0; k < row.step; ++k)
        ASSERT_EQ(captionRow(ch - row.step + k), Colour(0x200 + k)) << "new row " << k;
    for (int y = 0; y < 10 - row.step; ++y)
        ASSERT_EQ(pendingRow(y), Colour(0x200 + y + row.step)) << "pending row " << y;
    // Full-width rows: the first column moved as the last did.
    EXPECT_EQ(engine.CaptionImage.pixel(0, ch - 1), Colour(0x200 + row.step - 1));
    EXPECT_EQ(host.fronts, 0) << "the window keeps its place in the window order itself";
    EXPECT_EQ(host.changes, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, ScrollStep,
    ::testing::Values(StepRow{"size_14", 14, 1}, StepRow{"size_31", 31, 1}, StepRow{"size_32", 32, 2},
        StepRow{"size_63", 63, 2}, StepRow{"size_64", 64, 3}, StepRow{"size_96", 96, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScrollerTest, FivePendingRowsWithStepThreeTakeTwoTicksThenTheNextStringLoads)
{
    showWithSize(64);
    paintRows(5);
    queue.append(QStringLiteral("Next\r"));

    engine.ScrollCaptionUp();
    EXPECT_EQ(engine.ScrollInImage.height(), 2);
    engine.ScrollCaptionUp();
    EXPECT_EQ(engine.ScrollInImage.height(), 0);
    const int ch = engine.CaptionImage.height();
    EXPECT_EQ(captionRow(ch - 1), 0x204u);
    EXPECT_EQ(captionRow(ch - 2), 0x203u);
    EXPECT_EQ(captionRow(ch - 5), 0x200u);
    EXPECT_EQ(captionRow(ch - 6), Colour(0x100 + 5 + ch - 6));
    EXPECT_EQ(queue.count(), 1);

    // Loading: the string is interpreted and deleted, nothing moves in this tick.
    const QImage before = engine.CaptionImage.image().copy();
    host.changes = 0;
    engine.ScrollCaptionUp();
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(engine.ScrollInImage.height(), bandHeight());
    EXPECT_EQ(engine.CaptionImage.image(), before);
    EXPECT_EQ(host.changes, 0);
}

TEST_F(ScrollerTest, IdleTickChangesNothingAndParksTheTimer)
{
    paintRows(0);
    const QImage before = engine.CaptionImage.image().copy();
    engine.ScrollCaptionUp();
    EXPECT_EQ(engine.CaptionImage.image(), before);
    EXPECT_EQ(host.fronts, 0);
    EXPECT_EQ(host.changes, 0);
    EXPECT_TRUE(timer.m_parked);
}

TEST_F(ScrollerTest, TheTimerParksOnlyOnceEverythingIsInViewAndANewEntryWakesIt)
{
    queue.append(QStringLiteral("One\r"));
    EXPECT_FALSE(timer.m_parked);
    int ticks = 0;
    do {
        engine.ScrollCaptionUp();
        ++ticks;
        if (!engine.idle())
            ASSERT_FALSE(timer.m_parked) << "tick " << ticks;
    } while (!engine.idle() && ticks < 1000);
    EXPECT_TRUE(timer.m_parked) << "the tick that moved the last rows parks";
    EXPECT_EQ(ticks, 1 + bandHeight());

    queue.append(QStringLiteral("Two\r"));
    EXPECT_FALSE(timer.m_parked) << "a new entry wakes the timer";
}

TEST_F(ScrollerTest, ScrollingTellsTheWindowHowManyRowsMoved)
{
    struct RowsHost : testing_support::FakeHost {
        std::vector<int> moved;
        void captionRowsMoved(int rows) override { moved.push_back(rows); }
    } rowsHost;
    testing_support::FakeTimer rowsTimer;
    TDisplaySettings rowsSettings;
    TCaptionQueue rowsQueue;
    DisplayEngine rowsEngine(rowsHost, rowsTimer, rowsSettings, rowsQueue);
    rowsSettings.setCaptionLines(3);
    rowsEngine.InitSurfaces();
    rowsEngine.ScrollInImage.setHeight(0);
    rowsEngine.SetDisplay(QStringLiteral("Arial"), QStringLiteral("64"), QStringLiteral("3"));
    rowsEngine.ScrollInImage.setHeight(5);
    rowsQueue.clear();
    rowsEngine.ScrollCaptionUp();
    rowsEngine.ScrollCaptionUp();
    rowsEngine.ScrollCaptionUp();
    EXPECT_EQ(rowsHost.moved, (std::vector<int>{3, 2})) << "step 3, then the last 2 rows; an idle tick tells nothing";
}

TEST_F(ScrollerTest, AStringGlidesInRowByRowUntilItsBandIsAtTheBottom)
{
    queue.append(QStringLiteral("Hello\r"));
    const Bitmap expected = expectedBand(QStringLiteral("Hello"), u'L');
    engine.ScrollCaptionUp(); // loading tick
    EXPECT_EQ(timer.interval(), 6);
    int ticks = 0;
    while (engine.ScrollInImage.height() > 0 && ticks < 1000) {
        engine.ScrollCaptionUp();
        ++ticks;
    }
    EXPECT_EQ(ticks, bandHeight()); // one row per tick at 14 points
    EXPECT_TRUE(rowsEqual(engine.CaptionImage, engine.CaptionImage.height() - bandHeight(), expected));
}

TEST_F(ScrollerTest, ThreeStringsAreTakenOneAfterTheOtherOnlyWhenNothingIsPending)
{
    for (const char* text : {"One\r", "Two\r", "Three\r"})
        queue.append(QString::fromLatin1(text));
    engine.ScrollCaptionUp();
    EXPECT_EQ(queue.count(), 2);
    for (int i = 0; i < bandHeight(); ++i) {
        EXPECT_EQ(queue.count(), 2) << "tick " << i;
        engine.ScrollCaptionUp();
    }
    EXPECT_EQ(engine.ScrollInImage.height(), 0);
    EXPECT_EQ(queue.count(), 2);
    engine.ScrollCaptionUp();
    EXPECT_EQ(queue.count(), 1);
    EXPECT_EQ(engine.ScrollInImage.height(), bandHeight());
}

TEST_F(ScrollerTest, AStringThatDrawsNothingIsDeletedAndTheNextTickLoadsTheFollowingOne)
{
    queue.append(QStringLiteral("no line end"));
    queue.append(QStringLiteral("Shown\r"));
    engine.ScrollCaptionUp();
    EXPECT_EQ(queue.count(), 1);
    EXPECT_EQ(engine.ScrollInImage.height(), 0);
    EXPECT_FALSE(timer.m_parked) << "the following entry waits";
    engine.ScrollCaptionUp();
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(engine.ScrollInImage.height(), bandHeight());
}

TEST_F(ScrollerTest, BellAloneScrollsABlankScreenfulThroughPushingEveryLineOut)
{
    paintRows(0);
    queue.append(QStringLiteral("\a"));
    engine.ScrollCaptionUp();
    const int ch = engine.CaptionImage.height();
    EXPECT_EQ(engine.ScrollInImage.height(), ch + bandHeight());
    while (engine.ScrollInImage.height() > 0)
        engine.ScrollCaptionUp();
    EXPECT_TRUE(rowsAre(engine.CaptionImage, 0, ch, Back));
}

TEST_F(ScrollerTest, QueuedTextIsConvertedToTheCodePageBeforeInterpreting)
{
    queue.append(QStringLiteral("\u20AC \u00FC \u4E2D\r"));
    engine.ScrollCaptionUp();
    EXPECT_TRUE(rowsEqual(engine.ScrollInImage, 0, expectedBand(QStringLiteral("\u20AC \u00FC ?"), u'L')));
}

TEST_F(ScrollerTest, AFontSizeBelowZeroStillDrainsThePendingRows)
{
    settings.setCaptionFontSize(-100);
    paintRows(3);
    engine.ScrollCaptionUp();
    EXPECT_EQ(engine.ScrollInImage.height(), 2);
}

namespace {

// A timer that fails once, on the given interval change: the interpreter sets
// the interval at the end of every string it reads.
class FailingTimer : public testing_support::FakeTimer {
public:
    void setInterval(int ms) override
    {
        if (++calls == failOn)
            throw std::runtime_error("timer went away");
        FakeTimer::setInterval(ms);
    }
    int calls = 0;
    int failOn = 0;
};

} // namespace

TEST(ScrollerFailure, AnEntryThatFailsInTheInterpreterIsNotMetAgain)
{
    testing_support::FakeHost host;
    FailingTimer timer;
    TDisplaySettings settings;
    TCaptionQueue queue;
    DisplayEngine engine(host, timer, settings, queue);
    settings.setCaptionFontName(QStringLiteral("Arial"));
    settings.setCaptionFontSize(14);
    engine.SetDisplay(QStringLiteral("Arial"), QStringLiteral("14"), QStringLiteral("3"));
    queue.clear();
    queue.append(QStringLiteral("Fails\r"));
    queue.append(QStringLiteral("Next\r"));

    timer.failOn = timer.calls + 1;
    EXPECT_THROW(engine.ScrollCaptionUp(), std::runtime_error);
    ASSERT_EQ(queue.count(), 1);
    EXPECT_EQ(queue.at(0), QStringLiteral("Next\r"));
}

namespace {

// Rows waiting and the rows a tick moves on average, on a caption of the given
// height at 14 points (one row a tick at the station's own rate), a tick every 10 ms.
struct CatchUpRow {
    const char* name;
    int captionRows;
    std::int64_t waiting;
    double rate;
};

class CatchUp : public ScrollerTest, public ::testing::WithParamInterface<CatchUpRow> { };

} // namespace

TEST_P(CatchUp, KeepsTheStationsRateUntilThreeSecondsWaitAndNeverHurriesPastReading)
{
    const CatchUpRow& row = GetParam();
    engine.CaptionImage.setHeight(row.captionRows);
    settings.setCaptionFontSize(14);
    timer.setInterval(6);
    EXPECT_NEAR(engine.catchUpRate(row.waiting), row.rate, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Rows, CatchUp,
    ::testing::Values(CatchUpRow{"a_screenful_waits", 600, 600, 1.0},
        // Three screenfuls, 2.9 s at the station's rate: read at that rate.
        CatchUpRow{"under_three_seconds", 100, 290, 1.0},
        // Beyond: back to three seconds...
        CatchUpRow{"nine_seconds", 600, 900, 3.0}, CatchUpRow{"twelve_seconds", 600, 1200, 4.0},
        // ...but a row crosses the 600 visible rows in no less than 0.6 s: 10 rows a tick.
        CatchUpRow{"forty_seconds", 600, 4000, 10.0},
        // More than a minute waits: up to a screenful a tick, to recover from an outage.
        CatchUpRow{"two_minutes", 600, 12000, 40.0}, CatchUpRow{"an_hour", 600, 360000, 600.0}),
    [](const ::testing::TestParamInfo<CatchUpRow>& info) { return std::string(info.param.name); });

// A tick that is said to only move rows does exactly that: it takes no string,
// offers nothing, and moves the step (or what is left). Those ticks may be run
// ahead of their time, so whatever else a tick may do must be ruled out first.
TEST_F(ScrollerTest, ATickSaidToOnlyMoveRowsTakesNothingAndMovesTheStep)
{
    showWithSize(40); // two rows a tick
    for (const char* text : {"One\r", "Two\rand three\r", "\a", "Four\r"})
        queue.append(QString::fromLatin1(text));
    int said = 0;
    int notSaid = 0;
    for (int tick = 0; tick < 5000 && !engine.idle(); ++tick) {
        if (!engine.nextTickOnlyMoves()) {
            ++notSaid;
            engine.ScrollCaptionUp();
            continue;
        }
        ++said;
        const qsizetype queued = queue.count();
        const int pending = engine.ScrollInImage.height();
        const std::int64_t moved = engine.rowsMovedIntoView();
        engine.ScrollCaptionUp();
        ASSERT_EQ(queue.count(), queued) << "tick " << tick;
        ASSERT_FALSE(engine.entryInProgress()) << "tick " << tick;
        const int step = std::min(engine.scrollStep(), pending);
        ASSERT_EQ(engine.ScrollInImage.height(), pending - step) << "tick " << tick;
        ASSERT_EQ(engine.rowsMovedIntoView(), moved + step) << "tick " << tick;
    }
    EXPECT_TRUE(engine.idle());
    EXPECT_GT(said, 4 * bandHeight() / 2) << "most ticks of a scroll only move rows";
    EXPECT_GE(notSaid, 4) << "each string's loading tick";
}

TEST_F(ScrollerTest, NoTickIsSaidToOnlyMoveRowsWhileALineWaitsToBeShownOrTheScrollCatchesUp)
{
    queue.append(QStringLiteral("Hello\r"));
    engine.ScrollCaptionUp(); // loading tick
    ASSERT_TRUE(engine.nextTickOnlyMoves());

    engine.lineSoFar(QByteArray("Wor"));
    EXPECT_FALSE(engine.nextTickOnlyMoves()) << "the line written so far is shown at the next tick";
    engine.ScrollCaptionUp();
    EXPECT_TRUE(engine.nextTickOnlyMoves()) << "once shown, the rows move on";

    // Far behind the station: the step grows with what waits.
    engine.CaptionImage.setHeight(20);
    for (int i = 0; i < 400; ++i)
        queue.append(QStringLiteral("Waiting\r"));
    EXPECT_FALSE(engine.nextTickOnlyMoves());
}

// Stations pace on the rows still waiting. Rows moved by a tick run ahead of its
// time are not on the screen until their moment, so they still count until then;
// the next tick of its own comes after every such moment and forgets them.
TEST_F(ScrollerTest, RowsMovedAheadOfTheirTimeCountAsWaitingUntilTheyAreShown)
{
    using namespace std::chrono_literals;
    showWithSize(40); // two rows a tick
    queue.append(QStringLiteral("Hello\r"));
    engine.ScrollCaptionUp(); // loading tick
    const int waiting = engine.statusFacts().pendingRows;
    ASSERT_GT(waiting, 8);
    const auto now = std::chrono::steady_clock::now();

    struct {
        const char* name;
        std::chrono::steady_clock::duration shownIn;
        int stillCounted; // of the two rows moved
    } const cases[] = {
        {"shown an hour from now", 1h, 2},
        {"shown a moment ago", -1ms, 0},
    };
    int moved = 0;
    int counted = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(engine.nextTickOnlyMoves()) << c.name;
        engine.ScrollCaptionUpShownAt(now + c.shownIn);
        moved += 2;
        counted += c.stillCounted;
        EXPECT_EQ(engine.ScrollInImage.height(), waiting - moved) << c.name << ": the rows did move";
        EXPECT_EQ(engine.statusFacts().pendingRows, waiting - moved + counted) << c.name;
    }
    engine.ScrollCaptionUp();
    EXPECT_EQ(engine.statusFacts().pendingRows, waiting - moved - 2) << "a tick of its own forgets the rows moved ahead";
}
