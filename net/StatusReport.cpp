/*
 * Builds the status text for the wire from a StatusFacts value. ReplyString joins the lines in a
 * fixed order as a QString and converts the whole to single bytes at the end. Its two colour lines
 * go through colourText, which looks the value up in the constant name table and falls back to hex
 * digits.
 */
#include "net/StatusReport.h"

#include "engine/AnsiCodec.h"

#include <array>
#include <utility>

namespace net {

namespace {

using Named = std::pair<engine::Colour, const char*>;

// Plain colours (red in the low byte), then the system colours (top byte 0xFF,
// index in the low byte) and the two special values.
constexpr std::array<Named, 52> ColourNames = {{
    {0x000000, "clBlack"},
    {0x000080, "clMaroon"},
    {0x008000, "clGreen"},
    {0x008080, "clOlive"},
    {0x800000, "clNavy"},
    {0x800080, "clPurple"},
    {0x808000, "clTeal"},
    {0x808080, "clGray"},
    {0xC0C0C0, "clSilver"},
    {0x0000FF, "clRed"},
    {0x00FF00, "clLime"},
    {0x00FFFF, "clYellow"},
    {0xFF0000, "clBlue"},
    {0xFF00FF, "clFuchsia"},
    {0xFFFF00, "clAqua"},
    {0xFFFFFF, "clWhite"},
    {0xC0DCC0, "clMoneyGreen"},
    {0xF0CAA6, "clSkyBlue"},
    {0xF0FBFF, "clCream"},
    {0xA4A0A0, "clMedGray"},
    {0xFF000000, "clScrollBar"},
    {0xFF000001, "clBackground"},
    {0xFF000002, "clActiveCaption"},
    {0xFF000003, "clInactiveCaption"},
    {0xFF000004, "clMenu"},
    {0xFF000005, "clWindow"},
    {0xFF000006, "clWindowFrame"},
    {0xFF000007, "clMenuText"},
    {0xFF000008, "clWindowText"},
    {0xFF000009, "clCaptionText"},
    {0xFF00000A, "clActiveBorder"},
    {0xFF00000B, "clInactiveBorder"},
    {0xFF00000C, "clAppWorkSpace"},
    {0xFF00000D, "clHighlight"},
    {0xFF00000E, "clHighlightText"},
    {0xFF00000F, "clBtnFace"},
    {0xFF000010, "clBtnShadow"},
    {0xFF000011, "clGrayText"},
    {0xFF000012, "clBtnText"},
    {0xFF000013, "clInactiveCaptionText"},
    {0xFF000014, "clBtnHighlight"},
    {0xFF000015, "cl3DDkShadow"},
    {0xFF000016, "cl3DLight"},
    {0xFF000017, "clInfoText"},
    {0xFF000018, "clInfoBk"},
    {0xFF00001A, "clHotLight"},
    {0xFF00001B, "clGradientActiveCaption"},
    {0xFF00001C, "clGradientInactiveCaption"},
    {0xFF00001D, "clMenuHighlight"},
    {0xFF00001E, "clMenuBar"},
    {0x1FFFFFFF, "clNone"},
    {0x20000000, "clDefault"},
}};

} // namespace

// A scan for the full value, top byte included: 0x000000 is clBlack, while 0xFF000000 is
// clScrollBar. Index 0x19 has no entry among the system colours, so 0xFF000019 comes out as
// "$FF000019".
QString colourText(engine::Colour colour)
{
    for (const auto& [value, name] : ColourNames) {
        if (value == colour)
            return QString::fromLatin1(name);
    }
    // arg() pads with zeros on the left to eight digits but writes a to f in lower case; toUpper()
    // raises them, so 0x12AB gives "$000012AB".
    return QStringLiteral("$%1").arg(colour, 8, 16, QLatin1Char('0')).toUpper();
}

QByteArray ReplyString(const engine::StatusFacts& facts)
{
    const QString crlf = QStringLiteral("\r\n");
    QString report;
    report += QStringLiteral("DisplayWidth=") + QString::number(facts.width) + crlf;
    // This key carries pendingRows; the lines figure goes out separately, as DisplayLines.
    report += QStringLiteral("DisplayHeight=") + QString::number(facts.pendingRows) + crlf;
    report += QStringLiteral("DisplayFontName=") + facts.fontName + crlf;
    report += QStringLiteral("DisplayFontColor=") + colourText(facts.fontColour) + crlf;
    report += QStringLiteral("DisplayBrushColor=") + colourText(facts.brushColour) + crlf;
    report += QStringLiteral("DisplayFontSize=") + QString::number(facts.fontSize) + crlf;
    report += QStringLiteral("DisplayLines=") + QString::number(facts.lines) + crlf;
    // Converted once, as a whole: the font name may hold characters beyond ASCII, unlike the keys
    // and numbers.
    return engine::textToAnsi(report);
}

} // namespace net
