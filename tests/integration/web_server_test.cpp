// Web server sessions: the cookie, one request of a session at a time, the
// time-out, the bounds on sessions, and a port already taken.
#include "WebServerFixture.h"
#include "shell/WebLauncher.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include <unistd.h>

namespace {

// Starts a session by hand to see the redirect and the raw cookie header, then a second one
// through open() to show that the two are distinct.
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
    // regex_match has to cover the whole header, so any further attribute would fail the test. The
    // Path limits the cookie to the address of this one session, and HttpOnly keeps it from the
    // page's scripts.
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

TEST_F(WebServerTest, RequestWithoutTheSessionCookieIsNotServedThatSession)
{
    start();
    Session s = open();
    auto c = webtest::client(port);
    // An empty cookie and a well-formed but wrong one get the same 410 as a session that has
    // ended, so the answer does not tell whether the address exists.
    for (const std::string& cookie : {std::string(), std::string("IWSESSION=00000000000000000000000000000000")}) {
        auto res = c.Get(s.path().c_str(), {{"Cookie", cookie}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 410) << cookie;
    }
}

// Works in session A and then looks at B: the controls are separate for each session, while the
// settings are shared by all.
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
    // A's click wrote its "Stored ..." message into A's page; it must not turn up in B's.
    EXPECT_EQ(pageB->body.find("Stored"), std::string::npos);
    // The settings are the program's: B sees what A stored.
    EXPECT_EQ(settings.CaptionLines(), 5);
    // A's cookie does not open B's page, nor A's token send B's events.
    auto crossed = c.Get(b.path().c_str(), {{"Cookie", a.cookie}});
    EXPECT_EQ(crossed->status, 410);
    // B's address and cookie with A's token. The cookie finds the session, but the token is not
    // the one that belongs to it, so the answer is 403.
    Session mixed = b;
    mixed.token = a.token;
    EXPECT_EQ(webtest::event(port, mixed, "ComboColour", "change", {{"ComboColour", "0"}})->status, 403);
}

// Sends three slow clicks to A and two to B at once. Requests of one session have to wait for each
// other but are not refused: all five end with 200.
TEST_F(WebServerTest, OneRequestOfASessionAtATimeAndSessionsInParallel)
{
    start();
    Session a = open();
    Session b = open();
    std::vector<std::future<int>> calls;
    // std::launch::async gives each call its own thread. A deferred call would run inside get(),
    // one after the other, and nothing would overlap.
    for (const Session* s : {&a, &a, &a, &b, &b})
        calls.push_back(std::async(std::launch::async, [this, s] {
            auto res = webtest::event(port, *s, "ButtonSlow", "click");
            return res ? res->status : -1;
        }));
    for (auto& call : calls)
        EXPECT_EQ(call.get(), 200);
    // The counters are read after all calls have been collected, and under their mutex, so they
    // are final.
    std::lock_guard lock(statsMutex);
    EXPECT_EQ(maxPerSession, 1);
    EXPECT_GE(maxOverall, 2); // a and b overlapped
}

// Moves the clock by an offset instead of waiting. The first request comes at minute 9 and
// restarts the time-out. At minute 18 the session has been idle for 9 minutes and stays. One more
// minute makes 10, and it ends, so the limit itself already counts as too long.
TEST_F(WebServerTest, IdleSessionEndsAfterTenMinutesAndFreesItsPage)
{
    // The number of controls before any session is the mark to return to. Coming back to it proves
    // that the page was freed and not just forgotten.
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
    // An event is answered in JSON with a flag for the page's script, a page request with a text
    // for the reader. Both have status 410.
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
    // The test does not call sweepSessions(); the server has about 2 seconds, 200 * 10 ms, to do
    // it. The count is polled because a request would itself end the idle session, as the next
    // test shows.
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
    // The late request removed the session by itself, with no call of sweepSessions() in between.
    EXPECT_EQ(server->sessionCount(), 0u);
}

TEST_F(WebServerTest, SessionsBeyondTheLimitGetABusyAnswer)
{
    start(2);
    EXPECT_FALSE(open().tag.empty());
    EXPECT_FALSE(open().tag.empty());
    // With a limit of 2 the third start is turned away at once; the two open sessions are not
    // ended to make room.
    auto res = webtest::client(port).Get("/", {{"User-Agent", webtest::ChromeAgent}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
}

TEST_F(WebServerTest, SecondServerOnATakenPortFailsAndTheErrorIsLogged)
{
    start();
    web::WebServerConfig config;
    config.host = "127.0.0.1";
    // The port the first server is listening on, so the second one cannot bind it.
    config.controller.Port = port;
    config.controller.MainForm = [](web::TIWApplication& app) { return std::make_unique<web::TTestForm>(app); };
    web::WebServer second(std::move(config), context);
    std::string error;
    EXPECT_FALSE(second.start(&error));
    // The message has to name the port, so that the reader of the log can tell what was taken.
    EXPECT_NE(error.find(std::to_string(port)), std::string::npos) << error;

    // The process id in the name keeps parallel test runs apart. Removing the directory first
    // makes the new entry the first line of the log.
    const auto dir = std::filesystem::temp_directory_path() / ("tessival-log-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    shell::logServerError(error);
    ::unsetenv("XDG_STATE_HOME");
    std::ifstream log(dir / "tessival" / "webserver.log");
    std::string line;
    std::getline(log, line);
    // A search, not a comparison, so the line may have something in front of "Error: ".
    EXPECT_NE(line.find("Error: " + error), std::string::npos) << line;
    std::filesystem::remove_all(dir);
    // The first server is untouched.
    EXPECT_FALSE(open().tag.empty());
}

// Shows the two stages of a session: the redirect hands out address and cookie, and the first
// fetch of that address builds the page. A session still in the first stage has a much shorter
// life.
TEST_F(WebServerTest, PageIsBuiltWhenItsAddressIsFirstFetchedAndUnfetchedSessionsEndSoon)
{
    start();
    const long before = web::TIWControl::liveControls();
    auto c = webtest::client(port);
    auto first = c.Get("/", {{"User-Agent", webtest::ChromeAgent}});
    ASSERT_EQ(first->status, 303);
    EXPECT_EQ(web::TIWControl::liveControls(), before); // no page yet
    // The Session is put together by hand, because open() would fetch the page as well and skip
    // the stage under test.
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
    // Ten seconds are far below the ten minutes of a session in use. The unfetched session ends,
    // while the first one, just as idle but fetched, is still served.
    clockOffsetMs += 10'000;
    EXPECT_EQ(c.Get(idle.path().c_str(), {{"Cookie", idle.cookie}})->status, 410);
    server->sweepSessions();
    EXPECT_EQ(server->sessionCount(), 1u);
    EXPECT_EQ(c.Get(s.path().c_str(), {{"Cookie", s.cookie}})->status, 200);
}

// Lets 64 browsers start at once against a limit of 8 and counts how each one ended.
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
            // A browser without an answer is counted as "none", which is not part of the sum
            // below, so a lost connection fails the test.
            std::string outcome = res ? std::to_string(res->status) : "none";
            if (res && res->status == 303) {
                const std::string path = res->get_header_value("Location");
                const std::string cookie = webtest::cookieOf(res->get_header_value("Set-Cookie"));
                // A redirect is no promise of a place: the page request can still be answered with
                // 503 when the places have gone to others meanwhile.
                auto page = c.Get(path.c_str(), {{"Cookie", cookie}});
                outcome += "/" + (page ? std::to_string(page->status) : "none");
            }
            std::lock_guard lock(m);
            ++outcomes[outcome];
        });
    for (auto& b : browsers)
        b.join();
    // Exactly 8, not at most 8: the limit must hold under the rush, and no place may be left
    // unused.
    EXPECT_EQ(outcomes["303/200"], Bound);
    // operator[] adds a missing key with 0, so the sum is right even if one of the outcomes did
    // not occur.
    EXPECT_EQ(outcomes["303/200"] + outcomes["303/503"] + outcomes["503"], 64);
    EXPECT_LE(server->sessionCount(), std::size_t(64));
    // Busy answers say so.
    auto busy = webtest::client(port).Get("/", {{"User-Agent", webtest::ChromeAgent}});
    EXPECT_EQ(busy->status, 503);
    EXPECT_NE(busy->body.find("Server busy"), std::string::npos);
}

} // namespace
