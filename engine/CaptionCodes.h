#pragma once

// The bytes of the caption text format that do more than show a character, and
// where a caption stream's lines end. Every part that reads caption bytes (the
// receive steps, the interpreter) takes them from here.

namespace engine {

inline constexpr unsigned char BEL = 7;    // push a blank screenful below what is pending; ends a line
inline constexpr unsigned char BS = 8;     // take back the last character of the line being written
inline constexpr unsigned char TAB = 9;    // forget the line collected so far
inline constexpr unsigned char LF = 10;    // draws nothing; a station's CR LF is one line end
inline constexpr unsigned char VT = 11;    // escape: the next byte selects a code
inline constexpr unsigned char FF = 12;    // drop what is pending and black out the caption; ends a line
inline constexpr unsigned char CR = 13;    // draw the line collected so far; ends a line
inline constexpr unsigned char US = 0x1F;  // italic toggle, drawn by the line renderer
inline constexpr unsigned char DEL = 0x7F; // removed when the line is drawn

// Code bytes after VT.
inline constexpr unsigned char EscapeItalic = 'I'; // + digit
inline constexpr unsigned char EscapeRate = 'R';   // + rate byte
inline constexpr unsigned char EscapeLeft = 'X';
inline constexpr unsigned char EscapeCentre = 'Y';
inline constexpr unsigned char EscapeRight = 'Z';

// Bytes an escape takes, VT included, given its code byte.
constexpr int escapeLength(unsigned char code)
{
    return code == EscapeLeft || code == EscapeCentre || code == EscapeRight ? 2 : 3;
}

// Control bytes that are no code draw nothing. The five bytes the code page leaves without a letter count as
// control bytes too.
constexpr bool drawsNothing(unsigned char byte)
{
    return byte < 0x20 || byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

// Reads a caption stream as the interpreter does and says which bytes end a line:
// a CR, BEL or FF that is not part of a VT escape. The reader keeps its place
// between calls, so a stream may be fed in pieces split anywhere.
class LineEndReader {
public:
    // True when this byte ends a line.
    bool feed(unsigned char byte)
    {
        if (m_codeNext) {
            m_codeNext = false;
            m_skip = escapeLength(byte) - 2;
            return false;
        }
        if (m_skip > 0) {
            --m_skip;
            return false;
        }
        if (byte == VT) {
            m_codeNext = true;
            return false;
        }
        return byte == CR || byte == BEL || byte == FF;
    }
    // Inside an escape: the bytes fed so far end in a VT or its code byte.
    bool insideEscape() const { return m_codeNext || m_skip > 0; }

private:
    bool m_codeNext = false;
    int m_skip = 0;
};

} // namespace engine
