/*
 * Builds a two-tab page of sample controls and wires their handlers, so that the forms layer can
 * be tried from a browser event through to a changed control. The constructor makes the controls
 * and binds lambdas that call the methods below. Those methods read the current state of the
 * controls and mostly answer by writing the caption of LabelAnswer. ButtonGoClick reaches further:
 * it writes the shared display settings and asks the display for a layout.
 */
#include "web/forms/TestForm.h"

#include "engine/Convert.h"
#include "engine/DisplaySettings.h"

#include <stdexcept>

namespace web {

TTestForm::TTestForm(TIWApplication& application)
    : TIWAppForm(application, 420, 300)
{
    Title = QStringLiteral("Forms test page");

    IWImage1 = add<TIWImage>(QStringLiteral("IWImage1"));
    IWImage1->setBounds(8, 3, 185, 33);
    IWImage1->Source = QStringLiteral("/res/logo2.svg");

    LabelTitle = add<TIWLabel>(QStringLiteral("LabelTitle"));
    LabelTitle->setBounds(200, 10, 200, 16);
    LabelTitle->Caption = QStringLiteral("Forms <test> & \"page\"");

    Tabs = add<TIWTabControl>(QStringLiteral("Tabs"));
    Tabs->setBounds(5, 40, 400, 250);
    // The order of these calls fixes the page numbers: the Back button on the second page calls
    // setActivePage(0) to return to this one.
    TIWTabPage* first = Tabs->addPage(QStringLiteral("TabsPage0"), QStringLiteral("First"));
    TIWTabPage* second = Tabs->addPage(QStringLiteral("TabsPage1"), QStringLiteral("Second"));

    ComboColour = first->add<TIWComboBox>(QStringLiteral("ComboColour"));
    ComboColour->setBounds(3, 8, 150, 21);
    ComboColour->Items = {QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")};
    // ComboColour and CheckShout->Checked are read again in ButtonGoClick, so their values must
    // have reached the controls before that click is handled. CheckShout has no handler at all.
    ComboColour->OnChange = [this] { ComboColourChange(); };

    RadioSize = first->add<TIWRadioGroup>(QStringLiteral("RadioSize"));
    RadioSize->setBounds(200, 8, 120, 60);
    RadioSize->Items = {QStringLiteral("Small"), QStringLiteral("Large"), QStringLiteral("Locked")};
    RadioSize->ItemIndex = 0;
    RadioSize->OnClick = [this] { RadioSizeClick(); };

    CheckShout = first->add<TIWCheckBox>(QStringLiteral("CheckShout"));
    CheckShout->setBounds(3, 40, 150, 21);
    CheckShout->Caption = QStringLiteral("Shout");

    ButtonGo = first->add<TIWButton>(QStringLiteral("ButtonGo"));
    ButtonGo->setBounds(3, 80, 100, 25);
    ButtonGo->Caption = QStringLiteral("Go");
    ButtonGo->Hint = QStringLiteral("Store the choice");
    ButtonGo->Color = rgbColour(0x99, 0xCC, 0xFF);
    ButtonGo->OnClick = [this] { ButtonGoClick(); };

    ButtonFail = first->add<TIWButton>(QStringLiteral("ButtonFail"));
    ButtonFail->setBounds(110, 80, 100, 25);
    ButtonFail->Caption = QStringLiteral("Fail");
    ButtonFail->OnClick = [this] { ButtonFailClick(); };

    // Tests give this one a handler of their own.
    ButtonSlow = first->add<TIWButton>(QStringLiteral("ButtonSlow"));
    ButtonSlow->setBounds(220, 80, 100, 25);
    ButtonSlow->Caption = QStringLiteral("Slow");

    LabelAnswer = first->add<TIWLabel>(QStringLiteral("LabelAnswer"));
    // The caption stays unset here; the handlers for the colour, Go and Fail write their answers
    // into it.
    LabelAnswer->setBounds(3, 120, 380, 16);

    LabelHidden = first->add<TIWLabel>(QStringLiteral("LabelHidden"));
    LabelHidden->setBounds(3, 150, 200, 16);
    LabelHidden->Caption = QStringLiteral("Never rendered");
    LabelHidden->Visible = false;

    LabelSecond = second->add<TIWLabel>(QStringLiteral("LabelSecond"));
    LabelSecond->setBounds(3, 8, 200, 16);
    LabelSecond->Caption = QStringLiteral("The second page");

    ButtonSecond = second->add<TIWButton>(QStringLiteral("ButtonSecond"));
    ButtonSecond->setBounds(3, 40, 100, 25);
    ButtonSecond->Caption = QStringLiteral("Back");
    ButtonSecond->OnClick = [this] { Tabs->setActivePage(0); };

    CheckMore = second->add<TIWCheckBox>(QStringLiteral("CheckMore"));
    CheckMore->setBounds(3, 80, 150, 21);
    CheckMore->Caption = QStringLiteral("More");
    // LabelMore is created only after this line. That works because the lambda captures this and
    // reads the member when the click comes, not now.
    CheckMore->OnClick = [this] { LabelMore->Visible = CheckMore->Checked; };

    LabelMore = second->add<TIWLabel>(QStringLiteral("LabelMore"));
    LabelMore->setBounds(3, 110, 200, 16);
    LabelMore->Caption = QStringLiteral("More <text> & \"quotes\"");
    LabelMore->Visible = false;
}

void TTestForm::ComboColourChange()
{
    LabelAnswer->Caption = QStringLiteral("Colour: ") + ComboColour->Text();
}

void TTestForm::RadioSizeClick()
{
    // Item 2 is "Locked": choosing it disables Go, and choosing item 0 or 1 enables it again.
    ButtonGo->Enabled = RadioSize->ItemIndex != 2;
}

// Stores the settings first, then asks for the layout.
void TTestForm::ButtonGoClick()
{
    // "Large" (index 1) gives 5 lines; "Small", or any other index, gives 2.
    const int lines = RadioSize->ItemIndex == 1 ? 5 : 2;
    engine::TDisplaySettings& settings = WebApplication().settings();
    settings.setCaptionLines(lines);
    settings.setCaptionFontName(CheckShout->Checked ? QStringLiteral("Impact") : QStringLiteral("Arial"));
    WebApplication().display().requestLayout(engine::DisplayMode::Letterbox);
    // The two texts go in through one arg call, which fills %2 and %3 together. Chained calls
    // would search the inserted colour text for place markers as well.
    LabelAnswer->Caption
        = QStringLiteral("Stored %1 lines, colour '%2', shout %3")
              .arg(lines)
              .arg(ComboColour->Text(), CheckShout->Checked ? QStringLiteral("on") : QStringLiteral("off"));
}

void TTestForm::ButtonFailClick()
{
    // Set before the conversion throws, so the change to the label is already made when the
    // handler is left by the exception.
    LabelAnswer->Caption = QStringLiteral("Failing...");
    // The same conversion failure the configuration page can meet.
    engine::strToInt(QStringLiteral("<b>x</b>"));
}

} // namespace web
