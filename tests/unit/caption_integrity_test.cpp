// Every character a station sends is shown once, in order, whatever the chunking:
// the rows that scroll into view are the same as when the station writes one line
// per chunk. And a string of any length is shown whole.
#include "engine/Report.h"
#include "tests/support/CaptionStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

using namespace caption_streams;

namespace {

QByteArray joined(const std::vector<QByteArray>& lines)
{
    QByteArray all;
    for (const QByteArray& line : lines)
        all += line;
    return all;
}

std::vector<QByteArray> byteByByte(const QByteArray& stream)
{
    std::vector<QByteArray> chunks;
    for (const char byte : stream)
        chunks.push_back(QByteArray(1, byte));
    return chunks;
}

std::vector<QByteArray> lines(std::initializer_list<const char*> texts)
{
    std::vector<QByteArray> out;
    for (const char* text : texts)
        out.push_back(QByteArray(text));
    return out;
}

} // namespace

TEST(CaptionChunking, TheCasesStationsMeetShowWhatOneLinePerChunkShows)
{
    struct Row {
        const char* name;
        std::vector<QByteArray> linePerChunk;
        std::vector<QByteArray> chunks;
    };
    const Row rows[] = {
        {"a line end and the start of the next in one chunk",
            lines({"first line ends here\r\n", "start of two end of two\r\n"}),
            lines({"first line ends here\r\nstart of two", " end of two\r\n"})},
        {"three lines in one chunk", lines({"three A\r\n", "three B\r\n", "three C\r\n"}),
            lines({"three A\r\nthree B\r\nthree C\r\n"})},
        {"CR | LF", lines({"split\r\n", "line end\r\n"}), lines({"split\r", "\nline end\r", "\n"})},
        {"inside a VT escape", lines({"\x0bYcentred\r\n", "\x0bI1slanted\x0bI0 not\r\n"}),
            lines({"\x0b", "Ycentred\r\n\x0bI", "1slanted\x0b", "I0 not\r\n"})},
        {"FF and BEL among lines", lines({"before\r\n", "\f", "after the clear\r\n", "\a", "after the bell\r\n"}),
            lines({"before\r\n\fafter the", " clear\r\n\aafter the bell\r\n"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Shown expected = SmallDisplay().show(row.linePerChunk);
        ASSERT_FALSE(expected.rows.empty());
        EXPECT_TRUE(SmallDisplay().show(row.chunks) == expected);
        EXPECT_TRUE(SmallDisplay().show(byteByByte(joined(row.linePerChunk))) == expected) << "byte by byte";
    }
}

TEST(CaptionChunking, RandomStreamsSplitAnywhereShowWhatOneLinePerChunkShows)
{
    // Text, CR, CR LF, BEL, FF, TAB, LF, BS and VT escapes, cut at random points;
    // with the live line on, the screen at the end and the text are the same too.
    std::mt19937 random(20261213);
    const Choose next = [&random](int n) { return int(random() % unsigned(n)); };
    for (int run = 0; run < 200; ++run) {
        const bool live = run % 2 == 1;
        SCOPED_TRACE("run " + std::to_string(run) + (live ? " (live line)" : ""));
        std::vector<QByteArray> linePerChunk;
        const int count = 1 + next(10);
        for (int i = 0; i < count; ++i)
            linePerChunk.push_back(makeLine(next));
        const QByteArray stream = joined(linePerChunk);
        std::vector<qsizetype> points;
        for (int i = next(8); i > 0; --i)
            points.push_back(next(int(stream.size()) + 1));

        const Shown expected = SmallDisplay(live).show(linePerChunk);
        const Shown cut = SmallDisplay(live).show(cutAt(stream, points));
        ASSERT_TRUE(cut == expected) << "stream: " << stream.toPercentEncoding().toStdString();
        ASSERT_TRUE(SmallDisplay(live).show({stream}) == expected)
            << "one chunk: " << stream.toPercentEncoding().toStdString();
    }
}

namespace {

// A row as coarse cells of 32 pixels, each the sum of its blue values: glyph edges
// are smoothed a little differently at different heights of the surface, whole
// glyphs are not.
using RowSignature = std::array<std::uint16_t, 120>;

RowSignature signatureOf(const QImage& image, int y)
{
    RowSignature cells{};
    const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width() && x < 32 * int(cells.size()); ++x)
        cells[size_t(x / 32)] = std::uint16_t(cells[size_t(x / 32)] + qBlue(pixels[x]));
    return cells;
}

bool alike(const RowSignature& a, const RowSignature& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 64)
            return false;
    return true;
}

long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

} // namespace

TEST(LongEntry, AThousandLinesAtOneHundredPointsOnA3840WideSurfacePassThroughView)
{
    testing_support::EngineRig rig;
    rig.surface(3840, 100, 3, 0);
    engine::DisplayEngine& display = rig.engine;
    engine::TCaptionQueue& queue = rig.queue;

    // The rows each line should show, drawn one line at a time on a band of its own.
    constexpr int Lines = 1000;
    std::vector<RowSignature> expected;
    QByteArray entry;
    for (int n = 0; n < Lines; ++n) {
        const QByteArray line = "Line " + QByteArray::number(n) + " of a prepared script";
        entry += line + "\r\n";
        engine::Bitmap band(3840, 0);
        band.font().setName(QStringLiteral("Arial"));
        band.font().setSize(100);
        band.font().setColour(0xFFFFFF);
        band.setHeight(band.textHeight(QStringLiteral("yH")));
        band.brush().setColour(0);
        band.fillRect(band.clipRect());
        display.PutStringToCanvas(QString::fromLatin1(line), 0, 0, band, u'L');
        for (int y = 0; y < band.height(); ++y)
            expected.push_back(signatureOf(band.image(), y));
    }

    // One entry, as a script pasted into one datagram would be without the receive step.
    display.queueCaption(entry);
    std::vector<RowSignature> shown;
    int mostPending = 0;
    const int screenful = display.CaptionImage.height();
    for (int ticks = 0; ticks < 100000; ++ticks) {
        if (queue.isEmpty() && !display.entryInProgress() && display.ScrollInImage.height() == 0)
            break;
        const std::int64_t before = display.rowsMovedIntoView();
        display.ScrollCaptionUp();
        mostPending = std::max(mostPending, display.ScrollInImage.height());
        const int moved = int(display.rowsMovedIntoView() - before);
        ASSERT_LE(moved, screenful) << "rows skipped the screen";
        const QImage& screen = display.CaptionImage.image();
        for (int y = screen.height() - moved; y < screen.height(); ++y)
            shown.push_back(signatureOf(screen, y));
    }
    ASSERT_EQ(shown.size(), expected.size());
    size_t firstDifference = 0;
    while (firstDifference < shown.size() && alike(shown[firstDifference], expected[firstDifference]))
        ++firstDifference;
    EXPECT_EQ(firstDifference, shown.size()) << "a line did not pass through view whole and in order (line "
                                             << firstDifference / size_t(expected.size() / Lines) << ")";
    EXPECT_LE(mostPending, display.maxPendingRows());

    const long peak = statusKb("VmHWM");
    RecordProperty("peak_rss_kb", int(peak));
    const long surfacesKb = long(mostPending + screenful) * 3840 * 4 / 1024;
    std::printf("1,000 lines at 100 points, 3,840 wide: %zu rows shown, at most %d rows pending (screenful %d), "
                "surfaces at most %ld kB, peak RSS of the test process %ld kB\n",
        shown.size(), mostPending, screenful, surfacesKb, peak);
}

TEST(CaptionQueueBound, PastSixteenMebibytesTheOldestEntriesGoWithOneLineOnStandardError)
{
    std::string said;
    const engine::ScopedReportSink sink([&](const QString& line) { said += line.toStdString() + '\n'; });
    engine::TCaptionQueue queue;
    const QByteArray mebibyte(1024 * 1024, 'x');
    for (int i = 0; i < 40; ++i)
        queue.append(QByteArray::number(i) + mebibyte);
    EXPECT_LE(queue.waitingBytes(), engine::TCaptionQueue::MaxWaitingBytes);
    EXPECT_EQ(queue.count(), 15);
    EXPECT_EQ(queue.droppedEntries(), 25);
    EXPECT_TRUE(queue.at(queue.count() - 1).startsWith("39x")) << "the newest stays";
    EXPECT_TRUE(queue.at(0).startsWith("25x")) << "the oldest went first";
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("dropped"), std::string::npos) << said;

    // Small entries count too: a flood of empty ones is bounded as well.
    engine::TCaptionQueue empties;
    for (int i = 0; i < 300'000; ++i)
        empties.append(QByteArray());
    EXPECT_LE(empties.waitingBytes(), engine::TCaptionQueue::MaxWaitingBytes);
    EXPECT_EQ(empties.count(), int(engine::TCaptionQueue::MaxWaitingBytes / engine::TCaptionQueue::EntryCost));
}

TEST(CaptionQueueBound, DroppedLinesLeaveAGapInTheTextAndEveryOneIsCounted)
{
    testing_support::EngineRig rig;
    rig.surface(160, 9, 2, 0x400000);
    engine::CaptionLog log;
    // Lines of a mebibyte that draw nothing but their line end: cheap to interpret.
    const QByteArray filler(1024 * 1024, '\n');
    std::string said;
    const engine::ScopedReportSink sink([&](const QString& line) { said += line.toStdString() + '\n'; });
    {
        engine::CaptionFeed feed(log);
        rig.engine.setCaptionFeed(&feed);
        for (int i = 0; i < 40; ++i)
            rig.queue.append(filler + "line " + QByteArray::number(i) + "\r");
        for (int tick = 0; tick < 100'000 && !rig.engine.idle(); ++tick)
            rig.engine.ScrollCaptionUp();
        rig.engine.setCaptionFeed(nullptr);
    }

    const QList<engine::CaptionEvent> events = log.snapshot();
    ASSERT_EQ(events.size(), 16);
    EXPECT_EQ(events[0].kind, engine::CaptionEventKind::Gap);
    EXPECT_EQ(events[0].text, QStringLiteral("[25 lines not shown]"));
    EXPECT_EQ(events[1].text, QStringLiteral("line 25")) << "the gap stands where the lines were";
    EXPECT_EQ(events.back().text, QStringLiteral("line 39"));

    // However the reports were spread, they count every dropped entry, the end of
    // the burst included.
    long long counted = 0;
    const std::string marker = "dropped the ";
    for (size_t at = said.find(marker); at != std::string::npos; at = said.find(marker, at + 1))
        counted += std::atoll(said.c_str() + at + marker.size());
    EXPECT_EQ(counted, 25) << said;
}

// A chunk read at once is one entry and may hold many of a station's lines: the gap
// counts the lines, and the program's own lines dropped with them are no caption.
TEST(CaptionQueueBound, TheGapCountsTheLinesOfEveryEntryDropped)
{
    const QByteArray filler(1024 * 1024, '\n');
    // clang-format off
    const struct {
        const char* name;
        int linesPerEntry;
        const char* ending;
        bool systemEntries; // every fourth entry the program's own
        const char* gap;
        const char* firstShown;
    } rows[] = {
        {"three lines an entry",         3, "\r",   false, "[75 lines not shown]", "line 25.1"},
        {"two lines ended by CR LF",     2, "\r\n", false, "[50 lines not shown]", "line 25.1"},
        {"with the program's own lines", 2, "\r",   true,  "[36 lines not shown]", "line 25.1"},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::EngineRig rig;
        rig.surface(160, 9, 2, 0x400000);
        engine::CaptionLog log;
        const engine::ScopedReportSink sink([](const QString&) {});
        {
            engine::CaptionFeed feed(log);
            rig.engine.setCaptionFeed(&feed);
            for (int i = 0; i < 40; ++i) {
                if (row.systemEntries && i % 4 == 0 && i < 25) {
                    rig.queue.appendSystem(QString::fromLatin1(filler) + QStringLiteral("settings %1\r").arg(i));
                    continue;
                }
                QByteArray entry = filler;
                for (int k = 1; k <= row.linesPerEntry; ++k)
                    entry += "line " + QByteArray::number(i) + '.' + QByteArray::number(k) + row.ending;
                rig.queue.append(entry);
            }
            for (int tick = 0; tick < 100'000 && !rig.engine.idle(); ++tick)
                rig.engine.ScrollCaptionUp();
            rig.engine.setCaptionFeed(nullptr);
        }
        const QList<engine::CaptionEvent> events = log.snapshot();
        ASSERT_GE(events.size(), 2);
        EXPECT_EQ(events[0].kind, engine::CaptionEventKind::Gap);
        EXPECT_EQ(events[0].text, QString::fromLatin1(row.gap));
        const auto line = std::find_if(events.begin() + 1, events.end(),
            [](const engine::CaptionEvent& event) { return event.kind == engine::CaptionEventKind::Line; });
        ASSERT_NE(line, events.end());
        EXPECT_EQ(line->text, QString::fromLatin1(row.firstShown)) << "the gap stands where the lines were";
    }
}

TEST(LiveLine, ALineWithoutEndStaysBoundedOnScreen)
{
    testing_support::EngineRig rig;
    rig.surface(160, 9, 2, 0x400000);
    rig.engine.setLiveLine(true);
    QByteArray words;
    while (words.size() < 64 * 1024)
        words += "WWWW mmmm ";
    const int screenful = rig.engine.CaptionImage.height();
    int most = 0;
    auto run = [&] {
        for (int tick = 0; tick < 100'000 && !rig.engine.idle(); ++tick) {
            rig.engine.ScrollCaptionUp();
            most = std::max(most, rig.engine.ScrollInImage.height());
        }
    };

    // Written on and on without a line end: too long to be a line being written.
    rig.engine.lineSoFar(words);
    run();
    EXPECT_EQ(most, 0);

    // A line being written that grows past the width goes on in further bands, as
    // many as it needs up to the bound; so does the whole line at its line end.
    rig.engine.lineSoFar(words.left(3000));
    run();
    EXPECT_GT(most, 0);
    EXPECT_LE(most, engine::DisplayEngine::MaxLiveBands * screenful);
    rig.engine.lineSoFar(QByteArray());
    most = 0;
    rig.queue.append(words + "\r");
    run();
    EXPECT_LE(most, rig.engine.maxPendingRows());
}

TEST(LiveLine, AWordWrittenWhileTheLastLineStillScrollsInIsShownOnceItIsIn)
{
    auto runUntilIdle = [](testing_support::EngineRig& rig) {
        for (int tick = 0; tick < 100'000 && !rig.engine.idle(); ++tick)
            rig.engine.ScrollCaptionUp();
    };
    testing_support::EngineRig live;
    live.surface(160, 9, 2, 0x400000);
    live.engine.setLiveLine(true);
    live.queue.append(QByteArray("First line\r"));
    live.engine.ScrollCaptionUp(); // rendered; its rows are still to come into view
    live.engine.ScrollCaptionUp();
    ASSERT_GT(live.engine.ScrollInImage.height(), 0);
    live.engine.lineSoFar("Next");
    runUntilIdle(live);

    // The screen then shows what the whole lines show.
    testing_support::EngineRig whole;
    whole.surface(160, 9, 2, 0x400000);
    whole.queue.append(QByteArray("First line\r"));
    whole.queue.append(QByteArray("Next\r"));
    runUntilIdle(whole);
    EXPECT_TRUE(live.engine.CaptionImage.image() == whole.engine.CaptionImage.image());
}
