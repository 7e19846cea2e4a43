// The configuration page without a browser: its handlers store the settings,
// set the background window and ask for the layouts in order.
#include "WebPageFixture.h"
#include "engine/Convert.h"

using namespace web;

namespace {

// mode, position and colour are item indexes in the text form a browser would send. expected is
// the single line the display must log.
struct ApplyRow {
    const char* name;
    const char* mode;
    const char* position;
    const char* colour;
    const char* expected;
};

TEST_F(WebPageTest, ApplyClickStoresThenPostsTheModesMessage)
{
    // Colours are logged with blue first, so index 3 logs 0000ff, which is red. The position index
    // shows only in the full-screen rows, where 1 gives middle and 2 gives bottom.
    const ApplyRow rows[] = {
        {"Full Screen, bottom, red", "0", "2", "3",
            "layout full-screen-bottom | Arial 40pt 10 lines text 0000ff back 000000"},
        {"Full Screen, middle", "0", "1", "0",
            "layout full-screen-middle | Arial 40pt 10 lines text ffffff back 000000"},
        {"Letterbox ignores the position", "1", "2", "1",
            "layout letterbox | Arial 26pt 10 lines text 00ffff back 000000"},
        {"Full Desktop", "2", "0", "2", "layout full-desktop | Arial 40pt 10 lines text 00ff00 back 000000"},
    };
    for (const ApplyRow& row : rows) {
        // The Letterbox row ends at 26pt although 40 was set, so font and size are put back before
        // each row. The Full Desktop row after it expects 40 again.
        settings.setCaptionFontName(QStringLiteral("Arial"));
        settings.setCaptionFontSize(40);
        display.log.clear();
        // A new page for each row keeps the selections of the row before from carrying over.
        auto form = page();
        // The position group is usable only with Full Screen: set it first.
        ASSERT_FALSE(send(*form, "RadioFullLetter", "click",
            {{QStringLiteral("RadioFullLetter"), QStringLiteral("0")},
                {QStringLiteral("RadioPosition"), QString::fromUtf8(row.position)}})
                         .refused);
        // Item 4 of ComboDisplayLines stands for 10 lines, which is the count in every expected
        // text. The position is left out here because modes 1 and 2 disable its group.
        const EventOutcome outcome = send(*form, "Apply", "click",
            {{QStringLiteral("RadioFullLetter"), QString::fromUtf8(row.mode)},
                {QStringLiteral("RadioColour"), QString::fromUtf8(row.colour)},
                {QStringLiteral("ComboDisplayLines"), QStringLiteral("4")}});
        ASSERT_FALSE(outcome.refused) << row.name << outcome.reason.toStdString();
        // A null string means that no alert was raised, which is not the same as an empty one.
        EXPECT_TRUE(outcome.alert.isNull()) << row.name;
        // The whole list is compared, so a second message to the display would fail too.
        EXPECT_EQ(display.log, QStringList{QString::fromUtf8(row.expected)}) << row.name;
    }
}

TEST_F(WebPageTest, ApplyWithoutALineCountAlertsAfterStoringOnlyTheTextColour)
{
    // Seven serves as a marker: it must still be there after the failed Apply.
    settings.setCaptionLines(7);
    auto form = page();
    // The test depends on the page starting without a line count, so this is checked first.
    ASSERT_EQ(form->ComboDisplayLines->ItemIndex, -1);
    const EventOutcome outcome = send(*form, "Apply", "click",
        {{QStringLiteral("RadioColour"), QStringLiteral("2")},
            {QStringLiteral("RadioFullLetter"), QStringLiteral("1")}});
    // With nothing selected the combo's text is empty, and converting it to a number throws. The
    // quotes in the message enclose that empty text.
    EXPECT_EQ(outcome.alert, QStringLiteral("'' is not a valid integer value"));
    EXPECT_EQ(settings.CaptionTextColor(), 0x00FF00u);
    EXPECT_EQ(settings.CaptionLines(), 7);
    EXPECT_EQ(settings.CaptionFontSize(), 26);
    // The failure comes before the layout is requested, so the display is left as it was.
    EXPECT_TRUE(display.log.isEmpty());
}

TEST_F(WebPageTest, RadioFullLetterEnablesThePositionOnlyForFullScreen)
{
    auto form = page();
    EXPECT_TRUE(form->RadioPosition->Enabled);
    // The modes alternate so that each step flips the state, and a handler that did nothing would
    // fail at once. The loop ends on mode 2, which leaves the group disabled for the last check.
    // Naming std::pair in the first element gives the other braced pairs their type.
    for (const auto& [mode, enabled] : {std::pair{"1", false}, {"0", true}, {"2", false}}) {
        ASSERT_FALSE(
            send(*form, "RadioFullLetter", "click", {{QStringLiteral("RadioFullLetter"), QString::fromUtf8(mode)}})
                .refused);
        EXPECT_EQ(form->RadioPosition->Enabled, enabled) << mode;
    }
    // A disabled group takes no value.
    EXPECT_TRUE(send(*form, "Apply", "click", {{QStringLiteral("RadioPosition"), QStringLiteral("2")}}).refused);
}

TEST_F(WebPageTest, PaletteClickStoresBothColoursOfThePair)
{
    auto form = page();
    // Neither colour can result from the clicks below. That makes it visible that one click
    // overwrites both settings, and that the other half comes from the page's own pair and not
    // from the settings.
    settings.setCaptionTextColor(0x123456);
    settings.setCaptionBackColor(0x654321);
    ASSERT_FALSE(send(*form, "ForeColour5", "click").refused);
    EXPECT_EQ(settings.CaptionTextColor(), 0x0000FFu);
    EXPECT_EQ(settings.CaptionBackColor(), 0u); // the pair's black
    // The red picked by the first click is kept by the page, so only the background changes, to
    // blue.
    ASSERT_FALSE(send(*form, "BackColour180", "click").refused);
    EXPECT_EQ(settings.CaptionTextColor(), 0x0000FFu);
    EXPECT_EQ(settings.CaptionBackColor(), 0xFF0000u);
    // Palette clicks only store colours; the display is not asked for anything.
    EXPECT_TRUE(display.log.isEmpty());

    // Another session's pair starts as yellow on black.
    auto other = page();
    ASSERT_FALSE(send(*other, "BackColour30", "click").refused);
    // The settings held red at this point, so the yellow shows that a new page does not start its
    // pair from them.
    EXPECT_EQ(settings.CaptionTextColor(), 0x00FFFFu);
    EXPECT_EQ(settings.CaptionBackColor(), 0x00FF00u);
}

TEST_F(WebPageTest, CommitFollowsTheThreeComboBoxesAfterEachChange)
{
    settings.setCaptionFontName(QStringLiteral("Not Installed"));
    auto form = page();
    // A stored font that is not among the items leaves the box without a selection, which is what
    // keeps the button disabled.
    EXPECT_EQ(form->IWFontNameComboBox->ItemIndex, -1);
    EXPECT_FALSE(form->CommitChangesButton->Enabled);
    ASSERT_FALSE(
        send(*form, "IWFontSizeComboBox", "change", {{QStringLiteral("IWFontSizeComboBox"), QStringLiteral("3")}})
            .refused);
    // A size alone is not enough while the font name is still missing.
    EXPECT_FALSE(form->CommitChangesButton->Enabled);
    ASSERT_FALSE(
        send(*form, "IWFontNameComboBox", "change", {{QStringLiteral("IWFontNameComboBox"), QStringLiteral("1")}})
            .refused);
    // IWDisplayLines was not touched, so it must already have held a selection when the page was
    // built.
    EXPECT_TRUE(form->CommitChangesButton->Enabled);
    EXPECT_TRUE(form->renderBody().contains(QStringLiteral(">Commit Changes</button>")));
}

TEST_F(WebPageTest, CommitStoresFontSizeLinesThenSetsTheBackgroundThenPosts)
{
    auto form = page();
    // This makes the page's pair yellow on blue, which is where "text 00ffff back ff0000" in the
    // log comes from.
    ASSERT_FALSE(send(*form, "BackColour180", "click").refused);
    // One change event carries the values of all three boxes. Item 5 stands for 7 lines, item 2
    // for Liberation Serif and item 36 for 80pt, as the log line below confirms.
    ASSERT_FALSE(send(*form, "IWDisplayLines", "change",
        {{QStringLiteral("IWDisplayLines"), QStringLiteral("5")},
            {QStringLiteral("IWFontNameComboBox"), QStringLiteral("2")},
            {QStringLiteral("IWFontSizeComboBox"), QStringLiteral("36")}})
                     .refused);
    ASSERT_TRUE(form->CommitChangesButton->Enabled);
    ASSERT_FALSE(
        send(*form, "CommitChangesButton", "click", {{QStringLiteral("IWCheckBoxBackground"), QStringLiteral("1")}})
            .refused);
    // Comparing lists makes the order part of the test: the background window is set before the
    // layout is posted.
    EXPECT_EQ(display.log,
        QStringList({QStringLiteral("background ff0000 shown"),
            QStringLiteral("layout letterbox | Liberation Serif 80pt 7 lines text 00ffff back ff0000")}));
    // Without this, first() below would return the "shown" line of the earlier commit.
    display.log.clear();
    ASSERT_FALSE(
        send(*form, "CommitChangesButton", "click", {{QStringLiteral("IWCheckBoxBackground"), QStringLiteral("0")}})
            .refused);
    // Unticking the box still passes the colour along and only changes shown to hidden.
    EXPECT_EQ(display.log.first(), QStringLiteral("background ff0000 hidden"));
}

// Outline, shadow, clearing after silence and the live line are on the advanced page
// only while the settings are kept in a file; they show what the display does now,
// and each takes effect as soon as it changes.
TEST_F(WebPageTest, KeptSettingsControlsShowOnlyWithASettingsFileAndApplyAtOnce)
{
    {
        // This page is built before settingsKept is set. Whether these controls exist is decided
        // while the page is built, so their pointers stay null.
        auto plain = page();
        EXPECT_EQ(plain->OutlineWidthBox, nullptr);
        EXPECT_EQ(plain->LiveLineCheckBox, nullptr);
        EXPECT_FALSE(plain->renderBody().contains(QStringLiteral("OutlineWidthBox")));
    }
    context.settingsKept = true;
    // These values must be in place before page() is called, because the new controls take their
    // starting state from them.
    settings.setTextEffects(2, 0x0000FF, false);
    display.clearAfter = 45;
    display.liveLine = true;
    auto form = page();
    ASSERT_NE(form->OutlineWidthBox, nullptr);
    EXPECT_EQ(form->OutlineWidthBox->Text(), QStringLiteral("2"));
    EXPECT_EQ(form->OutlineColourBox->Text(), QStringLiteral("red"));
    EXPECT_FALSE(form->ShadowCheckBox->Checked);
    // The 45 is sorted in between 30 and 60, which moves the later items up by one. Item 8 is
    // therefore 300 in the steps below; without the 45 it would be 600.
    EXPECT_EQ(form->ClearAfterBox->Items.join(u' '), QStringLiteral("0 5 10 15 30 45 60 120 300 600"))
        << "a value of the command line's among the offered ones";
    EXPECT_EQ(form->ClearAfterBox->Text(), QStringLiteral("45"));
    EXPECT_TRUE(form->LiveLineCheckBox->Checked);
    for (const char* name : {"OutlineWidthBox", "OutlineColourBox", "ShadowCheckBox", "ClearAfterBox",
             "LiveLineCheckBox"})
        EXPECT_TRUE(form->renderBody().contains(QString::fromLatin1(name))) << name;

    // The steps build on each other, so each row gives the complete look after it and not just
    // what it changed. Outline and shadow go to the settings and log nothing, while clearing and
    // the live line go to the display and leave the look alone.
    const struct {
        const char* control;
        const char* event;
        // For the boxes this is an item index. Width items equal their index, so "5" is width 5,
        // while colour item 7 is white.
        const char* value;
        int outline;
        engine::Colour colour;
        bool shadow;
        const char* logged; // nullptr: nothing asked of the display
    } steps[] = {
        {"OutlineWidthBox", "change", "5", 5, 0x0000FF, false, nullptr},
        {"ShadowCheckBox", "click", "1", 5, 0x0000FF, true, nullptr},
        {"OutlineColourBox", "change", "7", 5, 0xFFFFFF, true, nullptr},
        {"OutlineWidthBox", "change", "0", 0, 0xFFFFFF, true, nullptr},
        {"ClearAfterBox", "change", "8", 0, 0xFFFFFF, true, "clear after 300"},
        {"ClearAfterBox", "change", "0", 0, 0xFFFFFF, true, "clear after 0"},
        {"LiveLineCheckBox", "click", "0", 0, 0xFFFFFF, true, "live line off"},
    };
    for (const auto& step : steps) {
        // Adds the control and value to every failure in this pass, since the checks below do not
        // name the step.
        SCOPED_TRACE(std::string(step.control) + " " + step.value);
        display.log.clear();
        const EventOutcome outcome = send(*form, step.control, step.event,
            {{QString::fromLatin1(step.control), QString::fromLatin1(step.value)}});
        ASSERT_FALSE(outcome.refused) << outcome.reason.toStdString();
        EXPECT_TRUE(outcome.alert.isNull());
        // All three checks read one snapshot, so they describe the same moment.
        const engine::TDisplaySettings::Snapshot look = settings.snapshot();
        EXPECT_EQ(look.OutlineWidth, step.outline);
        EXPECT_EQ(look.OutlineColor, step.colour);
        EXPECT_EQ(look.Shadow, step.shadow);
        // A null entry becomes an empty list, so such a step must not have reached the display at
        // all.
        EXPECT_EQ(display.log, step.logged ? QStringList{QString::fromLatin1(step.logged)} : QStringList{});
    }
}

TEST_F(WebPageTest, FreeingThePageFreesAllItsCells)
{
    const long before = TIWControl::liveControls();
    {
        auto form = page();
        // Only a lower bound is checked, because the page has other controls besides the 432 cells
        // and their number may change.
        EXPECT_GT(TIWControl::liveControls(), before + 432);
    }
    // The page is released at the end of the block, and a cell left behind would keep the count
    // above its start.
    EXPECT_EQ(TIWControl::liveControls(), before);
}

} // namespace
