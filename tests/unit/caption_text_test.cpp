/*
 * Follows caption text from the raw line to the forms readers get. A pending line becomes an
 * event, which is then written as JSON or a server-sent event, kept in a numbered log, or turned
 * into a plain, WebVTT or SRT transcript. The event builders leave number and time open, so the
 * format tests stamp fixed ones to compare exact output, while the log tests let the log assign
 * them. The file tests append events one at a time and read the result back through a second
 * handle.
 */
#include "engine/CaptionText.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace engine;

namespace {

// Flips italics on or off. It takes no place in the finished text, so span positions are counted
// without it.
constexpr QChar Toggle = QChar(0x1F);

// The pending text and justification go in; text, italics and justify are what must come out. A
// span is a start and an end position in the finished text, the end not included.
struct LineRow {
    const char* name;
    QString pending;
    QChar justification;
    QString text;
    QList<ItalicSpan> italics;
    QChar justify;
};

// Joining at run time lets a control character stand before letters such as c or d, which a hex
// escape inside one literal would take as further digits.
QString pending(std::initializer_list<QString> parts)
{
    QString out;
    for (const QString& part : parts)
        out += part;
    return out;
}

// Must stay above lineRows: both are initialised at start-up in the order they are written, and
// the rows are built from this string.
const QString T(Toggle);

// In the second row the toggles fall after "ab" and after "cd", so the span is 2 to 4 of "abcde".
// A span never closed runs to the end of the text, and one with nothing in it is left out. Leading
// blanks go only when the line is centred or right-justified, and a line of nothing but blanks
// keeps one.
const LineRow lineRows[] = {
    {"two words", "Hello there", u'L', "Hello there", {}, u'L'},
    {"toggle two letters toggle", pending({"ab", T, "cd", T, "e"}), u'L', "abcde", {{2, 4}}, u'L'},
    {"toggle at start, never closed", pending({T, "sung"}), u'L', "sung", {{0, 4}}, u'L'},
    {"two toggles in a row", pending({"a", T, T, "b"}), u'L', "ab", {}, u'L'},
    {"two italic runs", pending({T, "a", T, "b", T, "c"}), u'L', "abc", {{0, 1}, {2, 3}}, u'L'},
    {"note", "^ la la ^", u'L', QStringLiteral("\u266A la la \u266A"), {}, u'L'},
    {"note inside italics", pending({T, "^x"}), u'L', QStringLiteral("\u266Ax"), {{0, 2}}, u'L'},
    {"DEL removed",
        QStringLiteral("a\x7F"
                       "b\x7F"),
        u'L', "ab", {}, u'L'},
    {"VT Y centred drops leading blanks", "   middle", u'C', "middle", {}, u'C'},
    {"VT Z right drops leading blanks and DEL", QStringLiteral(" \x7F right"), u'R', "right", {}, u'R'},
    {"centred blanks only keep one", "   ", u'C', " ", {}, u'C'},
    {"left keeps leading blanks", "  indented", u'L', "  indented", {}, u'L'},
    {"empty line", "", u'L', "", {}, u'L'},
    {"other control bytes stay", QStringLiteral("\nnext"), u'L', QStringLiteral("\nnext"), {}, u'L'},
    {"markup stays text", "<b>&amp;</b>", u'L', "<b>&amp;</b>", {}, u'L'},
};

class CaptionLineTest : public ::testing::TestWithParam<LineRow> { };

TEST_P(CaptionLineTest, LineAsTheReaderSeesIt)
{
    const LineRow& row = GetParam();
    const CaptionEvent event = captionLine(row.pending, row.justification);
    EXPECT_EQ(event.kind, CaptionEventKind::Line);
    EXPECT_EQ(event.text, row.text);
    EXPECT_EQ(event.italics, row.italics);
    EXPECT_EQ(event.justification, row.justify);
}

// GoogleTest accepts only letters, digits and underscores here, so "two words" becomes two_words.
// Row names must still differ after this replacement. The cast is needed because isalnum is
// undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Lines, CaptionLineTest, ::testing::ValuesIn(lineRows), [](const auto& info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// Sets the number and time that an event otherwise gets in the log, so that output holding them
// can be compared character by character.
CaptionEvent stamped(CaptionEvent event, std::uint64_t sequence, qint64 ms)
{
    event.sequence = sequence;
    event.drawnAtMs = ms;
    return event;
}

TEST(CaptionJson, LineClearAndBlank)
{
    CaptionEvent line = stamped(captionLine(pending({"ab", T, "cd", T}), u'C'), 7, 1765630000123);
    // Members come in alphabetical order, and the comparison depends on it. The second toggle
    // falls at the end of the text, so the span closes at 4.
    EXPECT_EQ(captionJson(line),
        R"({"italic":[[2,4]],"justify":"C","kind":"line","seq":7,"text":"abcd","time":1765630000123})");
    // Events without a line carry no text, italic or justify member at all, rather than empty
    // ones.
    EXPECT_EQ(captionJson(stamped(captionClear(), 8, 5)), R"({"kind":"clear","seq":8,"time":5})");
    EXPECT_EQ(captionJson(stamped(captionBlank(), 9, 6)), R"({"kind":"blank","seq":9,"time":6})");
}

struct EscapeRow {
    const char* name;
    QString text;
    const char* json; // the "text" member as it is written
};

const EscapeRow escapeRows[] = {
    {"quote", "say \"hi\"", R"("say \"hi\"")"},
    {"backslash", "a\\b", R"("a\\b")"},
    {"control characters", QStringLiteral("a\nb\rc\x01"), R"("a\nb\rc\u0001")"},
    {"markup", "</script><b>&", R"("\u003c/script\u003e\u003cb\u003e\u0026")"},
    {"line separator", QStringLiteral("a\u2028b"), R"("a\u2028b")"},
    {"note", "^", "\"\xE2\x99\xAA\""},
};

TEST(CaptionJson, EscapesEverythingThatCouldBreakOut)
{
    for (const EscapeRow& row : escapeRows) {
        SCOPED_TRACE(row.name);
        const QByteArray json = captionJson(stamped(captionLine(row.text, u'L'), 1, 1));
        EXPECT_TRUE(json.contains(QByteArray("\"text\":") + row.json)) << json.constData();
        // A raw line feed would end the data field of a server-sent event early.
        EXPECT_FALSE(json.contains('\n'));
        // And it reads back as the same text.
        const QJsonObject back = QJsonDocument::fromJson(json).object();
        // Compared with the built line and not with row.text, because "^" has already become a
        // note sign by then.
        EXPECT_EQ(back.value("text").toString(), captionLine(row.text, u'L').text);
    }
}

TEST(CaptionJson, ServerSentEventCarriesTheSequenceAsId)
{
    const QByteArray sse = captionServerSentEvent(stamped(captionLine("a\nb", u'L'), 42, 3));
    EXPECT_TRUE(sse.startsWith("id: 42\ndata: {"));
    EXPECT_TRUE(sse.endsWith("}\n\n"));
    // One line feed ends the id field and two end the event; the one in "a\nb" is escaped.
    EXPECT_EQ(sse.count('\n'), 3); // a line feed in the text cannot split the event
}

TEST(CaptionLogTest, NumbersStampsAndResumes)
{
    // Room for five: after eight appends, 1 to 3 are dropped and 4 to 8 are held. Dropping does
    // not renumber what stays.
    CaptionLog log(5);
    EXPECT_EQ(log.firstSequence(), 1u);
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(log.append(captionLine(QString::number(i), u'L')), std::uint64_t(i));
    EXPECT_EQ(log.lastSequence(), 8u);
    EXPECT_EQ(log.size(), 5);
    EXPECT_EQ(log.dropped(), 3u);
    EXPECT_EQ(log.firstSequence(), 4u);

    // The given number itself is excluded, so since(5) returns 6, 7 and 8.
    const QList<CaptionEvent> missed = log.since(5);
    ASSERT_EQ(missed.size(), 3);
    EXPECT_EQ(missed[0].sequence, 6u);
    EXPECT_EQ(missed[0].text, "6");
    // The test set no time on this event, yet it comes back from the log with one.
    EXPECT_GT(missed[0].drawnAtMs, 0);
    EXPECT_EQ(log.since(0).front().sequence, 4u); // older ones are gone
    // The second argument limits how many events one call returns; four are available here.
    EXPECT_EQ(log.since(4, 2).size(), 2);
    EXPECT_TRUE(log.since(8).isEmpty());
    EXPECT_TRUE(log.since(100).isEmpty());
    EXPECT_EQ(log.snapshot().size(), 5);
}

TEST(CaptionLogTest, KeepsTheGivenDrawTime)
{
    CaptionLog log;
    CaptionEvent event = captionClear();
    event.drawnAtMs = 1234;
    log.append(event);
    EXPECT_EQ(log.since(0).front().drawnAtMs, 1234);
}

TEST(CaptionLogTest, ReaderOnAnotherThreadSeesEveryLineInOrder)
{
    // More room than lines, so nothing is dropped however far the reader falls behind.
    CaptionLog log(100000);
    constexpr int Lines = 20000;
    // Only the reader thread writes this, and the test looks at it after the join, so it needs no
    // lock.
    std::vector<std::uint64_t> seen;
    std::thread reader([&] {
        std::uint64_t after = 0;
        while (after < Lines) {
            // If nothing new comes within ten seconds the reader gives up, and the size check
            // below fails instead of the test hanging.
            if (!log.waitBeyond(after, std::chrono::seconds(10)))
                break;
            for (const CaptionEvent& event : log.since(after, 256)) {
                seen.push_back(event.sequence);
                // Moving on to the last number received makes the next batch start right behind
                // it, with no event repeated or skipped.
                after = event.sequence;
            }
        }
    });
    for (int i = 0; i < Lines; ++i)
        log.append(captionLine("line", u'L'));
    reader.join();
    ASSERT_EQ(seen.size(), std::size_t(Lines));
    for (int i = 0; i < Lines; ++i)
        ASSERT_EQ(seen[i], std::uint64_t(i + 1));
}

// Covers the awkward cases: empty lines, a clear and a blank between captions, two lines drawn at
// the same moment, a line beginning with a line feed, and a last line more than an hour in.
QList<CaptionEvent> sampleSession()
{
    return {
        stamped(captionLine("First line", u'L'), 1, 10000),
        stamped(captionLine(pending({"Sung ", T, "^ words ^"}), u'C'), 2, 12500),
        stamped(captionLine("", u'L'), 3, 12500),
        stamped(captionClear(), 4, 15000),
        stamped(captionLine("", u'L'), 5, 15000),
        stamped(captionLine("a < b & c --> d", u'R'), 6, 16000),
        stamped(captionLine(QStringLiteral("\nsecond of two"), u'L'), 7, 16000),
        stamped(captionBlank(), 8, 17000),
        stamped(captionLine("Last", u'L'), 9, 3661001),
    };
}

TEST(Transcript, PlainText)
{
    // The empty line, the clear and the second empty line together give a single empty line. The
    // line feed that opens "second of two" is not doubled, and italics are dropped.
    EXPECT_EQ(transcriptText(sampleSession()),
        QStringLiteral("First line\nSung \u266A words \u266A\n\n"
                       "a < b & c --> d\nsecond of two\n\nLast\n"));
}

TEST(Transcript, WebVttCuesRunToTheNextLine)
{
    // Times count from the session start: 3661001 - 10000 is 3651001 ms, or 01:00:51.001. A cue
    // ends at the next event with a later time, so cues 6 and 7, both drawn at 16000, end together
    // at 17000. The last one has nothing after it and gets four seconds. Cue ids are sequence
    // numbers, with gaps where an event shows no text.
    EXPECT_EQ(transcriptWebVtt(sampleSession(), 10000),
        QStringLiteral("WEBVTT\n"
                       "\n1\n00:00:00.000 --> 00:00:02.500 align:left\nFirst line\n"
                       "\n2\n00:00:02.500 --> 00:00:05.000 align:center\nSung <i>\u266A words \u266A</i>\n"
                       "\n6\n00:00:06.000 --> 00:00:07.000 align:right\na &lt; b &amp; c --&gt; d\n"
                       "\n7\n00:00:06.000 --> 00:00:07.000 align:left\nsecond of two\n"
                       "\n9\n01:00:51.001 --> 01:00:55.001 align:left\nLast\n"));
}

TEST(Transcript, SrtNumbersCuesFromOne)
{
    const QString srt = transcriptSrt(sampleSession(), 10000);
    EXPECT_TRUE(
        srt.startsWith(QStringLiteral("1\n00:00:00,000 --> 00:00:02,500\nFirst line\n\n"
                                      "2\n00:00:02,500 --> 00:00:05,000\nSung <i>\u266A words \u266A</i>\n\n")));
    // Counted by cue, not by sequence number: event 9 is the fifth with text to show.
    EXPECT_TRUE(srt.endsWith(QStringLiteral("\n\n5\n01:00:51,001 --> 01:00:55,001\nLast\n")));
}

TEST(Transcript, EmptySessionIsJustTheHeader)
{
    EXPECT_EQ(transcriptWebVtt({}, 0), "WEBVTT\n");
    EXPECT_EQ(transcriptSrt({}, 0), "");
    EXPECT_EQ(transcriptText({}), "");
}

TEST(TranscriptFileTest, AppendsEachLineAtOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("transcript.txt");
    {
        // Text already in the file must survive the opening, with new lines added behind it.
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("from before\n");
    }
    TranscriptFile file;
    QString error;
    ASSERT_TRUE(file.open(path, &error)) << error.toStdString();
    auto contents = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    };
    // The start is that of this opening, not of the file: no empty line separates the earlier text
    // from "one". The call still reports success.
    EXPECT_TRUE(file.append(captionBlank())); // no break at the start
    EXPECT_TRUE(file.append(captionLine("one ^", u'L')));
    // Readable by another reader straight away, without closing.
    EXPECT_EQ(contents(), QStringLiteral("from before\none \u266A\n"));
    // Three breaks in a row leave just one empty line before "two".
    EXPECT_TRUE(file.append(captionLine("", u'L')));
    EXPECT_TRUE(file.append(captionClear()));
    EXPECT_TRUE(file.append(captionBlank()));
    EXPECT_TRUE(file.append(captionLine("two", u'C')));
    EXPECT_EQ(contents(), QStringLiteral("from before\none \u266A\n\ntwo\n"));
}

TEST(TranscriptFileTest, ReportsAFileThatCannotBeOpened)
{
    QTemporaryDir dir;
    TranscriptFile file;
    QString error;
    // Missing folders are not created. The failed open leaves an error text, and later appends
    // return false.
    ASSERT_FALSE(file.open(dir.filePath("no/such/folder/t.txt"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.append(captionLine("lost", u'L')));
}

} // namespace

// Players act on tags and override blocks in SRT, which has no escape: they are left
// out there, while a lone '<' or '{' is text.
TEST(Transcript, SrtTextCarriesNoMarkupAPlayerWouldActOn)
{
    struct Row {
        const char* line;
        const char* cue;
    };
    const Row rows[] = {
        {"<font color=\"red\">red</font> alert", "red alert"},
        {"<b>bold</b> and <u>under</u>", "bold and under"},
        {"{\\an8}at the top", "at the top"},
        {"x < y and {a", "x < y and {a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        CaptionEvent line = captionLine(QString::fromUtf8(row.line), u'L');
        line.sequence = 1;
        line.drawnAtMs = 1000;
        const QString srt = transcriptSrt({line}, 1000);
        // An SRT cue is a number, a time line and then the text, so the text is the third line,
        // index 2.
        EXPECT_EQ(srt.section(u'\n', 2, 2), QString::fromUtf8(row.cue)) << srt.toStdString();
    }
}
