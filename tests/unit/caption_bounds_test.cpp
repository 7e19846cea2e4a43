// Caption text bounded by bytes: long lines as several, the log's byte bound, the
// transcript file's torn line and group flushes, and the publisher's place in the
// transcript.
#include "engine/CaptionText.h"
#include "engine/TranscriptWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace engine;

namespace {

// Makes text of the given length with a blank after every five letters: indexes 5, 11, 17 and so
// on are blanks, so words(12) is "abcde ghijk ". The fixed pattern makes the cuts below
// predictable.
QString words(qsizetype length)
{
    QString text;
    while (text.size() < length)
        text += text.size() % 6 == 5 ? QChar(u' ') : QChar(char16_t(u'a' + text.size() % 26));
    return text;
}

// Makes a line event with a fixed time and justification, so that a test can tell whether these
// survive when the line is cut into pieces.
CaptionEvent line(const QString& text, QList<ItalicSpan> italics = {})
{
    CaptionEvent event;
    event.kind = CaptionEventKind::Line;
    event.text = text;
    event.italics = std::move(italics);
    event.drawnAtMs = 1000;
    event.justification = u'C';
    return event;
}

// A file that can't be opened gives empty bytes, just as an empty file does, so a test that needs
// the difference has to ask whether the file exists.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly empties a file that exists already, so a call replaces the contents; the bytes are
// written out at the latest when the QFile closes on return. A failed ASSERT ends this helper
// only, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(CaptionLinePieces, ALongLineGoesOnAsFurtherLinesWithNothingLeftOut)
{
    const QString noBlanks(5000, u'x');
    // In UTF-16 units this is 4095 letters, the two halves of the pair and one letter, 4098 in
    // all. A cut at 4096 would part the halves, so it comes one unit earlier and leaves 3.
    QString pair = QString(4095, u'y') + QString::fromUcs4(U"\U0001F600") + u'z'; // a pair across the bound
    struct Row {
        const char* name;
        CaptionEvent event;
        QList<qsizetype> lengths;
    };
    // In words(9000) the last blank within the first 4096 units is at index 4091, so the cut falls
    // after it, at 4092. As 4092 is a multiple of 6, the blanks lie the same way in the second
    // piece, which is cut at 4092 too, leaving 9000 - 8184 = 816.
    const std::vector<Row> rows = {
        {"at the bound: one line", line(words(4096)), {4096}},
        {"no blank: cut at the bound", line(noBlanks), {4096, 904}},
        {"blanks: cut after the last blank within the bound", line(words(9000)), {4092, 4092, 816}},
        {"a surrogate pair is never split", line(pair), {4095, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QList<CaptionEvent> pieces = captionLinePieces(row.event);
        QList<qsizetype> lengths;
        QString joined;
        for (const CaptionEvent& piece : pieces) {
            lengths << piece.text.size();
            joined += piece.text;
            EXPECT_EQ(piece.kind, CaptionEventKind::Line);
            EXPECT_EQ(piece.justification, u'C');
            EXPECT_EQ(piece.drawnAtMs, 1000);
            EXPECT_LE(piece.text.size(), MaxCaptionLineLength);
        }
        EXPECT_EQ(lengths, row.lengths);
        EXPECT_EQ(joined, row.event.text);
    }
    // Italics go with their text; a span across the cut is in both pieces.
    const QList<CaptionEvent> italic = captionLinePieces(line(noBlanks, {{10, 20}, {4000, 4200}, {4900, 5000}}));
    // Spans exclude their end and count from the start of their piece. With the cut at 4096,
    // {4000, 4200} becomes {4000, 4096} and {0, 104}, and {4900, 5000} moves back to {804, 904}.
    ASSERT_EQ(italic.size(), 2);
    EXPECT_EQ(italic[0].italics, (QList<ItalicSpan>{{10, 20}, {4000, 4096}}));
    EXPECT_EQ(italic[1].italics, (QList<ItalicSpan>{{0, 104}, {804, 904}}));
    // Anything but a line stays as it is.
    EXPECT_EQ(captionLinePieces(captionGap(3)).size(), 1);
}

TEST(CaptionLogBytes, HoldsNoMoreThanItsBytesAndHandsOutBatchesByBytes)
{
    // The limit of 100000 events is far above the 1000 appended, so what the log lets go of here
    // is due to the byte bound of 1 MiB.
    CaptionLog log(100000, 1, 1024 * 1024);
    for (int i = 0; i < 1000; ++i)
        log.append(line(words(4096)));
    EXPECT_LE(log.bytes(), 1024 * 1024);
    EXPECT_GT(log.bytes(), 900 * 1024);
    EXPECT_EQ(log.size() + qsizetype(log.dropped()), 1000);
    // Sequences start at 1 and have no gaps, so the oldest one held follows from the newest: with
    // 1000 as the last and 100 held it is 901.
    EXPECT_EQ(log.firstSequence(), log.lastSequence() - std::uint64_t(log.size()) + 1);
    // A batch stops once its bytes reach the bound, but always holds one event.
    const QList<CaptionEvent> batch = log.since(0, 1000, 64 * 1024);
    // The events are all of one size, so the division gives how many whole ones fit into 64 KiB;
    // the one added is the event that takes the batch over the bound.
    EXPECT_EQ(batch.size(), 64 * 1024 / captionEventBytes(batch.front()) + 1);
    EXPECT_EQ(log.since(0, 1000, 1).size(), 1);
    // An event larger than the whole bound still stays, alone.
    CaptionLog tiny(100, 1, 100);
    tiny.append(line(words(1000)));
    tiny.append(line(words(1000)));
    EXPECT_EQ(tiny.size(), 1);
    // Either event alone is over the 100 bytes, so the second pushes out the first and sequence 2
    // is left.
    EXPECT_EQ(tiny.firstSequence(), 2u);
}

TEST(TranscriptFileBounds, DropsATornLastLineOnOpenAndSaysSo)
{
    QTemporaryDir dir;
    struct Row {
        QByteArray before;
        QByteArray after;
        bool noted;
    };
    const std::vector<Row> rows = {
        {"one\ntwo\nthr", "one\ntwo\n", true},
        {"only a part", "", true},
        {"one\n", "one\n", false},
        {"", "", false},
        {"one\n" + QByteArray(10000, 'x'), "one\n", true}, // further back than one read
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.before.left(20).toStdString());
        const QString path = dir.filePath("t.txt");
        writeFile(path, row.before);
        TranscriptFile file;
        QString error;
        QString note;
        ASSERT_TRUE(file.open(path, &error, &note)) << error.toStdString();
        EXPECT_EQ(contents(path), row.after);
        EXPECT_EQ(!note.isEmpty(), row.noted) << note.toStdString();
        EXPECT_EQ(file.size(), row.after.size());
        file.write(line("next"));
        EXPECT_TRUE(file.sync());
        EXPECT_EQ(contents(path), row.after + "next\n");
    }
}

TEST(TranscriptFileBounds, WritesAGroupWithOneFlushAndNoticesAFileTakenAway)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.txt");
    TranscriptFile file;
    QString error;
    ASSERT_TRUE(file.open(path, &error)) << error.toStdString();
    file.write(line("one"));
    file.write(captionClear());
    file.write(line("two"));
    EXPECT_EQ(contents(path), ""); // nothing before the flush
    // The size includes bytes not yet flushed: 4 for "one", 1 for the empty line of a clear and 4
    // for "two".
    EXPECT_EQ(file.size(), 9);
    EXPECT_TRUE(file.sync());
    EXPECT_EQ(contents(path), "one\n\ntwo\n");
    EXPECT_FALSE(file.replaced());
    QFile::remove(path);
    EXPECT_TRUE(file.replaced());
    writeFile(path, "another\n");
    // A file at the path is not enough: the one held open was removed, and this is another under
    // the same name.
    EXPECT_TRUE(file.replaced());
}

TEST(TranscriptWriterTest, WritesWhatIsLoggedAndMakesARemovedFileAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.txt");
    CaptionLog log(1000, 50);
    std::mutex mutex;
    QStringList reports;
    const ScopedReportSink sink([&](const QString& message) {
        const std::lock_guard lock(mutex);
        reports << message;
    });
    std::vector<std::pair<std::uint64_t, qint64>> synced;
    TranscriptWriter::Options options;
    options.fileCheck = std::chrono::milliseconds(0);
    {
        TranscriptWriter writer(log, QStringLiteral("transcript: "), options);
        QString error;
        // The callback gets pairs of sequence and file size. It fills synced under the mutex
        // because the writer works while the test goes on.
        ASSERT_TRUE(writer.start(path, &error, 0, [&](const auto& sizes) {
            const std::lock_guard lock(mutex);
            synced.insert(synced.end(), sizes.begin(), sizes.end());
        })) << error.toStdString();
        log.append(line("one"));
        log.append(line("two"));
        for (int i = 0; i < 500 && writer.syncedThrough() < 51; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(contents(path), "one\ntwo\n");
        QFile::remove(path);
        // Waits up to 5 s for the file to come back before the next line is logged, so that
        // "three" goes into the new file.
        for (int i = 0; i < 500 && !QFile::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log.append(line("three"));
    } // what was logged is written before the writer is gone
    EXPECT_EQ(contents(path), "three\n");
    const std::lock_guard lock(mutex);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_TRUE(reports.join('|').contains("removed or replaced")) << reports.join('|').toStdString();
    EXPECT_TRUE(reports.front().startsWith("transcript: '")) << reports.front().toStdString();
    ASSERT_GE(synced.size(), 2u);
    // There is one pair per event, with the file's size after it. The log starts at sequence 50,
    // so "one" is 50 and ends at byte 4, and "two" is 51 and ends at byte 8.
    EXPECT_EQ(synced[0], (std::pair<std::uint64_t, qint64>{50, 4}));
    EXPECT_EQ(synced[1], (std::pair<std::uint64_t, qint64>{51, 8}));
}

// A writer held up (here by its own flush callback, as a slow disk would hold it)
// while lines come says so: how many events wait, or how many the log let go of
// before they could be written; at most once a report interval, and it writes on.
TEST(TranscriptWriterTest, AWriterThatFallsBehindSaysSoOnceAnInterval)
{
    struct Row {
        const char* name;
        qsizetype logCapacity;
        QString said; // %1 the file, %2 the count
    };
    // Thirty lines come while the writer is held. A log of 1000 keeps them all, and 30 waiting is
    // over the limit of 20 set below; a log of 10 has to let go of some, and the message counts
    // those instead.
    const std::vector<Row> rows = {
        {"events wait", 1000,
            QStringLiteral("transcript: '%1' is behind: %2 event(s) wait to be written (the disk is slow)")},
        {"the log let go of lines", 10,
            QStringLiteral("transcript: '%1' is behind: %2 line(s) were let go of before they could be written")},
    };
    constexpr int LinesWhileHeld = 30;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.txt");
        CaptionLog log(row.logCapacity);
        std::mutex mutex;
        std::condition_variable changed;
        QStringList reports;
        int flushes = 0;
        int released = 0;
        const ScopedReportSink sink([&](const QString& message) {
            const std::lock_guard lock(mutex);
            reports << message;
        });
        TranscriptWriter::Options options;
        options.behindEvents = 20;
        TranscriptWriter writer(log, QStringLiteral("transcript: "), options);
        QString error;
        // Each flush is over only once the test lets it go.
        ASSERT_TRUE(writer.start(path, &error, 0, [&](const auto&) {
            std::unique_lock lock(mutex);
            const int flush = ++flushes;
            changed.notify_all();
            // The wait gives up the mutex, so the test can read the reports meanwhile. Comparing
            // counts keeps a release that comes early from being lost, and the 30 s bound the hold
            // if the test fails.
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return released >= flush; });
        })) << error.toStdString();
        const auto flushed = [&](int count) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(20), [&] { return flushes >= count; });
        };
        const auto release = [&] {
            const std::lock_guard lock(mutex);
            ++released;
            changed.notify_all();
        };
        const auto reportsNow = [&] {
            const std::lock_guard lock(mutex);
            return reports;
        };

        log.append(line(QStringLiteral("first")));
        ASSERT_TRUE(flushed(1));
        for (int i = 1; i <= LinesWhileHeld; ++i)
            log.append(line(QStringLiteral("line %1").arg(i)));
        // Sequence 1, "first", is written already, so the lost lines run from 2 to just before the
        // oldest one held, which makes firstSequence() - 2. If the log of 10 holds 22 to 31, then
        // 2 to 21 are lost: 20 lines.
        const std::uint64_t behind = row.logCapacity > LinesWhileHeld ? LinesWhileHeld : log.firstSequence() - 2;
        EXPECT_TRUE(reportsNow().isEmpty());
        release(); // the writer goes on: behind, and says so
        // The report is made before the second flush's callback runs, so once that is reached the
        // message can be checked.
        ASSERT_TRUE(flushed(2));
        EXPECT_EQ(reportsNow().join('|').toStdString(), row.said.arg(path).arg(behind).toStdString());

        // Behind again within the interval: not said again.
        for (int i = 1; i <= LinesWhileHeld; ++i)
            log.append(line(QStringLiteral("again %1").arg(i)));
        release();
        ASSERT_TRUE(flushed(3));
        {
            const std::lock_guard lock(mutex);
            // This is meant to exceed the number of flushes still to come, so that none is held
            // again, neither during the wait below nor when the writer is destroyed.
            released = 1000;
            changed.notify_all();
        }
        for (int i = 0; i < 1000 && writer.syncedThrough() < log.lastSequence(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(writer.syncedThrough(), log.lastSequence());
        EXPECT_EQ(reportsNow().size(), 1) << reportsNow().join('|').toStdString();
        EXPECT_TRUE(contents(path).startsWith("first\n")) << contents(path).left(40).constData();
        EXPECT_TRUE(contents(path).endsWith("again 30\n"));
    }
}

TEST(PublishMarkTest, MovesOnlyOverLinesBothWrittenAndAcceptedAndPostsTheRestAfterACrash)
{
    QTemporaryDir dir;
    const QString transcript = dir.filePath("t.txt");
    const QString markPath = transcript + ".posted";
    // The lines end at bytes 4 (old), 8 (one), 9 (the empty line), 13 (two) and 19 (three); the
    // offsets below are these ends.
    writeFile(transcript, "old\none\n\ntwo\nthree\n");
    {
        PublishMark mark(markPath);
        mark.reset({4, 9});
        // Accepted before written, and written before accepted: the mark waits for both.
        mark.posted(10);
        mark.written({{10, 8}, {11, 9}, {12, 13}});
        // Event 10 is both accepted and written, so the mark moves to its end at byte 8; 11 and 12
        // are written but not yet accepted, which holds it there.
        EXPECT_EQ(mark.current().offset, 8);
        EXPECT_EQ(mark.current().sequence, 10u);
        mark.posted(11);
        EXPECT_EQ(mark.current().offset, 9);
    }
    // Killed here: "two" and "three" were written, never accepted.
    const std::optional<PublishMark::Saved> saved = PublishMark::load(markPath);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->offset, 9);
    EXPECT_EQ(saved->sequence, 11u);
    // Reading goes on from byte 9 and numbering from the saved sequence 11, so "two" and "three"
    // get 12 and 13.
    const QList<CaptionEvent> unposted = PublishMark::unposted(transcript, *saved);
    ASSERT_EQ(unposted.size(), 2);
    EXPECT_EQ(unposted[0].text, "two");
    EXPECT_EQ(unposted[0].sequence, 12u);
    EXPECT_EQ(unposted[1].text, "three");
    EXPECT_EQ(unposted[1].sequence, 13u);
    // An empty line is a clear; only the end of a large file is read.
    const QList<CaptionEvent> fromStart = PublishMark::unposted(transcript, {0, 0});
    ASSERT_EQ(fromStart.size(), 5);
    EXPECT_EQ(fromStart[2].kind, CaptionEventKind::Clear);
    // The last 8 of the 19 bytes start at byte 11, inside "two". That partial line is left out, so
    // "three" is the one event.
    EXPECT_EQ(PublishMark::unposted(transcript, {0, 0}, 8).size(), 1);
    // A mark that makes no sense is no mark.
    writeFile(markPath, "garbage\n");
    EXPECT_FALSE(PublishMark::load(markPath).has_value());
}
