#include "engine/Canvas.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <atomic>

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
    QFont font(m_name);
    font.setPixelSize(pixelSize(m_size));
    font.setItalic(m_italic);
    font.setKerning(false);
    return font;
}

namespace {

// Copies a w × h block row by row with memmove, clipped to both sizes (an image
// may hold rows beyond its bitmap's height). Within one image the rows are visited
// in the order that never reads a row already written, so the result equals a
// copy from an unchanged snapshot.
void blit(
    QImage& dest, QSize destSize, int dx, int dy, const QImage& source, QSize sourceSize, int sx, int sy, int w, int h)
{
    if (dest.isNull() || source.isNull() || w <= 0 || h <= 0)
        return;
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
    if (w <= 0 || h <= 0)
        return;
    const bool sameImage = dest.constBits() == source.constBits();
    const QImage& src = sameImage ? dest : source;
    const size_t bytes = size_t(w) * sizeof(QRgb);
    if (sameImage && dy > sy) {
        for (int row = h - 1; row >= 0; --row)
            std::memmove(reinterpret_cast<QRgb*>(dest.scanLine(dy + row)) + dx,
                reinterpret_cast<const QRgb*>(src.constScanLine(sy + row)) + sx, bytes);
    } else {
        for (int row = 0; row < h; ++row)
            std::memmove(reinterpret_cast<QRgb*>(dest.scanLine(dy + row)) + dx,
                reinterpret_cast<const QRgb*>(src.constScanLine(sy + row)) + sx, bytes);
    }
}

} // namespace

Bitmap::Bitmap(int width, int height)
{
    setSize(width, height);
}

void Bitmap::setSize(int width, int height)
{
    width = std::max(0, width);
    height = std::max(0, height);
    if (width == m_width && height == m_height)
        return;
    const QRgb newArea = m_brush.isClear() ? qRgb(0, 0, 0) : toQRgb(m_brush.colour());
    // A new height at the same width keeps the pixel buffer while it is tall enough:
    // the scroll takes rows off the pending bitmap on every tick and each line adds
    // some, and neither allocates.
    if (width == m_width && width > 0 && height <= m_image.height()) {
        for (int y = m_height; y < height; ++y)
            std::fill_n(reinterpret_cast<QRgb*>(m_image.scanLine(y)), width, newArea);
        m_height = height;
        return;
    }
    QImage resized;
    if (width > 0 && height > 0) {
        resized = QImage(width, height, QImage::Format_RGB32);
        resized.fill(newArea);
        blit(
            resized, resized.size(), 0, 0, m_image, size(), 0, 0, std::min(width, m_width), std::min(height, m_height));
    }
    m_image = std::move(resized);
    m_width = width;
    m_height = height;
}

const QImage& Bitmap::image() const
{
    // Trimmed to the rows in use, once, where the buffer was kept taller: what is
    // shown or handed on is an ordinary image of exactly the bitmap's size.
    if (!m_image.isNull() && m_image.height() != m_height)
        m_image = m_height > 0 ? m_image.copy(0, 0, m_width, m_height) : QImage();
    return m_image;
}

void Bitmap::copyRect(const Rect& dest, const Bitmap& source, const Rect& sourceRect)
{
    const int w = std::min(dest.width(), sourceRect.width());
    const int h = std::min(dest.height(), sourceRect.height());
    blit(m_image, size(), dest.left, dest.top, source.m_image, source.size(), sourceRect.left, sourceRect.top, w, h);
}

void Bitmap::stretchDraw(const Rect& dest, const Bitmap& picture)
{
    const int dw = dest.width();
    const int dh = dest.height();
    const int pw = picture.width();
    const int ph = picture.height();
    if (m_image.isNull() || picture.m_image.isNull() || dw <= 0 || dh <= 0)
        return;
    if (dw == pw && dh == ph) {
        blit(m_image, size(), dest.left, dest.top, picture.m_image, picture.size(), 0, 0, pw, ph);
        return;
    }
    const QImage& src = picture.m_image;
    for (int y = std::max(0, dest.top); y < std::min(m_height, dest.bottom); ++y) {
        const int y0 = int(qint64(y - dest.top) * ph / dh);
        const int y1 = std::max(y0 + 1, int(qint64(y - dest.top + 1) * ph / dh));
        QRgb* line = reinterpret_cast<QRgb*>(m_image.scanLine(y));
        for (int x = std::max(0, dest.left); x < std::min(m_width, dest.right); ++x) {
            const int x0 = int(qint64(x - dest.left) * pw / dw);
            const int x1 = std::max(x0 + 1, int(qint64(x - dest.left + 1) * pw / dw));
            QRgb result = reinterpret_cast<const QRgb*>(src.constScanLine(y0))[x0];
            for (int sy = y0; sy < y1 && (result & 0xFFFFFF) != 0; ++sy) {
                const QRgb* sline = reinterpret_cast<const QRgb*>(src.constScanLine(sy));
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
    if (m_image.isNull() || m_brush.isClear())
        return;
    const int left = std::max(0, rect.left);
    const int top = std::max(0, rect.top);
    const int right = std::min(m_width, rect.right);
    const int bottom = std::min(m_height, rect.bottom);
    if (right <= left || bottom <= top)
        return;
    const QRgb colour = toQRgb(m_brush.colour());
    for (int y = top; y < bottom; ++y)
        std::fill_n(reinterpret_cast<QRgb*>(m_image.scanLine(y)) + left, right - left, colour);
}

void Bitmap::textOut(int x, int y, const QString& text)
{
    if (m_image.isNull() || text.isEmpty())
        return;
    if (!m_brush.isClear())
        fillRect({x, y, x + textWidth(text), y + textHeight(text)});
    const QFont qfont = m_font.toQFont();
    const QFontMetrics metrics(qfont);
    QPainter painter(&m_image);
    painter.setFont(qfont);
    painter.setPen(QColor(toQRgb(m_font.colour())));
    int pen = x;
    for (QChar ch : text) {
        painter.drawText(pen, y + metrics.ascent(), QString(ch));
        pen += metrics.horizontalAdvance(ch);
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
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || m_image.isNull())
        return clBlack;
    return fromQRgb(reinterpret_cast<const QRgb*>(m_image.constScanLine(y))[x]);
}

void Bitmap::setPixel(int x, int y, Colour colour)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || m_image.isNull())
        return;
    m_image.setPixel(x, y, toQRgb(colour));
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
    QPainter painter(&where.m_image);
    painter.setClipRect(QRect(0, clipTop, where.width(), clipBottom - clipTop));
    for (const Glyph& glyph : glyphs) {
        look.setItalic(glyph.italic);
        const Sprite& made = sprite(look, glyph.ch, effects);
        if (!made.image.isNull())
            painter.drawImage(glyph.x + made.left, top + made.top, made.image);
    }
}

} // namespace engine
