#include "net/StatusReport.h"

#include <gtest/gtest.h>

#include <ostream>

// Failures show the text, not its code units.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toUtf8().toStdString() << '"';
}

using namespace net;

namespace {

struct ColourRow {
    engine::Colour colour;
    const char* text;
};

} // namespace

TEST(ColourText, NamedColoursAndHexValues)
{
    const ColourRow rows[] = {
        {0x000000, "clBlack"}, {0x000080, "clMaroon"}, {0x008000, "clGreen"}, {0x008080, "clOlive"},
        {0x800000, "clNavy"}, {0x800080, "clPurple"}, {0x808000, "clTeal"}, {0x808080, "clGray"},
        {0xC0C0C0, "clSilver"}, {0x0000FF, "clRed"}, {0x00FF00, "clLime"}, {0x00FFFF, "clYellow"}, {0xFF0000, "clBlue"},
        {0xFF00FF, "clFuchsia"}, {0xFFFF00, "clAqua"}, {0xFFFFFF, "clWhite"},
        {engine::rgbColour(192, 220, 192), "clMoneyGreen"}, {engine::rgbColour(166, 202, 240), "clSkyBlue"},
        {engine::rgbColour(255, 251, 240), "clCream"}, {engine::rgbColour(160, 160, 164), "clMedGray"},
        {engine::clWindowText, "clWindowText"}, {engine::rgbColour(102, 51, 153), "$00993366"},
        {engine::rgbColour(0, 254, 0), "$0000FE00"}, {engine::rgbColour(1, 0, 0), "$00000001"}, {0xFEFEFE, "$00FEFEFE"},
        {0xFF0000FF, "$FF0000FF"}, // no system colour has that index
    };
    for (const ColourRow& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(colourText(row.colour), QString::fromLatin1(row.text));
    }
}

TEST(ReplyString, SevenLinesInOrder)
{
    const engine::StatusFacts facts{1600, 0, QStringLiteral("Arial"), engine::clWhite, engine::clBlack, 60, 3};
    EXPECT_EQ(ReplyString(facts),
        QByteArray("DisplayWidth=1600\r\n"
                   "DisplayHeight=0\r\n"
                   "DisplayFontName=Arial\r\n"
                   "DisplayFontColor=clWhite\r\n"
                   "DisplayBrushColor=clBlack\r\n"
                   "DisplayFontSize=60\r\n"
                   "DisplayLines=3\r\n"));
}

TEST(ReplyString, PendingRowsNegativeNumbersAndFaceOutsideTheCodePage)
{
    const engine::StatusFacts facts{800, 37, QString::fromUtf8("Caf\u00e9 \u0100rial"), engine::rgbColour(0, 255, 0),
        engine::rgbColour(102, 51, 153), -5, -1};
    EXPECT_EQ(ReplyString(facts),
        QByteArray("DisplayWidth=800\r\n"
                   "DisplayHeight=37\r\n"
                   "DisplayFontName=Caf\xe9 ?rial\r\n"
                   "DisplayFontColor=clLime\r\n"
                   "DisplayBrushColor=$00993366\r\n"
                   "DisplayFontSize=-5\r\n"
                   "DisplayLines=-1\r\n"));
}

TEST(ReplyString, FontColourIsWindowTextUntilALineIsRendered)
{
    const engine::Bitmap fresh(200, 200);
    engine::StatusFacts facts;
    facts.fontColour = fresh.font().colour();
    EXPECT_TRUE(ReplyString(facts).contains("\r\nDisplayFontColor=clWindowText\r\n"));
}
