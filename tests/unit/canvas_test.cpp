#include "engine/Canvas.h"

#include <QFontInfo>
#include <QFontMetrics>

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

using engine::Bitmap;
using engine::Colour;
using engine::Rect;

namespace {

// Paints each row of a bitmap in its own colour: row y gets colour y + 1.
void paintRows(Bitmap& bitmap)
{
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            bitmap.setPixel(x, y, Colour(y + 1));
}

} // namespace

TEST(Canvas, ColoursKeepRedInTheLowByte)
{
    Bitmap bitmap(2, 1);
    bitmap.setPixel(0, 0, 0x0000FF); // red
    bitmap.setPixel(1, 0, engine::rgbColour(102, 51, 153));
    EXPECT_EQ(bitmap.image().pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(bitmap.pixel(1, 0), Colour(0x993366));
}

TEST(Canvas, OnlyPureBlackReadsAsZero)
{
    Bitmap bitmap(3, 1);
    bitmap.setPixel(0, 0, 0);
    bitmap.setPixel(1, 0, 0x010000);
    bitmap.setPixel(2, 0, 0x000001);
    EXPECT_EQ(bitmap.pixel(0, 0), 0u);
    EXPECT_NE(bitmap.pixel(1, 0), 0u);
    EXPECT_NE(bitmap.pixel(2, 0), 0u);
}

TEST(Canvas, GrowingKeepsTopLeftAndFillsWithSolidBrush)
{
    Bitmap bitmap(4, 2);
    bitmap.brush().setColour(0x123456);
    bitmap.fillRect(bitmap.clipRect());
    bitmap.setPixel(3, 1, 0xABCDEF);
    bitmap.brush().setColour(0x00FF00);
    bitmap.setSize(6, 5);
    EXPECT_EQ(bitmap.pixel(0, 0), 0x123456u);
    EXPECT_EQ(bitmap.pixel(3, 1), 0xABCDEFu);
    EXPECT_EQ(bitmap.pixel(5, 0), 0x00FF00u);
    EXPECT_EQ(bitmap.pixel(0, 4), 0x00FF00u);
}

TEST(Canvas, GrowingWithClearBrushFillsBlack)
{
    Bitmap bitmap(2, 2);
    bitmap.brush().setColour(0xFFFFFF);
    bitmap.fillRect(bitmap.clipRect());
    bitmap.brush().setClear();
    bitmap.setHeight(4);
    EXPECT_EQ(bitmap.pixel(1, 1), 0xFFFFFFu);
    EXPECT_EQ(bitmap.pixel(1, 3), 0u);
    bitmap.brush().setColour(0x0000FF); // a colour makes the brush solid again
    EXPECT_FALSE(bitmap.brush().isClear());
}

TEST(Canvas, ZeroSizeEmptiesButKeepsTheOtherDimension)
{
    Bitmap bitmap(10, 5);
    bitmap.setHeight(0);
    EXPECT_EQ(bitmap.width(), 10);
    EXPECT_EQ(bitmap.height(), 0);
    EXPECT_TRUE(bitmap.image().isNull());
    bitmap.brush().setColour(0x0000FF);
    bitmap.setHeight(3);
    EXPECT_EQ(bitmap.pixel(9, 2), 0x0000FFu);
}

TEST(Canvas, OverlappingCopyUpEqualsSnapshotCopy)
{
    Bitmap bitmap(3, 6);
    paintRows(bitmap);
    // Rows move up by two, as the scroller moves visible lines.
    bitmap.copyRect({0, 0, 3, 4}, bitmap, {0, 2, 3, 6});
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(bitmap.pixel(1, y), Colour(y + 3)) << "row " << y;
    EXPECT_EQ(bitmap.pixel(1, 4), 5u);
    EXPECT_EQ(bitmap.pixel(1, 5), 6u);
}

TEST(Canvas, OverlappingCopyRightAndDownEqualsSnapshotCopy)
{
    Bitmap bitmap(6, 4);
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 4; ++y)
            bitmap.setPixel(x, y, Colour(10 * y + x + 1));
    const Bitmap snapshot = bitmap;
    // The whole bitmap moved right by two, as justification does.
    bitmap.copyRect({2, 0, 8, 4}, bitmap, {0, 0, 6, 4});
    for (int x = 2; x < 6; ++x)
        EXPECT_EQ(bitmap.pixel(x, 1), snapshot.pixel(x - 2, 1)) << "column " << x;
    EXPECT_EQ(bitmap.pixel(0, 1), snapshot.pixel(0, 1)); // uncovered columns keep their pixels
    // And down by one.
    Bitmap down = snapshot;
    down.copyRect({0, 1, 6, 4}, down, {0, 0, 6, 3});
    for (int y = 1; y < 4; ++y)
        EXPECT_EQ(down.pixel(3, y), snapshot.pixel(3, y - 1)) << "row " << y;
}

TEST(Canvas, EmptyCopyChangesNothing)
{
    Bitmap bitmap(3, 3);
    paintRows(bitmap);
    const Bitmap before = bitmap;
    bitmap.copyRect({0, 0, 3, 0}, bitmap, {0, 1, 3, 1});
    bitmap.copyRect({0, 0, 0, 3}, bitmap, {1, 0, 1, 3});
    EXPECT_EQ(bitmap.image(), before.image());
}

TEST(Canvas, ShrinkingKeepsBlack)
{
    // A thin black line one pixel wide on white: at any reduction it stays black.
    Bitmap picture(64, 64);
    picture.brush().setColour(0xFFFFFF);
    picture.fillRect(picture.clipRect());
    for (int y = 0; y < 64; ++y)
        picture.setPixel(37, y, 0);
    Bitmap target(8, 8);
    target.stretchDraw({0, 0, 8, 8}, picture);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const Colour expected = x == 37 * 8 / 64 ? 0u : 0xFFFFFFu;
            EXPECT_EQ(target.pixel(x, y), expected) << x << "," << y;
        }
    }
}

TEST(Canvas, StretchOfSameSizeIsAPlainCopy)
{
    Bitmap picture(4, 4);
    paintRows(picture);
    Bitmap target(10, 10);
    target.stretchDraw({3, 5, 7, 9}, picture);
    EXPECT_EQ(target.pixel(3, 5), 1u);
    EXPECT_EQ(target.pixel(6, 8), 4u);
}

TEST(Canvas, FillRectUsesBrushAndIsClipped)
{
    Bitmap bitmap(4, 4);
    bitmap.brush().setColour(0);
    bitmap.fillRect(bitmap.clipRect());
    bitmap.brush().setColour(0x00FFFF);
    bitmap.fillRect({-5, 2, 2, 10});
    EXPECT_EQ(bitmap.pixel(0, 3), 0x00FFFFu);
    EXPECT_EQ(bitmap.pixel(1, 2), 0x00FFFFu);
    EXPECT_EQ(bitmap.pixel(2, 2), 0u);
    EXPECT_EQ(bitmap.pixel(0, 1), 0u);
}

TEST(Canvas, FontPixelSizeIsPointsAt96Dpi)
{
    struct Case {
        int points;
        int pixels;
    };
    for (const Case c : {Case{14, 19}, Case{10, 13}, Case{26, 35}, Case{70, 93}, Case{1, 1}, Case{0, 1}}) {
        EXPECT_EQ(engine::CanvasFont::pixelSize(c.points), c.pixels) << c.points;
        engine::CanvasFont font;
        font.setSize(c.points);
        EXPECT_EQ(font.toQFont().pixelSize(), c.pixels);
        EXPECT_EQ(font.size(), c.points); // reading gives the points back
    }
}

TEST(Canvas, FontPixelSizeFollowsTheScreensDotsPerInch)
{
    struct Case {
        double dotsPerInch;
        int points;
        int pixels;
    };
    const Case cases[] = {
        {120, 12, 20}, {120, 14, 23}, {144, 14, 28}, {72, 14, 14}, {0, 14, 19}, {-1, 14, 19}, // unknown: 96
    };
    for (const Case& c : cases) {
        engine::CanvasFont::setDotsPerInch(c.dotsPerInch);
        EXPECT_EQ(engine::CanvasFont::pixelSize(c.points), c.pixels) << c.dotsPerInch;
    }
    engine::CanvasFont::setDotsPerInch(engine::CanvasFont::DefaultDotsPerInch);
    EXPECT_EQ(engine::CanvasFont::pixelSize(14), 19);
}

TEST(Canvas, ArialResolvesToAMetricCompatibleFace)
{
    engine::CanvasFont font;
    font.setName(QStringLiteral("Arial"));
    font.setSize(14);
    const QString family = QFontInfo(font.toQFont()).family();
    EXPECT_TRUE(family == QLatin1String("Arial") || family == QLatin1String("Liberation Sans")) << qPrintable(family);
}

TEST(Canvas, TextWidthIsTheSumOfCharacterWidths)
{
    Bitmap bitmap(10, 10);
    bitmap.font().setName(QStringLiteral("Arial"));
    bitmap.font().setSize(70);
    const QString text = QStringLiteral("AVAWAY To.Wa");
    int sum = 0;
    for (QChar ch : text)
        sum += bitmap.textWidth(QString(ch));
    EXPECT_EQ(bitmap.textWidth(text), sum);
    EXPECT_EQ(bitmap.textWidth(QString()), 0);
    EXPECT_EQ(bitmap.textWidth(QString(21, u'W')), 21 * bitmap.textWidth(QStringLiteral("W")));
}

TEST(Canvas, TextHeightIsAscentPlusDescentForAnyText)
{
    Bitmap bitmap(10, 10);
    bitmap.font().setName(QStringLiteral("Arial"));
    bitmap.font().setSize(14);
    const QFontMetrics metrics(bitmap.font().toQFont());
    EXPECT_EQ(bitmap.textHeight(QStringLiteral("yH")), metrics.ascent() + metrics.descent());
    EXPECT_EQ(bitmap.textHeight(QStringLiteral(".")), bitmap.textHeight(QStringLiteral("ygyWWH")));
}

TEST(Canvas, TextOutWithClearBrushChangesGlyphPixelsOnly)
{
    Bitmap bitmap(60, 40);
    bitmap.brush().setColour(0x0000FF);
    bitmap.fillRect(bitmap.clipRect());
    bitmap.brush().setClear();
    bitmap.font().setName(QStringLiteral("Arial"));
    bitmap.font().setSize(20);
    bitmap.font().setColour(0xFFFFFF);
    bitmap.textOut(5, 3, QStringLiteral("H"));
    const int w = bitmap.textWidth(QStringLiteral("H"));
    const int h = bitmap.textHeight(QStringLiteral("H"));
    int white = 0;
    int changed = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            const Colour c = bitmap.pixel(x, y);
            if (c != 0x0000FF) {
                ++changed;
                EXPECT_TRUE(x >= 5 && x < 5 + w + 2 && y >= 3 && y < 3 + h) << x << "," << y;
            }
            white += c == 0xFFFFFF;
        }
    }
    EXPECT_GT(white, 20); // the two stems of an H
    EXPECT_LT(changed, w * h);
}

// A line's characters drawn together give the pixels of drawing each on its own,
// at the sizes drawn from prepared glyph images and at those drawn from outlines
// (from about 49 points at 96 dots per inch), upright and slanted, on a bitmap
// whose picture has slid within its buffer; drawn again, from what the first
// drawing kept, still the same.
TEST(Canvas, CharsOutDrawsWhatTextOutDrawsCharacterByCharacter)
{
    const QString text = QStringLiteral("The quick brown fox, jumps! Wy 0123 %@ gÄß");
    struct Case {
        const char* face;
        int size;
    };
    // clang-format off
    const Case cases[] = {
        {"DejaVu Sans", 10}, {"DejaVu Sans", 26}, {"DejaVu Sans", 49}, {"DejaVu Sans", 60},
        {"DejaVu Sans", 80}, {"Arial", 26}, {"Arial", 60}, {"DejaVu Serif", 72},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const bool italic : {false, true}) {
            Bitmap together(1200, 260), alone(1200, 260);
            for (Bitmap* b : {&together, &alone}) {
                b->brush().setColour(0x800000);
                b->fillRect(b->clipRect());
                b->scrollUp(7); // the picture now starts further down its buffer
                b->brush().setClear();
                b->font().setName(QString::fromLatin1(c.face));
                b->font().setSize(c.size);
                b->font().setColour(0x00FFFF);
            }
            for (const int top : {3, 120}) {
                std::vector<Bitmap::PlacedChar> placed;
                int x = 2 + top / 40;
                for (const QChar ch : text) {
                    placed.push_back({x, ch, italic});
                    alone.font().setItalic(italic);
                    alone.textOut(x, top, QString(ch));
                    x += alone.textWidth(QString(ch));
                }
                together.charsOut(top, placed);
            }
            EXPECT_EQ(together.image(), alone.image()) << c.face << " " << c.size << (italic ? " italic" : "");
        }
    }
}

TEST(Canvas, TextOutWithSolidBrushPaintsTheCell)
{
    Bitmap bitmap(60, 40);
    bitmap.brush().setColour(0);
    bitmap.fillRect(bitmap.clipRect());
    bitmap.brush().setColour(0x00FF00);
    bitmap.font().setColour(0xFFFFFF);
    bitmap.textOut(0, 0, QStringLiteral("."));
    EXPECT_EQ(bitmap.pixel(0, 0), 0x00FF00u);
}

namespace {

// The scroll as plain copies within one bitmap: what sliding the picture in its
// buffer must equal, pixel for pixel.
void scrollByCopying(Bitmap& bitmap, int rows)
{
    const int w = bitmap.width();
    const int h = bitmap.height();
    bitmap.copyRect({0, 0, w, h - rows}, bitmap, {0, rows, w, h});
}

void removeTopByCopying(Bitmap& bitmap, int rows)
{
    const int w = bitmap.width();
    const int h = bitmap.height();
    bitmap.copyRect({0, 0, w, h - rows}, bitmap, {0, rows, w, h});
    bitmap.setHeight(h - rows);
}

QImage snapshot(const Bitmap& bitmap)
{
    return bitmap.image().copy();
}

struct Extent {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
    void add(int x, int y)
    {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
        ++count;
    }
};

// The pixels of a band in one colour (red: exactly; white: the glyph's full pixels).
Extent extentOf(const Bitmap& bitmap, bool (*test)(QRgb))
{
    Extent extent;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if (test(bitmap.image().pixel(x, y)))
                extent.add(x, y);
    return extent;
}

bool pureRed(QRgb p)
{
    return p == qRgb(255, 0, 0);
}

bool pureWhite(QRgb p)
{
    return p == qRgb(255, 255, 255);
}

// A band of black with a white "I" in 40-point DejaVu Sans at (20, top), the
// underlay drawn first in red.
Bitmap drawnBand(const engine::TextEffects& effects, int top = 10, QChar ch = u'I')
{
    Bitmap band(120, 120);
    band.brush().setColour(engine::clBlack);
    band.fillRect(band.clipRect());
    band.font().setName(QStringLiteral("DejaVu Sans"));
    band.font().setSize(40);
    band.font().setColour(engine::clWhite);
    band.brush().setClear();
    engine::TextUnderlay underlay;
    underlay.draw(band, top, band.font(), {{20, ch, false}}, effects);
    band.textOut(20, top, QString(ch));
    return band;
}

} // namespace

// Many scrolls of many sizes, with new rows drawn in, lines added to the waiting
// bitmap and rows taken off it, and the pictures looked at (and kept) in between:
// the sliding buffers show what copying showed.
TEST(Canvas, ScrollingBySlidingEqualsScrollingByCopying)
{
    std::mt19937 random(20261214);
    Bitmap view(7, 30), waiting(7, 0), viewCopied(7, 30), waitingCopied(7, 0);
    for (Bitmap* b : {&view, &viewCopied})
        paintRows(*b);
    std::vector<QImage> kept;
    int colour = 100;
    for (int tick = 0; tick < 2000; ++tick) {
        if (waiting.height() < 8) {
            // A line joins the waiting rows, in a colour of its own.
            const int band = 1 + int(random() % 12);
            const int x = int(random() % 7);
            ++colour;
            for (Bitmap* b : {&waiting, &waitingCopied}) {
                const int top = b->height();
                b->brush().setColour(Colour(colour));
                b->setHeight(top + band);
                b->setPixel(x, top, Colour(colour + 5000));
            }
        }
        const int step = std::min(waiting.height(), 1 + int(random() % 5));
        view.scrollUp(step);
        scrollByCopying(viewCopied, step);
        view.copyRect({0, 30 - step, 7, 30}, waiting, {0, 0, 7, step});
        viewCopied.copyRect({0, 30 - step, 7, 30}, waitingCopied, {0, 0, 7, step});
        waiting.removeTopRows(step);
        removeTopByCopying(waitingCopied, step);
        if (tick % 7 == 0)
            kept.push_back(view.image()); // as a viewer thread keeps a frame
        if (kept.size() > 3)
            kept.erase(kept.begin());
        ASSERT_EQ(snapshot(view), snapshot(viewCopied)) << "tick " << tick;
        ASSERT_EQ(snapshot(waiting), snapshot(waitingCopied)) << "tick " << tick;
    }
}

TEST(Canvas, AKeptImageStaysAsItWasWhileTheBitmapChanges)
{
    Bitmap bitmap(4, 6);
    paintRows(bitmap);
    const QImage kept = bitmap.image();
    const QImage before = kept.copy();
    bitmap.scrollUp(2);
    bitmap.setPixel(0, 0, 0xABCDEF);
    bitmap.brush().setColour(0x00FF00);
    bitmap.fillRect({0, 4, 4, 6});
    EXPECT_EQ(kept, before);
    EXPECT_EQ(bitmap.pixel(0, 0), 0xABCDEFu);
    EXPECT_EQ(bitmap.pixel(1, 0), Colour(3)); // row 2 moved to the top
    EXPECT_EQ(bitmap.pixel(0, 5), 0x00FF00u);
    // A copy of a bitmap is a picture of its own.
    Bitmap copy = bitmap;
    copy.setPixel(1, 1, 0x111111);
    EXPECT_EQ(bitmap.pixel(1, 1), Colour(4));
}

TEST(Canvas, ScrollingByTheHeightOrMoreMovesNothing)
{
    for (int rows : {4, 5, 100}) {
        Bitmap bitmap(3, 4);
        paintRows(bitmap);
        const QImage before = snapshot(bitmap);
        bitmap.scrollUp(rows);
        EXPECT_EQ(snapshot(bitmap), before) << rows;
    }
}

// Outline and shadow lie under the glyph in their colour: the outline around it on
// every side, the shadow down and to the right; none leaves the glyph's rows.
TEST(TextUnderlay, OutlineAroundAndShadowBelowTheGlyph)
{
    const engine::Colour red = engine::rgbColour(255, 0, 0);
    const Bitmap plain = drawnBand({});
    const Extent glyph = extentOf(plain, pureWhite);
    ASSERT_GT(glyph.count, 20);
    EXPECT_EQ(extentOf(plain, pureRed).count, 0);

    const Bitmap outlined = drawnBand({3, red, false});
    const Extent ring = extentOf(outlined, pureRed);
    EXPECT_EQ(extentOf(outlined, pureWhite).count, glyph.count) << "the glyph is drawn over its outline";
    EXPECT_LE(ring.left, glyph.left - 2);
    EXPECT_GE(ring.right, glyph.right + 2);
    EXPECT_LE(ring.top, glyph.top - 2);
    EXPECT_GE(ring.bottom, glyph.bottom + 2);
    EXPECT_GE(ring.left, glyph.left - 4);
    EXPECT_LE(ring.right, glyph.right + 4);

    const Bitmap shadowed = drawnBand({0, red, true});
    const Extent shadow = extentOf(shadowed, pureRed);
    const int drop = engine::TextUnderlay::shadowOffset(engine::CanvasFont::pixelSize(40));
    ASSERT_GT(shadow.count, 0);
    EXPECT_EQ(shadow.right, glyph.right + drop);
    EXPECT_EQ(shadow.bottom, glyph.bottom + drop);
    EXPECT_GE(shadow.left, glyph.left);
    EXPECT_GE(shadow.top, glyph.top);

    // The cell's rows bound the underlay: the outline of an accented capital, which
    // reaches the top of the cell, stops there (the glyph itself may reach over, as
    // a plain glyph does); the band above has none of the outline's colour.
    const Bitmap low = drawnBand({4, red, true}, 50, QChar(0xC9));
    EXPECT_EQ(extentOf(low, pureRed).top, 50);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < low.width(); ++x)
            ASSERT_EQ(qRed(low.image().pixel(x, y)), qGreen(low.image().pixel(x, y))) << x << ", " << y;
}
