/*
 * Builds the two-tab configuration page and turns its clicks and changes into stored display
 * settings and requests to the display. The constructor first creates the fixed controls, then the
 * extra ones if the settings are kept, and last runs IWAppFormCreate, which fills the lists, makes
 * the palettes and selects the current values. Afterwards the handlers do the work: "Basic setup"
 * and the face choices on "Advanced setup" wait for a commit button, while the palettes and the
 * extra controls take effect at once. The hidden sample label carries the colour pair from one
 * palette click to the next.
 */
#include "web/forms/webmain.h"

#include "engine/Convert.h"
#include "engine/DisplaySettings.h"
#include "engine/Report.h"
#include "web/forms/FontList.h"

#include <optional>

namespace web {

// Indexed by RadioColour->ItemIndex, so the order must follow that group's items: white, yellow,
// green, red. Red is the low byte of a colour and blue the high one, which makes 0x00FFFF yellow.
const engine::Colour TextColours[4] = {0xFFFFFF, 0x00FFFF, 0x00FF00, 0x0000FF};

namespace {

// Six steps each of red, green and blue: 6 * 6 * 6 = 216.
constexpr int PaletteCells = 216;
// Stored in a cell's Mark to tell the shared click handler which palette the cell belongs to; it
// must differ from BackMark.
const QString ForeMark = QStringLiteral("ForeColourButton");
// The outline colours offered, as the start-up options name them.
const struct {
    // Serves both as the text of an item in the outline colour box and as the key that
    // colourOfText compares, case included.
    const char* name;
    engine::Colour colour;
} OutlineColours[] = {
    {"black", 0x000000},
    {"red", 0x0000FF},
    {"lime", 0x00FF00},
    {"yellow", 0x00FFFF},
    {"blue", 0xFF0000},
    {"fuchsia", 0xFF00FF},
    {"aqua", 0xFFFF00},
    {"white", 0xFFFFFF},
};
// Seconds of silence before the captions clear; 0: never.
const int ClearAfterChoices[] = {0, 5, 10, 15, 30, 60, 120, 300, 600};

// Gives the listed name if there is one, else "#RRGGBB" in capitals. colourOfText reads both forms
// back, so a change to the format here needs the same change there.
QString colourText(engine::Colour colour)
{
    for (const auto& named : OutlineColours)
        if (named.colour == colour)
            return QLatin1String(named.name);
    // The low byte is red and is written first: 0x3399CC becomes "#CC9933". The width of 2 with a
    // '0' fill keeps the text at seven characters, which colourOfText insists on.
    return QStringLiteral("#%1%2%3")
        .arg(colour & 255, 2, 16, QLatin1Char('0'))
        .arg((colour >> 8) & 255, 2, 16, QLatin1Char('0'))
        .arg((colour >> 16) & 255, 2, 16, QLatin1Char('0'))
        .toUpper();
}

std::optional<engine::Colour> colourOfText(const QString& text)
{
    for (const auto& named : OutlineColours)
        if (text == QLatin1String(named.name))
            return named.colour;
    // The number is converted before the form is checked; for an empty text mid(1) is empty too,
    // ok stays false and the result is nullopt.
    bool ok = false;
    const uint rgb = text.mid(1).toUInt(&ok, 16);
    if (!text.startsWith(u'#') || text.size() != 7 || !ok)
        return std::nullopt;
    // In the text red is the high part, so "#CC9933" gives red 0xCC, green 0x99 and blue 0x33, and
    // rgbColour puts them back in the stored order.
    return engine::rgbColour(int(rgb >> 16) & 255, int(rgb >> 8) & 255, int(rgb) & 255);
}
const QString BackMark = QStringLiteral("BackColourButton");

// Adds a control to the parent and sets its bounds in one step. The name is read as Latin-1, while
// the captions given to label() are read as UTF-8.
template <class T> T* place(TIWControl* parent, const char* name, int left, int top, int width, int height)
{
    T* control = parent->add<T>(QString::fromLatin1(name));
    control->setBounds(left, top, width, height);
    return control;
}

TIWLabel* label(TIWControl* parent, const char* name, int left, int top, int width, int height, const char* caption)
{
    auto* l = place<TIWLabel>(parent, name, left, top, width, height);
    l->Caption = QString::fromUtf8(caption);
    return l;
}

// Selects the item whose text equals target exactly; the last match wins and
// no match leaves the box without a selection.
void preselect(TIWComboBox* box, const QString& target)
{
    for (qsizetype i = 0; i < box->Items.size(); ++i)
        if (box->Items[i] == target)
            box->ItemIndex = int(i);
}

} // namespace

TWebForm::TWebForm(TIWApplication& application)
    : TIWAppForm(application, 610, 418)
{
    Title = QStringLiteral("Vexmora Tessival");
    // Must come first: the two later steps use the tab pages, labels and boxes made here.
    createControls();
    // Without kept settings these controls are not created and their pointers stay null, so code
    // outside their own handlers must test them before use.
    if (WebApplication().context().settingsKept)
        createKeptControls();
    IWAppFormCreate();
}

void TWebForm::createControls()
{
    IWImage1 = place<TIWImage>(this, "IWImage1", 8, 3, 185, 79);
    IWImage1->Source = QStringLiteral("/res/logo1.svg");
    IWImage1->AltText = QStringLiteral("Tessival");
    IWImage2 = place<TIWImage>(this, "IWImage2", 8, 81, 185, 33);
    IWImage2->Source = QStringLiteral("/res/logo2.svg");
    IWImage2->AltText = QStringLiteral("Live caption display");

    IWTabControl1 = place<TIWTabControl>(this, "IWTabControl1", 5, 120, 598, 283);
    IWTabControl1->Color = clSilver;
    IWTabControl1->ActiveTabColor = clDkGray;
    IWTabControl1->ActiveTabFontColor = clWhite;
    IWTabControl1->ActiveTabBold = true;
    IWTabControl1->InactiveTabColor = clLtGray;
    IWTabControl1->InactiveTabFontColor = clBlack;
    IWTabControl1->TabPadding = 0;
    IWTabControl1Page0 = IWTabControl1->addPage(QStringLiteral("IWTabControl1Page0"), QStringLiteral("Basic setup"));
    IWTabControl1Page1 = IWTabControl1->addPage(QStringLiteral("IWTabControl1Page1"), QStringLiteral("Advanced setup"));
    for (TIWTabPage* page : {IWTabControl1Page0, IWTabControl1Page1}) {
        // The pages start 20 below the top of the tab control, under the tabs, and take the rest
        // of its height: 283 - 20 = 263.
        page->setBounds(0, 20, 598, 263);
        page->Color = clWhite;
    }

    // "Basic setup"
    TIWTabPage* basic = IWTabControl1Page0;
    IWLabel5 = label(basic, "IWLabel5", 3, 8, 77, 16, "Display lines");
    ComboDisplayLines = place<TIWComboBox>(basic, "ComboDisplayLines", 3, 30, 225, 21);
    // Fewer counts than IWDisplayLines offers. A stored count such as 7 matches no item here, so
    // IWAppFormCreate leaves this box without a choice.
    ComboDisplayLines->Items
        = {QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("10")};
    RadioColour = place<TIWRadioGroup>(basic, "RadioColour", 2, 103, 105, 73);
    RadioColour->Items = {QStringLiteral("White Text"), QStringLiteral("Yellow Text"), QStringLiteral("Green Text"),
        QStringLiteral("Red Text")};
    // The radio groups start at fixed items and are not set from the stored settings. Committing
    // this tab therefore stores white text unless another colour was chosen.
    RadioColour->ItemIndex = 0;
    RadioFullLetter = place<TIWRadioGroup>(basic, "RadioFullLetter", 248, 103, 126, 58);
    RadioFullLetter->Items
        = {QStringLiteral("Full Screen"), QStringLiteral("Letterbox"), QStringLiteral("Full Desktop")};
    RadioFullLetter->ItemIndex = 1;
    RadioFullLetter->OnClick = [this] { RadioFullLetterClick(); };
    RadioPosition = place<TIWRadioGroup>(basic, "RadioPosition", 448, 103, 126, 65);
    RadioPosition->Items
        = {QStringLiteral("Top of screen"), QStringLiteral("Middle of screen"), QStringLiteral("Bottom of screen")};
    RadioPosition->ItemIndex = 0;
    RadioPosition->Enabled = true;
    Apply = place<TIWButton>(basic, "Apply", 3, 231, 150, 25);
    Apply->Caption = QStringLiteral("Commit Changes");
    Apply->Color = clBtnFace;
    Apply->OnClick = [this] { ApplyClick(); };
    IWLabelSample = label(basic, "IWLabelSample", 425, 3, 79, 16, "Sample Text");
    // Not shown, but still needed: its FontColor and Color hold the pair that IWColourButtonClick
    // stores.
    IWLabelSample->Visible = false;

    // "Advanced setup"
    TIWTabPage* advanced = IWTabControl1Page1;
    IWLabel2 = label(advanced, "IWLabel2", 3, 8, 74, 16, "Display Size");
    IWFontSizeComboBox = place<TIWComboBox>(advanced, "IWFontSizeComboBox", 2, 30, 225, 21);
    IWFontSizeComboBox->OnChange = [this] { IWFontSizeComboBoxChange(); };
    IWLabel1 = label(advanced, "IWLabel1", 2, 62, 75, 16, "Display Font");
    IWFontNameComboBox = place<TIWComboBox>(advanced, "IWFontNameComboBox", 3, 84, 225, 21);
    // The size, font and lines boxes share one handler, since the commit button depends on all
    // three together.
    IWFontNameComboBox->OnChange = [this] { IWFontSizeComboBoxChange(); };
    IWLabel6 = label(advanced, "IWLabel6", 3, 120, 77, 16, "Display lines");
    IWDisplayLines = place<TIWComboBox>(advanced, "IWDisplayLines", 3, 142, 225, 21);
    for (int lines = 2; lines <= 15; ++lines)
        IWDisplayLines->Items << QString::number(lines);
    IWDisplayLines->OnChange = [this] { IWFontSizeComboBoxChange(); };
    IWCheckBoxBackground = place<TIWCheckBox>(advanced, "IWCheckBoxBackground", 3, 182, 224, 21);
    IWCheckBoxBackground->Caption = QStringLiteral("Fill screen with background colour");
    IWCheckBoxBackground->Checked = false;
    CommitChangesButton = place<TIWButton>(advanced, "CommitChangesButton", 3, 231, 150, 25);
    CommitChangesButton->Caption = QStringLiteral("Commit Changes");
    CommitChangesButton->Color = clBtnFace;
    // IWFontSizeComboBoxChange enables it once the size, font and lines boxes all have a text.
    CommitChangesButton->Enabled = false;
    CommitChangesButton->OnClick = [this] { CommitChangesButtonClick(); };
    // The Top of these two labels places the palettes. Foreground cells fill 28 to 76 (8 + 20,
    // then six rows of 8) and background cells 140 to 188, just above the extra controls that
    // start at 196.
    Foregroundcolour = label(advanced, "Foregroundcolour", 241, 8, 115, 16, "Foreground colour");
    Backgroundcolour = label(advanced, "Backgroundcolour", 241, 120, 115, 16, "Background colour");
}

void TWebForm::createKeptControls()
{
    // Below the background palette, with the current values.
    TIWTabPage* advanced = IWTabControl1Page1;
    // One snapshot supplies the width, colour and shadow shown, so the three belong to the same
    // state of the settings.
    const engine::TDisplaySettings::Snapshot look = WebApplication().settings().snapshot();
    const engine::DisplayControl& display = WebApplication().display();
    OutlineLabel = label(advanced, "OutlineLabel", 240, 199, 48, 16, "Outline");
    OutlineWidthBox = place<TIWComboBox>(advanced, "OutlineWidthBox", 290, 196, 50, 21);
    for (int width = 0; width <= 8; ++width)
        OutlineWidthBox->Items << QString::number(width);
    preselect(OutlineWidthBox, QString::number(look.OutlineWidth));
    OutlineWidthBox->OnChange = [this] { TextLookChange(); };
    OutlineColourBox = place<TIWComboBox>(advanced, "OutlineColourBox", 346, 196, 90, 21);
    for (const auto& named : OutlineColours)
        OutlineColourBox->Items << QLatin1String(named.name);
    const QString colour = colourText(look.OutlineColor);
    // A stored colour outside the named list is added as its "#RRGGBB" text. Without that the box
    // would have no choice for it, and preselect could not show it.
    if (!OutlineColourBox->Items.contains(colour))
        OutlineColourBox->Items << colour;
    preselect(OutlineColourBox, colour);
    OutlineColourBox->OnChange = [this] { TextLookChange(); };
    ShadowCheckBox = place<TIWCheckBox>(advanced, "ShadowCheckBox", 446, 196, 100, 21);
    ShadowCheckBox->Caption = QStringLiteral("Shadow");
    ShadowCheckBox->Checked = look.Shadow;
    ShadowCheckBox->OnClick = [this] { TextLookChange(); };

    ClearAfterLabel = label(advanced, "ClearAfterLabel", 240, 229, 110, 16, "Clear after (s)");
    ClearAfterBox = place<TIWComboBox>(advanced, "ClearAfterBox", 346, 226, 90, 21);
    const int clearAfter = display.clearAfterSetting();
    // Tells whether the current value already has its place in the list, so that it is added at
    // most once and the list stays in ascending order.
    bool listed = false;
    for (const int seconds : ClearAfterChoices) {
        if (!listed && clearAfter <= seconds) {
            // A value between two choices goes in just before the larger: 20 is added ahead of 30.
            // An equal value, such as 15, is not added, as the loop adds the choice itself.
            if (clearAfter < seconds)
                ClearAfterBox->Items << QString::number(clearAfter);
            listed = true;
        }
        ClearAfterBox->Items << QString::number(seconds);
    }
    // Reached when the value is above the last choice; 700, for example, goes after 600.
    if (!listed)
        ClearAfterBox->Items << QString::number(clearAfter);
    preselect(ClearAfterBox, QString::number(clearAfter));
    ClearAfterBox->OnChange = [this] { ClearAfterChange(); };
    LiveLineCheckBox = place<TIWCheckBox>(advanced, "LiveLineCheckBox", 446, 226, 140, 21);
    LiveLineCheckBox->Caption = QStringLiteral("Live line");
    LiveLineCheckBox->Checked = display.liveLineSetting();
    LiveLineCheckBox->OnClick = [this] { LiveLineClick(); };
}

// Splits the index into three base-6 digits and scales each by 51, so that 5 becomes 255. Index 47
// gives red 5, green 1 and blue 1, which is (255, 51, 51). The index must lie in 0 to 215, as 216
// would make blue 306. createPalette repeats this arithmetic, so change both together.
engine::Colour TWebForm::paletteColour(int index)
{
    return engine::rgbColour((index % 6) * 51, ((index / 6) % 6) * 51, (index / 36) * 51);
}

// Makes one cell of a palette. The position, colour, hint and tag all derive from the index; the
// flag picks the anchor label, the name, the mark and the list the cell joins.
void TWebForm::createPalette(int index, bool foreground)
{
    TIWLabel* anchor = foreground ? Foregroundcolour : Backgroundcolour;
    const int red = (index % 6) * 51;
    const int green = ((index / 6) % 6) * 51;
    const int blue = (index / 36) * 51;
    auto* cell = IWTabControl1Page1->add<TIWButton>(
        (foreground ? QStringLiteral("ForeColour%1") : QStringLiteral("BackColour%1")).arg(index));
    // 36 cells of 8 by 8 to a row, one row for each step of blue. Foreground cell 47 is in column
    // 11 of row 1: left 240 + 88 = 328, top 8 + 20 + 8 = 36.
    cell->setBounds(240 + 8 * (index % 36), anchor->Top + 20 + 8 * (index / 36), 8, 8);
    cell->Caption.clear();
    cell->Color = engine::rgbColour(red, green, blue);
    cell->Flat = true;
    cell->Hint = QStringLiteral("%1 Colour = %2,%3,%4 (R,G,B)")
                     .arg(foreground ? QStringLiteral("Foreground") : QStringLiteral("Background"))
                     .arg(red)
                     .arg(green)
                     .arg(blue);
    cell->Mark = foreground ? ForeMark : BackMark;
    cell->Tag = index;
    cell->FontColor = clBlack;
    cell->FontSize = 10;
    // The cell pointer is captured by value, because the local variable is gone by the time of a
    // click.
    cell->OnClick = [this, cell] { IWColourButtonClick(*cell); };
    (foreground ? ForegroundCells : BackgroundCells).push_back(cell);
}

void TWebForm::IWAppFormCreate()
{
    // 1. The session's colour pair: yellow on black.
    IWLabelSample->FontColor = 0x00FFFF;
    // This is a fixed start, not the stored pair. Picking only a foreground first therefore stores
    // it together with black.
    IWLabelSample->Color = 0x000000;

    // 2. Font names: the list file, or else the installed families.
    const FontListFile list = readFontListFile(WebApplication().context().fontListPath);
    if (list.state == FontListState::Read) {
        IWFontNameComboBox->Items = list.names;
    } else {
        // Only an unreadable file is reported. Any other state but Read falls back to the
        // installed fonts without a message.
        if (list.state == FontListState::Unreadable)
            engine::report(QStringLiteral("tessival: %1 cannot be read; offering the installed fonts")
                               .arg(WebApplication().context().fontListPath));
        IWFontNameComboBox->Items = WebApplication().context().installedFonts;
    }

    // 3. Sizes 8, 10, ..., 80.
    for (int k = 0; k <= 36; ++k)
        IWFontSizeComboBox->Items << QString::number(8 + 2 * k);

    // 4. The palette anchors line up with the palettes' left edge.
    Backgroundcolour->Left = 240;
    // The same 240 is the left edge written into createPalette; move the two together.
    Foregroundcolour->Left = 240;

    // 5. The palettes, foreground cell before background cell.
    ForegroundCells.reserve(PaletteCells);
    BackgroundCells.reserve(PaletteCells);
    // The index rises from 0 and each call appends one cell, so an entry's place in its list
    // equals its Tag.
    for (int i = 0; i < PaletteCells; ++i) {
        createPalette(i, true);
        createPalette(i, false);
    }

    // 6. "Basic setup" on show.
    IWTabControl1->setActivePage(0);

    // 7. The current settings, chosen by exact text.
    const engine::TDisplaySettings::Snapshot settings = WebApplication().settings().snapshot();
    const QString lines = QString::number(settings.CaptionLines);
    preselect(ComboDisplayLines, lines);
    preselect(IWDisplayLines, lines);
    preselect(IWFontNameComboBox, settings.CaptionFontName);
    // The match is by exact text, so a stored size that is not in the list, such as 15, leaves the
    // box empty and the commit button needs a size to be picked.
    preselect(IWFontSizeComboBox, QString::number(settings.CaptionFontSize));
}

void TWebForm::ApplyClick()
{
    engine::TDisplaySettings& settings = WebApplication().settings();
    // The range check covers a group without a choice, where the index would fall outside
    // TextColours; the stored text colour then stays as it is.
    const int colour = RadioColour->ItemIndex;
    if (colour >= 0 && colour < 4)
        settings.setCaptionTextColor(TextColours[colour]);
    // Full screen at the chosen position, letterbox or full desktop, each with the
    // line count chosen; letterbox in its own face.
    std::optional<engine::DisplayMode> mode;
    switch (RadioFullLetter->ItemIndex) {
    case 0: mode = engine::fullScreenMode(RadioPosition->ItemIndex); break;
    case 1: mode = engine::DisplayMode::Letterbox; break;
    case 2: mode = engine::DisplayMode::FullDesktop; break;
    default: break;
    }
    // No display mode chosen: neither lines nor layout change, though the text colour above may
    // already be stored.
    if (!mode)
        return;
    // The line count is converted before the call is made. If that throws, no face is stored and
    // no layout is requested, while the text colour set above remains. The face is stored ahead of
    // the request, so the layout finds the new line count.
    engine::storeLayoutFace(settings, *mode, {{}, {}, engine::strToInt(ComboDisplayLines->Text())});
    WebApplication().display().requestLayout(*mode);
}

void TWebForm::RadioFullLetterClick()
{
    // The position counts only for full screen, item 0, the one case in which ApplyClick reads it.
    RadioPosition->Enabled = RadioFullLetter->ItemIndex == 0;
}

void TWebForm::IWColourButtonClick(TIWButton& cell)
{
    // A click changes one half of the sample's pair, picked by the cell's mark. The other half
    // stays from the previous click, and both are then stored in one call.
    if (cell.Mark == BackMark)
        IWLabelSample->Color = cell.Color;
    if (cell.Mark == ForeMark)
        IWLabelSample->FontColor = cell.Color;
    WebApplication().settings().setCaptionColours(IWLabelSample->FontColor, IWLabelSample->Color);
}

void TWebForm::TextLookChange()
{
    // All three as one change; a box without a choice keeps what is stored.
    engine::TDisplaySettings& settings = WebApplication().settings();
    // Supplies the fallback for the width and the colour, because setTextEffects takes all three
    // values at once.
    const engine::TDisplaySettings::Snapshot look = settings.snapshot();
    bool ok = false;
    const int width = OutlineWidthBox->Text().toInt(&ok);
    const std::optional<engine::Colour> colour = colourOfText(OutlineColourBox->Text());
    // A width counts only if it reads as a number from 0 to 8, the range offered. If it does not,
    // or the colour text does not read, that value alone falls back to the stored one and the
    // others still change.
    settings.setTextEffects(ok && width >= 0 && width <= 8 ? width : look.OutlineWidth,
        colour.value_or(look.OutlineColor), ShadowCheckBox->Checked);
}

void TWebForm::ClearAfterChange()
{
    bool ok = false;
    const int seconds = ClearAfterBox->Text().toInt(&ok);
    // Text that is no number, or a negative number, sends no request, so the current time stays. 0
    // passes, since it means never.
    if (ok && seconds >= 0)
        WebApplication().display().requestClearAfter(seconds);
}

void TWebForm::LiveLineClick()
{
    WebApplication().display().requestLiveLine(LiveLineCheckBox->Checked);
}

void TWebForm::IWFontSizeComboBoxChange()
{
    // Checks only that a text is present in each box. Whether the numbers read is found out in
    // CommitChangesButtonClick.
    CommitChangesButton->Enabled = !IWFontSizeComboBox->Text().isEmpty() && !IWFontNameComboBox->Text().isEmpty()
        && !IWDisplayLines->Text().isEmpty();
}

void TWebForm::CommitChangesButtonClick()
{
    engine::TDisplaySettings& settings = WebApplication().settings();
    // Font, size and lines are stored as one change, so that no line is drawn with
    // some of them new. A number that does not read leaves stored what comes
    // before it, as storing them one by one would.
    const QString name = IWFontNameComboBox->Text();
    // Doubles as a record of how far the conversions got: it has a value in the catch block only
    // if the size was read and the lines were not.
    std::optional<int> size;
    int lines = 0;
    try {
        size = engine::strToInt(IWFontSizeComboBox->Text());
        lines = engine::strToInt(IWDisplayLines->Text());
    } catch (...) {
        // With size "24" and unreadable lines, the font name and 24 are stored and the line count
        // is left alone. With an unreadable size only the name is stored.
        settings.setCaptionFontName(name);
        if (size)
            settings.setCaptionFontSize(*size);
        // Passes the failure on to the caller and skips the background and layout steps below.
        throw;
    }
    // Reached only when both conversions succeeded, so size holds a value here.
    settings.setCaptionFace(name, *size, lines);
    engine::DisplayControl& display = WebApplication().display();
    // The background window changes before the layout is handled.
    display.setBackgroundWindow(settings.CaptionBackColor(), IWCheckBoxBackground->Checked);
    display.requestLayout(engine::DisplayMode::Letterbox);
}

} // namespace web
