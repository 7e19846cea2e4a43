#include "RenderFixture.h"

#include <vector>

using namespace engine;
using namespace render_testing;

namespace {

// What the interpreter leaves pending in ScrollInImage, from the top: bands drawn
// from a text, and blank screenfuls of one colour.
struct Segment {
    QString text;
    QChar justification = u'L';
    bool blank = false;
    Colour colour = 0;
};

Segment band(const QString& text, QChar justification = u'L')
{
    return {text, justification, false, 0};
}

Segment blank(Colour colour)
{
    return {QString(), u'L', true, colour};
}

struct InterpreterRow {
    const char* name;
    QByteArray input;
    std::vector<Segment> pending;
    bool captionBlackened = false;
};

class InterpreterTest : public RenderTest {
protected:
    void expectPending(const std::vector<Segment>& segments)
    {
        const int screenful = engine.CaptionImage.height();
        int top = 0;
        for (size_t i = 0; i < segments.size(); ++i) {
            SCOPED_TRACE("segment " + std::to_string(i));
            const Segment& segment = segments[i];
            if (segment.blank) {
                EXPECT_TRUE(rowsAre(engine.ScrollInImage, top, top + screenful, segment.colour));
                top += screenful;
            } else {
                EXPECT_TRUE(rowsEqual(engine.ScrollInImage, top, expectedBand(segment.text, segment.justification)));
                top += bandHeight();
            }
        }
        EXPECT_EQ(engine.ScrollInImage.height(), top);
    }
};

class InterpreterTable : public InterpreterTest, public ::testing::WithParamInterface<InterpreterRow> {};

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
    EXPECT_EQ(timer.interval(), 6);
    EXPECT_TRUE(timer.enabled());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InterpreterTable,
    ::testing::Values(
        InterpreterRow{"Two_words_CR", bytes({"Two words", CR}), {band("Two words")}},
        InterpreterRow{"VT_Y_text_CR", bytes({VT, "Y", "Hello", CR}), {band("Hello", u'C')}},
        InterpreterRow{"VT_Z_text_CR", bytes({VT, "Z", "Hello", CR}), {band("Hello", u'R')}},
        InterpreterRow{"VT_Z_VT_X_text_CR", bytes({VT, "Z", VT, "X", "Hello", CR}), {band("Hello")}},
        InterpreterRow{"A_CR_B_CR", bytes({"A", CR, "B", CR}), {band("A"), band("AB")}},
        InterpreterRow{"CR_alone", CR, {band("")}},
        InterpreterRow{"Text_without_CR", "No line end", {}},
        InterpreterRow{"A_CR_trailing_B", bytes({"A", CR, "B"}), {band("A")}},
        InterpreterRow{"FF", FF, {band("")}, true},
        InterpreterRow{"FF_text_CR", bytes({FF, "Hi", CR}), {band("Hi"), band("Hi")}, true},
        InterpreterRow{"text_FF", bytes({"Hi", FF}), {band("")}, true},
        InterpreterRow{"BEL", BEL, {blank(RenderTest::Back), band("")}},
        InterpreterRow{"A_CR_BEL", bytes({"A", CR, BEL}), {band("A"), blank(clBlack), band("")}},
        InterpreterRow{"VT_Y_A_CR_BEL", bytes({VT, "Y", "A", CR, BEL}),
                       {band("A", u'C'), blank(RenderTest::Back), band("", u'C')}},
        InterpreterRow{"BEL_text", bytes({BEL, "Hi"}), {blank(RenderTest::Back), band("Hi")}},
        InterpreterRow{"BEL_BEL", bytes({BEL, BEL}),
                       {blank(RenderTest::Back), blank(RenderTest::Back), band(""), band("")}},
        InterpreterRow{"VT_I_1_abcde_VT_I_0_f_CR", bytes({VT, "I1", "abcde", VT, "I0", "f", CR}),
                       {band("\x1F" "ab\x1F" "f")}},
        InterpreterRow{"VT_I_1_a_VT_I_0_b_CR", bytes({VT, "I1", "a", VT, "I0", "b", CR}), {band("\x1F" "b")}},
        InterpreterRow{"VT_I_0_ab_CR", bytes({VT, "I0", "ab", CR}), {band("ab")}},
        InterpreterRow{"VT_I_1_ab_VT_I_1_cd_CR", bytes({VT, "I1", "ab", VT, "I1", "cd", CR}),
                       {band("\x1F" "abcd")}},
        InterpreterRow{"VT_I_2_ab_CR", bytes({VT, "I2", "ab", CR}), {band("ab")}},
        InterpreterRow{"VT_CR_text_CR", bytes({VT, CR, "xyz", CR}), {band("yz")}},
        InterpreterRow{"ab_VT_Q_x_cd_CR", bytes({"ab", VT, "Qx", "cd", CR}), {band("cd")}},
        InterpreterRow{"ab_VT", bytes({"ab", VT}), {}},
        InterpreterRow{"ab_VT_I", bytes({"ab", VT, "I"}), {}},
        InterpreterRow{"ab_TAB_cd_CR", bytes({"ab", TAB, "cd", CR}), {band("cd")}},
        InterpreterRow{"ab_DEL_c_CR", bytes({"ab", DEL, "c", CR}), {band("abc")}},
        InterpreterRow{"US_a_caret_CR", bytes({"\x1F" "a^", CR}), {band("\x1F" "a^")}},
        InterpreterRow{"0x80_0xFC_CR", bytes({"\x80\xFC", CR}), {band(QStringLiteral("\u20AC\u00FC"))}},
        InterpreterRow{"NUL_a_CR", bytes({QByteArray("\0a", 2), CR}), {band(QString(QChar(0)) + "a")}},
        InterpreterRow{"LF_after_CR", bytes({"a", CR, "\n"}), {band("a")}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RateRow {
    const char* name;
    QByteArray input;
    int interval;
};

class ScrollRateTable : public InterpreterTest, public ::testing::WithParamInterface<RateRow> {};

TEST_P(ScrollRateTable, SetsTheTimerIntervalAndEnablesIt)
{
    timer.setEnabled(false);
    engine.DisplayCOMString(GetParam().input);
    EXPECT_EQ(timer.interval(), GetParam().interval);
    EXPECT_TRUE(timer.enabled());
    EXPECT_EQ(engine.ScrollInImage.height(), 0);
}

namespace {
QByteArray rate(unsigned char b)
{
    return bytes({VT, "R", QByteArray(1, char(b))});
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Rows, ScrollRateTable,
                         ::testing::Values(RateRow{"no_R_escape", "text", 6},
                                           RateRow{"VT_R_0", rate(0), 1},
                                           RateRow{"VT_R_missing", bytes({VT, "R"}), 1},
                                           RateRow{"VT_R_A", rate('A'), 1},
                                           RateRow{"VT_R_E", rate('E'), 2},
                                           RateRow{"VT_R_I", rate('I'), 4},
                                           RateRow{"VT_R_P", rate('P'), 7},
                                           RateRow{"VT_R_U", rate('U'), 10},
                                           RateRow{"VT_R_Z", rate('Z'), 12},
                                           RateRow{"VT_R_a", rate('a'), 16},
                                           RateRow{"VT_R_i", rate('i'), 20},
                                           RateRow{"VT_R_q", rate('q'), 24},
                                           RateRow{"VT_R_z", rate('z'), 28},
                                           RateRow{"VT_R_128", rate(128), 31},
                                           RateRow{"VT_R_129", rate(129), 32},
                                           RateRow{"VT_R_130", rate(130), 1},
                                           RateRow{"VT_R_160", rate(160), 12},
                                           RateRow{"VT_R_200", rate(200), 28},
                                           RateRow{"VT_R_255", rate(255), 50},
                                           RateRow{"VT_R_z_then_VT_R_E", rate('z') + rate('E'), 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InterpreterTest, FFDiscardsWhatIsPendingAndRepaintsTheCaption)
{
    engine.DisplayCOMString(bytes({"A", CR, "B", CR}));
    ASSERT_EQ(engine.ScrollInImage.height(), 2 * bandHeight());
    host.changes = 0;
    engine.DisplayCOMString(FF);
    expectPending({band("")});
    EXPECT_TRUE(rowsAre(engine.CaptionImage, 0, engine.CaptionImage.height(), clBlack));
    EXPECT_GE(host.changes, 1);
}

TEST_F(InterpreterTest, NothingCarriesOverToTheNextString)
{
    engine.DisplayCOMString(bytes({VT, "Y", VT, "R", "z", VT, "I1", "A", CR}));
    EXPECT_EQ(timer.interval(), 28);
    engine.ScrollInImage.setHeight(0);
    engine.DisplayCOMString(bytes({"B", CR}));
    expectPending({band("B")});
    EXPECT_EQ(timer.interval(), 6);
}

TEST_F(InterpreterTest, EveryLineTakesTheSettingsCurrentAtItsLineEnd)
{
    engine.DisplayCOMString(bytes({"A", CR}));
    const Bitmap first = expectedBand("A", u'L');
    settings.setCaptionTextColor(0x0000FF);
    settings.setCaptionBackColor(0x004000);
    settings.setCaptionFontSize(20);
    engine.DisplayCOMString(bytes({"B", CR}));
    EXPECT_TRUE(rowsEqual(engine.ScrollInImage, 0, first));
    EXPECT_TRUE(rowsEqual(engine.ScrollInImage, first.height(), expectedBand("B", u'L')));
    EXPECT_EQ(engine.ScrollInImage.height(), first.height() + bandHeight());
    EXPECT_EQ(engine.ScrollInImage.font().size(), 20);
}

TEST_F(InterpreterTest, EachDrawnLineBringsTheWindowToTheFront)
{
    engine.DisplayCOMString(bytes({"A", CR, "B", CR, "C"}));
    EXPECT_EQ(host.fronts, 2);
}

TEST_F(InterpreterTest, AFloodOfLineEndsStaysWithinTheBoundOfPendingRows)
{
    const int bound = engine.maxPendingRows();
    ASSERT_GE(bound, 2 * engine.CaptionImage.height());
    engine.DisplayCOMString(QByteArray(20000, '\r'));
    EXPECT_LE(engine.ScrollInImage.height(), bound);
    EXPECT_GT(engine.ScrollInImage.height(), bound - bandHeight());

    engine.ScrollInImage.setHeight(0);
    engine.DisplayCOMString(QByteArray(5000, '\a'));
    EXPECT_LE(engine.ScrollInImage.height(), bound);
    EXPECT_GE(engine.ScrollInImage.height(), bound - bandHeight());
}
