/*
 * Converts between Windows-1252 bytes and UTF-16 text. Both directions share one table for 0x80 to
 * 0x9F and pass other Latin-1 values through unchanged. Every byte therefore survives a trip to
 * text and back, while text outside the code page comes back as a substitute.
 */
#include "engine/AnsiCodec.h"

#include <array>

namespace engine {

namespace {

// 0x80..0x9F of Windows-1252; the five holes keep their own value.
// clang-format off
constexpr std::array<char16_t, 32> High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// clang-format on

char16_t charOf(unsigned char byte)
{
    if (byte >= 0x80 && byte < 0xA0)
        return High[byte - 0x80];
    return byte;
}

} // namespace

QChar ansiChar(unsigned char byte)
{
    return QChar(charOf(byte));
}

QString ansiToText(const QByteArray& bytes)
{
    // One byte always gives one UTF-16 unit, so the size is known and the loop fills every place
    // left uninitialized.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = QChar(charOf(static_cast<unsigned char>(bytes[i])));
    return text;
}

QByteArray textToAnsi(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i].unicode();
        char byte = AnsiSubstitute;
        if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
            byte = char(ch);
        } else if (QChar::isHighSurrogate(ch) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i; // one character outside the code page, one substitute
        } else {
            // The index gives the byte: U+2122 is at 25, so it becomes 0x99. With no match, as for
            // a lone surrogate, the substitute stays.
            for (int k = 0; k < int(High.size()); ++k) {
                if (High[k] == ch) {
                    byte = char(0x80 + k);
                    break;
                }
            }
        }
        bytes.append(byte);
    }
    return bytes;
}

} // namespace engine
