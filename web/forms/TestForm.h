#pragma once

#include "web/forms/Controls.h"
#include "web/forms/Session.h"

namespace web {

// A small page of every kind of control, to prove the forms layer end to end:
// a change and a click with handlers, values passed along without a handler, a
// handler that fails, tabs, a hidden control, one that a handler shows and
// hides, and a handler that writes the display settings and posts a
// display-control message.
class TTestForm : public TIWAppForm {
public:
    explicit TTestForm(TIWApplication& application);

    TIWImage* IWImage1;
    TIWLabel* LabelTitle;
    TIWComboBox* ComboColour;
    TIWRadioGroup* RadioSize;
    TIWCheckBox* CheckShout;
    TIWButton* ButtonGo;
    TIWButton* ButtonFail;
    TIWButton* ButtonSlow;
    TIWLabel* LabelAnswer;
    TIWLabel* LabelHidden;
    TIWTabControl* Tabs;
    TIWLabel* LabelSecond;
    TIWButton* ButtonSecond;
    TIWCheckBox* CheckMore;
    TIWLabel* LabelMore;

    void ComboColourChange();
    void RadioSizeClick();
    void ButtonGoClick();
    void ButtonFailClick();
};

} // namespace web
