// The web server on a real loopback socket, driven by an HTTP client as a
// browser would drive it.
#include "web_client.h"

#include "DisplaySettings.h"
#include "LiveFrames.h"
#include "TestForm.h"
#include "WebLauncher.h"
#include "WebServer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
using webtest::answerHtml;
using webtest::Session;

namespace {

// Records what the pages ask of the display, in order.
class RecordingDisplay : public engine::DisplayControl {
public:
    void postMessage(int message, std::intptr_t wParam, std::intptr_t lParam) override
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back(
            "post " + std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam));
    }
    void setBackgroundWindow(engine::Colour colour, bool shown) override
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back("background " + std::to_string(colour) + (shown ? " shown" : " hidden"));
    }
    std::vector<std::string> entries()
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

// A clock the tests move by hand.
std::atomic<std::int64_t> clockOffsetMs{0};
const web::SessionClock::time_point clockBase = web::SessionClock::now();
web::SessionClock::time_point fakeNow()
{
    return clockBase + std::chrono::milliseconds(clockOffsetMs.load());
}

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override { clockOffsetMs = 0; }
    void TearDown() override
    {
        if (server)
            server->stop();
    }

    // The test page in every new session; ButtonSlow counts the requests of a
    // session that run at once.
    // Connections one address may hold; a test of something else may need more.
    unsigned perAddressConnections = web::WebServerConfig{}.limits.perAddressConnections;

    void start(std::size_t maxSessions = 500, std::chrono::milliseconds sweep = 60s)
    {
        context.display = &display;
        context.settings = &settings;
        web::WebServerConfig config;
        config.host = "127.0.0.1";
        config.controller.Port = 0;
        config.clock = fakeNow;
        config.sweepInterval = sweep;
        config.maxSessions = maxSessions;
        config.limits.perAddressConnections = perAddressConnections;
        config.liveFrames = liveFrames;
        config.controller.MainForm = [this](web::TIWApplication& app) -> std::unique_ptr<web::TIWAppForm> {
            auto form = std::make_unique<web::TTestForm>(app);
            auto* inSession = new std::atomic<int>(0); // freed with the page, below
            auto holder = std::shared_ptr<std::atomic<int>>(inSession);
            form->ButtonSlow->OnClick = [this, holder] {
                const int now = ++*holder;
                const int all = ++inFlight;
                {
                    std::lock_guard lock(statsMutex);
                    maxPerSession = std::max(maxPerSession, now);
                    maxOverall = std::max(maxOverall, all);
                }
                std::this_thread::sleep_for(200ms);
                --inFlight;
                --*holder;
            };
            return form;
        };
        server = std::make_unique<web::WebServer>(std::move(config), context);
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        port = server->port();
        ASSERT_GT(port, 0);
    }

    Session open(const std::string& agent = webtest::ChromeAgent) { return webtest::open(port, agent); }

    RecordingDisplay display;
    engine::TDisplaySettings settings;
    engine::LiveFrames* liveFrames = nullptr;
    web::WebContext context;
    std::unique_ptr<web::WebServer> server;
    int port = 0;
    std::atomic<int> inFlight{0};
    std::mutex statsMutex;
    int maxPerSession = 0;
    int maxOverall = 0;
};

TEST_F(WebServerTest, FirstRequestStartsASessionWithAnUnguessableHttpOnlyCookie)
{
    start();
    auto c = webtest::client(port);
    auto res = c.Get("/", {{"User-Agent", webtest::ChromeAgent}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303);
    const std::string tag = webtest::tagOf(res->get_header_value("Location"));
    ASSERT_EQ(tag.size(), 16u);
    const std::string cookie = res->get_header_value("Set-Cookie");
    EXPECT_TRUE(
        std::regex_match(cookie, std::regex("IWSESSION=[0-9a-f]{32}; Path=/s/" + tag + "/; HttpOnly; SameSite=Strict")))
        << cookie;
    EXPECT_EQ(server->sessionCount(), 1u);

    Session s = open();
    ASSERT_FALSE(s.tag.empty());
    EXPECT_NE(s.tag, tag);
    EXPECT_EQ(server->sessionCount(), 2u);
    // The secret never appears in the page.
    EXPECT_EQ(s.page.find(s.cookie.substr(10)), std::string::npos);
}

TEST_F(WebServerTest, PageRendersControlsAbsolutelyAndLeavesInvisibleOnesOut)
{
    start();
    auto c = webtest::client(port);
    Session s = open();
    auto res = c.Get(s.path().c_str(), {{"Cookie", s.cookie}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(res->get_header_value("X-UA-Compatible"), "IE=8");
    const std::string& page = res->body;
    EXPECT_NE(page.find("id=\"ComboColour\" class=\"iwc\" style=\"left:3px;top:8px;width:150px;height:21px"),
        std::string::npos);
    EXPECT_NE(page.find("<option value=\"-1\" selected>-- No Selection --</option>"), std::string::npos);
    EXPECT_NE(page.find("title=\"Store the choice\""), std::string::npos);
    EXPECT_NE(page.find("background-color:#99ccff"), std::string::npos);
    EXPECT_EQ(page.find("LabelHidden"), std::string::npos);
    EXPECT_EQ(page.find("Never rendered"), std::string::npos);
    // Texts are escaped.
    EXPECT_NE(page.find("Forms &lt;test&gt; &amp; &quot;page&quot;"), std::string::npos);
    EXPECT_EQ(page.find("<test>"), std::string::npos);
}

TEST_F(WebServerTest, RequestWithoutTheSessionCookieIsNotServedThatSession)
{
    start();
    Session s = open();
    auto c = webtest::client(port);
    for (const std::string& cookie : {std::string(), std::string("IWSESSION=00000000000000000000000000000000")}) {
        auto res = c.Get(s.path().c_str(), {{"Cookie", cookie}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 410) << cookie;
    }
}

TEST_F(WebServerTest, ChangeRunsTheHandlerAndAnswersWithTheRenderedState)
{
    start();
    Session s = open();
    auto res = webtest::event(port, s, "ComboColour", "change", {{"ComboColour", "1"}, {"Tabs", "0"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=UTF-8");
    const std::string html = answerHtml(res->body);
    EXPECT_NE(html.find("Colour: Green"), std::string::npos);
    EXPECT_NE(html.find("<option value=\"1\" selected>Green</option>"), std::string::npos);
    EXPECT_EQ(html.find("-- No Selection --"), std::string::npos);
    EXPECT_EQ(res->body.find("\"alert\""), std::string::npos);
}

TEST_F(WebServerTest, ValuesWithoutAHandlerTravelWithTheNextAction)
{
    start();
    Session s = open();
    auto res = webtest::event(
        port, s, "ButtonGo", "click", {{"ComboColour", "2"}, {"RadioSize", "1"}, {"CheckShout", "1"}, {"Tabs", "0"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_NE(answerHtml(res->body).find("Stored 5 lines, colour &#39;Blue&#39;, shout on"), std::string::npos);
    // Settings stored before the message was posted.
    EXPECT_EQ(settings.CaptionLines(), 5);
    EXPECT_EQ(settings.CaptionFontName(), QStringLiteral("Impact"));
    EXPECT_EQ(display.entries(), std::vector<std::string>{"post 1027 0 0"});
}

TEST_F(WebServerTest, HandlerChangesEnabledStateAndTheTabOnShow)
{
    start();
    Session s = open();
    auto res = webtest::event(port, s, "RadioSize", "click", {{"RadioSize", "2"}, {"Tabs", "1"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const std::string html = answerHtml(res->body);
    EXPECT_NE(html.find("data-ev=\"click\" disabled>Go</button>"), std::string::npos) << html;
    EXPECT_NE(html.find("data-active=\"1\""), std::string::npos);
    // The disabled button's click is refused now.
    auto refused = webtest::event(port, s, "ButtonGo", "click");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_TRUE(display.entries().empty());
}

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
    EXPECT_NE(answerHtml(res->body).find("Failing..."), std::string::npos);
    // The session goes on.
    auto next = webtest::event(port, s, "ComboColour", "change", {{"ComboColour", "1"}});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_NE(answerHtml(next->body).find("Colour: Green"), std::string::npos);
}

TEST_F(WebServerTest, TwoSessionsHoldIndependentPages)
{
    start();
    Session a = open();
    Session b = open();
    ASSERT_NE(a.token, b.token);
    ASSERT_EQ(webtest::event(port, a, "ComboColour", "change", {{"ComboColour", "2"}})->status, 200);
    ASSERT_EQ(webtest::event(port, a, "ButtonGo", "click", {{"RadioSize", "1"}})->status, 200);

    auto c = webtest::client(port);
    auto pageB = c.Get(b.path().c_str(), {{"Cookie", b.cookie}});
    ASSERT_TRUE(pageB);
    EXPECT_NE(pageB->body.find("-- No Selection --"), std::string::npos);
    EXPECT_EQ(pageB->body.find("Stored"), std::string::npos);
    // The settings are the program's: B sees what A stored.
    EXPECT_EQ(settings.CaptionLines(), 5);
    // A's cookie does not open B's page, nor A's token send B's events.
    auto crossed = c.Get(b.path().c_str(), {{"Cookie", a.cookie}});
    EXPECT_EQ(crossed->status, 410);
    Session mixed = b;
    mixed.token = a.token;
    EXPECT_EQ(webtest::event(port, mixed, "ComboColour", "change", {{"ComboColour", "0"}})->status, 403);
}

TEST_F(WebServerTest, OneRequestOfASessionAtATimeAndSessionsInParallel)
{
    start();
    Session a = open();
    Session b = open();
    std::vector<std::future<int>> calls;
    for (const Session* s : {&a, &a, &a, &b, &b})
        calls.push_back(std::async(std::launch::async, [this, s] {
            auto res = webtest::event(port, *s, "ButtonSlow", "click");
            return res ? res->status : -1;
        }));
    for (auto& call : calls)
        EXPECT_EQ(call.get(), 200);
    std::lock_guard lock(statsMutex);
    EXPECT_EQ(maxPerSession, 1);
    EXPECT_GE(maxOverall, 2); // a and b overlapped
}

TEST_F(WebServerTest, IdleSessionEndsAfterTenMinutesAndFreesItsPage)
{
    const long before = web::TIWControl::liveControls();
    start();
    Session s = open();
    EXPECT_GT(web::TIWControl::liveControls(), before);

    // A request within the time-out keeps the session alive.
    clockOffsetMs += 9 * 60'000;
    server->sweepSessions();
    ASSERT_EQ(webtest::event(port, s, "ComboColour", "change", {{"ComboColour", "1"}})->status, 200);
    clockOffsetMs += 9 * 60'000;
    server->sweepSessions();
    EXPECT_EQ(server->sessionCount(), 1u);

    clockOffsetMs += 60'000;
    server->sweepSessions();
    EXPECT_EQ(server->sessionCount(), 0u);
    EXPECT_EQ(web::TIWControl::liveControls(), before);

    auto late = webtest::event(port, s, "ComboColour", "change", {{"ComboColour", "0"}});
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 410);
    EXPECT_NE(late->body.find("\"ended\":true"), std::string::npos);
    auto c = webtest::client(port);
    auto page = c.Get(s.path().c_str(), {{"Cookie", s.cookie}});
    EXPECT_EQ(page->status, 410);
    EXPECT_NE(page->body.find("Session timed out"), std::string::npos);

    // Opening the address again starts a new session with a fresh page.
    Session again = open();
    ASSERT_FALSE(again.tag.empty());
    EXPECT_NE(again.page.find("-- No Selection --"), std::string::npos);
}

TEST_F(WebServerTest, SweeperLooksForIdleSessionsByItself)
{
    start(500, 20ms);
    Session s = open();
    ASSERT_EQ(server->sessionCount(), 1u);
    clockOffsetMs += 10 * 60'000;
    for (int i = 0; i < 200 && server->sessionCount() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server->sessionCount(), 0u);
}

TEST_F(WebServerTest, SessionIdleTooLongIsEndedEvenBeforeTheSweep)
{
    start();
    Session s = open();
    clockOffsetMs += 10 * 60'000;
    auto res = webtest::event(port, s, "ComboColour", "change", {{"ComboColour", "1"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 410);
    EXPECT_EQ(server->sessionCount(), 0u);
}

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
        auto res = webtest::post(port, s, r.body, r.headers, r.withToken);
        ASSERT_TRUE(res) << r.name;
        EXPECT_EQ(res->status, r.status) << r.name << ": " << res->body;
    }
    // Nothing ran, nothing changed.
    EXPECT_TRUE(display.entries().empty());
    auto page = webtest::client(port).Get(s.path().c_str(), {{"Cookie", s.cookie}});
    EXPECT_NE(page->body.find("-- No Selection --"), std::string::npos);
    EXPECT_EQ(webtest::event(port, s, "ButtonGo", "click")->status, 200);
}

TEST_F(WebServerTest, EventNotSentAsAFormIsRefused)
{
    start();
    Session s = open();
    auto c = webtest::client(port);
    auto res = c.Post((s.path() + "event").c_str(), {{"Cookie", s.cookie}, {"X-IW-Token", s.token}},
        "{\"ctl\":\"ButtonGo\"}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 415);
}

TEST_F(WebServerTest, OversizedBodyIsRefusedAndTheServerRunsOn)
{
    start();
    Session s = open();
    auto res = webtest::post(port, s, "ctl=ButtonGo&ev=click&v.ComboColour=" + std::string(100 * 1024, '1'));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(webtest::event(port, s, "ButtonGo", "click")->status, 200);
}

// Raw bytes on a socket: the answer's status line.
std::string rawExchange(int port, const std::string& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    [[maybe_unused]] ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    timeval wait{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    char buffer[4096];
    while (answer.find("\r\n") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, std::size_t(n));
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

TEST_F(WebServerTest, MalformedRequestsGet4xxAndTheServerRunsOn)
{
    start();
    // A line that is no HTTP request line at all may also just be hung up on.
    const std::string hungUp;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"garbage request line", "GARBAGE\r\n\r\n"},
        {"unknown path", "GET /nothing/here HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
        {"session address of bad form", "GET /s/XYZ/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
        {"huge header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n"},
        {"event for a session address never given",
            "POST /s/0123456789abcdef/event HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"},
        {"method not served", "DELETE / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& [name, bytes] : cases) {
        const std::string status = rawExchange(port, bytes);
        const bool notHttp = std::string(name) == "garbage request line";
        EXPECT_TRUE(status.rfind("HTTP/1.1 4", 0) == 0 || (notHttp && status == hungUp)) << name << ": " << status;
    }
    EXPECT_FALSE(open().tag.empty());
}

TEST_F(WebServerTest, ResourcesAreServedAndUnknownOnesAreNot)
{
    start();
    auto c = webtest::client(port);
    auto script = c.Get("/res/forms.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->get_header_value("Content-Type"), "application/javascript; charset=UTF-8");
    EXPECT_TRUE(c.Get("/res/logo1.svg")->status == 200);
    EXPECT_EQ(c.Get("/res/missing.js")->status, 404);
    EXPECT_EQ(c.Get("/res/../CMakeLists.txt")->status, 404);
    EXPECT_EQ(c.Get("/res/live.html")->status, 404); // the live page is /live
}

std::string assetFile(const std::string& name)
{
    std::ifstream file(std::string(TESSIVAL_SOURCE_DIR) + "/web/assets/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST_F(WebServerTest, ServedFilesAreTheAssetFilesByteForByte)
{
    engine::LiveFrames frames;
    liveFrames = &frames;
    start();
    httplib::Client c("127.0.0.1", port);
    c.set_decompress(true);
    for (const char* name : {"forms.js", "forms.css", "live.js", "logo1.svg", "logo2.svg"}) {
        const std::string expected = assetFile(name);
        ASSERT_FALSE(expected.empty()) << name;
        auto res = c.Get(std::string("/res/") + name);
        ASSERT_TRUE(res) << name;
        EXPECT_EQ(res->body, expected) << name;
    }
    auto page = c.Get("/live");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, assetFile("live.html"));
    frames.close();
}

std::string inflateAll(const std::string& packed, int windowBits)
{
    z_stream z{};
    inflateInit2(&z, windowBits);
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = uInt(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string();
}

std::string deflateAll(const std::string& plain, int level, int windowBits)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(plain.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct CodingCase {
    const char* acceptEncoding;
    const char* contentEncoding; // "" for none
};

TEST_F(WebServerTest, RepliesAreCompressedAtLevelSixWithGzipPreferred)
{
    start();
    Session s = open();
    const std::vector<CodingCase> cases = {
        {"gzip, deflate, br, zstd", "gzip"}, // what Chromium offers: never Brotli
        {"br, gzip", "gzip"},
        {"deflate", "deflate"},
        {"br", ""},
        {"gzip;q=0, deflate", "deflate"},
        {"*", "gzip"},
        {"identity", ""},
    };
    std::string plain;
    {
        httplib::Client c("127.0.0.1", port);
        c.set_decompress(false);
        auto res = c.Get(s.path().c_str(), {{"Cookie", s.cookie}, {"Accept-Encoding", "identity"}});
        plain = res->body;
    }
    ASSERT_GT(plain.size(), 1000u);
    for (const CodingCase& k : cases) {
        httplib::Client c("127.0.0.1", port);
        c.set_decompress(false);
        auto res = c.Get(s.path().c_str(), {{"Cookie", s.cookie}, {"Accept-Encoding", k.acceptEncoding}});
        ASSERT_TRUE(res) << k.acceptEncoding;
        ASSERT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Encoding"), k.contentEncoding) << k.acceptEncoding;
        EXPECT_EQ(res->get_header_value("X-UA-Compatible"), "IE=8");
        const std::string coding = k.contentEncoding;
        if (coding == "gzip") {
            EXPECT_EQ(inflateAll(res->body, 31), plain);
            // Byte for byte what zlib makes at level 6.
            EXPECT_EQ(res->body, deflateAll(plain, 6, 31)) << k.acceptEncoding;
            EXPECT_NE(res->body, deflateAll(plain, 9, 31));
        } else if (coding == "deflate") {
            EXPECT_EQ(res->body, deflateAll(plain, 6, 15)) << k.acceptEncoding;
        } else {
            EXPECT_EQ(res->body, plain);
        }
    }
}

struct AgentCase {
    const char* name;
    const char* agent;
    bool accepted;
};

TEST_F(WebServerTest, BrowserCheckServesOldBrowsersOfTheFourFamiliesAndRefusesOthers)
{
    start();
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
        EXPECT_EQ(res->status, k.accepted ? 303 : 403) << k.name;
        if (!k.accepted) {
            EXPECT_NE(res->body.find("Unknown browser"), std::string::npos) << k.name;
            EXPECT_FALSE(res->has_header("X-UA-Compatible"));
            EXPECT_FALSE(res->has_header("Set-Cookie"));
        }
    }
    EXPECT_EQ(server->sessionCount(), 5u);
}

TEST_F(WebServerTest, SessionsBeyondTheLimitGetABusyAnswer)
{
    start(2);
    EXPECT_FALSE(open().tag.empty());
    EXPECT_FALSE(open().tag.empty());
    auto res = webtest::client(port).Get("/", {{"User-Agent", webtest::ChromeAgent}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
}

TEST_F(WebServerTest, SecondServerOnATakenPortFailsAndTheErrorIsLogged)
{
    start();
    web::WebServerConfig config;
    config.host = "127.0.0.1";
    config.controller.Port = port;
    config.controller.MainForm = [](web::TIWApplication& app) { return std::make_unique<web::TTestForm>(app); };
    web::WebServer second(std::move(config), context);
    std::string error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_NE(error.find(std::to_string(port)), std::string::npos) << error;

    const auto dir = std::filesystem::temp_directory_path() / ("tessival-log-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    shell::logServerError(error);
    ::unsetenv("XDG_STATE_HOME");
    std::ifstream log(dir / "tessival" / "webserver.log");
    std::string line;
    std::getline(log, line);
    EXPECT_NE(line.find("Error: " + error), std::string::npos) << line;
    std::filesystem::remove_all(dir);
    // The first server is untouched.
    EXPECT_FALSE(open().tag.empty());
}

TEST_F(WebServerTest, PageIsBuiltWhenItsAddressIsFirstFetchedAndUnfetchedSessionsEndSoon)
{
    start();
    const long before = web::TIWControl::liveControls();
    auto c = webtest::client(port);
    auto first = c.Get("/", {{"User-Agent", webtest::ChromeAgent}});
    ASSERT_EQ(first->status, 303);
    EXPECT_EQ(web::TIWControl::liveControls(), before); // no page yet
    Session s;
    s.tag = webtest::tagOf(first->get_header_value("Location"));
    s.cookie = webtest::cookieOf(first->get_header_value("Set-Cookie"));
    auto page = c.Get(s.path().c_str(), {{"Cookie", s.cookie}});
    ASSERT_EQ(page->status, 200);
    EXPECT_GT(web::TIWControl::liveControls(), before);
    EXPECT_NE(page->body.find("-- No Selection --"), std::string::npos);

    // A session whose page nobody fetched ends within seconds.
    auto second = c.Get("/", {{"User-Agent", webtest::ChromeAgent}});
    ASSERT_EQ(second->status, 303);
    Session idle;
    idle.tag = webtest::tagOf(second->get_header_value("Location"));
    idle.cookie = webtest::cookieOf(second->get_header_value("Set-Cookie"));
    clockOffsetMs += 10'000;
    EXPECT_EQ(c.Get(idle.path().c_str(), {{"Cookie", idle.cookie}})->status, 410);
    server->sweepSessions();
    EXPECT_EQ(server->sessionCount(), 1u);
    EXPECT_EQ(c.Get(s.path().c_str(), {{"Cookie", s.cookie}})->status, 200);
}

TEST_F(WebServerTest, ConcurrentStartsNeverExceedTheSessionBound)
{
    constexpr int Bound = 8;
    // 64 browsers from one address: a connection of one that the server has not
    // yet seen closed must not count against the others here.
    perAddressConnections = 256;
    start(Bound);
    std::mutex m;
    std::map<std::string, int> outcomes; // "303/200", "303/503", "503"
    std::vector<std::thread> browsers;
    for (int i = 0; i < 64; ++i)
        browsers.emplace_back([&] {
            auto c = webtest::client(port);
            auto res = c.Get("/", {{"User-Agent", webtest::ChromeAgent}});
            std::string outcome = res ? std::to_string(res->status) : "none";
            if (res && res->status == 303) {
                const std::string path = res->get_header_value("Location");
                const std::string cookie = webtest::cookieOf(res->get_header_value("Set-Cookie"));
                auto page = c.Get(path.c_str(), {{"Cookie", cookie}});
                outcome += "/" + (page ? std::to_string(page->status) : "none");
            }
            std::lock_guard lock(m);
            ++outcomes[outcome];
        });
    for (auto& b : browsers)
        b.join();
    EXPECT_EQ(outcomes["303/200"], Bound);
    EXPECT_EQ(outcomes["303/200"] + outcomes["303/503"] + outcomes["503"], 64);
    EXPECT_LE(server->sessionCount(), std::size_t(64));
    // Busy answers say so.
    auto busy = webtest::client(port).Get("/", {{"User-Agent", webtest::ChromeAgent}});
    EXPECT_EQ(busy->status, 503);
    EXPECT_NE(busy->body.find("Server busy"), std::string::npos);
}

TEST_F(WebServerTest, LiveViewGoesThroughTheCommonReplyPath)
{
    engine::LiveFrames frames;
    liveFrames = &frames;
    start();
    const std::vector<CodingCase> cases = {
        {"gzip, deflate, br, zstd", "gzip"},
        {"deflate", "deflate"},
        {"br", ""},
        {"identity", ""},
    };
    for (const CodingCase& k : cases) {
        httplib::Client c("127.0.0.1", port);
        c.set_decompress(false);
        auto res = c.Get("/live", {{"Accept-Encoding", k.acceptEncoding}});
        ASSERT_TRUE(res) << k.acceptEncoding;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Encoding"), k.contentEncoding) << k.acceptEncoding;
        EXPECT_EQ(res->get_header_value("X-UA-Compatible"), "IE=8");
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=UTF-8");
        EXPECT_NE(res->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    }
    auto script = webtest::client(port).Get("/res/live.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_NE(script->body.find("EventSource(\"/live/stream\")"), std::string::npos);
    frames.close();
}

TEST_F(WebServerTest, LiveStreamFeedsReadersAndDropsAViewerThatNeverReads)
{
    engine::LiveFrames frames(8);
    liveFrames = &frames;
    start();
    // A reader that reads, and a viewer with a tiny window that never does.
    auto c = webtest::client(port);
    std::atomic<int> events{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        c.Get("/live/stream", [&](const char* data, std::size_t length) {
            events += int(std::string_view(data, length).find("event: frame") != std::string_view::npos);
            return !stop;
        });
    });
    const int sleeper = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(sleeper, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(sleeper, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string get = "GET /live/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(sleeper, get.data(), get.size(), MSG_NOSIGNAL);
    for (int i = 0; i < 100 && frames.viewerCount() < 2; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(frames.viewerCount(), 2);

    // Changing frames of noise: each a whole frame of some size.
    std::uint32_t seed = 1;
    for (int i = 0; i < 400 && frames.viewerCount() > 1; ++i) {
        QImage frame(320, 120, QImage::Format_RGB32);
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                frame.setPixel(x, y, (seed = seed * 1664525 + 1013904223) >> 8);
        frames.publish(frame, 0xFFFFFF, 0);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(frames.viewerCount(), 1) << "the viewer that never reads is still served";
    EXPECT_GT(events.load(), 10);
    stop = true;
    frames.close();
    reader.join();
    ::close(sleeper);
}

struct Hostile {
    const char* name;
    std::string method;
    std::string path; // "{s}" stands for the operator's session address
    httplib::Headers headers;
    std::string body;
};

TEST_F(WebServerTest, HostileRequestsChangeNothingEchoNoMarkupAndTheOperatorIsServedThroughout)
{
    start();
    Session op = open();
    ASSERT_FALSE(op.token.empty());
    const std::string markup = "<script>alert(1)</script>";
    std::string manyCookies;
    for (int i = 0; i < 300; ++i)
        manyCookies += "IWSESSION=" + std::string(32, char('a' + i % 6)) + "; ";
    const std::string form = "application/x-www-form-urlencoded";
    const std::vector<Hostile> cases = {
        {"cookie of markup", "GET", "{s}", {{"Cookie", "IWSESSION=" + markup}}, ""},
        {"300 forged cookies", "GET", "{s}", {{"Cookie", manyCookies}}, ""},
        {"operator's tag, forged cookie", "POST", "{s}event",
            {{"Cookie", "IWSESSION=" + std::string(32, '0')}, {"X-IW-Token", op.token}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=click"},
        {"token of markup", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", markup}, {"Content-Type", form}}, "ctl=ButtonGo&ev=click"},
        {"Origin null", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Origin", "null"}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=click"},
        {"Origin that only starts like ours", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token},
                {"Origin", "http://127.0.0.1:" + std::to_string(port) + ".evil.example"}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=click"},
        {"Origin of markup", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Origin", markup}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=click"},
        {"control of markup", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Content-Type", form}},
            "ctl=" + webtest::encode(markup) + "&ev=click"},
        {"value named by markup", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=click&v." + webtest::encode(markup) + "=1"},
        {"event of markup", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=" + webtest::encode(markup)},
        {"hidden control", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Content-Type", form}}, "ctl=LabelHidden&ev=click"},
        {"value of markup for a combo box", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=click&v.ComboColour=" + webtest::encode(markup)},
        {"content type of markup", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Content-Type", markup}}, "ctl=ButtonGo&ev=click"},
        {"session address of markup", "GET", "/s/" + webtest::encode(markup) + "/", {}, ""},
        {"resource outside the folder", "GET", "/res/..%2f..%2fetc%2fpasswd", {}, ""},
        {"live page with markup in the query", "GET", "/?x=" + webtest::encode(markup), {{"User-Agent", markup}}, ""},
        {"Host of markup", "GET", "/", {{"Host", markup}, {"User-Agent", webtest::ChromeAgent}}, ""},
        {"agent of markup", "GET", "/", {{"User-Agent", markup}}, ""},
    };
    for (const Hostile& h : cases) {
        std::string path = h.path;
        if (const std::size_t at = path.find("{s}"); at != std::string::npos)
            path.replace(at, 3, op.path());
        httplib::Client c("127.0.0.1", port);
        c.set_follow_location(false);
        c.set_decompress(true);
        httplib::Headers headers = h.headers;
        if (!headers.count("User-Agent"))
            headers.emplace("User-Agent", webtest::ChromeAgent);
        httplib::Request req;
        req.method = h.method;
        req.path = path;
        req.headers = headers;
        req.body = h.body;
        auto res = c.send(req);
        ASSERT_TRUE(res) << h.name;
        EXPECT_GE(res->status, 400) << h.name;
        EXPECT_LT(res->status, 500) << h.name;
        EXPECT_EQ(res->body.find("<script"), std::string::npos) << h.name << ": " << res->body;
        EXPECT_FALSE(res->has_header("Set-Cookie")) << h.name;
        // The operator goes on working.
        auto ok = webtest::event(port, op, "ComboColour", "change", {{"ComboColour", "1"}});
        ASSERT_TRUE(ok) << h.name;
        EXPECT_EQ(ok->status, 200) << h.name;
    }
    // Only the operator's own changes reached the display.
    for (const std::string& entry : display.entries())
        EXPECT_EQ(entry.find("post"), std::string::npos) << entry;
}

} // namespace
