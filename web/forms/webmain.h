#pragma once

#include "web/forms/Controls.h"
#include "web/forms/Session.h"

#include <QString>
#include <QStringList>

namespace web {

// The configuration page: "Basic setup" and "Advanced setup" with the two colour
// palettes. One instance per session.
class TWebForm : public TIWAppForm {
public:
    explicit TWebForm(TIWApplication& application);

    // Frame
    TIWImage* IWImage1;
    TIWImage* IWImage2;
    TIWTabControl* IWTabControl1;
    TIWTabPage* IWTabControl1Page0;
    TIWTabPage* IWTabControl1Page1;

    // "Basic setup"
    TIWLabel* IWLabel5;
    TIWComboBox* ComboDisplayLines;
    TIWRadioGroup* RadioColour;
    TIWRadioGroup* RadioFullLetter;
    TIWRadioGroup* RadioPosition;
    TIWButton* Apply;
    TIWLabel* IWLabelSample;

    // "Advanced setup"
    TIWLabel* IWLabel2;
    TIWComboBox* IWFontSizeComboBox;
    TIWLabel* IWLabel1;
    TIWComboBox* IWFontNameComboBox;
    TIWLabel* IWLabel6;
    TIWComboBox* IWDisplayLines;
    TIWCheckBox* IWCheckBoxBackground;
    TIWButton* CommitChangesButton;
    TIWLabel* Foregroundcolour;
    TIWLabel* Backgroundcolour;

    // "Advanced setup", only while the settings are kept in a file; each applies
    // (and is saved) as soon as it changes. Null otherwise.
    TIWLabel* OutlineLabel = nullptr;
    TIWComboBox* OutlineWidthBox = nullptr;
    TIWComboBox* OutlineColourBox = nullptr;
    TIWCheckBox* ShadowCheckBox = nullptr;
    TIWLabel* ClearAfterLabel = nullptr;
    TIWComboBox* ClearAfterBox = nullptr;
    TIWCheckBox* LiveLineCheckBox = nullptr;

    // The palette cells made by the set-up, 216 each, index = tag.
    std::vector<TIWButton*> ForegroundCells;
    std::vector<TIWButton*> BackgroundCells;

    void IWAppFormCreate();
    void ApplyClick();
    void RadioFullLetterClick();
    void IWColourButtonClick(TIWButton& cell);
    void IWFontSizeComboBoxChange();
    void CommitChangesButtonClick();
    void TextLookChange();
    void ClearAfterChange();
    void LiveLineClick();

    // Colour of palette cell i: red steps fastest, then green, then blue.
    static engine::Colour paletteColour(int index);

private:
    void createControls();
    void createPalette(int index, bool foreground);
    void createKeptControls();
};

// The colour stored for each item of RadioColour.
extern const engine::Colour TextColours[4];

} // namespace web
