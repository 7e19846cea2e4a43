#pragma once

#include <QFont>
#include <QHash>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace engine {

// A colour as the display handles it: red in the low byte, then green, then blue.
// A top byte of 0xFF marks a system colour (the index is in the low byte).
using Colour = std::uint32_t;

constexpr Colour clBlack = 0x000000;
constexpr Colour clWhite = 0xFFFFFF;
constexpr Colour clWindowText = 0xFF000008;

constexpr Colour rgbColour(int red, int green, int blue)
{
    return Colour(red & 0xFF) | (Colour(green & 0xFF) << 8) | (Colour(blue & 0xFF) << 16);
}

// What a colour looks like on screen; system colours resolve to their usual look.
QRgb toQRgb(Colour colour);
Colour fromQRgb(QRgb rgb);

// Left, top, right, bottom; right and bottom exclusive.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// The font of a canvas: face, size in points, colour and the italic flag.
class CanvasFont {
public:
    // The face a new bitmap's font has until somebody sets it.
    static QString defaultFace();
    static constexpr int DefaultSize = 8;

    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    int size() const { return m_size; }
    void setSize(int points) { m_size = points; }
    Colour colour() const { return m_colour; }
    void setColour(Colour colour) { m_colour = colour; }
    bool italic() const { return m_italic; }
    void setItalic(bool on) { m_italic = on; }
    // No bold, italic, underline or strike-out.
    void resetStyle() { m_italic = false; }

    // The face at size × screen dots per inch / 72 pixels, rounded, as the em height.
    // The font made last is kept and handed out again while face, pixel size and
    // italics stay: a new font finds its glyphs and metrics anew, and text is drawn
    // and measured a character at a time.
    QFont toQFont() const;
    static int pixelSize(int points);
    // Pixels per point on the screen: its logical dots per inch / 72. The screen's
    // value is set once it is known (96 dots per inch until then, and headless).
    static double pixelsPerPoint();
    static void setDotsPerInch(double dotsPerInch);
    static constexpr double DefaultDotsPerInch = 96.0;

private:
    QString m_name = defaultFace();
    int m_size = DefaultSize;
    Colour m_colour = clWindowText;
    bool m_italic = false;

    struct Made {
        QFont font;
        QString name;
        int pixels = 0;
        bool italic = false;
    };
    mutable std::optional<Made> m_made;
};

class CanvasBrush {
public:
    Colour colour() const { return m_colour; }
    // Setting a colour makes a clear brush solid.
    void setColour(Colour colour)
    {
        m_colour = colour;
        m_clear = false;
    }
    bool isClear() const { return m_clear; }
    void setClear() { m_clear = true; }

private:
    Colour m_colour = clWhite;
    bool m_clear = false;
};

enum class CopyMode { SourceCopy, Other };

// A bitmap with its canvas: the drawing surface the caption engine works on.
// Every operation behaves the same whatever the screen: pixels live in a QImage.
class Bitmap {
public:
    Bitmap() = default;
    Bitmap(int width, int height);
    // A copy has pixels of its own.
    Bitmap(const Bitmap& other);
    Bitmap& operator=(const Bitmap& other);
    Bitmap(Bitmap&&) noexcept = default;
    Bitmap& operator=(Bitmap&&) noexcept = default;

    int width() const { return m_width; }
    int height() const { return m_height; }
    // A size change keeps the top-left area; new area takes the brush colour while
    // the brush is solid and black while it is clear. A zero dimension empties the
    // pixels but the other dimension is still reported.
    void setWidth(int width) { setSize(width, m_height); }
    void setHeight(int height) { setSize(m_width, height); }
    void setSize(int width, int height);

    CanvasFont& font() { return m_font; }
    const CanvasFont& font() const { return m_font; }
    CanvasBrush& brush() { return m_brush; }
    const CanvasBrush& brush() const { return m_brush; }
    CopyMode copyMode() const { return m_copyMode; }
    void setCopyMode(CopyMode mode) { m_copyMode = mode; }

    // Equal-sized copy; source and destination may be this bitmap and overlap.
    void copyRect(const Rect& dest, const Bitmap& source, const Rect& sourceRect);
    // Scales the picture into the rectangle. Shrinking keeps black: a destination
    // pixel is black when any source pixel mapped onto it is black.
    void stretchDraw(const Rect& dest, const Bitmap& picture);
    void fillRect(const Rect& rect);
    // Glyphs with the character cell's top-left at (x, y) in the font colour. A solid
    // brush paints the cell first; a clear one leaves all but glyph pixels alone.
    void textOut(int x, int y, const QString& text);
    // Characters, each on its own with its cell's top-left at (x, y) in the font
    // colour and in its own italics, leaving all but glyph pixels alone: the pixels
    // of a textOut of each with a clear brush, in order, drawn with one painter.
    struct PlacedChar {
        int x = 0;
        QChar ch;
        bool italic = false;
    };
    void charsOut(int y, const std::vector<PlacedChar>& chars);
    // Advance width: the sum of the characters' own advances, so that a line drawn
    // one character at a time ends where its measured width says.
    int textWidth(const QString& text) const;
    // The same width as the font's outlines give it, before hinting rounds each
    // character to whole pixels: it grows in step with the font size, which the
    // rounded width does not (from one point to the next each character may gain
    // one pixel or none).
    double textWidthUnrounded(const QString& text) const;
    // Ascent plus descent of the font, the same for any non-empty text.
    int textHeight(const QString& text) const;
    Colour pixel(int x, int y) const;
    void setPixel(int x, int y, Colour colour);
    Rect clipRect() const { return {0, 0, m_width, m_height}; }

    // The picture moves up by ROWS: rows ROWS and below take the places of the rows
    // above them, the top ROWS leave, and the bottom ROWS stay as they were (to be
    // drawn over). Nothing moves when ROWS is the height or more. The same pixels as
    // copying the bitmap onto itself ROWS higher, at the cost of ROWS rows: the
    // picture is a window onto a taller buffer, which slides down instead.
    void scrollUp(int rows);
    // The top ROWS leave and the height shrinks by as many, without moving a pixel.
    void removeTopRows(int rows);

    // The pixels, for showing on screen and for tests. Null while a dimension is 0.
    // A copy of the image kept by its holder stays as it was while the bitmap
    // changes (the bitmap then draws on a buffer of its own), as any image would.
    const QImage& image() const;
    QSize size() const { return {m_width, m_height}; }

private:
    // The rows of the picture within the buffer, ready to be written.
    QRgb* writableRow(int y);
    const QRgb* row(int y) const;
    // Before any change: a buffer no handed-out image shares.
    void unshare();
    // The picture's rows moved to the buffer's top, in a buffer of at least ROWS rows.
    void rebase(int rows);
    // Rows TOP to BOTTOM, columns LEFT to RIGHT (both exclusive, within the picture)
    // in one colour.
    void fillBlock(int top, int bottom, int left, int right, QRgb colour);

    struct Buffer;
    static std::shared_ptr<Buffer> newBuffer(int width, int rows);

    friend class TextUnderlay; // draws into the pixels under the glyphs
    int m_width = 0;
    int m_height = 0;
    // The first row of the picture within the buffer.
    int m_top = 0;
    // The pixels: may hold more rows than the height, above the picture (rows that
    // scrolled out) and below it (kept from a taller size, or room to scroll into).
    // Shared with the images handed out, which keep it alive.
    std::shared_ptr<Buffer> m_buffer;
    // The picture as an image of its own size, over the buffer; made when asked for.
    mutable QImage m_view;
    CanvasFont m_font;
    CanvasBrush m_brush;
    CopyMode m_copyMode = CopyMode::SourceCopy;
};

// What is drawn under the glyphs: an outline around each and a drop shadow down
// and to the right, both in one colour.
struct TextEffects {
    int outline = 0; // pixels around each glyph; 0: none
    Colour colour = clBlack;
    bool shadow = false;
    bool any() const { return outline > 0 || shadow; }
    bool operator==(const TextEffects&) const = default;
};

// Draws the outline and shadow under a run of glyphs, before the glyphs themselves
// are drawn over them (so that no outline covers the glyph beside it). Each
// character's underlay is made once for a face, size, italics and look and then
// only copied: an outlined line costs one small picture per character more than a
// plain one.
class TextUnderlay {
public:
    struct Glyph {
        int x = 0; // the character cell's left
        QChar ch;
        bool italic = false;
    };
    // The glyphs' cells start at `top` and are `font`'s text height tall: nothing is
    // drawn outside those rows.
    void draw(
        Bitmap& where, int top, const CanvasFont& font, const std::vector<Glyph>& glyphs, const TextEffects& effects);
    // How far down and right the shadow falls at a font's pixel size.
    static int shadowOffset(int pixelSize);
    // Underlays kept at most; beyond, the cache starts again.
    static constexpr int MaxKept = 1024;

private:
    struct Sprite {
        QImage image; // null: the character draws nothing (a space)
        int left = 0; // from the cell's left
        int top = 0;  // from the cell's top
    };
    const Sprite& sprite(const CanvasFont& font, QChar ch, const TextEffects& effects);

    QString m_key;
    QHash<QChar, Sprite> m_sprites;
};

} // namespace engine
