// Browser detection from real user-agent strings, and the acceptance rule.
#include "web/forms/Browser.h"
#include "web/forms/ServerController.h"
#include "web/forms/UserSessionUnit.h"

#include <gtest/gtest.h>

using namespace web;

namespace {

// One user-agent string with two sets of expected results: what detection alone reports, and what
// the session is left with once the controller's rule has run.
struct AgentRow {
    const char* name;
    const char* agent;
    BrowserFamily family;
    // Major and minor number as one decimal value; later parts are dropped. Version/5.0.5 is 5.0,
    // and Version/12.16 is 12.16.
    double version;
    bool supported;      // as detected
    // May differ from the detected family, because the rule turns an outdated mobile browser into
    // the desktop one: Chrome 35 on Android becomes Chrome 49, and Firefox 40 on Android becomes
    // Firefox 52.
    BrowserFamily after; // after the acceptance rule
    double afterVersion;
    bool servedAfter;
};

using F = BrowserFamily;

// Many agents name several browsers, so the order in which tokens are tested matters. Edge and
// Opera strings also contain Chrome and Safari, and Chrome strings contain Safari, so the more
// specific token has to win. The Googlebot row contains a Chrome token too, yet must come out as
// Other. When adding a row, give both the detected values and those after the rule, even when they
// are equal.
const AgentRow Rows[] = {
    {"Chrome 120 desktop",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
        "Safari/537.36",
        F::Chrome, 120, true, F::Chrome, 120, true},
    {"Chrome 30 desktop",
        "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/30.0.1599.101 Safari/537.36",
        F::Chrome, 30, false, F::Chrome, 49, true},
    {"Chrome 35 Android",
        "Mozilla/5.0 (Linux; Android 4.4.2; Nexus 5 Build/KOT49H) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/35.0.1916.141 Mobile Safari/537.36",
        F::ChromeMobile, 35, false, F::Chrome, 49, true},
    {"Chrome 120 iOS",
        "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "CriOS/120.0.6099.119 Mobile/15E148 Safari/604.1",
        F::ChromeMobile, 120, true, F::ChromeMobile, 120, true},
    {"HeadlessChrome 156",
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/156.0.0.0 Safari/537.36",
        F::Chrome, 156, true, F::Chrome, 156, true},
    {"Firefox 121 desktop", "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", F::Firefox, 121,
        true, F::Firefox, 121, true},
    {"Firefox 3.6 desktop", "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.2) Gecko/20100115 Firefox/3.6",
        F::Firefox, 3.6, false, F::Firefox, 52, true},
    {"Firefox 40 Android", "Mozilla/5.0 (Android 5.0; Mobile; rv:40.0) Gecko/40.0 Firefox/40.0", F::FirefoxMobile, 40,
        false, F::Firefox, 52, true},
    {"Internet Explorer 6", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)", F::InternetExplorer, 6, false,
        F::InternetExplorer, 8, true},
    {"Internet Explorer 11", "Mozilla/5.0 (Windows NT 10.0; Trident/7.0; rv:11.0) like Gecko", F::InternetExplorer, 11,
        true, F::InternetExplorer, 11, true},
    {"Safari 17 macOS",
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 "
        "Safari/605.1.15",
        F::Safari, 17.1, true, F::Safari, 17.1, true},
    {"Safari 5 macOS",
        "Mozilla/5.0 (Macintosh; U; Intel Mac OS X 10_6_8; en-us) AppleWebKit/533.21.1 (KHTML, like Gecko) "
        "Version/5.0.5 Safari/533.21.1",
        F::Safari, 5.0, false, F::Safari, 9, true},
    {"Edge 120",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
        "Safari/537.36 Edg/120.0.2210.91",
        F::Edge, 120, true, F::Edge, 120, true},
    {"Edge 18 (EdgeHTML)",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/70.0.3538.102 "
        "Safari/537.36 Edge/18.19041",
        F::Edge, 18.19, true, F::Edge, 18.19, true},
    {"Opera 105",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0 "
        "Safari/537.36 OPR/105.0.0.0",
        F::Opera, 105, true, F::Opera, 105, true},
    {"Opera 12 (Presto)", "Opera/9.80 (Windows NT 6.1; U; en) Presto/2.10.229 Version/12.16", F::Opera, 12.16, false,
        F::Opera, 12.16, false},
    {"curl", "curl/7.88.1", F::Other, 0, false, F::Other, 0, false},
    {"python-requests", "python-requests/2.31.0", F::Other, 0, false, F::Other, 0, false},
    {"empty", "", F::Other, 0, false, F::Other, 0, false},
    {"Googlebot with Chrome token",
        "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; Googlebot/2.1; "
        "+http://www.google.com/bot.html) "
        "Chrome/119.0.6045.199 Safari/537.36",
        F::Other, 0, false, F::Other, 0, false},
};

TEST(WebBrowserCheck, DetectsFamilyAndVersionFromRealAgents)
{
    for (const AgentRow& row : Rows) {
        const auto browser = TBrowser::detect(row.agent);
        EXPECT_EQ(browser->family(), row.family) << row.name;
        // Compared with a tolerance because values such as 3.6 and 17.1 have no exact form as a
        // double.
        EXPECT_NEAR(browser->version(), row.version, 0.001) << row.name;
        EXPECT_EQ(browser->isSupported(), row.supported) << row.name;
    }
}

// Three outcomes are covered. A supported browser passes unchanged; an old Chrome, Firefox,
// Internet Explorer or Safari is raised to 49, 52, 8 or 9 and then served; everything else,
// including Opera 12, keeps its values and stays unsupported.
TEST(WebBrowserCheck, OldVersionsOfTheFourFamiliesBecomeTheOldestSupported)
{
    TIWServerController controller;
    WebContext context;
    TIWApplication session(context, "id", "tag", "token");
    for (const AgentRow& row : Rows) {
        auto browser = TBrowser::detect(row.agent);
        // The rule may put a different browser object into this variable, so the checks read it
        // after the call and first make sure it still holds one.
        controller.IWServerControllerBaseBrowserCheck(session, browser);
        ASSERT_TRUE(browser) << row.name;
        EXPECT_EQ(browser->family(), row.after) << row.name;
        EXPECT_NEAR(browser->version(), row.afterVersion, 0.001) << row.name;
        EXPECT_EQ(browser->isSupported(), row.servedAfter) << row.name;
    }
}

TEST(WebServerController, HoldsTheDocumentedSettingsAndAttachesTheSessionObject)
{
    TIWServerController controller;
    EXPECT_EQ(controller.Port, 8888);
    EXPECT_EQ(controller.SSLPort, 0);
    EXPECT_EQ(controller.SessionTimeout, 10);
    EXPECT_TRUE(controller.AllowMultipleSessionsPerUser);
    EXPECT_EQ(controller.Compression.Level, 6);
    EXPECT_TRUE(controller.ShowLoadingAnimation);
    EXPECT_EQ(controller.IECompatibilityMode, QStringLiteral("IE=8"));
    EXPECT_EQ(controller.AppName, QStringLiteral("MyIWApp"));
    EXPECT_EQ(controller.Description, QStringLiteral("Tessival from Vexmora"));
    EXPECT_EQ(controller.DisplayName, QStringLiteral("Vexmora Tessival"));
    EXPECT_EQ(controller.Version, QStringLiteral("14.2.8"));

    WebContext context;
    TIWApplication session(context, "id", "tag", "token");
    controller.IWServerControllerBaseNewSession(session);
    // The cast gives null both when no data was attached and when the data has another type, so
    // this one check covers both.
    EXPECT_NE(dynamic_cast<TIWUserSession*>(session.Data.get()), nullptr);
}

// Sixteen random bytes are written as two hexadecimal digits each, which gives 32 characters. Two
// equal results in a row would be practically impossible from a working random source, so a repeat
// points to a constant or reseeded one.
TEST(WebSession, IdsComeFromTheRandomSource)
{
    const std::string a = randomHex(16);
    const std::string b = randomHex(16);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    // Finding no character outside this set means that the digits are all lower case and that
    // there are no separators.
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

} // namespace
