/*
 * Checks the conversion between Windows-1252 bytes and QString in both directions, including the
 * bytes that have no character of their own and the characters that have no byte.
 */
#include "engine/AnsiCodec.h"

#include <gtest/gtest.h>

using engine::ansiToText;
using engine::textToAnsi;

TEST(AnsiCodec, EveryByteSurvivesARoundTrip)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = ansiToText(all);
    // One byte gives one UTF-16 unit, so a position in the bytes is the same position in the text.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(textToAnsi(text), all);
}

TEST(AnsiCodec, MapsWindows1252)
{
    struct Case {
        unsigned char byte;
        char16_t ch;
    };
    // clang-format off
    const Case cases[] = {
        {0x07, 0x0007}, {0x0D, 0x000D}, {0x1F, 0x001F}, {'^', u'^'},    {0x7F, 0x007F},
        {0x80, 0x20AC}, {0x85, 0x2026}, {0x93, 0x201C}, {0x9F, 0x0178}, {0xE9, 0x00E9},
        {0x81, 0x0081}, {0xA0, 0x00A0}, {0xFF, 0x00FF},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Both directions are checked per row: 0x81 becomes U+0081 and goes back to 0x81, which
        // the round trip of all bytes relies on.
        EXPECT_EQ(ansiToText(QByteArray(1, char(c.byte))), QString(QChar(c.ch))) << int(c.byte);
        EXPECT_EQ(textToAnsi(QString(QChar(c.ch))), QByteArray(1, char(c.byte))) << int(c.byte);
    }
}

TEST(AnsiCodec, UnmappableCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(textToAnsi(QStringLiteral("a\u4E2Db\u0100")), QByteArray("a?b?"));
    // A character outside the basic plane is one character: one substitute.
    EXPECT_EQ(textToAnsi(QString::fromUtf8("x\xF0\x9F\x8E\xB5y")), QByteArray("x?y"));
}
