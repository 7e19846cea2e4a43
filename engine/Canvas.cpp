#include "engine/Canvas.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <atomic>
#include <utility>

namespace engine {

QRgb toQRgb(Colour colour)
{
    if ((colour >> 24) != 0)
        return qRgb(0, 0, 0); // system colours: window text and friends are black here
    return qRgb(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

Colour fromQRgb(QRgb rgb)
{
    return rgbColour(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

QString CanvasFont::defaultFace()
{
    return QStringLiteral("DejaVu Sans");
}

namespace {
// Set once by the main thread before any drawing; read for every font.
std::atomic<double> screenDotsPerInch{CanvasFont::DefaultDotsPerInch};
} // namespace

double CanvasFont::pixelsPerPoint()
{
    return screenDotsPerInch.load(std::memory_order_relaxed) / 72.0;
}

void CanvasFont::setDotsPerInch(double dotsPerInch)
{
    screenDotsPerInch.store(dotsPerInch > 0 ? dotsPerInch : DefaultDotsPerInch, std::memory_order_relaxed);
}

int CanvasFont::pixelSize(int points)
{
    return std::max(1, int(std::lround(points * pixelsPerPoint())));
}

QFont CanvasFont::toQFont() const
{
    const int pixels = pixelSize(m_size);
    if (m_made && m_made->pixels == pixels && m_made->italic == m_italic && m_made->name == m_name)
        return m_made->font;
    QFont font(m_name);
    font.setPixelSize(pixels);
    font.setItalic(m_italic);
    font.setKerning(false);
    m_made = Made{font, m_name, pixels, m_italic};
    return font;
}

// The pixels and the number of images handed out over them that are still alive
// somewhere (their holders may be on other threads).
struct Bitmap::Buffer {
    QImage pixels;
    std::atomic<int> handedOut{0};
};

namespace {

// Clips a w × h block at (dx, dy) from (sx, sy) to both sizes; false when nothing is left.
bool clipBlock(QSize destSize, int& dx, int& dy, QSize sourceSize, int& sx, int& sy, int& w, int& h)
{
    auto clip = [](int& d, int& s, int& len, int destLimit, int sourceLimit) {
        if (d < 0) {
            s -= d;
            len += d;
            d = 0;
        }
        if (s < 0) {
            d -= s;
            len += s;
            s = 0;
        }
        len = std::min({len, destLimit - d, sourceLimit - s});
    };
    clip(dx, sx, w, destSize.width(), sourceSize.width());
    clip(dy, sy, h, destSize.height(), sourceSize.height());
    return w > 0 && h > 0;
}

} // namespace

std::shared_ptr<Bitmap::Buffer> Bitmap::newBuffer(int width, int rows)
{
    auto buffer = std::make_shared<Bitmap::Buffer>();
    if (width > 0 && rows > 0)
        buffer->pixels = QImage(width, rows, QImage::Format_RGB32);
    return buffer;
}

Bitmap::Bitmap(int width, int height)
{
    setSize(width, height);
}

Bitmap::Bitmap(const Bitmap& other)
    : m_width(other.m_width)
    , m_height(other.m_height)
    , m_buffer(newBuffer(other.m_width, other.m_height))
    , m_font(other.m_font)
    , m_brush(other.m_brush)
    , m_copyMode(other.m_copyMode)
{
    if (!m_buffer->pixels.isNull())
        for (int y = 0; y < m_height; ++y)
            std::memcpy(writableRow(y), other.row(y), size_t(m_width) * sizeof(QRgb));
}

Bitmap& Bitmap::operator=(const Bitmap& other)
{
    if (this != &other) {
        Bitmap copy(other);
        *this = std::move(copy);
    }
    return *this;
}

QRgb* Bitmap::writableRow(int y)
{
    return reinterpret_cast<QRgb*>(m_buffer->pixels.scanLine(m_top + y));
}

const QRgb* Bitmap::row(int y) const
{
    return reinterpret_cast<const QRgb*>(m_buffer->pixels.constScanLine(m_top + y));
}

void Bitmap::unshare()
{
    // Our own image goes first; a holder's copy keeps the buffer alive.
    m_view = QImage();
    if (!m_buffer)
        m_buffer = newBuffer(0, 0);
    if (m_buffer->handedOut.load(std::memory_order_acquire) == 0)
        return;
    // Somebody keeps the picture as it is: it keeps the buffer, we draw on another.
    auto own = newBuffer(m_buffer->pixels.width(), m_buffer->pixels.height());
    const auto old = std::exchange(m_buffer, std::move(own));
    if (m_buffer->pixels.isNull())
        return;
    for (int y = 0; y < m_height; ++y)
        std::memcpy(reinterpret_cast<QRgb*>(m_buffer->pixels.scanLine(y)),
            reinterpret_cast<const QRgb*>(old->pixels.constScanLine(m_top + y)), size_t(m_width) * sizeof(QRgb));
    m_top = 0;
}

void Bitmap::rebase(int rows)
{
    QImage& pixels = m_buffer->pixels;
    if (rows <= pixels.height()) {
        if (m_top > 0) {
            for (int y = 0; y < m_height; ++y)
                std::memmove(pixels.scanLine(y), pixels.constScanLine(m_top + y), size_t(m_width) * sizeof(QRgb));
        }
    } else {
        auto bigger = newBuffer(m_width, rows);
        for (int y = 0; y < m_height; ++y)
            std::memcpy(bigger->pixels.scanLine(y), pixels.constScanLine(m_top + y), size_t(m_width) * sizeof(QRgb));
        m_buffer = std::move(bigger);
    }
    m_top = 0;
    m_view = QImage();
}

void Bitmap::setSize(int width, int height)
{
    width = std::max(0, width);
    height = std::max(0, height);
    if (width == m_width && height == m_height && m_buffer)
        return;
    const QRgb newArea = m_brush.isClear() ? qRgb(0, 0, 0) : toQRgb(m_brush.colour());
    // A new height at the same width keeps the pixel buffer while it is tall enough:
    // the scroll takes rows off the pending bitmap on every tick and each line adds
    // some, and neither allocates.
    if (m_buffer && width == m_width && width > 0 && height <= m_buffer->pixels.height()) {
        unshare();
        if (m_top + height > m_buffer->pixels.height())
            rebase(height);
        if (height > m_height)
            fillBlock(m_height, height, 0, width, newArea);
        m_height = height;
        if (m_height == 0)
            m_top = 0;
        return;
    }
    auto resized = newBuffer(width, height);
    if (!resized->pixels.isNull()) {
        resized->pixels.fill(newArea);
        int dx = 0, dy = 0, sx = 0, sy = 0, w = std::min(width, m_width), h = std::min(height, m_height);
        if (m_buffer && !m_buffer->pixels.isNull() && clipBlock({width, height}, dx, dy, size(), sx, sy, w, h)) {
            for (int y = 0; y < h; ++y)
                std::memcpy(resized->pixels.scanLine(y), row(y), size_t(w) * sizeof(QRgb));
        }
    }
    m_view = QImage();
    m_buffer = std::move(resized);
    m_top = 0;
    m_width = width;
    m_height = height;
}

void Bitmap::scrollUp(int rows)
{
    if (rows <= 0 || rows >= m_height || m_width == 0 || !m_buffer || m_buffer->pixels.isNull())
        return;
    unshare();
    // Room below the picture for the rows it slides down by. When there is none, the
    // picture moves back to the buffer's top, once in as many scrolls as the buffer
    // has rows to spare: twice the height, so a scroll costs about twice its rows.
    if (m_top + m_height + rows > m_buffer->pixels.height())
        rebase(std::max(m_buffer->pixels.height(), 2 * m_height + rows));
    // The bottom rows stay as they were.
    for (int y = m_height - rows; y < m_height; ++y)
        std::memcpy(writableRow(y + rows), row(y), size_t(m_width) * sizeof(QRgb));
    m_top += rows;
}

void Bitmap::removeTopRows(int rows)
{
    rows = std::clamp(rows, 0, m_height);
    if (rows == 0)
        return;
    m_view = QImage();
    m_top += rows;
    m_height -= rows;
    if (m_height == 0)
        m_top = 0;
}

const QImage& Bitmap::image() const
{
    // An image of exactly the bitmap's size over its rows in the buffer (no copy);
    // it keeps the buffer alive, and the bitmap draws elsewhere while it is held.
    if (m_view.isNull() && m_width > 0 && m_height > 0 && m_buffer && !m_buffer->pixels.isNull()) {
        m_buffer->handedOut.fetch_add(1, std::memory_order_relaxed);
        auto* keep = new std::shared_ptr<Buffer>(m_buffer);
        m_view = QImage(
            m_buffer->pixels.constScanLine(m_top), m_width, m_height, m_buffer->pixels.bytesPerLine(),
            QImage::Format_RGB32,
            [](void* info) {
                auto* held = static_cast<std::shared_ptr<Buffer>*>(info);
                (*held)->handedOut.fetch_sub(1, std::memory_order_release);
                delete held;
            },
            keep);
    }
    return m_view;
}

void Bitmap::copyRect(const Rect& dest, const Bitmap& source, const Rect& sourceRect)
{
    int w = std::min(dest.width(), sourceRect.width());
    int h = std::min(dest.height(), sourceRect.height());
    int dx = dest.left, dy = dest.top, sx = sourceRect.left, sy = sourceRect.top;
    if (!m_buffer || m_buffer->pixels.isNull() || !source.m_buffer || source.m_buffer->pixels.isNull()
        || !clipBlock(size(), dx, dy, source.size(), sx, sy, w, h))
        return;
    unshare();
    // Within one bitmap the rows are visited in the order that never reads a row
    // already written, so the result equals a copy from an unchanged snapshot.
    const size_t bytes = size_t(w) * sizeof(QRgb);
    if (&source == this && dy > sy) {
        for (int r = h - 1; r >= 0; --r)
            std::memmove(writableRow(dy + r) + dx, source.row(sy + r) + sx, bytes);
    } else {
        for (int r = 0; r < h; ++r)
            std::memmove(writableRow(dy + r) + dx, source.row(sy + r) + sx, bytes);
    }
}

void Bitmap::stretchDraw(const Rect& dest, const Bitmap& picture)
{
    const int dw = dest.width();
    const int dh = dest.height();
    const int pw = picture.width();
    const int ph = picture.height();
    if (!m_buffer || m_buffer->pixels.isNull() || !picture.m_buffer || picture.m_buffer->pixels.isNull() || dw <= 0
        || dh <= 0)
        return;
    if (dw == pw && dh == ph) {
        copyRect(dest, picture, {0, 0, pw, ph});
        return;
    }
    unshare();
    for (int y = std::max(0, dest.top); y < std::min(m_height, dest.bottom); ++y) {
        const int y0 = int(qint64(y - dest.top) * ph / dh);
        const int y1 = std::max(y0 + 1, int(qint64(y - dest.top + 1) * ph / dh));
        QRgb* line = writableRow(y);
        for (int x = std::max(0, dest.left); x < std::min(m_width, dest.right); ++x) {
            const int x0 = int(qint64(x - dest.left) * pw / dw);
            const int x1 = std::max(x0 + 1, int(qint64(x - dest.left + 1) * pw / dw));
            QRgb result = picture.row(y0)[x0];
            for (int sy = y0; sy < y1 && (result & 0xFFFFFF) != 0; ++sy) {
                const QRgb* sline = picture.row(sy);
                for (int sx = x0; sx < x1; ++sx) {
                    if ((sline[sx] & 0xFFFFFF) == 0) {
                        result = sline[sx];
                        break;
                    }
                }
            }
            line[x] = result | 0xFF000000;
        }
    }
}

void Bitmap::fillRect(const Rect& rect)
{
    if (!m_buffer || m_buffer->pixels.isNull() || m_brush.isClear())
        return;
    const int left = std::max(0, rect.left);
    const int top = std::max(0, rect.top);
    const int right = std::min(m_width, rect.right);
    const int bottom = std::min(m_height, rect.bottom);
    if (right <= left || bottom <= top)
        return;
    unshare();
    fillBlock(top, bottom, left, right, toQRgb(m_brush.colour()));
}

void Bitmap::fillBlock(int top, int bottom, int left, int right, QRgb colour)
{
    // One row pixel by pixel, the others copied from it.
    QRgb* first = writableRow(top) + left;
    const int count = right - left;
    std::fill_n(first, count, colour);
    for (int y = top + 1; y < bottom; ++y)
        std::memcpy(writableRow(y) + left, first, size_t(count) * sizeof(QRgb));
}

void Bitmap::textOut(int x, int y, const QString& text)
{
    if (!m_buffer || m_buffer->pixels.isNull() || text.isEmpty())
        return;
    if (!m_brush.isClear())
        fillRect({x, y, x + textWidth(text), y + textHeight(text)});
    unshare();
    const QFont qfont = m_font.toQFont();
    const QFontMetrics metrics(qfont);
    QPainter painter(&m_buffer->pixels);
    painter.translate(0, m_top);
    painter.setFont(qfont);
    painter.setPen(QColor(toQRgb(m_font.colour())));
    int pen = x;
    for (QChar ch : text) {
        painter.drawText(pen, y + metrics.ascent(), QString(ch));
        pen += metrics.horizontalAdvance(ch);
    }
}
namespace {

// How a character is drawn again without drawText finding its glyph anew (shaping
// the one-character text, and at the larger sizes, where the painter fills the
// glyph's outline, loading and hinting it again): the glyph itself for the sizes
// drawn from prepared glyph images, the outline at the pen point (0, 0) for the
// others. Which serves is not asked but seen: the character is drawn with drawText
// and with each in turn once, and one serves only where the pixels are the same;
// where neither gives them, drawText does.
struct CharShape {
    enum class Way { Text, Glyph, Outline };
    Way way = Way::Text;
    QGlyphRun glyph;
    QPainterPath outline;

    void draw(QPainter& painter, QChar ch, int x, int baseline, const QBrush& brush) const
    {
        switch (way) {
        case Way::Text: painter.drawText(x, baseline, QString(ch)); break;
        case Way::Glyph: painter.drawGlyphRun(QPointF(x, baseline), glyph); break;
        case Way::Outline:
            if (outline.isEmpty())
                break;
            // As the painter fills a character's outline: smoothed edges.
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.fillPath(outline.translated(x, baseline), brush);
            painter.setRenderHint(QPainter::Antialiasing, false);
            break;
        }
    }
};

class CharShapes {
public:
    const CharShape& of(const QFont& font, int ascent, QChar ch)
    {
        if (font != m_font || m_shapes.size() >= MaxKept) {
            m_font = font;
            m_raw = QRawFont::fromFont(font);
            m_shapes.clear();
        }
        if (const auto found = m_shapes.constFind(ch); found != m_shapes.constEnd())
            return *found;
        CharShape made;
        // The outline first: at the sizes drawn from outlines the glyph would be
        // loaded and hinted again as well.
        made.outline.addText(QPointF(0, 0), font, QString(ch));
        made.outline.setFillRule(Qt::WindingFill);
        made.way = CharShape::Way::Outline;
        if (!drawnAlike(font, ascent, ch, made)) {
            made.outline = QPainterPath();
            made.way = CharShape::Way::Text;
            const QList<quint32> indexes
                = m_raw.isValid() ? m_raw.glyphIndexesForString(QString(ch)) : QList<quint32>();
            if (indexes.size() == 1 && indexes.front() != 0) {
                made.glyph.setRawFont(m_raw);
                made.glyph.setGlyphIndexes(indexes);
                made.glyph.setPositions({QPointF(0, 0)});
                made.way = CharShape::Way::Glyph;
                if (!drawnAlike(font, ascent, ch, made))
                    made.way = CharShape::Way::Text;
            }
        }
        return *m_shapes.insert(ch, std::move(made));
    }

private:
    static constexpr int MaxKept = 512;

    // White on black, with the painter moved down a row as a bitmap's is.
    static bool drawnAlike(const QFont& font, int ascent, QChar ch, const CharShape& shape)
    {
        const QFontMetrics metrics(font);
        const int pad = metrics.height();
        const QSize size(metrics.horizontalAdvance(ch) + 3 * pad, metrics.height() + 2 * pad);
        QImage images[2] = {QImage(size, QImage::Format_RGB32), QImage(size, QImage::Format_RGB32)};
        const QColor white(qRgb(255, 255, 255));
        for (int k = 0; k < 2; ++k) {
            images[k].fill(qRgb(0, 0, 0));
            QPainter painter(&images[k]);
            painter.translate(0, 1);
            painter.setFont(font);
            painter.setPen(white);
            if (k == 0)
                painter.drawText(pad, pad + ascent, QString(ch));
            else
                shape.draw(painter, ch, pad, pad + ascent, QBrush(white));
        }
        return images[0] == images[1];
    }

    QFont m_font;
    QRawFont m_raw;
    QHash<QChar, CharShape> m_shapes;
};

} // namespace

void Bitmap::charsOut(int y, const std::vector<PlacedChar>& chars)
{
    if (!m_buffer || m_buffer->pixels.isNull() || chars.empty())
        return;
    unshare();
    QPainter painter(&m_buffer->pixels);
    painter.translate(0, m_top);
    const QColor colour(toQRgb(m_font.colour()));
    painter.setPen(colour);
    const QBrush brush(colour);
    thread_local CharShapes shapes[2];
    // Upright and slanted, each made once for the run.
    std::optional<QFont> fonts[2];
    int ascents[2] = {0, 0};
    int current = -1;
    for (const PlacedChar& placed : chars) {
        const int slant = placed.italic ? 1 : 0;
        if (!fonts[slant]) {
            CanvasFont look = m_font;
            look.setItalic(placed.italic);
            fonts[slant] = look.toQFont();
            ascents[slant] = QFontMetrics(*fonts[slant]).ascent();
        }
        if (slant != current) {
            painter.setFont(*fonts[slant]);
            current = slant;
        }
        shapes[slant]
            .of(*fonts[slant], ascents[slant], placed.ch)
            .draw(painter, placed.ch, placed.x, y + ascents[slant], brush);
    }
}

int Bitmap::textWidth(const QString& text) const
{
    const QFontMetrics metrics(m_font.toQFont());
    int width = 0;
    for (QChar ch : text)
        width += metrics.horizontalAdvance(ch);
    return width;
}

double Bitmap::textWidthUnrounded(const QString& text) const
{
    QFont font = m_font.toQFont();
    font.setHintingPreference(QFont::PreferNoHinting);
    return QFontMetricsF(font).horizontalAdvance(text);
}

int Bitmap::textHeight(const QString&) const
{
    const QFontMetrics metrics(m_font.toQFont());
    return metrics.ascent() + metrics.descent();
}

Colour Bitmap::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || !m_buffer || m_buffer->pixels.isNull())
        return clBlack;
    return fromQRgb(row(y)[x]);
}

void Bitmap::setPixel(int x, int y, Colour colour)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || !m_buffer || m_buffer->pixels.isNull())
        return;
    unshare();
    writableRow(y)[x] = toQRgb(colour);
}

int TextUnderlay::shadowOffset(int pixelSize)
{
    return std::max(1, (pixelSize + 10) / 20);
}

const TextUnderlay::Sprite& TextUnderlay::sprite(const CanvasFont& font, QChar ch, const TextEffects& effects)
{
    const QString key = QStringLiteral("%1/%2/%3/%4/%5/%6")
                            .arg(font.name())
                            .arg(font.size())
                            .arg(font.italic() ? 1 : 0)
                            .arg(effects.outline)
                            .arg(effects.colour)
                            .arg(effects.shadow ? 1 : 0);
    if (key != m_key || m_sprites.size() >= MaxKept) {
        m_key = key;
        m_sprites.clear();
    }
    if (const auto found = m_sprites.constFind(ch); found != m_sprites.constEnd())
        return *found;

    Sprite& made = m_sprites[ch];
    const QFont qfont = font.toQFont();
    const QFontMetrics metrics(qfont);
    const QRect box = metrics.boundingRect(ch); // from the pen point on the baseline
    if (box.isEmpty())
        return made;
    const int outline = std::max(0, effects.outline);
    const int drop = effects.shadow ? shadowOffset(qfont.pixelSize()) : 0;
    const int pad = outline + 1;
    // The glyph in the effect colour, widened by the outline: its outline path
    // stroked with a round pen twice the outline's width, and filled.
    QImage ring(box.width() + 2 * pad, box.height() + 2 * pad, QImage::Format_ARGB32_Premultiplied);
    ring.fill(Qt::transparent);
    const QPoint pen(pad - box.left(), pad - box.top());
    {
        QPainter painter(&ring);
        const QColor colour(toQRgb(effects.colour));
        if (outline > 0) {
            QPainterPath path;
            path.addText(pen, qfont, QString(ch));
            painter.setRenderHint(QPainter::Antialiasing);
            painter.strokePath(path, QPen(colour, 2 * outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.fillPath(path, colour);
        } else {
            painter.setFont(qfont);
            painter.setPen(colour);
            painter.drawText(pen, QString(ch));
        }
    }
    // The shadow is the ring moved down and right; the ring itself lies over it.
    QImage image(ring.width() + drop, ring.height() + drop, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        if (drop > 0)
            painter.drawImage(drop, drop, ring);
        if (outline > 0 || drop == 0)
            painter.drawImage(0, 0, ring);
    }
    made.image = std::move(image);
    made.left = -pen.x();
    made.top = metrics.ascent() - pen.y();
    return made;
}

void TextUnderlay::draw(
    Bitmap& where, int top, const CanvasFont& font, const std::vector<Glyph>& glyphs, const TextEffects& effects)
{
    if (!effects.any() || glyphs.empty() || where.image().isNull())
        return;
    const int height = where.textHeight(QStringLiteral("W"));
    const int clipTop = std::max(0, top);
    const int clipBottom = std::min(where.height(), top + height);
    if (clipBottom <= clipTop)
        return;
    CanvasFont look = font;
    where.unshare();
    QPainter painter(&where.m_buffer->pixels);
    painter.translate(0, where.m_top);
    painter.setClipRect(QRect(0, clipTop, where.width(), clipBottom - clipTop));
    for (const Glyph& glyph : glyphs) {
        look.setItalic(glyph.italic);
        const Sprite& made = sprite(look, glyph.ch, effects);
        if (!made.image.isNull())
            painter.drawImage(glyph.x + made.left, top + made.top, made.image);
    }
}

} // namespace engine
