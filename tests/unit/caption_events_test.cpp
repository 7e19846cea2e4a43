/*
 * Sends chunks of station bytes through the receive step into the display engine, with a caption
 * feed attached, and compares the events that reach the log with a table. The feed has to be
 * detached and destroyed before the log is read, since its destruction is what completes the
 * delivery. A separate test blocks the feed's reader on a latch to show that offering an event
 * returns at once and that events beyond the ring's room are counted as lost.
 */
#include "RenderFixture.h"
#include "engine/CaptionFeed.h"
#include "net/ReceiveSteps.h"

#include <gtest/gtest.h>

#include <latch>
#include <utility>
#include <vector>

using namespace render_testing;
using engine::CaptionEvent;
using engine::CaptionEventKind;
using engine::CaptionFeed;
using engine::CaptionLog;
using engine::ItalicSpan;

namespace {

// An event as a row names it: "line" with its text, italics and justification, "clear", "blank".
struct Expected {
    const char* kind;
    QString text;
    // Positions count characters of the finished text, not bytes sent: {0, 7} covers "singing"
    // although escape codes stand before and after it.
    QList<ItalicSpan> italics;
    QChar justify = u'L';
};

Expected line(const QString& text, QList<ItalicSpan> italics = {}, QChar justify = u'L')
{
    return {"line", text, std::move(italics), justify};
}

const Expected Clear{"clear", {}, {}, u'L'};
const Expected Blank{"blank", {}, {}, u'L'};

struct EventRow {
    const char* name;
    // Where the chunks divide is part of the case: "thx" followed by BS and "e" has to correct a
    // character that came in an earlier chunk.
    std::vector<QByteArray> chunks; // as a station's TCP connection delivers them
    std::vector<Expected> events;
};

const char* kindName(CaptionEventKind kind)
{
    switch (kind) {
    case CaptionEventKind::Line: return "line";
    case CaptionEventKind::Clear: return "clear";
    case CaptionEventKind::Blank: return "blank";
    case CaptionEventKind::Interim: return "interim";
    case CaptionEventKind::Gap: return "gap";
    }
    // Reached only by a value outside the enumeration; "?" matches no row, so such an event fails
    // the comparison.
    return "?";
}

// The real receive step and interpreter, with a log fed through the real feed.
class CaptionEventTable : public RenderTest, public ::testing::WithParamInterface<EventRow> {
protected:
    QList<CaptionEvent> interpret(const std::vector<QByteArray>& chunks)
    {
        {
            // Lives in an inner block so that it is gone before the snapshot below; a snapshot
            // taken earlier could miss events still on their way to the log.
            CaptionFeed feed(log);
            engine.setCaptionFeed(&feed);
            // Carries text the step keeps back into the next chunk. What is still held after the
            // last chunk is never displayed, so "held back" without a line end gives no event.
            net::TcpHeldText held;
            for (const QByteArray& chunk : chunks) {
                net::TcpStep step = net::tcpReceiveStep(std::move(held), chunk);
                held = std::move(step.held);
                for (const QByteArray& entry : step.entries) {
                    engine.ScrollInImage.setHeight(0); // as if what was drawn had scrolled into view
                    engine.DisplayCOMString(entry);
                }
            }
            // Detached while the feed still exists, because the engine belongs to the fixture and
            // outlives it.
            engine.setCaptionFeed(nullptr);
        } // the feed hands everything over before it goes
        return log.snapshot();
    }

    // A new fixture is made for each row, so the log starts empty and the sequence numbers start
    // at 1.
    CaptionLog log;
};

TEST_P(CaptionEventTable, EmitsWhatTheInterpreterDraws)
{
    const EventRow& row = GetParam();
    const QList<CaptionEvent> events = interpret(row.chunks);
    // Stops the test on a different count, since the loop indexes the row's events by the same i.
    ASSERT_EQ(events.size(), qsizetype(row.events.size()));
    for (qsizetype i = 0; i < events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        const Expected& want = row.events[size_t(i)];
        EXPECT_STREQ(kindName(events[i].kind), want.kind);
        EXPECT_EQ(events[i].sequence, std::uint64_t(i + 1));
        EXPECT_GT(events[i].drawnAtMs, 0);
        // Clear and Blank are compared by kind, sequence and time only; their text, italics and
        // justification are not looked at.
        if (events[i].kind != CaptionEventKind::Line)
            continue;
        EXPECT_EQ(events[i].text, want.text);
        EXPECT_EQ(events[i].italics, want.italics);
        EXPECT_EQ(events[i].justification, want.justify);
    }
}

// A backspace also shortens italics: "ab" in italics, BS, then a plain "c" gives "ac" with the
// span {0, 1}. Justification holds for the whole line, so the "x" written before VT Y is centred
// along with "mid". FF and BEL each give their own event followed by an empty line.
INSTANTIATE_TEST_SUITE_P(Rows, CaptionEventTable,
    ::testing::Values(EventRow{"text_CR_LF", {bytes({"Good evening", CR, LF})}, {line("Good evening")}},
        // Ending italics takes none of the captioner's characters back.
        EventRow{"VT_I1_singing_VT_I0_on_CR", {bytes({VT, "I1", "singing", VT, "I0", " on", CR})},
            {line("singing on", {{0, 7}})}},
        // Corrections: BS takes back the last character of the line being written.
        EventRow{"the_BS_BS_BS_there_is_a_test_CR", {bytes({"the", BS, BS, BS, "there is a test", CR})},
            {line("there is a test")}},
        EventRow{"BS_at_line_start", {bytes({BS, "a", CR})}, {line("a")}},
        EventRow{"BS_after_italics_code", {bytes({VT, "I1", "ab", BS, VT, "I0", "c", CR})}, {line("ac", {{0, 1}})}},
        EventRow{"BS_after_note", {bytes({"a^", BS, "b", CR})}, {line("ab")}},
        EventRow{"BS_after_code_page_character", {bytes({"\x80", BS, "x", CR})}, {line("x")}},
        EventRow{"BS_across_chunks", {"thx", bytes({BS, "e", CR})}, {line("the")}},
        EventRow{"BS_never_reaches_a_drawn_line", {bytes({"ab", CR, BS, BS, "c", CR})}, {line("ab"), line("c")}},
        EventRow{"US_sung_US_said_CR",
            {bytes({"\x1F"
                    "sung\x1F"
                    " and said",
                CR})},
            {line("sung and said", {{0, 4}})}},
        EventRow{"caret_la_la_caret_CR", {bytes({"^ la la ^", CR})}, {line(QStringLiteral("\u266A la la \u266A"))}},
        EventRow{"VT_Y_blanks_text_CR", {bytes({VT, "Y", "   Centre", CR})}, {line("Centre", {}, u'C')}},
        EventRow{"VT_Z_text_CR", {bytes({VT, "Z", "Right", CR})}, {line("Right", {}, u'R')}},
        EventRow{"VT_Z_VT_X_text_CR", {bytes({VT, "Z", VT, "X", "Left", CR})}, {line("Left")}},
        EventRow{"FF", {FF}, {Clear, line("")}},
        EventRow{
            "A_CR_FF_B_CR", {bytes({"A", CR}), bytes({FF}), bytes({"B", CR})}, {line("A"), Clear, line(""), line("B")}},
        EventRow{"A_CR_BEL", {bytes({"A", CR, BEL})}, {line("A"), Blank, line("")}},
        EventRow{"ab_DEL_c_DEL_CR", {bytes({"ab", DEL, "c", DEL, CR})}, {line("abc")}},
        EventRow{"ab_TAB_cd_CR", {bytes({"ab", TAB, "cd", CR})}, {line("cd")}},
        EventRow{"Hel_then_lo_CR_LF", {"Hel", bytes({"lo", CR, LF})}, {line("Hello")}},
        EventRow{"split_inside_VT_escape", {bytes({"x", VT}), bytes({"Y", "mid", CR})}, {line("xmid", {}, u'C')}},
        EventRow{"no_line_end", {"held back"}, {}},
        EventRow{"markup_stays_text", {bytes({"<b>x</b> & <script>", CR})}, {line("<b>x</b> & <script>")}},
        EventRow{"0x80_0xFC_CR", {bytes({"\x80\xFC", CR})}, {line(QStringLiteral("\u20AC\u00FC"))}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptionFeed, NeverWaitsForAStalledReader)
{
    // Opens once the reader has the first event in hand.
    std::latch taken(1);
    // Holds the reader until the test lets go. A latch stays open once it reaches zero, so the
    // later events pass without waiting.
    std::latch release(1);
    // Filled by the reader while the feed lives and read only after the feed is destroyed, so it
    // needs no lock.
    std::vector<QString> received;
    {
        bool first = true; // the reader's own
        CaptionFeed feed(
            [&](CaptionEvent event) {
                // Counts down for the first event only, as a latch must not be taken below zero.
                if (std::exchange(first, false))
                    taken.count_down();
                release.wait();
                received.push_back(event.text);
            },
            4);
        // The reader holds the first event and waits; four fill the ring, the rest are lost.
        int accepted = feed.offer(engine::captionLine(QStringLiteral("0"), u'L')) ? 1 : 0;
        // Makes sure event 0 has left the ring before more are offered; otherwise it could still
        // take up one of the four places and fewer than five would be accepted.
        taken.wait();
        for (int i = 1; i < 20; ++i)
            accepted += feed.offer(engine::captionLine(QString::number(i), u'L')) ? 1 : 0;
        // One event with the reader plus four in the ring makes 5, so 15 of the 20 are counted as
        // overflowed.
        EXPECT_EQ(accepted, 5);
        EXPECT_EQ(feed.overflowed(), std::uint64_t(20 - accepted));
        // Has to come before the block ends: the feed delivers what it still holds as it is
        // destroyed, and would wait forever on a blocked reader.
        release.count_down();
    }
    // The survivors are 0 to 4 in order, so a full ring turns away the new event and keeps the
    // older ones.
    ASSERT_EQ(received.size(), 5u);
    for (size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(received[i], QString::number(i));
}

} // namespace
