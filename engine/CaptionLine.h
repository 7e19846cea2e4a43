#pragma once

#include <QChar>
#include <QList>
#include <QString>

namespace engine {

// One item of a caption line: a character, the note glyph, or a switch of italics,
// which takes no room.
struct CaptionItem {
    enum class Kind : unsigned char { Character, Note, ItalicToggle };
    Kind kind = Kind::Character;
    QChar ch;
    bool operator==(const CaptionItem&) const = default;
};

// A line as the captioner wrote it so far: what the renderer draws and the text
// events carry, from the same value.
class CaptionLine {
public:
    QList<CaptionItem> items;

    void append(QChar ch) { items.append({CaptionItem::Kind::Character, ch}); }
    void appendNote() { items.append({CaptionItem::Kind::Note, QChar()}); }
    void toggleItalic() { items.append({CaptionItem::Kind::ItalicToggle, QChar()}); }
    // BS: the last character or note goes; nothing happens on a line without one.
    void backspace();
    void clear() { items.clear(); }
    bool isEmpty() const { return items.isEmpty(); }

    // Where a line of this justification starts to show: a centred or right-justified
    // line drops its leading blanks (spaces, and DEL where one was kept), but never its
    // last item.
    qsizetype firstShown(QChar justification) const;

    // A line written the renderer's way: 0x1F switches italics, '^' is the note, every
    // other character is itself.
    static CaptionLine fromMarked(const QString& text);
};

} // namespace engine
