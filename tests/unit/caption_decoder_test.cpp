/*
 * Decodes short caption byte strings and compares the operations that come out with the list in
 * the same table row. One test hands over the whole string at once. The other feeds it to one
 * decoder in two pieces, for each possible cut, and then calls finish, so the decoder has to carry
 * an open escape or an owed line end from call to call. Both lists are flattened to text before
 * the comparison, which keeps a mismatch readable in the failure output.
 */
#include "engine/CaptionDecoder.h"

#include <gtest/gtest.h>

#include <vector>

using engine::CaptionDecoder;
using engine::CaptionOp;
using engine::CaptionOpKind;

namespace {

CaptionOp text(const char16_t* characters)
{
    return {CaptionOpKind::Text, QString::fromUtf16(characters), 0};
}
CaptionOp op(CaptionOpKind kind, char16_t value = 0)
{
    return {kind, QString(), value};
}
const CaptionOp LineEnd = op(CaptionOpKind::LineEnd);
const CaptionOp Backspace = op(CaptionOpKind::Backspace);
const CaptionOp Forget = op(CaptionOpKind::Forget);

struct DecoderRow {
    const char* name;
    // Built from a C string literal, so the bytes stop at the first zero byte and a row cannot
    // contain one.
    QByteArray bytes;
    std::vector<CaptionOp> ops;
};

// Writes each operation as kind number, text and value, so op(CaptionOpKind::Rate, 'A') ends in
// "::65 ". A wrong value fails a row even when kind and text agree.
std::string describe(const std::vector<CaptionOp>& ops)
{
    std::string out;
    for (const CaptionOp& o : ops)
        out += std::to_string(int(o.kind)) + ":" + o.text.toStdString() + ":" + std::to_string(int(o.value)) + " ";
    return out;
}

class DecoderTable : public ::testing::TestWithParam<DecoderRow> { };

} // namespace

TEST_P(DecoderTable, TurnsBytesIntoOperations)
{
    const DecoderRow& row = GetParam();
    EXPECT_EQ(describe(CaptionDecoder::decodeString(row.bytes)), describe(row.ops));
}

// The same operations whatever the pieces the string comes in, an escape cut included.
TEST_P(DecoderTable, GivesTheSameOperationsWhereverTheStringIsCut)
{
    const DecoderRow& row = GetParam();
    // Both ends count as cuts: at 0 and at the full size one piece is empty and must change
    // nothing.
    for (qsizetype cut = 0; cut <= row.bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        CaptionDecoder decoder;
        std::vector<CaptionOp> ops;
        decoder.decode(row.bytes.first(cut), ops);
        decoder.decode(row.bytes.sliced(cut), ops);
        // Has to follow the last piece, because it adds what the string still owes, such as the
        // line end after "\aab".
        decoder.finish(ops);
        // A text run cut in two is two runs of the same characters.
        std::vector<CaptionOp> joined;
        // Only neighbouring text runs merge: "Good" and " evening" become one, while "the" and
        // "there" stay apart because of the backspaces between them. An expected list therefore
        // must not hold two text runs side by side.
        for (const CaptionOp& o : ops) {
            if (o.kind == CaptionOpKind::Text && !joined.empty() && joined.back().kind == CaptionOpKind::Text)
                joined.back().text += o.text;
            else
                joined.push_back(o);
        }
        EXPECT_EQ(describe(joined), describe(row.ops));
    }
}

// In "\x0b\rxyz\r" the CR is read as an unknown code after VT and x is the byte skipped with it,
// which leaves "yz".
INSTANTIATE_TEST_SUITE_P(Rows, DecoderTable,
    ::testing::Values(DecoderRow{"text_CR", "Good evening\r", {text(u"Good evening"), LineEnd}},
        DecoderRow{"CR_LF", "a\r\nb\r\n", {text(u"a"), LineEnd, text(u"b"), LineEnd}},
        DecoderRow{"the_BS_BS_BS_there_CR", "the\b\b\bthere\r",
            {text(u"the"), Backspace, Backspace, Backspace, text(u"there"), LineEnd}},
        DecoderRow{"BEL_owes_a_line_end_at_the_end", "\aab", {op(CaptionOpKind::Blank), text(u"ab"), LineEnd}},
        DecoderRow{"FF_owes_a_line_end_at_the_end", "x\f", {text(u"x"), op(CaptionOpKind::Clear), LineEnd}},
        DecoderRow{"TAB", "ab\tcd\r", {text(u"ab"), Forget, text(u"cd"), LineEnd}},
        DecoderRow{"VT_X_Y_Z", "\x0bX\x0bY\x0bZ",
            {op(CaptionOpKind::Justify, u'L'), op(CaptionOpKind::Justify, u'C'), op(CaptionOpKind::Justify, u'R')}},
        DecoderRow{"VT_I1_VT_I0_VT_I2", "\x0bI1a\x0bI0\x0bI2",
            {op(CaptionOpKind::Italic, 1), text(u"a"), op(CaptionOpKind::Italic, 0)}},
        DecoderRow{"VT_R_A",
            "\x0bR"
            "A",
            {op(CaptionOpKind::Rate, 'A')}},
        DecoderRow{"VT_R_at_the_end_reads_0", "\x0bR", {op(CaptionOpKind::Rate, 0)}},
        DecoderRow{"VT_unknown_code_skips_the_next_byte", "ab\x0bQxcd\r", {text(u"ab"), Forget, text(u"cd"), LineEnd}},
        DecoderRow{"VT_CR_swallows_the_line_end_and_a_letter", "\x0b\rxyz\r", {Forget, text(u"yz"), LineEnd}},
        DecoderRow{"VT_at_the_end_forgets", "ab\x0b", {text(u"ab"), Forget}},
        // The line end a BEL owes is read by an escape left open at the end.
        DecoderRow{"BEL_then_open_VT_R", "\a\x0bR", {op(CaptionOpKind::Blank), op(CaptionOpKind::Rate, 13)}},
        DecoderRow{"note_toggle_DEL_LF",
            "\x1f"
            "a^\x7f\n",
            {op(CaptionOpKind::ItalicToggle), text(u"a"), op(CaptionOpKind::Note)}},
        DecoderRow{"code_page_and_silent_control_bytes", "\x80\x01\xfc\x81", {text(u"\u20ac\u00fc")}}),
    [](const ::testing::TestParamInfo<DecoderRow>& info) { return std::string(info.param.name); });
