#include "engine/DisplayEngine.h"

#include <QFontMetrics>

namespace engine {

void DisplayEngine::PutStringToCanvas(QString Text, int X, int Y, Bitmap& Where, QChar Justification)
{
    drawLine(CaptionLine::fromMarked(Text), X, Y, Where, Justification);
}

void DisplayEngine::drawLine(const CaptionLine& line, int X, int Y, Bitmap& Where, QChar Justification)
{
    const bool justify = Justification == u'C' || Justification == u'R';
    const qsizetype first = line.firstShown(Justification);
    const bool empty = first >= line.items.size();

    Where.brush().setClear();
    Where.font().resetStyle();
    const TDisplaySettings::Snapshot look = m_settings.snapshot();
    const Colour textColour = look.CaptionTextColor;
    const Colour backColour = look.CaptionBackColor;
    // Past this column nothing a glyph draws can show, not even after justifying
    // (which only moves what the canvas holds); a cell height of margin covers the
    // overhang of slanted glyphs.
    const int reach = empty ? 0 : Where.clipRect().right + Where.textHeight(QStringLiteral("W"));
    int x = X;

    // Outline and shadow go under all the glyphs first, so that no glyph's outline
    // covers its neighbour. The cells are laid out as the glyphs are drawn below.
    const TextEffects effects{look.OutlineWidth, look.OutlineColor, look.Shadow};
    if (effects.any() && !empty) {
        CanvasFont font = Where.font();
        font.setItalic(false);
        const QFontMetrics upright(font.toQFont());
        font.setItalic(true);
        const QFontMetrics slanted(font.toQFont());
        const int noteHeight = Where.textHeight(QStringLiteral("WygH"));
        const int noteWidth = NoteImage.height() > 0 ? noteHeight * NoteImage.width() / NoteImage.height() : 0;
        m_underlayGlyphs.clear();
        bool italic = false;
        for (qsizetype i = first; i < line.items.size() && x < reach; ++i) {
            const CaptionItem& item = line.items[i];
            switch (item.kind) {
            case CaptionItem::Kind::ItalicToggle: italic = !italic; break;
            case CaptionItem::Kind::Note: x += noteWidth; break;
            case CaptionItem::Kind::Character:
                if (item.ch != u' ')
                    m_underlayGlyphs.push_back({x, item.ch, italic});
                x += (italic ? slanted : upright).horizontalAdvance(item.ch);
                break;
            }
        }
        font.setItalic(false);
        m_underlay.draw(Where, Y, font, m_underlayGlyphs, effects);
        x = X;
    }

    // The characters go to the canvas together, each where it would be drawn on its
    // own; a note is drawn in its turn, after the characters before it.
    m_placedChars.clear();
    for (qsizetype i = first; i < line.items.size(); ++i) {
        const CaptionItem& item = line.items[i];
        switch (item.kind) {
        case CaptionItem::Kind::ItalicToggle: Where.font().setItalic(!Where.font().italic()); break;
        case CaptionItem::Kind::Note:
            Where.charsOut(Y, m_placedChars);
            m_placedChars.clear();
            x += drawNote(Where, x, Y, textColour, backColour);
            break;
        case CaptionItem::Kind::Character: {
            const QString glyph(item.ch);
            if (x < reach)
                m_placedChars.push_back({x, item.ch, Where.font().italic()});
            x += Where.textWidth(glyph);
            break;
        }
        }
    }
    Where.charsOut(Y, m_placedChars);

    if (!justify)
        return;
    const Rect clip = Where.clipRect();
    const int shift = Justification == u'C' ? (clip.right - x) / 2 : clip.right - x;
    // An empty line leaves its band as it was filled: moving the canvas for it would
    // only drag the lines above it sideways.
    if (shift != 0 && !empty)
        Where.copyRect({clip.left + shift, clip.top, clip.right + shift, clip.bottom}, Where, clip);
    Where.brush().setColour(backColour);
    if (shift > 0 && !empty)
        Where.fillRect({0, clip.top, shift, clip.bottom});
}

std::vector<CaptionLine> DisplayEngine::wrapLine(
    const CaptionLine& line, QChar Justification, Bitmap& Where, int mostPieces)
{
    // Measured as the renderer draws: character by character, each in its italics.
    const int width = Where.clipRect().right;
    CanvasFont font = Where.font();
    font.setItalic(false);
    const QFontMetrics upright(font.toQFont());
    font.setItalic(true);
    const QFontMetrics slanted(font.toQFont());
    const int noteHeight = Where.textHeight(QStringLiteral("WygH"));
    const int noteWidth = NoteImage.height() > 0 ? noteHeight * NoteImage.width() / NoteImage.height() : 0;
    const bool justified = Justification == u'C' || Justification == u'R';

    // Each band takes what fits; a band that would overflow ends after its last space,
    // or, for a single word wider than the caption, where the word no longer fits.
    // The last band allowed takes the rest, cut at the edge as an unwrapped line is.
    std::vector<CaptionLine> result;
    qsizetype begin = 0;
    bool italicAtBegin = false;
    while (begin < line.items.size()) {
        qsizetype end = begin;
        if (int(result.size()) + 1 >= mostPieces) {
            end = line.items.size();
        } else {
            qsizetype afterSpace = -1;
            int used = 0;
            bool seenShown = false;
            bool on = italicAtBegin;
            for (; end < line.items.size(); ++end) {
                const CaptionItem& item = line.items[end];
                if (item.kind == CaptionItem::Kind::ItalicToggle) {
                    on = !on;
                    continue;
                }
                // Leading blanks of a justified band do not show and take no room.
                const bool blank = item.kind == CaptionItem::Kind::Character && item.ch == u' ';
                if (!seenShown && blank && justified)
                    continue;
                const int advance = item.kind == CaptionItem::Kind::Note
                    ? noteWidth
                    : (on ? slanted : upright).horizontalAdvance(item.ch);
                if (used + advance > width && seenShown)
                    break;
                seenShown = seenShown || !blank;
                used += advance;
                if (blank)
                    afterSpace = end + 1;
            }
            if (end < line.items.size() && afterSpace > begin && afterSpace <= end)
                end = afterSpace; // from its last space
        }
        CaptionLine piece;
        if (italicAtBegin)
            piece.toggleItalic();
        for (qsizetype i = begin; i < end; ++i) {
            piece.items.append(line.items[i]);
            if (line.items[i].kind == CaptionItem::Kind::ItalicToggle)
                italicAtBegin = !italicAtBegin;
        }
        result.push_back(std::move(piece));
        begin = end;
    }
    if (result.empty())
        result.emplace_back();
    return result;
}

// The note glyph: NoteImage scaled to the height of the line, as wide as its
// proportions allow, in the text colour on an opaque ground. Returns its width.
// The scaled and recoloured picture is kept for the next note of the same height
// and colours: lines with notes are rendered once per line end, and scaling the
// whole picture down again each time would cost more than the text itself.
int DisplayEngine::drawNote(Bitmap& Where, int x, int y, Colour textColour, Colour backColour)
{
    const int h = Where.textHeight(QStringLiteral("WygH"));
    if (NoteImage.height() <= 0)
        return 0;
    const int w = h * NoteImage.width() / NoteImage.height();

    const NoteGlyphKey key{NoteImage.image().cacheKey(), w, h, textColour, backColour};
    if (!(key == m_noteGlyphKey)) {
        Bitmap glyph(w, h);
        glyph.setCopyMode(CopyMode::SourceCopy);
        glyph.stretchDraw({0, 0, w, h}, NoteImage);
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px)
                glyph.setPixel(px, py, glyph.pixel(px, py) == clBlack ? textColour : backColour);
        m_noteGlyph = glyph;
        m_noteGlyphKey = key;
    }

    Where.setCopyMode(CopyMode::SourceCopy);
    Where.stretchDraw({x, y, x + w, y + h}, m_noteGlyph);
    return w;
}

} // namespace engine
