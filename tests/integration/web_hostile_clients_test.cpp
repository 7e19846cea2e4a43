// The real program, headless, against scripts and rebound names: a script
// opening sessions, requests under another host name, a signal while clients
// hang on.
#include "web_attack_fixture.h"

#include <csignal>
#include <cstdio>
#include <vector>

using namespace testing_support;

// Sends 10,000 page requests without a cookie over one client, then checks that an operator's page
// still loads and that memory stays bounded. The timings are printed for information; only the
// counts, the page and the memory bound can fail the test.
TEST_F(WebAttackTest, AScriptOpeningTenThousandSessionsLocksNobodyOut)
{
    start();
    httplib::Client script("127.0.0.1", webPort);
    script.set_keep_alive(true);
    // With redirects left unfollowed, the 303 itself is what the loop sees and counts.
    script.set_follow_location(false);
    int started = 0;
    const auto begin = Clock::now();
    for (int i = 0; i < 10'000; ++i) {
        auto res = script.Get("/", {{"User-Agent", webtest::ChromeAgent}});
        // A request that fails outright leaves res empty and adds nothing, so a single lost answer
        // makes the total fall short of 10,000.
        started += res && res->status == 303;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    EXPECT_EQ(started, 10'000);
    const double ms = operatorPageMs();
    EXPECT_GE(ms, 0);
    expectMemoryBounded("10,000 sessions opened");
    std::printf("10,000 bare GET / in %.1f s; then the operator's page in %.1f ms; peak resident %ld MB\n", seconds, ms,
        statusKiB(program.processId(), "VmHWM:") / 1024);
}

TEST_F(WebAttackTest, RequestsUnderAnotherHostNameAreRefused)
{
    start({"--web-host", "captions.venue.example"});
    const std::string port = ":" + std::to_string(webPort);
    // One byte less than the array is offered, so the name stays zero-terminated even if it is cut
    // short.
    char hostname[256] = {};
    ::gethostname(hostname, sizeof hostname - 1);
    struct Case {
        std::string host;
        bool served;
    };
    // Letter case must not matter, and a numeric address is served though it is not the program's
    // own. The last two refused names begin with an accepted one, so a check that compared only
    // the start of the name would fail here.
    const std::vector<Case> cases = {
        {"127.0.0.1" + port, true},
        {"localhost" + port, true},
        {"LocalHost" + port, true},
        {"[::1]" + port, true},
        {"10.1.2.3", true},
        {std::string(hostname) + port, true},
        {"captions.venue.example" + port, true},
        {"attacker.example" + port, false},
        {"localhost.attacker.example" + port, false},
        {std::string(hostname) + ".attacker.example" + port, false},
    };
    for (const Case& c : cases) {
        httplib::Client client("127.0.0.1", webPort);
        client.set_follow_location(false);
        auto res = client.Get("/", {{"Host", c.host}, {"User-Agent", webtest::ChromeAgent}});
        ASSERT_TRUE(res) << c.host;
        EXPECT_EQ(res->status, c.served ? 303 : 421) << c.host;
        if (!c.served) {
            EXPECT_NE(res->body.find("--web-host"), std::string::npos) << res->body;
            // A refused name must not be handed a cookie along with the error.
            EXPECT_FALSE(res->has_header("Set-Cookie"));
        }
    }
    // Two Host headers name no one host, whichever comes first.
    for (const std::string& twoHosts : {"Host: 127.0.0.1" + port + "\r\nHost: attacker.example\r\n",
             "Host: attacker.example\r\nHost: 127.0.0.1" + port + "\r\n"}) {
        // The request is written by hand on a raw socket, so that both Host headers go out in
        // exactly the order given.
        const int fd = connectFrom("127.0.0.1", webPort);
        ASSERT_GE(fd, 0);
        const std::string answer = flood(
            fd, "GET / HTTP/1.1\r\n" + twoHosts + "\r\n", [] { return std::string(); }, std::chrono::seconds(5));
        ::close(fd);
        EXPECT_NE(answer.find(" 421 "), std::string::npos) << twoHosts << " answered " << answer;
    }
    // A rebound name with a matching origin sends no event either.
    httplib::Client client("127.0.0.1", webPort);
    // Host and Origin agree here, so comparing the two with each other would let the event
    // through; the 421 has to come from the host name itself.
    auto res = client.Post(EventPath.c_str(),
        {{"Host", "attacker.example" + port}, {"Origin", "http://attacker.example" + port}}, "ctl=x&ev=click",
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 421);
}

TEST_F(WebAttackTest, TerminationEndsTheProgramAtOnceWhateverClientsDo)
{
    const std::pair<int, int> runs[] = {{SIGTERM, 1}, {SIGTERM, 64}, {SIGINT, 64}};
    // Each run starts the program afresh, since the one before ended it.
    for (const auto& [signal, clients] : runs) {
        start();
        std::vector<int> drips;
        for (int i = 0; i < clients; ++i) {
            const int fd = connectFrom(("127.0.0." + std::to_string(2 + i)).c_str(), webPort);
            ::send(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX", 34, MSG_NOSIGNAL);
            drips.push_back(fd);
        }
        // A live viewer too, and an open keep-alive connection.
        const int viewer = connectFrom("127.0.0.100", webPort);
        const std::string watch = "GET /live/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(viewer, watch.data(), watch.size(), MSG_NOSIGNAL);
        // The pause gives the program time to take in the connections; the extra byte afterwards
        // still completes no header.
        std::this_thread::sleep_for(1s);
        for (const int fd : drips)
            ::send(fd, "x", 1, MSG_NOSIGNAL);

        const auto signalled = Clock::now();
        ::kill(pid_t(program.processId()), signal);
        ASSERT_TRUE(program.process().waitForFinished(5000)) << clients << " clients";
        const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
        EXPECT_LT(seconds, 2.0) << clients << " clients";
        std::printf(
            "signal %d with %d dripping clients and a live viewer: ended after %.2f s\n", signal, clients, seconds);
        // A signal left to its default action would show as a crash exit, so a normal exit with
        // code 0 means the program handled it and shut down by itself.
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0);
        // The sockets are closed only now, so that no client hanging up could have helped the
        // program to end.
        for (const int fd : drips)
            ::close(fd);
        ::close(viewer);
    }
}
