#pragma once

#include <QByteArrayView>
#include <QString>

#include <vector>

namespace engine {

// What a station's bytes ask of the display, one operation each.
enum class CaptionOpKind : unsigned char {
    Text,         // characters for the line being written (`text`)
    Note,         // '^': the note glyph
    ItalicToggle, // 0x1F: italics switch, taking no room
    Italic,       // VT I 1 / VT I 0: italics on (`value` 1) or off (0)
    Backspace,    // BS: the last character of the line being written goes
    LineEnd,      // CR: the line is drawn as a new band
    Clear,        // FF: pending lines go and the visible caption turns black
    Blank,        // BEL: a blank screenful below what is pending
    Forget,       // TAB, or an escape of unknown code: the line so far is lost
    Justify,      // VT X / Y / Z: `value` 'L', 'C' or 'R'
    Rate,         // VT R b: `value` is the rate byte b
};

struct CaptionOp {
    CaptionOpKind kind = CaptionOpKind::Text;
    QString text;
    char16_t value = 0;
    bool operator==(const CaptionOp&) const = default;
};

// Turns the bytes of the caption text format into operations. It keeps its place
// between calls, so a string may be fed in pieces split anywhere, an escape
// included, and gives the same operations.
class CaptionDecoder {
public:
    void decode(QByteArrayView bytes, std::vector<CaptionOp>& ops);
    // The end of a string: the line end that each BEL and FF owes comes now, and an
    // escape still open takes 0 for the bytes it misses.
    void finish(std::vector<CaptionOp>& ops);
    // Inside an escape: the bytes so far end in a VT or in part of its code.
    bool insideEscape() const { return m_state != State::Plain; }

    // All operations of one whole string.
    static std::vector<CaptionOp> decodeString(QByteArrayView bytes);

private:
    void byte(unsigned char b, std::vector<CaptionOp>& ops);
    enum class State : unsigned char { Plain, Code, Argument, Skip };
    State m_state = State::Plain;
    unsigned char m_code = 0;
    int m_owedLineEnds = 0;
};

} // namespace engine
