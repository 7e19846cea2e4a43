// The routes without a socket: requests built by hand, answers read as data.
#include "engine/CaptionText.h"
#include "engine/DisplaySettings.h"
#include "web/WebRoutes.h"
#include "web/feeds/LiveFrames.h"
#include "web/forms/TestForm.h"

#include <gtest/gtest.h>

#include <regex>

namespace web {
namespace {

const char* const Chrome = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                           "Chrome/120.0.0.0 Safari/537.36";

class WebRoutesTest : public ::testing::Test {
protected:
    WebRoutesTest()
    {
        context.settings = &settings;
        config.controller.MainForm
            = [](TIWApplication& app) -> std::unique_ptr<TIWAppForm> { return std::make_unique<TTestForm>(app); };
        config.liveFrames = &frames;
        config.captionLog = &log;
        config.destinationStatus = [] { return std::string("[]"); };
    }

    WebRoutes& routes()
    {
        if (!m_routes)
            m_routes = std::make_unique<WebRoutes>(config, context, sessions);
        return *m_routes;
    }
    // The routes are built anew from the config on their next use.
    void rebuildRoutes() { m_routes.reset(); }

    static http::Request request(const std::string& method, const std::string& path)
    {
        http::Request req;
        req.method = method;
        req.path = path;
        req.peer = "127.0.0.1";
        req.headers.add("Host", "localhost");
        req.headers.add("User-Agent", Chrome);
        return req;
    }

    http::Response get(const std::string& path, const std::string& method = "GET")
    {
        return routes().route(request(method, path));
    }

    // A new session's page address, as "/" hands it out.
    std::string sessionPage(std::string* cookie)
    {
        const http::Response res = get("/");
        EXPECT_EQ(res.status, 303);
        const std::string setCookie = res.headers.get("Set-Cookie");
        *cookie = setCookie.substr(0, setCookie.find(';'));
        return res.headers.get("Location");
    }

    engine::TDisplaySettings settings;
    WebContext context;
    WebServerConfig config;
    LiveFrames frames;
    engine::CaptionLog log;
    SessionRegistry sessions{[] { return SessionClock::now(); }, SessionRegistry::Limits{}};

private:
    std::unique_ptr<WebRoutes> m_routes;
};

// Every route takes its own methods and answers any other with 405; a path no
// route takes is 404 whatever the method.
TEST_F(WebRoutesTest, EachRouteTakesItsMethodsOnly)
{
    struct Case {
        const char* path;
        const char* method;
        int status;
        const char* body = nullptr; // null: "<status> <reason>\n" for a 404 or 405
    };
    const Case cases[] = {
        {"/", "POST", 405},
        {"/", "PUT", 405},
        {"/live", "POST", 405},
        {"/live", "DELETE", 405},
        {"/live/stream", "POST", 405},
        {"/status", "POST", 405},
        {"/status", "GET", 200},
        {"/status", "HEAD", 200},
        {"/s/0123456789abcdef/", "POST", 405},
        {"/s/0123456789abcdef/", "GET", 410},
        {"/s/0123456789abcdef/event", "GET", 405},
        {"/s/0123456789abcdef/event", "HEAD", 405},
        {"/res/forms.js", "POST", 405},
        {"/res/forms.js", "GET", 200},
        {"/res/live.js", "HEAD", 200},
        {"/res/nothing.js", "GET", 404, "Not found\n"},
        {"/res/nothing.js", "POST", 405},
        {"/captions", "POST", 405},
        {"/captions/", "GET", 200},
        {"/captions/captions.css", "PUT", 405},
        {"/captions/stream", "POST", 405},
        {"/captions/transcript.txt", "POST", 405},
        {"/captions/transcript.txt", "GET", 200},
        {"/captions/nothing", "GET", 404},
        {"/captions/nothing", "POST", 405},
        {"/captionsx", "GET", 404},
        {"/nothing", "GET", 404},
        {"/nothing", "POST", 404},
        {"/s/0123456789ABCDEF/", "GET", 404},
        {"/s/0123456789abcdef/other", "GET", 404},
        {"/res/Forms.js", "GET", 404},
        {"/favicon.ico", "GET", 404},
        {"/favicon.ico", "POST", 405},
    };
    for (const Case& c : cases) {
        const http::Response res = get(c.path, c.method);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
        if (c.body) {
            EXPECT_EQ(res.body, c.body) << c.method << " " << c.path;
        } else if (c.status == 405 || c.status == 404) {
            EXPECT_EQ(res.body, std::to_string(c.status) + (c.status == 405 ? " Method Not Allowed\n" : " Not Found\n"))
                << c.method << " " << c.path;
        }
    }
}

// Only the audience's read-only pages may be framed; every other answer, refusals
// of those pages included, forbids it.
TEST_F(WebRoutesTest, OnlyTheAudiencePagesMayBeFramed)
{
    struct Case {
        const char* path;
        const char* method;
        bool framable;
        const char* csp; // a piece of the Content-Security-Policy; null: none
    };
    const Case cases[] = {
        {"/live", "GET", true, "form-action 'none'"},
        {"/captions", "GET", true, "connect-src 'self'"},
        {"/captions/", "GET", true, "base-uri 'none'"},
        {"/captions/captions.js", "GET", true, nullptr},
        {"/captions/captions.css", "GET", true, nullptr},
        {"/live", "POST", false, nullptr},
        {"/captions", "POST", false, nullptr},
        {"/captions/nothing", "GET", false, nullptr},
        {"/captions/transcript.vtt", "GET", false, nullptr},
        {"/res/live.js", "GET", false, nullptr},
        {"/s/0123456789abcdef/", "GET", false, "frame-ancestors 'none'"},
        {"/status", "GET", false, nullptr},
        {"/nothing", "GET", false, nullptr},
    };
    for (const Case& c : cases) {
        const http::Response res = get(c.path, c.method);
        EXPECT_EQ(res.headers.has("X-Frame-Options"), !c.framable) << c.method << " " << c.path;
        if (!c.framable) {
            EXPECT_EQ(res.headers.get("X-Frame-Options"), "DENY") << c.path;
        }
        const std::string csp = res.headers.get("Content-Security-Policy");
        if (c.csp) {
            EXPECT_NE(csp.find(c.csp), std::string::npos) << c.path << ": " << csp;
        } else {
            EXPECT_EQ(csp, "") << c.path;
        }
        if (c.framable) {
            EXPECT_EQ(csp.find("frame-ancestors"), std::string::npos) << c.path;
        }
        EXPECT_EQ(res.headers.get("X-Content-Type-Options"), "nosniff") << c.path;
    }
}

// What an operator sees is kept by no cache, whatever the answer; the audience's
// pages and files say themselves how long they keep.
TEST_F(WebRoutesTest, CachingGoesByTheDoor)
{
    struct Case {
        const char* path;
        const char* method;
        const char* cache; // "" for none
    };
    const Case cases[] = {
        {"/", "GET", "no-store"},
        {"/", "POST", "no-store"},
        {"/nothing", "GET", "no-store"},
        {"/status", "GET", "no-store"},
        {"/res/forms.js", "GET", "no-store"},
        {"/res/nothing.js", "GET", "no-store"},
        {"/s/0123456789abcdef/", "GET", "no-store"},
        {"/res/live.js", "GET", "max-age=3600"},
        {"/live", "GET", "no-store"},
        {"/live", "POST", ""},
        {"/captions", "GET", "no-cache"},
        {"/captions/captions.js", "GET", "no-cache"},
        {"/captions/transcript.srt", "GET", "no-store"},
        {"/captions/nothing", "GET", ""},
        {"/captions/stream", "POST", ""},
        {"/favicon.ico", "GET", "max-age=86400"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get(c.path, c.method).headers.get("Cache-Control"), c.cache) << c.method << " " << c.path;
}

// The two event streams answer alike: the stream's headers, and a busy answer
// once their readers are all taken.
TEST_F(WebRoutesTest, EventStreamsCapTheirReaders)
{
    config.maxLiveViewers = 1;
    config.maxCaptionReaders = 1;
    for (const char* path : {"/live/stream", "/captions/stream"}) {
        const http::Response first = get(path);
        ASSERT_TRUE(first.stream) << path;
        EXPECT_EQ(first.headers.get("Content-Type").rfind("text/event-stream", 0), 0u) << path;
        EXPECT_EQ(first.headers.get("X-Accel-Buffering"), "no") << path;
        EXPECT_EQ(first.headers.get("Cache-Control"), "no-store") << path;
        const http::Response second = get(path);
        EXPECT_FALSE(second.stream) << path;
        EXPECT_EQ(second.status, 503) << path;
        EXPECT_EQ(second.headers.get("Retry-After"), "5") << path;
        EXPECT_EQ(second.body.rfind("503 Service Unavailable: too many ", 0), 0u) << path << ": " << second.body;
    }
}

// Without a live view or captions their addresses are unknown.
TEST_F(WebRoutesTest, UnconfiguredFeedsAreNotFound)
{
    config.liveFrames = nullptr;
    config.captionLog = nullptr;
    config.destinationStatus = nullptr;
    for (const char* path : {"/live", "/live/stream", "/captions", "/captions/stream"}) {
        const http::Response res = get(path);
        EXPECT_EQ(res.status, 404) << path;
        EXPECT_EQ(res.headers.has("X-Frame-Options"), true) << path;
    }
}

// /status tells of the destinations and, with or without them, of the caption
// events kept for late readers, whether the operator doors ask for a password
// and the port speaks HTTPS (never the password or the key), and of the heap.
// It is there whatever else the server serves.
TEST_F(WebRoutesTest, StatusTellsOfTheKeptCaptionsAndTheDoors)
{
    log.append(engine::captionLine(QStringLiteral("the first line"), {}));
    log.append(engine::captionLine(QStringLiteral("the second line"), {}));
    const std::string kept
        = ",\"captionLog\":{\"events\":2,\"bytes\":" + std::to_string(log.bytes()) + ",\"dropped\":0}";
    const std::string plain = ",\"operatorPassword\":false,\"https\":false";
    http::ServerSecurity both;
    both.password = "seven horses";
    both.certificatePem = "-----BEGIN CERTIFICATE-----";
    both.keyPem = "-----BEGIN PRIVATE KEY-----";
    http::ServerSecurity passwordOnly;
    passwordOnly.password = "seven horses";
    http::ServerSecurity httpsOnly = both;
    httpsOnly.password.clear();
    struct Case {
        std::function<std::string()> destinations;
        const engine::CaptionLog* captionLog;
        http::ServerSecurity security;
        std::string body;
    } cases[] = {
        {[] { return std::string("[{\"name\":\"stream captions\"}]"); }, &log, {},
            "{\"destinations\":[{\"name\":\"stream captions\"}]" + kept + plain},
        {nullptr, &log, {}, "{\"destinations\":[]" + kept + plain},
        {nullptr, nullptr, {}, "{\"destinations\":[]" + plain},
        {nullptr, &log, passwordOnly, "{\"destinations\":[]" + kept + ",\"operatorPassword\":true,\"https\":false"},
        {nullptr, nullptr, httpsOnly, "{\"destinations\":[],\"operatorPassword\":false,\"https\":true"},
        {nullptr, &log, both, "{\"destinations\":[]" + kept + ",\"operatorPassword\":true,\"https\":true"},
    };
    for (const Case& c : cases) {
        config.destinationStatus = c.destinations;
        config.captionLog = c.captionLog;
        config.security = c.security;
        rebuildRoutes();
        const http::Response res = get("/status");
        EXPECT_EQ(res.status, 200);
        // Then the heap's figures, which change with every allocation (and are 0
        // where a sanitizer's allocator stands in for the usual one).
        EXPECT_EQ(res.body.substr(0, c.body.size()), c.body);
        EXPECT_TRUE(std::regex_match(res.body.substr(c.body.size()),
            std::regex(R"(,"memory":\{"heapInUse":[0-9]+,"heapHeld":[0-9]+\}\})")))
            << res.body;
        EXPECT_EQ(res.body.find("seven horses"), std::string::npos) << res.body;
        EXPECT_EQ(res.body.find("BEGIN"), std::string::npos) << res.body;
    }
}

// A session's page and its events: the page for its cookie, events only as a
// form with the page's token.
TEST_F(WebRoutesTest, SessionPageAndEvents)
{
    std::string cookie;
    const std::string page = sessionPage(&cookie);
    ASSERT_EQ(page.rfind("/s/", 0), 0u);

    http::Request show = request("GET", page);
    show.headers.add("Cookie", cookie);
    const http::Response shown = routes().route(show);
    EXPECT_EQ(shown.status, 200);
    EXPECT_EQ(shown.headers.get("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(shown.headers.get("Cache-Control"), "no-store");

    http::Request event = request("POST", page + "event");
    event.headers.add("Cookie", cookie);
    event.headers.add("Content-Type", "application/x-www-form-urlencoded");
    event.body = "ctl=ButtonGo&ev=click";
    const http::Response refused = routes().route(event);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.headers.get("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(refused.headers.get("Cache-Control"), "no-store");
}

} // namespace
} // namespace web
