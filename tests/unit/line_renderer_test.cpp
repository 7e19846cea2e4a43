/*
 * Checks pixel by pixel how PutStringToCanvas draws a line: italic toggles, note signs,
 * justification and leading blanks. Most tests draw the same content twice, once through the
 * engine and once by a simpler route, and compare the images. Justification works on the finished
 * canvas by moving it sideways, so these tests also look at the strip it uncovers, at other lines
 * on the same canvas and at the brush left behind. The last test examines the note picture itself
 * and its shrunken copies.
 */
#include "RenderFixture.h"

#include <vector>

using namespace engine;
using render_testing::RenderTest;

namespace {

class LineRendererTest : public RenderTest {
protected:
    // A canvas of the caption font, filled with one colour.
    Bitmap canvas(int width, int height, Colour fill)
    {
        // The brush stays solid in the fill colour after this, so a test that draws letters with
        // textOut itself clears the brush first.
        Bitmap bitmap(width, height);
        bitmap.brush().setColour(fill);
        bitmap.fillRect(bitmap.clipRect());
        bitmap.font().setName(QStringLiteral("Arial"));
        bitmap.font().setSize(14);
        bitmap.font().setColour(Text);
        return bitmap;
    }

    // A text's width depends on the font and not on the size of the bitmap, so one pixel is enough
    // for the probe.
    int widthOf(const QString& text)
    {
        Bitmap probe = canvas(1, 1, Back);
        return probe.textWidth(text);
    }

    // QImage compares size and pixels, so a single differing dot makes two canvases unequal.
    static bool sameImage(const Bitmap& a, const Bitmap& b) { return a.image() == b.image(); }
};

} // namespace

TEST_F(LineRendererTest, TogglesMakeTheMiddleLettersItalicAndTakeNoRoom)
{
    // The toggles are split from the letters in the literal because a hex escape would otherwise
    // swallow the c and e after it as further digits.
    Bitmap drawn = canvas(300, 30, Back);
    engine.PutStringToCanvas(QStringLiteral("ab\x1F"
                                            "cd\x1F"
                                            "e"),
        0, 0, drawn, u'L');

    // The same letters drawn one by one, the middle two slanted.
    Bitmap expected = canvas(300, 30, Back);
    // With a solid brush each letter would paint its own background and could cut into the slanted
    // neighbour before it.
    expected.brush().setClear();
    int x = 0;
    for (auto [piece, italic] : std::vector<std::pair<QString, bool>>{{"ab", false}, {"cd", true}, {"e", false}}) {
        expected.font().setItalic(italic);
        for (QChar ch : piece) {
            expected.textOut(x, 0, QString(ch));
            // Advances by the width of the single letter in its current style, so the toggles
            // themselves add nothing to x.
            x += expected.textWidth(QString(ch));
        }
    }
    EXPECT_TRUE(sameImage(drawn, expected));
    EXPECT_FALSE(drawn.font().italic()) << "two toggles cancel";

    // Guards the comparison above: if the font had no visible slant, ignoring the toggles would
    // pass as well.
    Bitmap upright = canvas(300, 30, Back);
    engine.PutStringToCanvas(QStringLiteral("abcde"), 0, 0, upright, u'L');
    EXPECT_FALSE(sameImage(drawn, upright)) << "the italic letters must look different";
}

TEST_F(LineRendererTest, OddNumberOfTogglesLeavesTheFontItalic)
{
    Bitmap drawn = canvas(100, 30, Back);
    drawn.font().setItalic(true); // the style is reset before drawing
    engine.PutStringToCanvas(QStringLiteral("a\x1F"
                                            "b"),
        0, 0, drawn, u'L');
    EXPECT_TRUE(drawn.font().italic());
}

TEST_F(LineRendererTest, NoteIsLineHighHalfAsWideOpaqueInTheCaptionColours)
{
    settings.setCaptionTextColor(0x0000FF); // red note
    settings.setCaptionBackColor(0x00FFFF); // on yellow ground
    // Two vertical positions show that the note follows the given top and is not tied to the
    // canvas edge.
    for (int top : {0, 30}) {
        SCOPED_TRACE(top);
        Bitmap drawn = canvas(200, 80, Mark);
        // Set to another mode on purpose, so that the SourceCopy found at the end must come from
        // the drawing.
        drawn.setCopyMode(CopyMode::Other);
        engine.PutStringToCanvas(QStringLiteral("abcde^"), 0, top, drawn, u'L');

        const int h = drawn.textHeight(QStringLiteral("WygH"));
        // The note picture is 256 by 512, so at line height h the note is half as wide: a height
        // of 22 gives a width of 11.
        const int w = h * 256 / 512;
        const int x0 = widthOf(QStringLiteral("abcde"));
        // Keeps the pixel checks meaningful, as a note of a few columns could hardly show a head
        // and a ground.
        ASSERT_GT(w, 4);
        int notePixels = 0;
        for (int y = 0; y < 80; ++y) {
            // Runs five columns past the note and over the full canvas height, so that spilling to
            // the right, above or below shows up against the Mark fill. Columns left of x0 hold
            // the letters and are left out.
            for (int x = x0; x < x0 + w + 5; ++x) {
                const Colour c = drawn.pixel(x, y);
                if (y >= top && y < top + h && x < x0 + w) {
                    // Just the two caption colours may occur inside the note, which rules out
                    // blended edge pixels and any Mark shining through.
                    ASSERT_TRUE(c == 0x0000FFu || c == 0x00FFFFu) << x << "," << y << " is " << std::hex << c;
                    notePixels += c == 0x0000FFu;
                } else {
                    ASSERT_EQ(c, Mark) << "outside the note at " << x << "," << y;
                }
            }
        }
        EXPECT_GT(notePixels, w * h / 8);
        // The head sits low on the left, the ground shows in the top-left corner.
        EXPECT_EQ(drawn.pixel(x0 + w * 100 / 256, top + h * 420 / 512), 0x0000FFu);
        EXPECT_EQ(drawn.pixel(x0, top), 0x00FFFFu);
        EXPECT_EQ(drawn.copyMode(), CopyMode::SourceCopy);
    }
}

TEST_F(LineRendererTest, TextAfterANoteStartsAtItsRightEdge)
{
    Bitmap drawn = canvas(200, 30, Back);
    engine.PutStringToCanvas(QStringLiteral("^H"), 0, 0, drawn, u'L');
    // Half the line height is the note's width, so H is expected to start there.
    const int w = drawn.textHeight(QStringLiteral("WygH")) / 2;
    Bitmap expected = canvas(200, 30, Back);
    engine.PutStringToCanvas(QStringLiteral("^"), 0, 0, expected, u'L');
    engine.PutStringToCanvas(QStringLiteral("H"), w, 0, expected, u'L');
    EXPECT_TRUE(sameImage(drawn, expected));
}

struct ShiftRow {
    const char* name;
    QChar justification;
    // The x at which the line ends before it is justified; the shift is worked out from it and the
    // canvas width of 800.
    int lineEnd;
    int shift;
};

class JustificationShift : public LineRendererTest, public ::testing::WithParamInterface<ShiftRow> { };

TEST_P(JustificationShift, MovesTheWholeCanvasAndFillsTheUncoveredStrip)
{
    const ShiftRow row = GetParam();
    const QString text = QStringLiteral("H");
    // Starts the text so far right that it ends exactly at lineEnd, whatever the width of H in the
    // font at hand.
    const int start = row.lineEnd - widthOf(text);

    Bitmap left = canvas(800, 30, Mark);
    engine.PutStringToCanvas(text, start, 0, left, u'L');
    Bitmap drawn = canvas(800, 30, Mark);
    engine.PutStringToCanvas(text, start, 0, drawn, row.justification);

    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 800; ++x) {
            // Columns right of the shift must equal the left-justified drawing moved over. The
            // strip before them must be Back, which differs from the Mark fill, so a strip left
            // unpainted would be found.
            const Colour expected = x < row.shift ? Back : left.pixel(x - row.shift, y);
            ASSERT_EQ(drawn.pixel(x, y), expected) << "at " << x << "," << y;
        }
    }
    EXPECT_FALSE(drawn.brush().isClear());
    EXPECT_EQ(drawn.brush().colour(), Back);
}

// The free room is 800 less the line end, halved for centring and rounded down: 301 leaves 499, so
// the shift is 249 centred and 499 right-justified. At 799 one column is left, which moves a
// right-justified line by 1 and a centred one not at all.
INSTANTIATE_TEST_SUITE_P(Rows, JustificationShift,
    ::testing::Values(ShiftRow{"C_ending_at_301", u'C', 301, 249}, ShiftRow{"R_ending_at_301", u'R', 301, 499},
        ShiftRow{"C_ending_at_800", u'C', 800, 0}, ShiftRow{"R_ending_at_800", u'R', 800, 0},
        ShiftRow{"C_ending_at_799", u'C', 799, 0}, ShiftRow{"R_ending_at_799", u'R', 799, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineRendererTest, LineWiderThanTheCanvasMovesLeftAndKeepsTheUncoveredColumns)
{
    const QString text(30, u'W');
    const int end = widthOf(text);
    // The text must be wider than the 200 pixel canvas, or the shift below would not be negative.
    ASSERT_GT(end, 300);

    // Glyphs past the edge are skipped; the left-justified line still equals one
    // drawn letter by letter to the end.
    Bitmap left = canvas(200, 30, Mark);
    engine.PutStringToCanvas(text, 0, 0, left, u'L');
    Bitmap plain = canvas(200, 30, Mark);
    plain.brush().setClear();
    for (int i = 0, x = 0; i < text.size(); ++i, x += plain.textWidth(QStringLiteral("W")))
        plain.textOut(x, 0, QStringLiteral("W"));
    ASSERT_TRUE(sameImage(left, plain));

    for (QChar justification : {u'C', u'R'}) {
        SCOPED_TRACE(QString(justification).toStdString());
        // Negative here. A text 400 wide gives -100 centred and -200 right-justified.
        const int shift = justification == u'C' ? (200 - end) / 2 : 200 - end;
        Bitmap drawn = canvas(200, 30, Mark);
        engine.PutStringToCanvas(text, 0, 0, drawn, justification);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 200; ++x) {
                // Columns whose source still lies on the canvas take the moved pixels; the rest
                // keep what they had and are not filled. With a shift of -100, columns 0 to 99
                // show the old 100 to 199, and 100 to 199 stay. At -200 or less nothing is moved
                // in.
                const Colour expected = x < 200 + shift ? left.pixel(x - shift, y) : left.pixel(x, y);
                ASSERT_EQ(drawn.pixel(x, y), expected) << "at " << x << "," << y;
            }
    }
}

struct BlanksRow {
    const char* name;
    QString text;
    QChar justification;
    // The text without its dropped blanks; drawn with the same justification, it must give the
    // same canvas.
    QString sameAs;
};

class LeadingBlanks : public LineRendererTest, public ::testing::WithParamInterface<BlanksRow> { };

TEST_P(LeadingBlanks, AreDroppedButNeverTheLastCharacter)
{
    const BlanksRow row = GetParam();
    // Marks in the first column show how far the canvas moved.
    auto draw = [&](const QString& text) {
        Bitmap bitmap = canvas(800, 30, Back);
        // Blanks draw nothing visible, so without these dots a line of blanks would look the same
        // wherever it was moved.
        for (int y = 0; y < 30; y += 3)
            bitmap.setPixel(0, y, Mark);
        engine.PutStringToCanvas(text, 0, 0, bitmap, row.justification);
        return bitmap;
    };
    EXPECT_TRUE(sameImage(draw(row.text), draw(row.sameAs)));
}

// Space and DEL both count as leading blanks. Of three spaces one remains, so the canvas moves by
// half the room beside a single space.
INSTANTIATE_TEST_SUITE_P(Rows, LeadingBlanks,
    ::testing::Values(BlanksRow{"C_SP_SP_abc", QStringLiteral("  abc"), u'C', QStringLiteral("abc")},
        BlanksRow{"R_SP_DEL_SP_abc", QStringLiteral(" \x7F abc"), u'R', QStringLiteral("abc")},
        BlanksRow{"C_SP_SP_SP", QStringLiteral("   "), u'C', QStringLiteral(" ")},
        BlanksRow{"R_DEL_DEL", QStringLiteral("\x7F\x7F"), u'R', QStringLiteral("\x7F")},
        BlanksRow{"C_DEL_abc",
            QStringLiteral("\x7F"
                           "abc"),
            u'C', QStringLiteral("abc")}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the table above: with L the two spaces keep their width, and abc starts
// behind them.
TEST_F(LineRendererTest, LeftJustifiedLineKeepsItsLeadingBlanks)
{
    Bitmap drawn = canvas(200, 30, Back);
    engine.PutStringToCanvas(QStringLiteral("  abc"), 0, 0, drawn, u'L');
    Bitmap expected = canvas(200, 30, Back);
    engine.PutStringToCanvas(QStringLiteral("abc"), widthOf(QStringLiteral("  ")), 0, expected, u'L');
    EXPECT_TRUE(sameImage(drawn, expected));
}

TEST_F(LineRendererTest, EmptyCentredOrRightLineLeavesTheCanvasAsItWas)
{
    for (QChar justification : {u'C', u'R'}) {
        Bitmap drawn = canvas(200, 30, Back);
        drawn.setPixel(0, 0, Mark);
        // A deep copy, so the drawing below cannot change the image it is compared with.
        const QImage before = drawn.image().copy();
        engine.PutStringToCanvas(QString(), 0, 0, drawn, justification);
        EXPECT_EQ(drawn.image(), before);
        EXPECT_FALSE(drawn.brush().isClear());
        EXPECT_EQ(drawn.brush().colour(), Back);
    }
}

TEST_F(LineRendererTest, LeavesTheBrushClearAfterLeftAndSolidBackgroundAfterCentredOrRight)
{
    // X stands for a letter that is no known justification and must leave the brush as L does.
    for (QChar justification : {u'L', u'X', u'C', u'R'}) {
        Bitmap drawn = canvas(200, 30, Back);
        // The brush starts in Mark, so finding Back afterwards proves that the call set it.
        drawn.brush().setColour(Mark);
        engine.PutStringToCanvas(QStringLiteral("ab"), 0, 0, drawn, justification);
        const bool justified = justification == u'C' || justification == u'R';
        EXPECT_EQ(drawn.brush().isClear(), !justified) << QString(justification).toStdString();
        if (justified) {
            EXPECT_EQ(drawn.brush().colour(), Back);
        }
    }
}

// Justifying moves the whole canvas, not just the line being written, so a line already there goes
// along by the same shift.
TEST_F(LineRendererTest, CentringASecondLineMovesTheFirstToo)
{
    Bitmap drawn = canvas(800, 40, Back);
    engine.PutStringToCanvas(QStringLiteral("A"), 0, 0, drawn, u'L');
    const Bitmap firstOnly = drawn;
    engine.PutStringToCanvas(QStringLiteral("B"), 0, 20, drawn, u'C');
    // Follows from the second line alone: were B 14 pixels wide, both lines would move by 393.
    const int shift = (800 - widthOf(QStringLiteral("B"))) / 2;
    for (int y = 0; y < 20; ++y)
        for (int x = shift; x < 800; ++x)
            ASSERT_EQ(drawn.pixel(x, y), firstOnly.pixel(x - shift, y)) << x << "," << y;
}

// Centring drops the leading blanks for drawing, and the caller's string must still have them.
TEST_F(LineRendererTest, CallersTextIsNotChanged)
{
    const QString text = QStringLiteral("  ab");
    Bitmap drawn = canvas(200, 30, Back);
    engine.PutStringToCanvas(text, 0, 0, drawn, u'C');
    EXPECT_EQ(text, QStringLiteral("  ab"));
}

TEST(NoteImage, IsABlackNoteOnWhiteThatSurvivesShrinking)
{
    const Bitmap note = DisplayEngine::makeNotePicture();
    ASSERT_EQ(note.width(), 256);
    ASSERT_EQ(note.height(), 512);
    int black = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 256; ++x) {
            const Colour c = note.pixel(x, y);
            ASSERT_TRUE(c == clBlack || c == clWhite);
            black += c == clBlack;
        }
    // Bounds the black share between a tenth and a half of the picture, so that neither a
    // near-empty picture nor an inverted one passes.
    EXPECT_GT(black, 256 * 512 / 10);
    EXPECT_LT(black, 256 * 512 / 2);

    // Shrunk to the sizes of small and large caption fonts, head and stem stay black.
    for (int h : {8, 14, 21, 40, 107, 300}) {
        SCOPED_TRACE(h);
        const int w = h / 2;
        Bitmap small(w, h);
        small.stretchDraw({0, 0, w, h}, note);
        // Sample points are scaled from the full picture: at h = 8 and w = 4 the head is tested at
        // (1, 6) and the stem at (2, 3).
        EXPECT_EQ(small.pixel(w * 100 / 256, h * 420 / 512), clBlack) << "head";
        EXPECT_EQ(small.pixel(w * 166 / 256, h * 200 / 512), clBlack) << "stem";
        EXPECT_EQ(small.pixel(0, 0), clWhite) << "ground";
    }
}
