// The forms layer without a server: rendering, escaping and event dispatch.
#include "web/forms/Controls.h"
#include "web/forms/Html.h"
#include "web/forms/Session.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace web;

namespace {

// Each row runs one input through both escapers. The two results differ on purpose: HTML replaces
// the apostrophe and leaves backslashes and line ends alone, while JSON does the reverse.
struct EscapeRow {
    const char* input;
    const char* html;
    const char* json;
};

TEST(WebEscape, EveryMarkupCharacterIsEscaped)
{
    const EscapeRow rows[] = {
        {"plain", "plain", "plain"},
        {"<script>", "&lt;script&gt;", "\\u003cscript\\u003e"},
        {"a & b", "a &amp; b", "a \\u0026 b"},
        {"say \"hi\"", "say &quot;hi&quot;", "say \\\"hi\\\""},
        {"it's", "it&#39;s", "it's"},
        {"back\\slash", "back\\slash", "back\\\\slash"},
        {"line\r\nend", "line\r\nend", "line\\r\\nend"},
        {"</script><b>", "&lt;/script&gt;&lt;b&gt;", "\\u003c/script\\u003e\\u003cb\\u003e"},
    };
    // The input is streamed into each failure message, because the row would otherwise not be
    // named.
    for (const EscapeRow& row : rows) {
        EXPECT_EQ(htmlEscape(QString::fromUtf8(row.input)), QString::fromUtf8(row.html)) << row.input;
        EXPECT_EQ(jsonEscape(QString::fromUtf8(row.input)), QString::fromUtf8(row.json)) << row.input;
    }
    EXPECT_EQ(jsonEscape(QString(QChar(0x2028))), QStringLiteral("\\u2028"));
    EXPECT_EQ(jsonEscape(QString(QChar(1))), QStringLiteral("\\u0001"));
    // Letters outside ASCII pass through unchanged, so escaping is not applied to everything
    // beyond plain ASCII.
    EXPECT_EQ(jsonEscape(QStringLiteral("Größe")), QStringLiteral("Größe"));
}

TEST(WebEscape, ColoursAreCssHexWithRedFirst)
{
    // The integer holds red in its lowest byte and blue in its highest, the reverse of CSS.
    // 0x0000FF is therefore red and must come out as #ff0000, and 0x00FFFF, red plus green, as
    // #ffff00.
    EXPECT_EQ(cssColour(0x0000FF), QStringLiteral("#ff0000"));
    EXPECT_EQ(cssColour(0xFF0000), QStringLiteral("#0000ff"));
    EXPECT_EQ(cssColour(0x00FFFF), QStringLiteral("#ffff00"));
    EXPECT_EQ(cssColour(clBtnFace), QStringLiteral("#f0f0f0"));
}

// A page with one control of each kind that carries a value.
class FormFixture : public ::testing::Test {
protected:
    // The names given here are the ones send() uses and the ones rendered as ids. The starting
    // state the tests count on is no combo selection, radio item 0, an unchecked box and a second
    // page that is hidden.
    FormFixture()
        : app(context, "id", "tag", "token")
        , form(app, 300, 200)
    {
        combo = form.add<TIWComboBox>(QStringLiteral("Combo"));
        // The third item contains markup so that a rendering test can see item text being escaped.
        combo->Items = {QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("<4>")};
        combo->OnChange = [this] { ++changes; };
        radio = form.add<TIWRadioGroup>(QStringLiteral("Radio"));
        radio->Items = {QStringLiteral("A"), QStringLiteral("B")};
        radio->ItemIndex = 0;
        check = form.add<TIWCheckBox>(QStringLiteral("Check"));
        button = form.add<TIWButton>(QStringLiteral("Button"));
        button->OnClick = [this] {
            // The click is counted before the throw, so a test can tell that the handler ran even
            // when it fails.
            ++clicks;
            if (failNext)
                throw std::runtime_error("broken <here>");
        };
        tabs = form.add<TIWTabControl>(QStringLiteral("Tabs"));
        tabs->setBounds(0, 50, 300, 150);
        tabs->addPage(QStringLiteral("Page0"), QStringLiteral("One"));
        hiddenPage = tabs->addPage(QStringLiteral("Page1"), QStringLiteral("Two"));
        hiddenPage->Visible = false;
        inner = hiddenPage->add<TIWButton>(QStringLiteral("Inner"));
        // Inner has a handler of its own, so when its click is refused the cause is the hidden
        // page and not a missing handler.
        inner->OnClick = [this] { ++clicks; };
    }

    // Stands in for the browser's post: the named event on the named control, plus the name and
    // value pairs sent with it. The default of no values sends the event alone.
    EventOutcome send(const char* control, const char* event, std::vector<std::pair<QString, QString>> values = {})
    {
        EventRequest request{QString::fromUtf8(control), QString::fromUtf8(event), std::move(values)};
        return form.dispatchEvent(request);
    }

    // The order of these three matters. Members are initialised in declaration order, and app is
    // built from context and form from app.
    WebContext context;
    TIWApplication app;
    TIWAppForm form;
    // The form frees the controls it made, so these are borrowed pointers that must not be deleted
    // here.
    TIWComboBox* combo;
    TIWRadioGroup* radio;
    TIWCheckBox* check;
    TIWButton* button;
    TIWTabControl* tabs;
    TIWTabPage* hiddenPage;
    TIWButton* inner;
    // A new fixture is built for each test, so the counters start at zero every time.
    int changes = 0;
    int clicks = 0;
    bool failNext = false;
};

TEST_F(FormFixture, ComboBoxWithoutSelectionOffersNoSelectionEntryAndHasEmptyText)
{
    EXPECT_EQ(combo->Text(), QString());
    const QString html = form.renderBody();
    EXPECT_TRUE(html.contains(QStringLiteral("<option value=\"-1\" selected>-- No Selection --</option>")));
    // An option's value is the item's index, here 2, and not its text, which is "<4>" in escaped
    // form.
    EXPECT_TRUE(html.contains(QStringLiteral("<option value=\"2\">&lt;4&gt;</option>")));

    // The posted index 1 becomes the selection, so Text() gives the second item, "3".
    ASSERT_FALSE(send("Combo", "change", {{QStringLiteral("Combo"), QStringLiteral("1")}}).refused);
    EXPECT_EQ(combo->Text(), QStringLiteral("3"));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(form.renderBody().contains(QStringLiteral("-- No Selection --")));
    // Now that an item is chosen, "no selection" is not one of its values.
    EXPECT_TRUE(send("Combo", "change", {{QStringLiteral("Combo"), QStringLiteral("-1")}}).refused);
}

// accepted tells whether the whole event goes through when this one value travels with it.
struct ValueRow {
    const char* control;
    const char* value;
    bool accepted;
};

TEST_F(FormFixture, ValuesOutsideAControlsItemsAreRefused)
{
    // A value must be an index in its plain decimal form. The combo has three items, so 0 to 2
    // pass and 3 does not, and "+1", "01" and " 1" are refused although a lenient parser would
    // read each as 1.
    const ValueRow rows[] = {
        {"Combo", "0", true},
        {"Combo", "2", true},
        {"Combo", "3", false},
        {"Combo", "-1", true},
        {"Combo", "", false},
        {"Combo", "+1", false},
        {"Combo", "01", false},
        {"Combo", "1.0", false},
        {"Combo", " 1", false},
        {"Radio", "1", true},
        {"Radio", "2", false},
        {"Radio", "-1", false},
        {"Check", "1", true},
        {"Check", "0", true},
        {"Check", "on", false},
        {"Tabs", "0", true},
        {"Tabs", "1", false}, // a page that is not visible
        {"Button", "1", false},
        {"Nothing", "1", false},
        {"Inner", "1", false},
    };
    for (const ValueRow& row : rows) {
        // The event is the same acceptable button click for every row, so a refusal can only come
        // from the value under test.
        const EventOutcome outcome
            = send("Button", "click", {{QString::fromUtf8(row.control), QString::fromUtf8(row.value)}});
        EXPECT_EQ(!outcome.refused, row.accepted)
            << row.control << "=" << row.value << " " << outcome.reason.toStdString();
        // An accepted row changes the selection. Without this reset, the combo's "2" would stay
        // selected and the later "-1", which is valid only while nothing is chosen, would be
        // refused.
        combo->ItemIndex = -1;
        radio->ItemIndex = 0;
    }
}

TEST_F(FormFixture, RefusedEventChangesNothingAndRunsNoHandler)
{
    // The invalid value comes last on purpose: the radio group has two items, so 7 is out of
    // range. Code that stored values as it read them would already have changed the combo and the
    // check box by then.
    const EventOutcome outcome = send("Button", "click",
        {{QStringLiteral("Combo"), QStringLiteral("1")}, {QStringLiteral("Check"), QStringLiteral("1")},
            {QStringLiteral("Radio"), QStringLiteral("7")}});
    EXPECT_TRUE(outcome.refused);
    EXPECT_EQ(combo->ItemIndex, -1);
    EXPECT_FALSE(check->Checked);
    EXPECT_EQ(clicks, 0);
}

TEST_F(FormFixture, EventsForHiddenDisabledOrHandlerlessControlsAreRefused)
{
    EXPECT_TRUE(send("Inner", "click").refused);   // on a page that is not visible
    EXPECT_TRUE(send("Check", "click").refused);   // no handler
    EXPECT_TRUE(send("Button", "change").refused); // no handler for that event
    button->Enabled = false;
    EXPECT_TRUE(send("Button", "click").refused);
    // The combo's change event would go through by itself. One value for a control that takes none
    // is enough to refuse it all.
    EXPECT_TRUE(send("Combo", "change", {{QStringLiteral("Button"), QStringLiteral("0")}}).refused);
    // Both buttons' handlers raise this same counter, so zero covers every click sent above.
    EXPECT_EQ(clicks, 0);
    // A disabled control renders disabled, so the page sends no value for it.
    EXPECT_TRUE(form.renderBody().contains(QStringLiteral("data-ev=\"click\" disabled>")));
}

TEST_F(FormFixture, HandlerExceptionBecomesTheAlertAfterTheValuesWereTaken)
{
    failNext = true;
    const EventOutcome outcome = send("Button", "click", {{QStringLiteral("Check"), QStringLiteral("1")}});
    // A refusal means the handler did not run. A handler that throws has run, so its failure is
    // reported through alert instead.
    EXPECT_FALSE(outcome.refused);
    // The alert is the exception's text as thrown, with its angle brackets not yet escaped.
    EXPECT_EQ(outcome.alert, QStringLiteral("broken <here>"));
    // Values are stored before the handler is called and are not rolled back when it throws.
    EXPECT_TRUE(check->Checked);
    EXPECT_EQ(clicks, 1);
}

TEST_F(FormFixture, InvisibleControlsAndPagesAreNotRendered)
{
    check->Visible = false;
    const QString html = form.renderBody();
    EXPECT_FALSE(html.contains(QStringLiteral("id=\"Check\"")));
    EXPECT_FALSE(html.contains(QStringLiteral("id=\"Page1\"")));
    // Nothing hides Inner itself. It is absent because the page that holds it is not rendered.
    EXPECT_FALSE(html.contains(QStringLiteral("id=\"Inner\"")));
    EXPECT_FALSE(html.contains(QStringLiteral(">Two<")));
    // Without one control that must be present, an empty rendering would pass all the checks
    // above.
    EXPECT_TRUE(html.contains(QStringLiteral("id=\"Page0\"")));
}

TEST(WebForm, FreeingThePageFreesEveryControlItMade)
{
    // The count covers every live control and not just this form's, so the test compares against
    // the value at the start.
    const long before = TIWControl::liveControls();
    {
        WebContext context;
        TIWApplication app(context, "id", "tag", "token");
        auto form = std::make_unique<TIWAppForm>(app, 10, 10);
        auto* tabs = form->add<TIWTabControl>(QStringLiteral("Tabs"));
        auto* page = tabs->addPage(QStringLiteral("P"), QStringLiteral("P"));
        for (int i = 0; i < 432; ++i)
            page->add<TIWButton>(QStringLiteral("Cell%1").arg(i));
        // The 432 buttons, the tab control and its page make 434, which leaves one for the form
        // itself.
        EXPECT_EQ(TIWControl::liveControls(), before + 435);
    }
    // The form was destroyed at the end of the block, and nothing here deletes a control directly.
    EXPECT_EQ(TIWControl::liveControls(), before);
}

TEST(WebForm, ControlNamesAreUniqueIdentifiers)
{
    WebContext context;
    TIWApplication app(context, "id", "tag", "token");
    TIWAppForm form(app, 10, 10);
    form.add<TIWLabel>(QStringLiteral("Same"));
    // A repeated name is an error and is not silently changed, since events find their control by
    // name.
    EXPECT_THROW(form.add<TIWLabel>(QStringLiteral("Same")), std::logic_error);
    // Names are written into id attributes, where a quote would end the attribute early.
    EXPECT_THROW(form.add<TIWLabel>(QStringLiteral("a\"b")), std::logic_error);
    EXPECT_THROW(form.add<TIWLabel>(QString()), std::logic_error);
}

} // namespace
