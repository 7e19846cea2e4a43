// Web server pages and events: rendering, handlers, refused events and the
// browser check.
#include "WebServerFixture.h"

namespace {

// Opens a session, fetches its page and searches the raw HTML. Each positive search compares with
// npos by NE, each search for something that must be missing by EQ.
TEST_F(WebServerTest, PageRendersControlsAbsolutelyAndLeavesInvisibleOnesOut)
{
    start();
    auto c = webtest::client(port);
    // The address and the cookie of one Session belong together: the page is served at s.path()
    // when the request also carries that session's cookie, otherwise the answer is 410.
    Session s = open();
    auto res = c.Get(s.path().c_str(), {{"Cookie", s.cookie}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(res->get_header_value("X-UA-Compatible"), "IE=8");
    const std::string& page = res->body;
    // The searched text stops before the closing quote of the style attribute, so further
    // declarations may follow the height without breaking the test. The order id, class, left,
    // top, width, height is fixed by it.
    EXPECT_NE(page.find("id=\"ComboColour\" class=\"iwc\" style=\"left:3px;top:8px;width:150px;height:21px"),
        std::string::npos);
    // While nothing is chosen the list holds an extra entry with the value -1. It is gone once an
    // item is selected, which the next test checks.
    EXPECT_NE(page.find("<option value=\"-1\" selected>-- No Selection --</option>"), std::string::npos);
    EXPECT_NE(page.find("title=\"Store the choice\""), std::string::npos);
    EXPECT_NE(page.find("background-color:#99ccff"), std::string::npos);
    // An invisible control is left out of the markup altogether, both its name and its text,
    // rather than sent and hidden by style.
    EXPECT_EQ(page.find("LabelHidden"), std::string::npos);
    EXPECT_EQ(page.find("Never rendered"), std::string::npos);
    // Texts are escaped.
    EXPECT_NE(page.find("Forms &lt;test&gt; &amp; &quot;page&quot;"), std::string::npos);
    // Finding the escaped text above does not rule out a second, raw copy, so the raw form is
    // searched for as well.
    EXPECT_EQ(page.find("<test>"), std::string::npos);
}

// Takes one event through the whole path: values are posted, the handler runs, and the answer is
// JSON whose HTML part answerHtml() extracts for the searches.
TEST_F(WebServerTest, ChangeRunsTheHandlerAndAnswersWithTheRenderedState)
{
    start();
    Session s = open();
    // The pairs are the control values sent with the event, by control name. Items count from 0,
    // so "1" selects the second colour, Green.
    auto res = webtest::event(port, s, "ComboColour", "change", {{"ComboColour", "1"}, {"Tabs", "0"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=UTF-8");
    const std::string html = answerHtml(res->body);
    EXPECT_NE(html.find("Colour: Green"), std::string::npos);
    EXPECT_NE(html.find("<option value=\"1\" selected>Green</option>"), std::string::npos);
    // With item 1 selected the extra -1 entry must no longer be rendered.
    EXPECT_EQ(html.find("-- No Selection --"), std::string::npos);
    // The key "alert" appears in the answer when a handler throws, so its absence shows that the
    // handler ran to its end.
    EXPECT_EQ(res->body.find("\"alert\""), std::string::npos);
}

// CheckShout has no handler of its own, so its new state reaches the server with the click on
// ButtonGo. The values have to be applied before the click handler runs, or its message would show
// the old ones.
TEST_F(WebServerTest, ValuesWithoutAHandlerTravelWithTheNextAction)
{
    start();
    Session s = open();
    // Traced through the handler's message: ComboColour 2 gives 'Blue', RadioSize 1 gives 5 lines
    // and CheckShout 1 gives "shout on".
    auto res = webtest::event(
        port, s, "ButtonGo", "click", {{"ComboColour", "2"}, {"RadioSize", "1"}, {"CheckShout", "1"}, {"Tabs", "0"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // The apostrophes around Blue are searched for as &#39; because the message is escaped like
    // any other text on the page.
    EXPECT_NE(answerHtml(res->body).find("Stored 5 lines, colour &#39;Blue&#39;, shout on"), std::string::npos);
    // Settings stored before the layout was asked for.
    EXPECT_EQ(settings.CaptionLines(), 5);
    EXPECT_EQ(settings.CaptionFontName(), QStringLiteral("Impact"));
    // Comparing the whole vector also proves that the layout was asked for exactly once.
    EXPECT_EQ(display.entries(), std::vector<std::string>{"layout letterbox"});
}

TEST_F(WebServerTest, HandlerChangesEnabledStateAndTheTabOnShow)
{
    start();
    Session s = open();
    // Size 2 makes the handler disable ButtonGo. The tab index 1 goes along and must come back as
    // data-active in the rendered state.
    auto res = webtest::event(port, s, "RadioSize", "click", {{"RadioSize", "2"}, {"Tabs", "1"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const std::string html = answerHtml(res->body);
    EXPECT_NE(html.find("data-ev=\"click\" disabled>Go</button>"), std::string::npos) << html;
    EXPECT_NE(html.find("data-active=\"1\""), std::string::npos);
    // The disabled button's click is refused now.
    auto refused = webtest::event(port, s, "ButtonGo", "click");
    ASSERT_TRUE(refused);
    // The server checks its own state of the control and does not rely on the browser to hold back
    // clicks on a disabled button.
    EXPECT_EQ(refused->status, 400);
    EXPECT_TRUE(display.entries().empty());
}

// A throwing handler is not an HTTP error: the answer is still 200, with the message under "alert"
// and the page rendered beside it.
TEST_F(WebServerTest, HandlerExceptionIsAnAlertAndThePageStaysAsTheHandlerLeftIt)
{
    start();
    Session s = open();
    auto res = webtest::event(port, s, "ButtonFail", "click", {{"ComboColour", "0"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("\"alert\":\"'\\u003cb\\u003ex\\u003c/b\\u003e' is not a valid integer value\""),
        std::string::npos)
        << res->body;
    // The handler set this text before it threw. What it had changed up to then is kept and
    // rendered, not rolled back.
    EXPECT_NE(answerHtml(res->body).find("Failing..."), std::string::npos);
    // The session goes on.
    auto next = webtest::event(port, s, "ComboColour", "change", {{"ComboColour", "1"}});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_NE(answerHtml(next->body).find("Colour: Green"), std::string::npos);
}

// One refused request and the status it must get. With withToken false a row goes out without the
// session's token, or brings one of its own in headers.
struct Refusal {
    const char* name;
    std::string body;
    httplib::Headers headers;
    bool withToken;
    int status;
};

TEST_F(WebServerTest, ForgedCrossSiteAndMalformedEventsAreRefused)
{
    start();
    Session s = open();
    // The rows with 403 are about who sends the request, those with 400 about what it says. Three
    // items have the indexes 0 to 2, so 3 is the first one outside. An index must also be written
    // plainly: "01" is refused although it would read as 1. The value -1 stands for no selection
    // and is refused for RadioSize, which already has one.
    const std::vector<Refusal> cases = {
        {"no token", "ctl=ButtonGo&ev=click", {}, false, 403},
        {"forged token", "ctl=ButtonGo&ev=click", {{"X-IW-Token", std::string(32, 'a')}}, false, 403},
        {"Origin of another site", "ctl=ButtonGo&ev=click", {{"Origin", "http://evil.example"}}, true, 403},
        {"Sec-Fetch-Site cross-site", "ctl=ButtonGo&ev=click", {{"Sec-Fetch-Site", "cross-site"}}, true, 403},
        {"unknown control", "ctl=NoSuchButton&ev=click", {}, true, 400},
        {"invisible control", "ctl=LabelHidden&ev=click", {}, true, 400},
        {"control without a handler", "ctl=CheckShout&ev=click", {}, true, 400},
        {"unknown event", "ctl=ButtonGo&ev=hover", {}, true, 400},
        {"item 3 of three", "ctl=ButtonGo&ev=click&v.ComboColour=3", {}, true, 400},
        {"item -2", "ctl=ButtonGo&ev=click&v.RadioSize=-2", {}, true, 400},
        {"item 01", "ctl=ButtonGo&ev=click&v.RadioSize=01", {}, true, 400},
        {"item abc", "ctl=ButtonGo&ev=click&v.RadioSize=abc", {}, true, 400},
        {"no selection once selected", "ctl=ButtonGo&ev=click&v.RadioSize=-1", {}, true, 400},
        {"check box 2", "ctl=ButtonGo&ev=click&v.CheckShout=2", {}, true, 400},
        {"tab 2 of two", "ctl=ButtonGo&ev=click&v.Tabs=2", {}, true, 400},
        {"value for a label", "ctl=ButtonGo&ev=click&v.LabelTitle=1", {}, true, 400},
        {"value for a hidden control", "ctl=ButtonGo&ev=click&v.LabelHidden=1", {}, true, 400},
        {"two values for one control", "ctl=ButtonGo&ev=click&v.ComboColour=1&v.ComboColour=2", {}, true, 400},
        {"bad percent escape", "ctl=ButtonGo&ev=click&v.ComboColour=%zz", {}, true, 400},
        {"field without '='", "ctl=ButtonGo&ev=click&junk", {}, true, 400},
        {"unknown field", "ctl=ButtonGo&ev=click&x=1", {}, true, 400},
        {"no event", "ctl=ButtonGo", {}, true, 400},
        {"invalid UTF-8", "ctl=ButtonGo&ev=click&v.ComboColour=%ff", {}, true, 400},
    };
    for (const Refusal& r : cases) {
        // All rows use the same session, so a row that changed its state would show in the checks
        // after the loop.
        auto res = webtest::post(port, s, r.body, r.headers, r.withToken);
        ASSERT_TRUE(res) << r.name;
        EXPECT_EQ(res->status, r.status) << r.name << ": " << res->body;
    }
    // Nothing ran, nothing changed.
    EXPECT_TRUE(display.entries().empty());
    auto page = webtest::client(port).Get(s.path().c_str(), {{"Cookie", s.cookie}});
    // The combo box is still unselected although the row with two values began with the valid
    // ComboColour=1. A refused request must not leave part of its values applied.
    EXPECT_NE(page->body.find("-- No Selection --"), std::string::npos);
    // A plain click with the same session still works, so the ButtonGo rows were refused for their
    // own defect and not because the button or the session was unusable.
    EXPECT_EQ(webtest::event(port, s, "ButtonGo", "click")->status, 200);
}

TEST_F(WebServerTest, EventNotSentAsAFormIsRefused)
{
    start();
    Session s = open();
    auto c = webtest::client(port);
    // Cookie and token are both right here, which leaves the content type as the reason for the
    // refusal with 415.
    auto res = c.Post((s.path() + "event").c_str(), {{"Cookie", s.cookie}, {"X-IW-Token", s.token}},
        "{\"ctl\":\"ButtonGo\"}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 415);
}

struct AgentCase {
    const char* name;
    const char* agent;
    bool accepted;
};

TEST_F(WebServerTest, BrowserCheckServesOldBrowsersOfTheFourFamiliesAndRefusesOthers)
{
    start();
    // Age is no ground for refusal, since very old versions are accepted. The last agent also
    // names Chrome and Safari, so finding a family name in the text is not enough to be let in.
    const std::vector<AgentCase> cases = {
        {"Chrome 120",
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/120.0.0.0 Safari/537.36",
            true},
        {"Chrome 30",
            "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/30.0.1599.101 "
            "Safari/537.36",
            true},
        {"Firefox 3.6", "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.2) Gecko/20100115 Firefox/3.6", true},
        {"Internet Explorer 6", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)", true},
        {"Safari 5",
            "Mozilla/5.0 (Macintosh; U; Intel Mac OS X 10_6_8; en-us) AppleWebKit/533.21.1 (KHTML, like "
            "Gecko) Version/5.0.5 Safari/533.21.1",
            true},
        {"Opera 12 (Presto)", "Opera/9.80 (Windows NT 6.1; U; en) Presto/2.10.229 Version/12.16", false},
        {"curl", "curl/7.88.1", false},
        {"no agent", "", false},
        {"Googlebot",
            "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; Googlebot/2.1; "
            "+http://www.google.com/bot.html) Chrome/119.0.6045.199 Safari/537.36",
            false},
    };
    for (const AgentCase& k : cases) {
        auto c = webtest::client(port);
        auto res = c.Get("/", {{"User-Agent", k.agent}});
        ASSERT_TRUE(res) << k.name;
        // An accepted browser is redirected by 303 to the address of its new session; the others
        // get 403 and a page that names the reason.
        EXPECT_EQ(res->status, k.accepted ? 303 : 403) << k.name;
        if (!k.accepted) {
            EXPECT_NE(res->body.find("Unknown browser"), std::string::npos) << k.name;
            EXPECT_FALSE(res->has_header("X-UA-Compatible"));
            EXPECT_FALSE(res->has_header("Set-Cookie"));
        }
    }
    // The five accepted agents started one session each. A refused agent gets neither a cookie nor
    // a session.
    EXPECT_EQ(server->sessionCount(), 5u);
}

} // namespace
