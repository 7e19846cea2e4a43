// Event answers that carry only the controls whose markup changed: which
// controls they name, and that putting them in place gives the full rendering.
#include "engine/DisplaySettings.h"
#include "web/forms/PageHtml.h"
#include "web/forms/TestForm.h"
#include "web/forms/webmain.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace web;

namespace {

// Accepts display requests and does nothing, so that form events can run without a caption window.
class NullDisplay : public engine::DisplayControl {
public:
    void requestLayout(engine::DisplayMode) override { }
    void setBackgroundWindow(engine::Colour, bool) override { }
};

using Parts = std::vector<std::pair<QString, QString>>;

// Where the element with this id starts and ends in the markup; -1 when absent.
// The markup's text is escaped, so each '<' opens a tag.
std::pair<qsizetype, qsizetype> element(const QString& html, const QString& id)
{
    // The leading space and the closing quote make the match exact: a search for ForeColour1 does
    // not stop at ForeColour10.
    const qsizetype at = html.indexOf(QStringLiteral(" id=\"%1\"").arg(id));
    if (at < 0)
        return {-1, -1};
    const qsizetype begin = html.lastIndexOf(u'<', at);
    // Counts the elements open at each point, and the wanted element ends where the count returns
    // to 0. For a div holding an img and then a b, it runs 1, 1, 2, 1, 0.
    int depth = 0;
    for (qsizetype i = begin; (i = html.indexOf(u'<', i)) >= 0;) {
        const bool closing = html[i + 1] == u'/';
        // For a closing tag this stops at the slash and leaves the name empty, which does no harm
        // because closing is tested before the name.
        qsizetype nameEnd = i + 1;
        while (html[nameEnd].isLetter())
            ++nameEnd;
        const QString name = html.mid(i + 1, nameEnd - i - 1);
        i = html.indexOf(u'>', i) + 1;
        if (closing)
            --depth;
        else if (name != QLatin1String("img") && name != QLatin1String("input"))
            ++depth;
        // An img or input has no closing tag and never raises the count, so when it is the wanted
        // element itself, the search ends right after its single tag.
        if (depth == 0)
            return {begin, i};
    }
    return {-1, -1};
}

// What the page script does with the parts, done on the markup: each part
// replaces its control's element, its placeholders taking the elements kept.
QString applied(QString page, const Parts& parts)
{
    static const QRegularExpression keep(QStringLiteral("<i data-keep=\"([A-Za-z0-9_]+)\"></i>"));
    // Parts are applied in order, each to the page as the parts before it left it.
    for (const auto& [id, html] : parts) {
        QString fresh = html;
        // Searches again from the start after every replacement, because the inserted element
        // shifts all later positions and invalidates the old match.
        for (QRegularExpressionMatch m = keep.match(fresh); m.hasMatch(); m = keep.match(fresh)) {
            // A kept element is copied from the page as it stands, so this has to happen before
            // the part replaces the container that holds it.
            const auto [begin, end] = element(page, m.captured(1));
            // Returns the reason in place of a page, so that the caller's comparison fails and
            // shows which control was missing.
            if (begin < 0)
                return QStringLiteral("kept control not on the page: ") + m.captured(1);
            fresh.replace(m.capturedStart(), m.capturedLength(), page.mid(begin, end - begin));
        }
        const auto [begin, end] = element(page, id);
        if (begin < 0)
            return QStringLiteral("changed control not on the page: ") + id;
        page.replace(begin, end - begin, fresh);
    }
    return page;
}

// Keeps the order of the parts, so tests that compare the list check the order as well as the
// names.
QStringList idsOf(const Parts& parts)
{
    QStringList ids;
    for (const auto& part : parts)
        ids << part.first;
    return ids;
}

class WebChanges : public ::testing::Test {
protected:
    // The app is given the context while that is still unfilled. The form is created last, after
    // the settings and the context have their values, because its first rendering depends on them.
    WebChanges()
        : app(context, "id", "tag", "token")
    {
        settings.setCaptionFace(QStringLiteral("Arial"), 26, 3);
        context.display = &display;
        context.settings = &settings;
        context.installedFonts = {QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")};
        context.fontListPath = QStringLiteral("/nonexistent/FontList.txt");
        form = std::make_unique<TWebForm>(app);
    }

    // Sends one event with the values the browser would submit alongside it. A refused event fails
    // the test, but ASSERT returns only from this helper, so the calling test carries on.
    void send(const QString& control, const char* event, std::vector<std::pair<QString, QString>> values = {})
    {
        const EventOutcome outcome = form->dispatchEvent({control, QString::fromUtf8(event), std::move(values)});
        ASSERT_FALSE(outcome.refused) << outcome.reason.toStdString();
    }

    engine::TDisplaySettings settings;
    NullDisplay display;
    WebContext context;
    TIWApplication app;
    // Declared last so that it is destroyed first, while the app it was built from still exists.
    std::unique_ptr<TWebForm> form;
};

struct EventRow {
    const char* name;
    const char* control;
    const char* event;
    std::vector<std::pair<const char*, const char*>> values;
    // Ids expected in the answer, in order. An empty list means that the event changed nothing the
    // browser shows.
    QStringList changed;
};

TEST_F(WebChanges, AnEventIsAnsweredWithTheControlsItChanged)
{
    // List values are positions and not line counts: with 3 lines in the settings, position 1 is
    // already selected, so sending it again changes only the button.
    const EventRow rows[] = {
        {"palette cell: only the hidden sample changes", "ForeColour5", "click", {}, {}},
        {"display lines: the box and the button it enables", "IWDisplayLines", "change", {{"IWDisplayLines", "5"}},
            {"IWDisplayLines", "CommitChangesButton"}},
        {"display lines unchanged: the button alone", "IWDisplayLines", "change", {{"IWDisplayLines", "1"}},
            {"CommitChangesButton"}},
        {"letterbox: the position is disabled", "RadioFullLetter", "click", {{"RadioFullLetter", "1"}},
            {"RadioPosition"}},
        {"full screen: the group's own choice", "RadioFullLetter", "click", {{"RadioFullLetter", "0"}},
            {"RadioFullLetter"}},
        {"tab shown in the browser travels with a click", "Apply", "click", {{"IWTabControl1", "1"}},
            {"IWTabControl1"}},
        {"check box ticked", "Apply", "click", {{"IWCheckBoxBackground", "1"}}, {"IWCheckBoxBackground"}},
        {"nothing changed", "Apply", "click", {}, {}},
    };
    for (const EventRow& row : rows) {
        // A new form for each row keeps one row's changes out of the next row's answer.
        form = std::make_unique<TWebForm>(app);
        // Rendering comes before the event because changes are measured against what was last
        // sent. The text is also kept as the browser's page, to which the parts are applied below.
        const QString before = form->renderBody();
        std::vector<std::pair<QString, QString>> values;
        for (const auto& [name, value] : row.values)
            values.emplace_back(QString::fromUtf8(name), QString::fromUtf8(value));
        send(QString::fromUtf8(row.control), row.event, values);
        const FormAnswer answer = form->renderChanges(form->generation());
        ASSERT_FALSE(answer.full) << row.name;
        EXPECT_EQ(idsOf(answer.parts), row.changed) << row.name;
        EXPECT_EQ(applied(before, answer.parts), form->renderBody()) << row.name;
    }
}

TEST_F(WebChanges, ATabSwitchKeepsThePagesControlsAsPlaceholders)
{
    form->renderBody();
    // The click reports that the user has already moved to the second tab, so the tab control
    // changes although the event belongs to Apply.
    send(QStringLiteral("Apply"), "click", {{QStringLiteral("IWTabControl1"), QStringLiteral("1")}});
    const FormAnswer answer = form->renderChanges(form->generation());
    ASSERT_EQ(answer.parts.size(), 1u);
    const QString& html = answer.parts[0].second;
    EXPECT_TRUE(html.contains(QStringLiteral("<i data-keep=\"ForeColour0\"></i>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<i data-keep=\"Apply\"></i>")));
    // Far smaller than the palettes' own markup.
    EXPECT_LT(html.size(), form->renderBody().size() / 4);
}

// The browser shows the second tab; the handler shows the first again. The
// server's state is what it last sent, but not what the browser shows.
TEST_F(WebChanges, AChoiceMadeInTheBrowserIsSentAgainWhateverTheHandlerDid)
{
    TTestForm test(app);
    test.renderBody();
    ASSERT_FALSE(test.dispatchEvent({QStringLiteral("ButtonSecond"), QStringLiteral("click"),
                                        {{QStringLiteral("Tabs"), QStringLiteral("1")}}})
                     .refused);
    // Confirms that the handler really undid the browser's choice of page 1; otherwise the rest of
    // the test would prove nothing.
    EXPECT_EQ(test.Tabs->ActivePage(), 0);
    const FormAnswer answer = test.renderChanges(test.generation());
    // Compared only with the last answer, nothing has changed and no part would be sent, leaving
    // the browser on the wrong tab. The submitted value is what forces this part.
    ASSERT_EQ(idsOf(answer.parts), QStringList{QStringLiteral("Tabs")});
    const QString& html = answer.parts[0].second;
    EXPECT_TRUE(html.contains(QStringLiteral("data-page=\"1\" hidden>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<i data-keep=\"LabelSecond\"></i>")));
}

TEST_F(WebChanges, ControlsAppearingInsideAPageComeWithThePage)
{
    QString page = form->renderBody();
    form->IWLabelSample->Visible = true; // on "Basic setup"
    FormAnswer answer = form->renderChanges(form->generation());
    ASSERT_FALSE(answer.full);
    // The label was not on the page before, so there is no element of its own to replace. The
    // container around it is sent instead.
    EXPECT_EQ(idsOf(answer.parts), QStringList{QStringLiteral("IWTabControl1Page0")});
    EXPECT_TRUE(answer.parts[0].second.contains(QStringLiteral("Sample Text</div>")));
    // Brings the page up to date so that the next answer, which builds on this one, can be applied
    // to it.
    page = applied(page, answer.parts);
    EXPECT_EQ(page, form->renderBody());

    form->IWLabelSample->Visible = false;
    // Hiding the label already requires the container to be sent. The button changed at the same
    // time and sits inside it, so it must come as fresh markup within that part, neither as a
    // placeholder nor as a second part. Its caption contains a closing tag, which would cut the
    // element short if it were not escaped.
    form->Apply->Caption = QStringLiteral("Apply </div><b>");
    answer = form->renderChanges(form->generation());
    EXPECT_EQ(idsOf(answer.parts), QStringList{QStringLiteral("IWTabControl1Page0")});
    EXPECT_TRUE(answer.parts[0].second.contains(QStringLiteral("Apply &lt;/div&gt;&lt;b&gt;</button>")));
    EXPECT_EQ(applied(page, answer.parts), form->renderBody());
}

TEST_F(WebChanges, DisablingAContainerRendersItsControlsAnew)
{
    const QString page = form->renderBody();
    form->IWTabControl1Page0->Enabled = false;
    const FormAnswer answer = form->renderChanges(form->generation());
    ASSERT_EQ(idsOf(answer.parts), QStringList{QStringLiteral("IWTabControl1Page0")});
    // Being disabled passes down to the controls inside, so the markup of each one differs from
    // what the browser has and none can be kept.
    EXPECT_FALSE(answer.parts[0].second.contains(QStringLiteral("data-keep")));
    // The button's own setting was not touched; it is shown as disabled because its container is.
    EXPECT_TRUE(answer.parts[0].second.contains(QStringLiteral("data-ev=\"click\" disabled>Commit Changes")));
    EXPECT_EQ(applied(page, answer.parts), form->renderBody());
}

// Parts only fit the page they were computed against. The browser names the answer it shows by
// number, and anything but the latest number gets the whole page.
TEST_F(WebChanges, TheWholePageWhenTheBrowserShowsAnotherAnswerOrThePageItselfChanged)
{
    form->renderBody();
    const quint32 first = form->generation();
    EXPECT_TRUE(form->renderChanges(0).full) << "a browser that has shown no answer";
    form->renderBody();
    EXPECT_EQ(form->generation(), first) << "the same page again keeps its number";
    form->Apply->Caption = QStringLiteral("Apply");
    EXPECT_FALSE(form->renderChanges(first).full);
    // The call just before this one produced a newer answer, so the number that was valid a moment
    // ago is now out of date.
    EXPECT_TRUE(form->renderChanges(first).full) << "an answer that is not the last one";
    const FormAnswer latest = form->renderChanges(form->generation());
    EXPECT_FALSE(latest.full);
    // Nothing changed since the whole page was sent, so the answer is a valid one with no parts.
    EXPECT_TRUE(latest.parts.empty());

    // No container lies between this image and the page, so no smaller element could be sent in
    // its place.
    form->IWImage2->Visible = false; // right on the page
    const FormAnswer whole = form->renderChanges(latest.generation);
    EXPECT_TRUE(whole.full);
    EXPECT_FALSE(whole.html.contains(QStringLiteral("logo2.svg")));
    EXPECT_FALSE(form->renderChanges(whole.generation).full);
}

// Many events of every kind: the page put together from the parts is always
// the page rendered whole.
// Whatever a control's markup shows, changed alone, brings that control: every
// field, and one character anywhere in a text of any length.
TEST_F(WebChanges, EveryChangeToWhatAControlShowsIsNoticed)
{
    using Step = std::function<void(TWebForm&)>;
    struct Row {
        QString name;
        Step change;
        // Runs before the first rendering, so what it sets is part of the starting page and does
        // not count as a change. By default it does nothing.
        Step setUp = [](TWebForm&) {};
    };
    std::vector<Row> rows = {
        {"left", [](TWebForm& f) { f.ForegroundCells[3]->Left += 1; }},
        {"top", [](TWebForm& f) { f.ForegroundCells[3]->Top += 1; }},
        {"width", [](TWebForm& f) { f.ForegroundCells[3]->Width += 1; }},
        {"height", [](TWebForm& f) { f.ForegroundCells[3]->Height += 1; }},
        {"font size", [](TWebForm& f) { f.ForegroundCells[3]->FontSize += 1; }},
        {"font colour", [](TWebForm& f) { f.ForegroundCells[3]->FontColor ^= 1; }},
        {"colour", [](TWebForm& f) { f.ForegroundCells[3]->Color ^= 0x010000; }},
        {"flat", [](TWebForm& f) { f.ForegroundCells[3]->Flat = false; }},
        {"disabled", [](TWebForm& f) { f.ForegroundCells[3]->Enabled = false; }},
        {"an item", [](TWebForm& f) { f.IWDisplayLines->Items[13] = QStringLiteral("16"); }},
        {"an item more", [](TWebForm& f) { f.IWDisplayLines->Items << QStringLiteral("16"); }},
    };
    // Every position in captions of 1 to 20 characters, 210 rows in all. A comparison that skipped
    // the end of a text, or worked in blocks and missed a remainder, would fail at some length.
    for (qsizetype length = 1; length <= 20; ++length) {
        for (qsizetype at = 0; at < length; ++at) {
            rows.push_back({QStringLiteral("caption of %1, character %2").arg(length).arg(at),
                [at](TWebForm& f) { f.Apply->Caption[at] = u'b'; },
                [length](TWebForm& f) { f.Apply->Caption = QString(length, u'a'); }});
        }
    }
    // Read from the fixture's first form, which the loop below replaces. Only the number is kept,
    // so nothing refers to the old form.
    const qsizetype hintLength = form->ForegroundCells[3]->Hint.size();
    for (qsizetype at = 0; at < hintLength; ++at) {
        rows.push_back({QStringLiteral("hint, character %1").arg(at), [at](TWebForm& f) {
                            QChar& ch = f.ForegroundCells[3]->Hint[at];
                            // Flipping the lowest bit always gives a different character, whatever
                            // was there: a 0 becomes a 1, and a 1 becomes a 0.
                            ch = QChar(ch.unicode() ^ 1);
                        }});
    }
    for (const Row& row : rows) {
        form = std::make_unique<TWebForm>(app);
        row.setUp(*form);
        const QString before = form->renderBody();
        row.change(*form);
        const FormAnswer answer = form->renderChanges(form->generation());
        ASSERT_FALSE(answer.full) << row.name.toStdString();
        // Exactly one part: the change is noticed, and no unrelated control is sent with it.
        EXPECT_EQ(answer.parts.size(), 1u) << row.name.toStdString();
        EXPECT_EQ(applied(before, answer.parts), form->renderBody()) << row.name.toStdString();
    }
}

TEST_F(WebChanges, PartsAlwaysAddUpToTheFullRendering)
{
    // A fixed seed makes every run take the same steps, so a failing step number can be
    // reproduced.
    std::mt19937 random(7);
    // Gives a number from 0 to n - 1. The unsigned conversion keeps the remainder from being
    // computed with mixed signs.
    auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    QString page = form->renderBody();
    quint32 shown = form->generation();
    for (int step = 0; step < 300; ++step) {
        std::vector<std::pair<QString, QString>> values;
        if (pick(3) == 0)
            values.emplace_back(QStringLiteral("IWTabControl1"), QString::number(pick(2)));
        if (pick(3) == 0)
            values.emplace_back(QStringLiteral("IWCheckBoxBackground"), QString::number(pick(2)));
        switch (pick(6)) {
        case 0: send(QStringLiteral("ForeColour%1").arg(pick(216)), "click", values); break;
        case 1: send(QStringLiteral("BackColour%1").arg(pick(216)), "click", values); break;
        case 2:
            values.emplace_back(QStringLiteral("RadioFullLetter"), QString::number(pick(3)));
            send(QStringLiteral("RadioFullLetter"), "click", values);
            break;
        case 3:
            values.emplace_back(QStringLiteral("IWDisplayLines"), QString::number(pick(14)));
            send(QStringLiteral("IWDisplayLines"), "change", values);
            break;
        // Changes the form without an event, so a control can appear or vanish between two
        // answers. The values gathered above are not sent in this step.
        case 4: form->IWLabelSample->Visible = pick(2); break; // as a handler might
        default: send(QStringLiteral("Apply"), "click", values); break;
        }
        const FormAnswer answer = form->renderChanges(shown);
        ASSERT_FALSE(answer.full) << "step " << step;
        // The page is never taken afresh from the form; it is carried through all 300 steps, so an
        // error in one answer cannot be hidden by the next.
        page = applied(page, answer.parts);
        ASSERT_EQ(page, form->renderBody()) << "step " << step;
        // The next request must name this answer, or it would be given the whole page. The
        // rendering in the check above does not move the number, because the page is the same.
        shown = form->generation();
    }
}

// A number is accepted in one form only, from 1 to 4294967295, which is the largest 32-bit value.
// Zero is refused, as are signs, leading zeros and exponents; the last two overflowing rows must
// not wrap round to a small valid number.
TEST(WebAnswer, TheAnswerNumberIsOneSpellingOfAPositive32BitNumber)
{
    const std::pair<const char*, std::optional<quint32>> rows[] = {
        {"1", 1u},
        {"4294967295", 4294967295u},
        {"0", std::nullopt},
        {"01", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"4294967296", std::nullopt},
        {"99999999999", std::nullopt},
        {"1e3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, number] : rows)
        EXPECT_EQ(generationOf(text), number) << text;
}

TEST(WebAnswer, PartsTravelAsEscapedJson)
{
    FormAnswer answer;
    answer.full = false;
    answer.generation = 7;
    answer.parts = {{QStringLiteral("Label1"), QStringLiteral("<div id=\"Label1\">a\\b</div>")},
        {QStringLiteral("Box"), QStringLiteral("<i data-keep=\"Inner\"></i>")}};
    // Angle brackets are written as Unicode escapes, while quotes and backslashes get a backslash.
    // With no message to show, the alert field is left out altogether.
    EXPECT_EQ(eventAnswer(answer, QString()),
        "{\"gen\":7,\"parts\":[{\"id\":\"Label1\",\"html\":\"\\u003cdiv "
        "id=\\\"Label1\\\"\\u003ea\\\\b\\u003c/div\\u003e\"},"
        "{\"id\":\"Box\",\"html\":\"\\u003ci data-keep=\\\"Inner\\\"\\u003e\\u003c/i\\u003e\"}]}");
    answer.parts.clear();
    // An empty parts list is still written, which tells the browser that nothing changed. The
    // message goes through the same escaping as the markup.
    EXPECT_EQ(eventAnswer(answer, QStringLiteral("No </script>")),
        "{\"gen\":7,\"parts\":[],\"alert\":\"No \\u003c/script\\u003e\"}");
    answer.full = true;
    answer.html = QStringLiteral("<b>");
    // A full answer carries html in place of parts, under the same number field.
    EXPECT_EQ(eventAnswer(answer, QString()), "{\"gen\":7,\"html\":\"\\u003cb\\u003e\"}");
}

} // namespace
