// Caption destinations against scripted servers on loopback that speak each
// documented form: a meeting's caption API (seq, lang, UTF-8 text, the /seq resume),
// a live stream's caption ingestion (seq, text/plain, timestamp and text lines,
// <br>) and streaming software's WebSocket control link (Hello, Identify with the
// password's challenge answer, the two requests). Each server also fails; every
// line still arrives once, in order, after it recovers.
#include "engine/Report.h"
#include "net/CaptionDestinations.h"
#include "tests/support/ScriptedDestinations.h"
#include "tests/support/Wait.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxyFactory>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>

using namespace net;
using namespace scripted;
using testing_support::waitUntil;

namespace {

// Runs once before the first test and turns off the system's proxy settings for Qt. The servers
// here listen on loopback, and a proxy configured on the machine could otherwise take the requests
// meant for them, or answer in their place.
class Proxyless : public ::testing::Environment {
public:
    void SetUp() override { QNetworkProxyFactory::setUseSystemConfiguration(false); }
};
// The constant exists only so that its initialiser registers the environment before main() runs
// the tests. googletest takes ownership of the object, so nothing here deletes it.
const auto* const proxyless = ::testing::AddGlobalTestEnvironment(new Proxyless);

// What the destinations report, gathered from their threads while it lives.
struct Messages {
    // Called through the sink on whichever thread reports, while the test thread may be reading,
    // hence the lock here and in all().
    void add(const QString& line)
    {
        std::lock_guard lock(mutex);
        lines << line;
    }
    // Joins everything gathered so far into one string, so a test can search it or count how often
    // a phrase was said. It is a snapshot: a report that arrives later is not in it, which is why
    // some tests wait on this call.
    QString all() const
    {
        std::lock_guard lock(mutex);
        return lines.join(u'\n');
    }
    // Mutable because all() is const and still has to lock.
    mutable std::mutex mutex;
    QStringList lines;
    // Declared last, so the mutex and the list exist before the first report can arrive and
    // outlive the sink at the end. The lambda holds this object's address, so a Messages has to
    // stay where it was made.
    engine::ScopedReportSink sink{[this](const QString& line) { add(line); }};
};

// Shortens the waits so that the failures finish well within the tests' time limits, and leaves
// the other options as the destination's defaults. By the doubling rule tested below, the pauses
// are at most 20, 40, 80 and then 100 ms, while an answer that never comes costs 700 ms. A test
// that wants other times sets them after this call, or they would be overwritten.
CaptionDestination::Options quick(CaptionDestination::Options options)
{
    options.firstRetry = std::chrono::milliseconds(20);
    options.longestRetry = std::chrono::milliseconds(100);
    options.attemptTimeout = std::chrono::milliseconds(700);
    return options;
}

// Puts one finished line in the log. The tests give a destination nothing directly: it takes its
// lines from the log it was started on, so this is all it takes to send one.
void draw(engine::CaptionLog& log, const QString& text)
{
    log.append(engine::captionLine(text, u'L'));
}

QStringList texts(const std::vector<ScriptedMeeting::Caption>& captions)
{
    QStringList result;
    for (const auto& caption : captions)
        result << caption.text;
    return result;
}

// Both ends are included: (1, 3) gives three lines, and a range with from above to gives none. The
// letters outside ASCII make a wrong text encoding show up as a mismatch in every test that
// compares these lines.
QStringList numberedLines(int from, int to)
{
    QStringList result;
    for (int i = from; i <= to; ++i)
        result << QStringLiteral("Grüße, line %1").arg(i);
    return result;
}

TEST(CaptionDestinationForms, RequestsAreFormedAsEachDestinationDocumentsThem)
{
    // The ns value holds an encoded "+" and "=". Both must come through still encoded, since a
    // bare "+" may be read as a space and the key would no longer match; comparing toEncoded()
    // checks the bytes that go out.
    const QUrl token(QStringLiteral("https://captions.example/closedcaption?id=9&ns=a%2Bb%3D&expire=5"));
    EXPECT_EQ(meetingCaptionUrl(token, 42, QStringLiteral("de-DE")).toEncoded(),
        "https://captions.example/closedcaption?id=9&ns=a%2Bb%3D&expire=5&seq=42&lang=de-DE");
    // Here /seq extends the path, so it has to go in before the "?" and leave the query as it was.
    EXPECT_EQ(
        meetingSequenceUrl(token).toEncoded(), "https://captions.example/closedcaption/seq?id=9&ns=a%2Bb%3D&expire=5");
    // With a query already there the number is joined by "&"; without one, as in the next check,
    // it starts the query with "?".
    EXPECT_EQ(streamCaptionUrl(QUrl(QStringLiteral("http://ingest.example/cc?cid=k-1")), 7).toEncoded(),
        "http://ingest.example/cc?cid=k-1&seq=7");
    EXPECT_EQ(streamCaptionUrl(QUrl(QStringLiteral("http://ingest.example/cc")), 1).toEncoded(),
        "http://ingest.example/cc?seq=1");

    // clang-format off
    const struct {
        const char* name;
        QString text;
        // The text as it stands in the body, without the timestamp line before it and the LF after
        // it. CR LF counts as one break and gives one <br>, not two.
        QByteArray written;
    } bodies[] = {
        {"plain",        QStringLiteral("Good evening"),         "Good evening"},
        {"LF",           QStringLiteral("one\ntwo"),             "one<br>two"},
        {"CR LF",        QStringLiteral("one\r\ntwo"),           "one<br>two"},
        {"CR",           QStringLiteral("one\rtwo"),             "one<br>two"},
        {"line sep",     QStringLiteral("one\u2028two"),         "one<br>two"},
        {"UTF-8 note",   QStringLiteral("Sung \u266a la"),       "Sung \xe2\x99\xaa la"},
    };
    // clang-format on
    const qint64 drawn = QDateTime(QDate(2026, 12, 14), QTime(5, 30, 1, 7), Qt::UTC).toMSecsSinceEpoch();
    // A body is a timestamp line, then a text line, each ended by LF. A break inside the text
    // would look like the start of another line, so it has to become <br>. The 7 ms of the draw
    // time must be padded to .007.
    for (const auto& row : bodies)
        EXPECT_EQ(streamCaptionBody({ForwardedLine{1, drawn, row.text, {}}}),
            "2026-12-14T05:30:01.007\n" + row.written + "\n")
            << row.name;
    // Several lines share one body, each with its own timestamp. 1999 ms after 01.007 is 03.006,
    // so the milliseconds have to carry into the seconds.
    EXPECT_EQ(streamCaptionBody({ForwardedLine{1, drawn, "a", {}}, ForwardedLine{2, drawn + 1999, "b", {}}}),
        "2026-12-14T05:30:01.007\na\n2026-12-14T05:30:03.006\nb\n");

    // The challenge answer, worked out apart from the code (Python's hashlib).
    EXPECT_EQ(controlLinkAuthentication(
                  QStringLiteral("pa55 wörd"), QStringLiteral("c2FsdA=="), QStringLiteral("Y2hhbGxlbmdl")),
        QStringLiteral("gt485B+JE+6w28jGelmqCkxi8gzZGcD3lG2HDyt3SYA="));

    // Only finished lines with text are sent.
    engine::CaptionEvent event = engine::captionLine(QStringLiteral("done"), u'L');
    EXPECT_TRUE(isForwardedLine(event));
    // Text of spaces alone counts as no text.
    EXPECT_FALSE(isForwardedLine(engine::captionLine(QStringLiteral("  "), u'L')));
    EXPECT_FALSE(isForwardedLine(engine::captionClear()));
    EXPECT_FALSE(isForwardedLine(engine::captionBlank()));
    EXPECT_FALSE(isForwardedLine(engine::captionGap(3)));
    // Only the kind changes; the text is the one accepted above. So it is the kind that keeps
    // interim text from being sent.
    event.kind = engine::CaptionEventKind::Interim;
    EXPECT_FALSE(isForwardedLine(event));
}

// Takes one meeting through two runs of the display. The first meets each kind of failure and must
// still post nine lines under nine consecutive numbers; the second starts with a fresh log and
// must carry on from the meeting's own count.
TEST(MeetingCaptionsTest, PostsEachLineOnceInOrderThroughFailuresAndResumesAfterARestart)
{
    ScriptedMeeting meeting(41); // the meeting had captions before
    // A 500, an answer that never comes, a post taken whose answer is lost, a 500.
    meeting.http.cue({Cue::Status500, Cue::Hang, Cue::TakeThenClose, Cue::Status500});
    // Declared outside the block, so it still gathers what is reported while the destination shuts
    // down and can be searched afterwards.
    Messages messages;
    {
        // The log comes before the destination that reads it, so it is destroyed after it. The
        // other tests keep the same order.
        engine::CaptionLog log(1000, 5000);
        MeetingCaptions destination(
            QUrl(meeting.tokenUrl()), QStringLiteral("de-DE"), quick(MeetingCaptions::defaultOptions()));
        destination.start(log);
        // Asked where it is before any line: the status says it is reached.
        ASSERT_TRUE(waitUntil([&] { return destination.status().connected; }));
        // One question is enough: the answer gives the number to go on from, and the destination
        // counts up by itself after that.
        EXPECT_EQ(meeting.sequenceQueries, 1);
        // These lines meet the four cued failures in turn. A failed line has to be settled before
        // the next one goes out, or the order checked below would not hold.
        for (const QString& line : numberedLines(1, 8))
            draw(log, line);
        log.append(engine::captionClear());
        draw(log, QStringLiteral("Grüße, line 9"));
        ASSERT_TRUE(waitUntil([&] { return destination.status().delivered == 9; }, 20000))
            << texts(meeting.taken).join(u'|').toStdString() << "\n"
            << messages.all().toStdString();
        const CaptionDestination::Status status = destination.status();
        EXPECT_EQ(status.dropped, 0u);
        // Four failures are cued but only three are certain to be counted, the two 500s and the
        // answer that never comes. After the lost answer the network layer may repeat the post by
        // itself, and the destination then need not see a failure.
        EXPECT_GE(status.failedAttempts, 3u);
        EXPECT_TRUE(status.connected);
        EXPECT_GT(status.lastSuccessMs, 0);
        EXPECT_EQ(status.backlog, 0);
    }
    EXPECT_EQ(texts(meeting.taken), numberedLines(1, 9));
    for (std::size_t i = 0; i < meeting.taken.size(); ++i) {
        // The meeting stood at 41, so the nine lines carry 42 to 50. A gap would mean that a retry
        // took a new number instead of keeping its own.
        EXPECT_EQ(meeting.taken[i].seq, 42 + i);
        EXPECT_EQ(meeting.taken[i].lang, QStringLiteral("de-DE"));
        EXPECT_EQ(meeting.taken[i].contentType, "text/plain; charset=utf-8");
    }
    // A post the network sent again by itself after the lost answer is refused as a
    // repeat; the meeting took each line once.
    EXPECT_TRUE(messages.all().contains(QStringLiteral("meeting captions: HTTP 500 - retrying")))
        << messages.all().toStdString();
    // The meeting's URL carries its key, so a report may name the destination and the failure but
    // not the URL.
    EXPECT_FALSE(messages.all().contains(QStringLiteral("Secret"))) << messages.all().toStdString();

    // A restart: a new log, new numbers; the meeting says where it is.
    const int queriesBefore = meeting.sequenceQueries;
    {
        engine::CaptionLog log(1000, 90000);
        MeetingCaptions destination(
            QUrl(meeting.tokenUrl()), QStringLiteral("de-DE"), quick(MeetingCaptions::defaultOptions()));
        destination.start(log);
        // Drawn without waiting for the connection this time, so the lines have to wait until the
        // meeting has said which number comes next.
        for (const QString& line : numberedLines(10, 12))
            draw(log, line);
        // The count belongs to the destination object, so it starts again at 0 and reaches 3, not
        // 12.
        ASSERT_TRUE(waitUntil([&] { return destination.status().delivered == 3; }, 20000));
    }
    EXPECT_EQ(meeting.sequenceQueries, queriesBefore + 1);
    EXPECT_EQ(texts(meeting.taken), numberedLines(1, 12));
    // 41 captions from before and the twelve lines of both runs make 53.
    EXPECT_EQ(meeting.taken.back().seq, 53u);
}

// Two lines are given up while the meeting keeps failing, then a third gets through. A meeting
// number may be spent only on a line that was taken, or the meeting would see a gap.
TEST(MeetingCaptionsTest, GivesUpALineAfterItsTimeAndSkipsNoNumber)
{
    ScriptedMeeting meeting;
    // More failures than two lines can use up in 600 ms each, as the pauses grow from 20 to 200
    // ms. What is left is cleared before the last line.
    meeting.http.cue(std::vector<Cue>(40, Cue::Status500));
    Messages messages;
    engine::CaptionLog log(1000, 1);
    CaptionDestination::Options options = quick(MeetingCaptions::defaultOptions());
    // Set after quick(), which leaves this option alone but has its own value for the longest
    // retry.
    options.giveUpAfter = std::chrono::milliseconds(600);
    options.longestRetry = std::chrono::milliseconds(200);
    MeetingCaptions destination(QUrl(meeting.tokenUrl()), QStringLiteral("en-US"), options);
    destination.start(log);
    draw(log, QStringLiteral("too late"));
    ASSERT_TRUE(waitUntil([&] { return destination.status().dropped == 1; }, 10000));
    // Waited for separately, since the count in the status and the report need not appear at the
    // same moment.
    EXPECT_TRUE(waitUntil([&] { return messages.all().contains(QStringLiteral("1 line not delivered so far")); }))
        << messages.all().toStdString();
    // Another line given up within the minute is counted, not said again yet.
    draw(log, QStringLiteral("also too late"));
    ASSERT_TRUE(waitUntil([&] { return destination.status().dropped == 2; }, 10000));
    EXPECT_EQ(messages.all().count(QStringLiteral("not delivered so far")), 1) << messages.all().toStdString();

    // The meeting comes back: the next line takes the number the lost ones had.
    meeting.http.clearCues();
    draw(log, QStringLiteral("in time"));
    ASSERT_TRUE(waitUntil([&] { return destination.status().delivered == 1; }, 10000));
    ASSERT_EQ(meeting.taken.size(), 1u);
    EXPECT_EQ(meeting.taken[0].text, QStringLiteral("in time"));
    EXPECT_EQ(meeting.taken[0].seq, 1u);
}

// Goes through three stages with one destination: nothing listening on the port, a server that
// answers with failures, and a steady run of lines with two more failures in the middle. The
// thirty lines are then compared as a whole with what the server took.
TEST(StreamCaptionsTest, PostsTimedLinesInOrderThroughRefusalsAndFailures)
{
    ReservedPort away; // refuses until the server comes up on it
    ASSERT_NE(away.port, 0);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/closedcaption?cid=stream-Secret-Key").arg(away.port));
    Messages messages;
    engine::CaptionLog log(1000, 1);
    StreamCaptions destination(url, quick(StreamCaptions::defaultOptions()));
    destination.start(log);
    draw(log, QStringLiteral("first"));
    // The text is replaced after the event is built, so the LF is in the log whatever
    // captionLine() does with line breaks.
    engine::CaptionEvent broken = engine::captionLine(QStringLiteral("x"), u'L');
    broken.text = QStringLiteral("two\nrows");
    log.append(broken);
    draw(log, QStringLiteral("third ♪"));
    // Two failures show that a refused connection is tried again, before there is any server to
    // succeed with.
    ASSERT_TRUE(waitUntil([&] { return destination.status().failedAttempts >= 2; }));
    EXPECT_FALSE(destination.status().connected);

    // release() hands over the reserved socket, so the server comes up on the very port the
    // destination has been trying.
    ScriptedStream stream(away.release());
    // The answer between the failures lets one post through, so the last 500 meets a destination
    // that has already succeeded.
    stream.http.cue({Cue::Status500, Cue::Hang, Cue::Answer, Cue::Status500});
    ASSERT_TRUE(waitUntil([&] { return destination.status().delivered == 3; }, 20000)) << messages.all().toStdString();
    for (int i = 4; i <= 30; ++i) {
        draw(log, QStringLiteral("line %1").arg(i));
        if (i == 12)
            stream.http.cue({Cue::Status500, Cue::Status500});
    }
    ASSERT_TRUE(waitUntil([&] { return destination.status().delivered == 30; }, 20000)) << messages.all().toStdString();

    // Every line once, in order.
    QStringList seen;
    for (const auto& caption : stream.captions)
        seen << caption.text;
    QStringList expected{QStringLiteral("first"), QStringLiteral("two<br>rows"), QStringLiteral("third ♪")};
    for (int i = 4; i <= 30; ++i)
        expected << QStringLiteral("line %1").arg(i);
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(stream.malformed.empty());

    // Each timestamp is the line's draw time, in UTC with milliseconds.
    const QList<engine::CaptionEvent> drawn = log.since(0, 100);
    ASSERT_EQ(drawn.size(), 30);
    for (const auto& caption : stream.captions) {
        // Finds the logged event by its text. The log keeps the LF where the server saw <br>, so
        // it is converted before comparing; as no two lines have the same text, the first match is
        // the right one.
        const auto line = std::find_if(drawn.begin(), drawn.end(), [&](const engine::CaptionEvent& event) {
            return QString(event.text).replace(u'\n', QStringLiteral("<br>")) == caption.text;
        });
        // Has to be an ASSERT, because the next check dereferences the iterator.
        ASSERT_NE(line, drawn.end()) << caption.text.toStdString();
        EXPECT_EQ(caption.timestamp,
            QDateTime::fromMSecsSinceEpoch(line->drawnAtMs, Qt::UTC).toString("yyyy-MM-ddTHH:mm:ss.zzz"));
    }
    // Lines that waited went together; the numbers count up by one, a retry keeping its own.
    EXPECT_LT(stream.posts.size(), 30u + 5u);
    std::uint64_t last = 0;
    for (const auto& post : stream.posts) {
        EXPECT_EQ(post.contentType, "text/plain");
        // A number belongs to a post, not to a line, so a post with five lines uses one. An equal
        // number is a retry and one more is a new post: 1, 1, 2, 3, 3 passes, while 1, 3 or 2, 1
        // fails.
        EXPECT_TRUE(post.seq == last || post.seq == last + 1) << post.seq << " after " << last;
        last = post.seq;
    }
    EXPECT_EQ(destination.status().dropped, 0u);
    // googletest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(stream.outOfTime.empty()) << stream.outOfTime.front().toStdString();
    EXPECT_FALSE(messages.all().contains(QStringLiteral("Secret"))) << messages.all().toStdString();
    EXPECT_TRUE(messages.all().contains(QStringLiteral("stream captions: ConnectionRefusedError - retrying")))
        << messages.all().toStdString();
}

// A line that waited too long must be dropped without holding back a fresh one behind it.
TEST(StreamCaptionsTest, LinesTooOldForTheStreamAreNotSent)
{
    ScriptedStream stream;
    Messages messages;
    engine::CaptionLog log(1000, 1);
    StreamCaptions destination(QUrl(stream.ingestionUrl()), quick(StreamCaptions::defaultOptions()));
    engine::CaptionEvent old = engine::captionLine(QStringLiteral("from a minute ago"), u'L');
    // Backdates the event by a minute, so the test need not wait for a line to grow old.
    old.drawnAtMs = QDateTime::currentMSecsSinceEpoch() - 60000;
    log.append(old);
    draw(log, QStringLiteral("now"));
    // Started only now, with both lines already in the log, so the old one is settled first. Once
    // "now" is delivered, the drop count is final.
    destination.start(log);
    ASSERT_TRUE(waitUntil([&] { return destination.status().delivered == 1; }));
    EXPECT_EQ(destination.status().dropped, 1u);
    ASSERT_EQ(stream.captions.size(), 1u);
    EXPECT_EQ(stream.captions[0].text, QStringLiteral("now"));
}

// Three destinations read one log: one is refused, one waits on an answer that never comes and one
// works. Each has to keep its own place in the log, so that neither failing one delays the third.
TEST(CaptionDestinationTest, ADestinationAwayKeepsTheNewestWithinItsBacklogAndHoldsUpNoOther)
{
    ReservedPort away;
    ASSERT_NE(away.port, 0);
    ScriptedMeeting hanging;
    hanging.http.cue(std::vector<Cue>(1000, Cue::Hang)); // never answers a post
    ScriptedStream steady;
    engine::CaptionLog log(1000, 1);
    CaptionDestination::Options bounded = quick(StreamCaptions::defaultOptions());
    bounded.backlog = 3;
    bounded.batch = 1;
    StreamCaptions refused(
        QUrl(QStringLiteral("http://127.0.0.1:%1/closedcaption?cid=stream-Secret-Key").arg(away.port)), bounded);
    CaptionDestination::Options patient = quick(MeetingCaptions::defaultOptions());
    // Far longer than the test takes, so the hanging post neither fails nor is retried and simply
    // stays open.
    patient.attemptTimeout = std::chrono::milliseconds(60000);
    MeetingCaptions slow(QUrl(hanging.tokenUrl()), QStringLiteral("en-US"), patient);
    StreamCaptions fine(QUrl(steady.ingestionUrl()), quick(StreamCaptions::defaultOptions()));
    Messages messages;
    // The casts give the braced list a single element type; the pointers are otherwise of
    // different classes and the loop would not compile.
    for (CaptionDestination* destination : {static_cast<CaptionDestination*>(&refused),
             static_cast<CaptionDestination*>(&slow), static_cast<CaptionDestination*>(&fine)}) {
        destination->start(log);
    }
    for (int i = 1; i <= 10; ++i)
        draw(log, QStringLiteral("line %1").arg(i));
    // The one that works gets every line while the others wait.
    ASSERT_TRUE(waitUntil([&] { return fine.status().delivered == 10; }));
    // The line on its way still counts as backlog until it is answered, so all ten are there and
    // none is delivered.
    EXPECT_TRUE(waitUntil([&] { return slow.status().backlog == 10; }));
    EXPECT_EQ(slow.status().delivered, 0u);
    ASSERT_TRUE(waitUntil([&] { return refused.status().dropped == 6; }));
    EXPECT_EQ(refused.status().backlog, 4); // the one on its way and the newest three

    ScriptedStream back(away.release());
    ASSERT_TRUE(waitUntil([&] { return refused.status().delivered == 4; }, 20000));
    QStringList got;
    for (const auto& caption : back.captions)
        got << caption.text;
    EXPECT_EQ(got, (QStringList{"line 1", "line 8", "line 9", "line 10"}));
    // Said at the first drop; the others wait for the minute to pass.
    EXPECT_EQ(messages.all().count(QStringLiteral("stream captions: 1 line not delivered so far")), 1)
        << messages.all().toStdString();
    EXPECT_EQ(messages.all().count(QStringLiteral("not delivered so far")), 1) << messages.all().toStdString();
}

// Asks retryPause() directly, so no server, log or waiting is needed. The pause is 250 ms doubled
// once for each failure and held at 8000: five failures give 250 x 32 = 8000, and six stay there.
// The row with 40 shows that the limit still holds where plain doubling would no longer fit in 32
// bits.
TEST(CaptionDestinationTest, RetriesWaitTwiceAsLongEachTimeUpToTheLongestSpreadBetweenHalfAndAll)
{
    CaptionDestination::Options options = StreamCaptions::defaultOptions();
    options.firstRetry = std::chrono::milliseconds(250);
    options.longestRetry = std::chrono::milliseconds(8000);
    // clang-format off
    const struct { int failures; int pause; } rows[] = {
        {0, 250}, {1, 500}, {2, 1000}, {3, 2000}, {4, 4000}, {5, 8000}, {6, 8000}, {40, 8000},
    };
    // clang-format on
    for (const bool spread : {false, true}) {
        options.spreadRetries = spread;
        StreamCaptions destination(QUrl(QStringLiteral("http://127.0.0.1:9/cc")), options);
        for (const auto& row : rows) {
            // Collects the different pauses of 200 calls. Without spread there must be exactly
            // one. With it even the shortest row has 126 whole milliseconds to choose from, 125 to
            // 250, so 200 equal results are practically impossible.
            std::set<qint64> seen;
            for (int i = 0; i < 200; ++i) {
                const qint64 pause = destination.retryPause(row.failures).count();
                seen.insert(pause);
                if (spread) {
                    EXPECT_GE(pause, row.pause / 2) << row.failures;
                    EXPECT_LE(pause, row.pause) << row.failures;
                } else {
                    EXPECT_EQ(pause, row.pause) << row.failures;
                }
            }
            // Spread, displays that failed together do not come back together.
            EXPECT_EQ(seen.size() > 1, spread) << row.failures;
        }
    }
}

// Declared ahead because the next test uses it and its definition comes after that test.
QStringList requestTexts(const std::vector<ScriptedControlLink::Request>& requests, const QString& type);

// Each destination started while its server is away (connections refused) gets
// every line drawn meanwhile, once and in order, as soon as the server is up.
TEST(CaptionDestinationTest, EachDestinationAwayAtTheStartGetsEveryLineOnceItComesUp)
{
    const QStringList drawn = numberedLines(1, 4);
    // clang-format off
    const struct {
        const char* name;
        // Builds the destination for a port on which nothing answers yet; the test starts it.
        std::function<std::unique_ptr<CaptionDestination>(quint16 port)> make;
        // Brings the server up on the reserved socket, waits until all four lines are delivered,
        // makes the checks special to that destination and returns the texts taken. The server
        // lives only during this call, so anything read from it has to be read inside.
        std::function<QStringList(engine::CaptionLog&, CaptionDestination&, int socket)> serve;
    } rows[] = {
        {"meeting",
         [](quint16 port) -> std::unique_ptr<CaptionDestination> {
             return std::make_unique<MeetingCaptions>(
                 QUrl(QStringLiteral("http://127.0.0.1:%1/closedcaption?id=1234&ns=Secret%2BKey&expire=99").arg(port)), QStringLiteral("en-US"),
                 quick(MeetingCaptions::defaultOptions()));
         },
         [&](engine::CaptionLog&, CaptionDestination& destination, int socket) {
             // This meeting has taken no captions before, so the numbers must start at 1 even
             // though the first question about them was refused.
             ScriptedMeeting meeting(0, socket);
             EXPECT_TRUE(waitUntil([&] { return destination.status().delivered == 4; }, 20000));
             EXPECT_TRUE(destination.status().connected);
             for (std::size_t i = 0; i < meeting.taken.size(); ++i)
                 EXPECT_EQ(meeting.taken[i].seq, i + 1);
             return texts(meeting.taken);
         }},
        {"stream",
         [](quint16 port) -> std::unique_ptr<CaptionDestination> {
             return std::make_unique<StreamCaptions>(
                 QUrl(QStringLiteral("http://127.0.0.1:%1/closedcaption?cid=stream-Secret-Key").arg(port)),
                 quick(StreamCaptions::defaultOptions()));
         },
         [&](engine::CaptionLog&, CaptionDestination& destination, int socket) {
             ScriptedStream stream(socket);
             EXPECT_TRUE(waitUntil([&] { return destination.status().delivered == 4; }, 20000));
             EXPECT_TRUE(destination.status().connected);
             EXPECT_TRUE(stream.outOfTime.empty());
             QStringList got;
             for (const auto& caption : stream.captions)
                 got << caption.text;
             return got;
         }},
        {"streaming software",
         [](quint16 port) -> std::unique_ptr<CaptionDestination> {
             return std::make_unique<ControlLinkCaptions>(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)),
                 QStringLiteral("pa55"), QString(), quick(ControlLinkCaptions::defaultOptions()));
         },
         [&](engine::CaptionLog&, CaptionDestination& destination, int socket) {
             ScriptedControlLink software(QStringLiteral("pa55"), socket);
             EXPECT_TRUE(waitUntil([&] { return destination.status().delivered == 4; }, 20000));
             EXPECT_TRUE(destination.status().connected);
             // The refused tries never got as far as identifying, so the first connection that
             // opens is the only one counted.
             EXPECT_EQ(software.identified, 1);
             return requestTexts(software.applied, QStringLiteral("SendStreamCaption"));
         }},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReservedPort away;
        ASSERT_NE(away.port, 0);
        Messages messages;
        engine::CaptionLog log(1000, 1);
        // Made after the messages and the log, and so destroyed before them, while both can still
        // be used.
        const std::unique_ptr<CaptionDestination> destination = row.make(away.port);
        destination->start(log);
        for (const QString& line : drawn)
            draw(log, line);
        testing_support::spin(300); // a few refused tries
        // Checked before the server exists, so the deliveries counted later can only come from the
        // lines that waited.
        EXPECT_FALSE(destination->status().connected);
        EXPECT_EQ(destination->status().delivered, 0u);
        EXPECT_EQ(row.serve(log, *destination, away.release()), drawn) << messages.all().toStdString();
        EXPECT_EQ(destination->status().dropped, 0u);
        EXPECT_FALSE(messages.all().contains(QStringLiteral("Secret"))) << messages.all().toStdString();
    }
}

QStringList requestTexts(const std::vector<ScriptedControlLink::Request>& requests, const QString& type)
{
    QStringList result;
    for (const auto& request : requests) {
        if (request.type != type)
            continue;
        if (type == QLatin1String("SendStreamCaption"))
            result << request.data.value("captionText").toString();
        else
            result << request.data.value("inputName").toString() + QLatin1Char('=')
                    + request.data.value("inputSettings").toObject().value("text").toString();
    }
    return result;
}

// The link is lost twice, once with a request unanswered and once while idle. Both times the
// destination has to connect and identify again by itself, then go on without losing or repeating
// a line.
TEST(ControlLinkCaptionsTest, IdentifiesWithThePasswordSendsBothRequestsAndComesBackAfterADrop)
{
    ScriptedControlLink software(QStringLiteral("pa55 wörd"));
    Messages messages;
    engine::CaptionLog log(1000, 1);
    ControlLinkCaptions destination(QUrl(software.url()), QStringLiteral("pa55 wörd"), QStringLiteral("Captions"),
        quick(ControlLinkCaptions::defaultOptions()));
    destination.start(log);
    // Identified before any line: the status says so.
    ASSERT_TRUE(waitUntil([&] { return software.identified == 1 && destination.status().connected; }));

    for (const QString& line : numberedLines(1, 3))
        draw(log, line);
    ASSERT_TRUE(waitUntil([&] { return destination.status().delivered == 3; })) << messages.all().toStdString();
    // The link drops at the next line's first request, unanswered; and again, while
    // nothing is sent, from the software's side.
    software.dropAtRequest(1);
    for (const QString& line : numberedLines(4, 6))
        draw(log, line);
    ASSERT_TRUE(waitUntil([&] { return destination.status().delivered == 6; }, 20000)) << messages.all().toStdString();
    software.dropAll();
    // No line is drawn between the drop and this wait, so the destination has to notice the lost
    // link and come back without having anything to send. This is the third time it identifies: at
    // the start, after the dropped request and now.
    ASSERT_TRUE(waitUntil([&] { return software.identified == 3; }, 20000));
    for (const QString& line : numberedLines(7, 8))
        draw(log, line);
    ASSERT_TRUE(waitUntil([&] { return destination.status().delivered == 8; }, 20000)) << messages.all().toStdString();

    EXPECT_EQ(software.authenticationFailures, 0);
    // As many connections as identifications, so no connection was opened in vain.
    EXPECT_EQ(software.connections, 3);
    // The line whose request was dropped has to be sent again on the new link, yet appear only
    // once among the applied ones.
    EXPECT_EQ(requestTexts(software.applied, "SendStreamCaption"), numberedLines(1, 8));
    QStringList overlay;
    for (const QString& line : numberedLines(1, 8))
        overlay << QStringLiteral("Captions=") + line;
    // Each line goes out as two requests, the stream caption and the text source, and the drop
    // must leave neither list short nor with a repeat.
    EXPECT_EQ(requestTexts(software.applied, "SetInputSettings"), overlay);
    EXPECT_TRUE(destination.status().connected);
    EXPECT_FALSE(messages.all().contains(QStringLiteral("pa55"))) << messages.all().toStdString();
}

// Two separate cases, each in its own block with its own server, log and messages, so the counts
// of one cannot reach the other.
TEST(ControlLinkCaptionsTest, AWrongPasswordIsSaidOnceAndARefusedRequestIsNotRepeated)
{
    {
        ScriptedControlLink software(QStringLiteral("right"));
        Messages messages;
        engine::CaptionLog log(1000, 1);
        ControlLinkCaptions destination(QUrl(software.url()), QStringLiteral("wrong-Secret"), QString(),
            quick(ControlLinkCaptions::defaultOptions()));
        destination.start(log);
        // Waits for three refusals, so the report has had several chances to be repeated before it
        // is counted.
        ASSERT_TRUE(waitUntil([&] { return software.authenticationFailures >= 3; }, 20000));
        EXPECT_FALSE(destination.status().connected);
        EXPECT_EQ(software.identified, 0);
        EXPECT_EQ(messages.all().count(QStringLiteral("the password was not accepted")), 1)
            << messages.all().toStdString();
        EXPECT_FALSE(messages.all().contains(QStringLiteral("Secret")));
    }
    {
        // No stream running: the software refuses stream captions. The text source
        // still gets each line, and nothing is sent twice.
        ScriptedControlLink software(QString{});
        // Stream captions are refused on each try with this code, which the report checked below
        // has to name.
        software.refuse(QStringLiteral("SendStreamCaption"), 501);
        Messages messages;
        engine::CaptionLog log(1000, 1);
        ControlLinkCaptions destination(
            QUrl(software.url()), QString(), QStringLiteral("Captions"), quick(ControlLinkCaptions::defaultOptions()));
        destination.start(log);
        for (const QString& line : numberedLines(1, 3))
            draw(log, line);
        // A refused request is settled, not failed: the line still counts as delivered, or the
        // same refusal would hold up everything after it.
        ASSERT_TRUE(waitUntil([&] { return destination.status().delivered == 3; }));
        // Three lines with two requests each, the refused ones included. A single repeat would
        // make it seven.
        EXPECT_EQ(software.applied.size(), 6u);
        // All three stream captions were refused, but the report is made once.
        EXPECT_EQ(messages.all().count(QStringLiteral("SendStreamCaption refused (code 501")), 1)
            << messages.all().toStdString();
    }
}

} // namespace
