// The configuration page without a browser: its set-up, the current settings
// chosen, and the font list file.
#include "WebPageFixture.h"
#include "engine/Convert.h"
#include "web/forms/FontList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QFontDatabase>

#include <gtest/gtest.h>

using namespace web;

namespace {

struct CellRow {
    int index;
    int left;
    int foreTop;
    int backTop;
    int red, green, blue;
    engine::Colour value;
};

TEST_F(WebPageTest, PaletteCellsHaveTheirPlaceColourAndTooltip)
{
    auto form = page();
    ASSERT_EQ(form->ForegroundCells.size(), 216u);
    ASSERT_EQ(form->BackgroundCells.size(), 216u);
    const CellRow rows[] = {
        {0, 240, 28, 140, 0, 0, 0, 0x000000},
        {1, 248, 28, 140, 51, 0, 0, 0x000033},
        {5, 280, 28, 140, 255, 0, 0, 0x0000FF},
        {30, 480, 28, 140, 0, 255, 0, 0x00FF00},
        {180, 240, 68, 180, 0, 0, 255, 0xFF0000},
        {215, 520, 68, 180, 255, 255, 255, 0xFFFFFF},
    };
    for (const CellRow& row : rows) {
        const TIWButton* fore = form->ForegroundCells[std::size_t(row.index)];
        const TIWButton* back = form->BackgroundCells[std::size_t(row.index)];
        EXPECT_EQ(fore->Left, row.left) << row.index;
        EXPECT_EQ(fore->Top, row.foreTop) << row.index;
        EXPECT_EQ(back->Left, row.left) << row.index;
        EXPECT_EQ(back->Top, row.backTop) << row.index;
        EXPECT_EQ(fore->Width, 8);
        EXPECT_EQ(fore->Height, 8);
        EXPECT_EQ(fore->Color, row.value) << row.index;
        EXPECT_EQ(back->Color, row.value) << row.index;
        EXPECT_EQ(fore->Tag, row.index);
        EXPECT_EQ(fore->Mark, QStringLiteral("ForeColourButton"));
        EXPECT_EQ(back->Mark, QStringLiteral("BackColourButton"));
        EXPECT_EQ(fore->Hint,
            QStringLiteral("Foreground Colour = %1,%2,%3 (R,G,B)").arg(row.red).arg(row.green).arg(row.blue));
        EXPECT_EQ(back->Hint,
            QStringLiteral("Background Colour = %1,%2,%3 (R,G,B)").arg(row.red).arg(row.green).arg(row.blue));
        EXPECT_EQ(fore->parent(), form->IWTabControl1Page1);
    }
    EXPECT_EQ(form->Foregroundcolour->Left, 240);
    EXPECT_EQ(form->Backgroundcolour->Left, 240);
    // Foreground cell i is made before background cell i.
    const auto& cells = form->IWTabControl1Page1->children();
    const auto at = [&cells](const TIWControl* c) {
        return std::find_if(cells.begin(), cells.end(), [c](const auto& p) { return p.get() == c; }) - cells.begin();
    };
    EXPECT_EQ(at(form->BackgroundCells[0]), at(form->ForegroundCells[0]) + 1);
    EXPECT_EQ(at(form->ForegroundCells[1]), at(form->BackgroundCells[0]) + 1);
}

TEST_F(WebPageTest, SetUpFillsSizesShowsBasicSetupAndKeepsCommitDisabled)
{
    auto form = page();
    ASSERT_EQ(form->IWFontSizeComboBox->Items.size(), 37);
    EXPECT_EQ(form->IWFontSizeComboBox->Items.first(), QStringLiteral("8"));
    EXPECT_EQ(form->IWFontSizeComboBox->Items[1], QStringLiteral("10"));
    EXPECT_EQ(form->IWFontSizeComboBox->Items.last(), QStringLiteral("80"));
    EXPECT_EQ(form->IWDisplayLines->Items.size(), 14);
    EXPECT_EQ(form->IWTabControl1->ActivePage(), 0);
    EXPECT_EQ(form->IWLabelSample->FontColor, 0x00FFFFu);
    EXPECT_EQ(form->IWLabelSample->Color, 0u);
    // All three pre-selected, and still disabled.
    EXPECT_EQ(form->IWFontSizeComboBox->Text(), QStringLiteral("26"));
    EXPECT_EQ(form->IWFontNameComboBox->Text(), QStringLiteral("Arial"));
    EXPECT_EQ(form->IWDisplayLines->Text(), QStringLiteral("3"));
    EXPECT_FALSE(form->CommitChangesButton->Enabled);

    const QString html = form->renderBody();
    EXPECT_FALSE(html.contains(QStringLiteral("IWLabelSample")));
    EXPECT_FALSE(html.contains(QStringLiteral("Sample Text")));
    EXPECT_EQ(html.count(QStringLiteral("Colour = ")), 432);
    EXPECT_TRUE(html.contains(QStringLiteral(
        "id=\"ComboDisplayLines\" class=\"iwc\" style=\"left:3px;top:30px;width:225px;height:21px;font-size:10pt\"")));
    EXPECT_TRUE(html.contains(
        QStringLiteral("id=\"IWTabControl1\" class=\"iwt\" style=\"left:5px;top:120px;width:598px;height:283px")));
}

struct PreselectRow {
    const char* name;
    int lines;
    const char* font;
    int size;
    int comboLines; // item index, -1 for none
    int advancedLines;
    int fontIndex;
    int sizeIndex;
};

TEST_F(WebPageTest, PreSelectionByExactTextLastMatchWinning)
{
    writeFontList("Arial\r\nTimes\r\nArial\r\narial\r\n");
    const PreselectRow rows[] = {
        {"3 lines, Arial 26", 3, "Arial", 26, 1, 1, 2, 9},
        {"7 lines: only the advanced list has it", 7, "Arial", 26, -1, 5, 2, 9},
        {"10 lines", 10, "Times", 80, 4, 8, 1, 36},
        {"case matters", 2, "ARIAL", 8, 0, 0, -1, 0},
        {"odd size", 2, "arial", 27, 0, 0, 3, -1},
        {"size beyond 80", 16, "Times", 90, -1, -1, 1, -1},
    };
    for (const PreselectRow& row : rows) {
        settings.setCaptionLines(row.lines);
        settings.setCaptionFontName(QString::fromUtf8(row.font));
        settings.setCaptionFontSize(row.size);
        auto form = page();
        EXPECT_EQ(form->ComboDisplayLines->ItemIndex, row.comboLines) << row.name;
        EXPECT_EQ(form->IWDisplayLines->ItemIndex, row.advancedLines) << row.name;
        EXPECT_EQ(form->IWFontNameComboBox->ItemIndex, row.fontIndex) << row.name;
        EXPECT_EQ(form->IWFontSizeComboBox->ItemIndex, row.sizeIndex) << row.name;
    }
}

struct FontListRow {
    const char* name;
    QByteArray bytes;
    QStringList names;
};

TEST(WebFontList, DecodesByByteOrderMarkAndKeepsEmptyLines)
{
    const FontListRow rows[] = {
        {"UTF-8 BOM",
            QByteArray("\xEF\xBB\xBF"
                       "Caf\xC3\xA9 Sans\r\n\r\nMono\r\n"),
            {QStringLiteral("Café Sans"), QString(), QStringLiteral("Mono")}},
        {"UTF-16LE BOM",
            QByteArray("\xFF\xFE"
                       "A\0\xE9\0\r\0\n\0B\0",
                12),
            {QStringLiteral("Aé"), QStringLiteral("B")}},
        {"UTF-16BE BOM", QByteArray("\xFE\xFF\0A\0\xE9\0\n\0\n\0B", 12),
            {QStringLiteral("Aé"), QString(), QStringLiteral("B")}},
        {"Windows-1252 without BOM", QByteArray("Caf\xE9\n\x80uro"), {QStringLiteral("Café"), QStringLiteral("€uro")}},
        {"CR alone ends a line", QByteArray("A\rB\r\rC"),
            {QStringLiteral("A"), QStringLiteral("B"), QString(), QStringLiteral("C")}},
        {"markup characters", QByteArray("<b>Bold</b>\n\"Q\" & 'A'\n"),
            {QStringLiteral("<b>Bold</b>"), QStringLiteral("\"Q\" & 'A'")}},
        {"empty file", QByteArray(), {}},
        {"only a line end", QByteArray("\r\n"), {QString()}},
        {"BOM only", QByteArray("\xEF\xBB\xBF"), {}},
    };
    for (const FontListRow& row : rows)
        EXPECT_EQ(decodeFontList(row.bytes), row.names) << row.name;
}

TEST(WebFontList, InstalledFamiliesOnceEachWithoutFoundrySorted)
{
    const QStringList families = {QStringLiteral("Nimbus Sans [UKWN]"), QStringLiteral("DejaVu Sans"),
        QStringLiteral("Nimbus Sans [URW ]"), QStringLiteral("nimbus mono"), QStringLiteral("Nimbus Sans [urw]"),
        QStringLiteral("C059"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Serif [1ASC]")};
    const QStringList names = web::fontFamilyNames(families);
    EXPECT_EQ(names,
        QStringList({QStringLiteral("C059"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Serif"),
            QStringLiteral("nimbus mono"), QStringLiteral("Nimbus Sans")}));
    // And so on this machine: no name the page offers carries a tag.
    for (const QString& name : web::fontFamilyNames(QFontDatabase::families()))
        EXPECT_FALSE(name.endsWith(u']')) << qPrintable(name);
}

TEST_F(WebPageTest, FontListFileNamesAreOfferedAndEscapedWhenRendered)
{
    writeFontList("<script>alert(1)</script>\n\nA & B\n");
    auto form = page();
    EXPECT_EQ(form->IWFontNameComboBox->Items,
        QStringList({QStringLiteral("<script>alert(1)</script>"), QString(), QStringLiteral("A & B")}));
    const QString html = form->renderBody();
    EXPECT_FALSE(html.contains(QStringLiteral("<script>")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")));
    EXPECT_TRUE(html.contains(QStringLiteral(">A &amp; B</option>")));
}

TEST_F(WebPageTest, WithoutAFontListTheInstalledFamiliesAreOffered)
{
    auto form = page();
    EXPECT_EQ(form->IWFontNameComboBox->Items, context.installedFonts);
}

TEST_F(WebPageTest, UnreadableFontListFallsBackToTheInstalledFamilies)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("FontList.txt")));
    EXPECT_EQ(readFontListFile(context.fontListPath).state, FontListState::Unreadable);
    auto form = page();
    EXPECT_EQ(form->IWFontNameComboBox->Items, context.installedFonts);
}

TEST_F(WebPageTest, EmptyFontListMeansCommitCanNeverBeEnabled)
{
    writeFontList("");
    auto form = page();
    EXPECT_TRUE(form->IWFontNameComboBox->Items.isEmpty());
    ASSERT_FALSE(
        send(*form, "IWDisplayLines", "change", {{QStringLiteral("IWDisplayLines"), QStringLiteral("0")}}).refused);
    EXPECT_FALSE(form->CommitChangesButton->Enabled);
}

} // namespace
