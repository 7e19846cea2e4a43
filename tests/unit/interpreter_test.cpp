/*
 * Feeds byte strings to DisplayCOMString and checks what they leave behind: bands of text and
 * blank screenfuls pending in ScrollInImage, the visible caption, and the timer's interval. Table
 * rows state the input and the expected pending segments, which expectPending compares from the
 * top down with bands drawn by the fixture. Further tests cover state between strings, settings
 * that change between lines, and input so long that it is rendered piece by piece while
 * ScrollCaptionUp moves rows into view.
 */
#include "RenderFixture.h"

#include <vector>

using namespace engine;
using namespace render_testing;

namespace {

// What the interpreter leaves pending in ScrollInImage, from the top: bands drawn
// from a text, and blank screenfuls of one colour.
struct Segment {
    // Text and justification count for a drawn band, colour for a blank screenful; blank decides
    // which of them expectPending reads.
    QString text;
    QChar justification = u'L';
    bool blank = false;
    Colour colour = 0;
};

Segment band(const QString& text, QChar justification = u'L')
{
    return {text, justification, false, 0};
}

// The text and justification given here are fillers, since expectPending compares a blank segment
// by colour alone.
Segment blank(Colour colour)
{
    return {QString(), u'L', true, colour};
}

struct InterpreterRow {
    const char* name;
    QByteArray input;
    // An empty list means that nothing may be pending, as for text that has no line end yet.
    std::vector<Segment> pending;
    // True for inputs with FF, which must turn the visible caption black; otherwise the caption
    // has to keep its mark colour.
    bool captionBlackened = false;
};

class InterpreterTest : public RenderTest {
protected:
    // Walks down the pending image with top as the running offset. A blank segment takes the
    // height of the caption image and a text segment takes one band, so an error in one segment's
    // height also shifts the comparison of those after it.
    void expectPending(const std::vector<Segment>& segments)
    {
        // Blank segments are as high as the visible caption, so the height is read from the engine
        // and not fixed here.
        const int screenful = engine.CaptionImage.height();
        int top = 0;
        for (size_t i = 0; i < segments.size(); ++i) {
            // Names the failing segment in the output, since the same two checks run for each of
            // them.
            SCOPED_TRACE("segment " + std::to_string(i));
            const Segment& segment = segments[i];
            if (segment.blank) {
                EXPECT_TRUE(rowsAre(engine.ScrollInImage, top, top + screenful, segment.colour));
                top += screenful;
            } else {
                // The expected band is drawn now, with the settings as they stand at this call; a
                // test that changes settings between lines has to keep the earlier band itself.
                EXPECT_TRUE(rowsEqual(engine.ScrollInImage, top, expectedBand(segment.text, segment.justification)));
                top += bandHeight();
            }
        }
        // The segments must fill the image exactly: without this check, extra rows below the last
        // expected one would go unnoticed.
        EXPECT_EQ(engine.ScrollInImage.height(), top);
    }
};

// Joins the fixture with googletest's parameter interface, so each table row runs as a test of its
// own with a fresh fixture.
class InterpreterTable : public InterpreterTest, public ::testing::WithParamInterface<InterpreterRow> { };

} // namespace

TEST_P(InterpreterTable, DrawsTheBandsThatTheBytesAskFor)
{
    const InterpreterRow& row = GetParam();
    // A visible caption of its own colour, to see whether FF blackens it.
    engine.CaptionImage.brush().setColour(Mark);
    engine.CaptionImage.fillRect(engine.CaptionImage.clipRect());

    engine.DisplayCOMString(row.input);

    expectPending(row.pending);
    EXPECT_TRUE(rowsAre(engine.CaptionImage, 0, engine.CaptionImage.height(), row.captionBlackened ? clBlack : Mark));
    // No row in this table holds an R escape, so the interval has to be 6, the same value the rate
    // table expects for plain text.
    EXPECT_EQ(timer.interval(), 6);
    EXPECT_TRUE(timer.enabled());
}

// Some rows rest on rules that are easy to miss. FF and BEL bring a line end of their own that
// comes after the text following them: FF, Hi, CR gives the band Hi and then an empty one. The
// screenful from BEL is black after a left-justified line but has the Back colour after a centred
// one or when nothing was drawn. An unknown escape takes one more character and drops the line so
// far, so ab, VT, Q, x, cd leaves cd; after VT even CR is taken as a code, so xyz becomes yz.
INSTANTIATE_TEST_SUITE_P(Rows, InterpreterTable,
    ::testing::Values(InterpreterRow{"Two_words_CR", bytes({"Two words", CR}), {band("Two words")}},
        InterpreterRow{"VT_Y_text_CR", bytes({VT, "Y", "Hello", CR}), {band("Hello", u'C')}},
        InterpreterRow{"VT_Z_text_CR", bytes({VT, "Z", "Hello", CR}), {band("Hello", u'R')}},
        InterpreterRow{"VT_Z_VT_X_text_CR", bytes({VT, "Z", VT, "X", "Hello", CR}), {band("Hello")}},
        // A line end starts a new, empty line.
        InterpreterRow{"A_CR_B_CR", bytes({"A", CR, "B", CR}), {band("A"), band("B")}},
        InterpreterRow{"A_CR_LF_B_CR_LF", bytes({"A", CR, LF, "B", CR, LF}), {band("A"), band("B")}},
        InterpreterRow{"CR_alone", CR, {band("")}}, InterpreterRow{"Text_without_CR", "No line end", {}},
        InterpreterRow{"A_CR_trailing_B", bytes({"A", CR, "B"}), {band("A")}},
        InterpreterRow{"FF", FF, {band("")}, true},
        InterpreterRow{"FF_text_CR", bytes({FF, "Hi", CR}), {band("Hi"), band("")}, true},
        InterpreterRow{"text_FF", bytes({"Hi", FF}), {band("")}, true},
        InterpreterRow{"BEL", BEL, {blank(RenderTest::Back), band("")}},
        InterpreterRow{"A_CR_BEL", bytes({"A", CR, BEL}), {band("A"), blank(clBlack), band("")}},
        InterpreterRow{"VT_Y_A_CR_BEL", bytes({VT, "Y", "A", CR, BEL}),
            {band("A", u'C'), blank(RenderTest::Back), band("", u'C')}},
        InterpreterRow{"BEL_text", bytes({BEL, "Hi"}), {blank(RenderTest::Back), band("Hi")}},
        // Two screenfuls wait: the two line ends follow as they scroll into view.
        InterpreterRow{"BEL_BEL", bytes({BEL, BEL}), {blank(RenderTest::Back), blank(RenderTest::Back)}},
        // Ending italics takes none of the captioner's characters back.
        InterpreterRow{"VT_I_1_abcde_VT_I_0_f_CR", bytes({VT, "I1", "abcde", VT, "I0", "f", CR}),
            {band("\x1F"
                  "abcde\x1F"
                  "f")}},
        InterpreterRow{"VT_I_1_a_VT_I_0_b_CR", bytes({VT, "I1", "a", VT, "I0", "b", CR}),
            {band("\x1F"
                  "a\x1F"
                  "b")}},
        // BS takes back the last character of the line being written.
        InterpreterRow{"the_BS_BS_BS_there_CR", bytes({"the", BS, BS, BS, "there", CR}), {band("there")}},
        InterpreterRow{"BS_a_CR", bytes({BS, "a", CR}), {band("a")}},
        InterpreterRow{"VT_I_1_ab_BS_VT_I_0_c_CR", bytes({VT, "I1", "ab", BS, VT, "I0", "c", CR}),
            {band("\x1F"
                  "a\x1F"
                  "c")}},
        InterpreterRow{"a_caret_BS_b_CR", bytes({"a^", BS, "b", CR}), {band("ab")}},
        InterpreterRow{"0x80_BS_x_CR", bytes({"\x80", BS, "x", CR}), {band("x")}},
        InterpreterRow{"VT_I_0_ab_CR", bytes({VT, "I0", "ab", CR}), {band("ab")}},
        InterpreterRow{"VT_I_1_ab_VT_I_1_cd_CR", bytes({VT, "I1", "ab", VT, "I1", "cd", CR}),
            {band("\x1F"
                  "abcd")}},
        InterpreterRow{"VT_I_2_ab_CR", bytes({VT, "I2", "ab", CR}), {band("ab")}},
        InterpreterRow{"VT_CR_text_CR", bytes({VT, CR, "xyz", CR}), {band("yz")}},
        InterpreterRow{"ab_VT_Q_x_cd_CR", bytes({"ab", VT, "Qx", "cd", CR}), {band("cd")}},
        InterpreterRow{"ab_VT", bytes({"ab", VT}), {}}, InterpreterRow{"ab_VT_I", bytes({"ab", VT, "I"}), {}},
        InterpreterRow{"ab_TAB_cd_CR", bytes({"ab", TAB, "cd", CR}), {band("cd")}},
        InterpreterRow{"ab_DEL_c_CR", bytes({"ab", DEL, "c", CR}), {band("abc")}},
        InterpreterRow{"US_a_caret_CR",
            bytes({"\x1F"
                   "a^",
                CR}),
            {band("\x1F"
                  "a^")}},
        InterpreterRow{"0x80_0xFC_CR", bytes({"\x80\xFC", CR}), {band(QStringLiteral("\u20AC\u00FC"))}},
        // Control bytes that are no code draw nothing and take no room.
        InterpreterRow{"NUL_a_CR", bytes({QByteArray("\0a", 2), CR}), {band("a")}},
        InterpreterRow{"a_LF_b_ESC_c_0x81_CR",
            bytes({"a", LF,
                "b\x1b"
                "c\x81",
                CR}),
            {band("abc")}},
        InterpreterRow{"LF_after_CR", bytes({"a", CR, LF}), {band("a")}}),
    [](const auto& info) { return std::string(info.param.name); });

// One rate escape and the timer interval it must lead to.
struct RateRow {
    const char* name;
    QByteArray input;
    int interval;
};

// Kept apart from the band table because these inputs have no line end and so must leave nothing
// pending.
class ScrollRateTable : public InterpreterTest, public ::testing::WithParamInterface<RateRow> { };

TEST_P(ScrollRateTable, SetsTheTimerIntervalAndEnablesIt)
{
    // Switched off first, so that the check below proves that the call itself turns the timer on.
    timer.setEnabled(false);
    engine.DisplayCOMString(GetParam().input);
    EXPECT_EQ(timer.interval(), GetParam().interval);
    EXPECT_TRUE(timer.enabled());
    // Neither the escape nor the plain text row ends a line, so no band may be drawn.
    EXPECT_EQ(engine.ScrollInImage.height(), 0);
}

namespace {
// Builds VT, R and one raw byte. The byte goes in by count and value, so that 0 is kept as a real
// byte and values above 127 pass unchanged.
QByteArray rate(unsigned char b)
{
    return bytes({VT, "R", QByteArray(1, char(b))});
}
} // namespace

// The expected intervals follow two slopes. Up to 129 they fit half of the byte less 65, rounded
// down: z is 122, and 57 / 2 gives 28. From 130 on they fit two fifths of the byte less 130: 200
// gives 70 * 2 / 5 = 28, and 255 gives 50. Results below 1 become 1, as for 0, A and 130, and a
// missing byte counts like 0. With two escapes in one string the later one wins.
INSTANTIATE_TEST_SUITE_P(Rows, ScrollRateTable,
    ::testing::Values(RateRow{"no_R_escape", "text", 6}, RateRow{"VT_R_0", rate(0), 1},
        RateRow{"VT_R_missing", bytes({VT, "R"}), 1}, RateRow{"VT_R_A", rate('A'), 1}, RateRow{"VT_R_E", rate('E'), 2},
        RateRow{"VT_R_I", rate('I'), 4}, RateRow{"VT_R_P", rate('P'), 7}, RateRow{"VT_R_U", rate('U'), 10},
        RateRow{"VT_R_Z", rate('Z'), 12}, RateRow{"VT_R_a", rate('a'), 16}, RateRow{"VT_R_i", rate('i'), 20},
        RateRow{"VT_R_q", rate('q'), 24}, RateRow{"VT_R_z", rate('z'), 28}, RateRow{"VT_R_128", rate(128), 31},
        RateRow{"VT_R_129", rate(129), 32}, RateRow{"VT_R_130", rate(130), 1}, RateRow{"VT_R_160", rate(160), 12},
        RateRow{"VT_R_200", rate(200), 28}, RateRow{"VT_R_255", rate(255), 50},
        RateRow{"VT_R_z_then_VT_R_E", rate('z') + rate('E'), 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InterpreterTest, FFDiscardsWhatIsPendingAndRepaintsTheCaption)
{
    engine.DisplayCOMString(bytes({"A", CR, "B", CR}));
    // Makes sure that two bands really are pending, or the FF below would have nothing to discard.
    ASSERT_EQ(engine.ScrollInImage.height(), 2 * bandHeight());
    // Reset so that only changes reported from the FF onwards are counted.
    host.changes = 0;
    engine.DisplayCOMString(FF);
    expectPending({band("")});
    EXPECT_TRUE(rowsAre(engine.CaptionImage, 0, engine.CaptionImage.height(), clBlack));
    EXPECT_GE(host.changes, 1);
}

// Justification, scroll rate and italics set in one string must be back at their defaults in the
// next: B comes out left-justified and upright, and the interval returns to 6.
TEST_F(InterpreterTest, NothingCarriesOverToTheNextString)
{
    engine.DisplayCOMString(bytes({VT, "Y", VT, "R", "z", VT, "I1", "A", CR}));
    EXPECT_EQ(timer.interval(), 28);
    // Empties the pending image by hand, so that expectPending sees nothing but the second
    // string's band.
    engine.ScrollInImage.setHeight(0);
    engine.DisplayCOMString(bytes({"B", CR}));
    expectPending({band("B")});
    EXPECT_EQ(timer.interval(), 6);
}

TEST_F(InterpreterTest, EveryLineTakesTheSettingsCurrentAtItsLineEnd)
{
    engine.DisplayCOMString(bytes({"A", CR}));
    // Drawn before the settings change, because afterwards the same call would give a band in the
    // new colours and size.
    const Bitmap first = expectedBand("A", u'L');
    settings.setCaptionTextColor(0x0000FF);
    settings.setCaptionBackColor(0x004000);
    settings.setCaptionFontSize(20);
    engine.DisplayCOMString(bytes({"B", CR}));
    EXPECT_TRUE(rowsEqual(engine.ScrollInImage, 0, first));
    // The second band starts where the first one ended. The two heights differ with the font size,
    // so the offset is the first band's own height and not bandHeight(), which now follows the new
    // settings.
    EXPECT_TRUE(rowsEqual(engine.ScrollInImage, first.height(), expectedBand("B", u'L')));
    EXPECT_EQ(engine.ScrollInImage.height(), first.height() + bandHeight());
    EXPECT_EQ(engine.ScrollInImage.font().size(), 20);
}

TEST_F(InterpreterTest, DrawingLinesLeavesTheWindowOrderAlone)
{
    // Covers two finished lines as well as the unfinished C.
    engine.DisplayCOMString(bytes({"A", CR, "B", CR, "C"}));
    EXPECT_EQ(host.fronts, 0);
}

TEST_F(InterpreterTest, ALongStringIsRenderedAsTheScrollNeedsItAndNothingIsCut)
{
    // 2,000 line ends and 300 blank screenfuls: about two screenfuls are rendered at
    // a time, the rest as they scroll into view; every row reaches the caption.
    struct Row {
        const char* name;
        QByteArray input;
        std::int64_t rows;
    };
    const int screenful = engine.CaptionImage.height();
    // A CR adds one band and a BEL adds a screenful plus the band of its own line end, which gives
    // the totals the scroll has to deliver.
    const Row rows[] = {
        {"CR x 2000", QByteArray(2000, '\r'), 2000LL * bandHeight()},
        {"BEL x 300", QByteArray(300, '\a'), 300LL * (screenful + bandHeight())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        engine.DisplayCOMString(row.input);
        // The entry must still be in progress when the call returns, which shows that the rest was
        // put off and not rendered at once.
        EXPECT_TRUE(engine.entryInProgress());
        EXPECT_LE(engine.ScrollInImage.height(), engine.maxPendingRows());
        // The counter runs on from one table row to the next, so the total is taken as a
        // difference from here.
        const std::int64_t before = engine.rowsMovedIntoView();
        // Ticks go on until the entry is used up and the pending image is empty; either one alone
        // could end the loop with rows still to come. The limit of 100000 ticks turns a scroll
        // that stalls into a failed total instead of an endless loop.
        for (int ticks = 0; (engine.entryInProgress() || engine.ScrollInImage.height() > 0) && ticks < 100000;
             ++ticks) {
            const std::int64_t moved = engine.rowsMovedIntoView();
            engine.ScrollCaptionUp();
            ASSERT_LE(engine.ScrollInImage.height(), engine.maxPendingRows());
            // No row skips the screen: a tick moves at most a screenful.
            ASSERT_LE(engine.rowsMovedIntoView() - moved, screenful);
        }
        EXPECT_EQ(engine.rowsMovedIntoView() - before, row.rows);
    }
}
