/*
 * Edits a caption line held as a list of items and finds its first visible item; italic switches
 * are items too, so each operation has to decide how to treat them.
 */
#include "engine/CaptionLine.h"

namespace engine {

void CaptionLine::backspace()
{
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        // Switches stay: after 'a' and a toggle, the 'a' goes and italics still change.
        if (items[i].kind != CaptionItem::Kind::ItalicToggle) {
            items.remove(i);
            return;
        }
    }
}

qsizetype CaptionLine::firstShown(QChar justification) const
{
    if (justification != u'C' && justification != u'R')
        return 0;
    auto blank = [](const CaptionItem& item) {
        return item.kind == CaptionItem::Kind::Character && (item.ch == u' ' || item.ch == QChar(0x7F));
    };
    qsizetype first = 0;
    // Stops at the last item, so three spaces give 2 and one still shows.
    while (first + 1 < items.size() && blank(items[first]))
        ++first;
    return first;
}

CaptionLine CaptionLine::fromMarked(const QString& text)
{
    CaptionLine line;
    line.items.reserve(text.size());
    for (const QChar ch : text) {
        if (ch == QChar(0x1F))
            line.toggleItalic();
        else if (ch == u'^')
            line.appendNote();
        else
            line.append(ch);
    }
    return line;
}

} // namespace engine
