// The real program, headless, against hostile web clients on loopback: heads
// that never end, bodies too large or compressed, slow drips from one address
// and from many, a script opening sessions, a signal while clients hang on.
// Throughout, an operator's browser gets its page and the program's memory
// stays bounded. Every attack is bounded in time and stops by itself.
#include "FreePorts.h"
#include "web_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Sanitizer builds carry their own shadow memory: the bound is then on growth.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long SanitizerSlack = 1;
#else
constexpr long SanitizerSlack = 0;
#endif

long statusKiB(qint64 pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field) + 1));
    return -1;
}

// A TCP connection to the program from the given loopback address; -1 on failure.
int connectFrom(const char* source, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(std::uint16_t(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    timeval wait{0, 200'000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    return fd;
}

// Whether the server has closed (or reset) the connection.
bool closedByServer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || (p.revents & (POLLHUP | POLLERR));
}

// Sends bytes until the server closes or the time is up; returns what the server
// said first (its status line), if anything.
std::string flood(int fd, const std::string& start, const std::function<std::string()>& more, Clock::duration time)
{
    const auto end = Clock::now() + time;
    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    while (Clock::now() < end) {
        const std::string chunk = more();
        if (chunk.empty())
            break; // all sent: wait for the answer
        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0)
            break;
    }
    std::string answer;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (answer.find("\r\n") == std::string::npos && ::poll(&p, 1, 2000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, std::size_t(n));
    }
    return answer.substr(0, answer.find("\r\n"));
}

class WebAttackTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
        for (const QString& path : {errorFile + QStringLiteral(".taken"), errorFile}) {
            QFile errors(path);
            if (errors.open(QIODevice::ReadOnly))
                std::fputs(errors.readAll().constData(), stderr);
            QFile::remove(path);
        }
    }

    const QString errorFile = QDir::temp().filePath(
        QStringLiteral("tessival-web-attack-%1.err").arg(QCoreApplication::applicationPid()));

    void start(QStringList extra = {})
    {
        // A port found free may be taken by another test's connection before the
        // program opens it (these tests open thousands): then again on other ports.
        for (int attempt = 1;; ++attempt) {
            tcpPort = testing_support::freeTcpPort();
            udpPort = testing_support::freeUdpPort();
            webPort = testing_support::freeTcpPort();
            // The program's standard error goes to a file, read here and passed on
            // at the end: a pipe nobody reads could fill and stop it.
            program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
            program.setStandardErrorFile(errorFile, QIODevice::Append);
            program.start(QStringLiteral(TESSIVAL_BINARY),
                QStringList{"--headless", "--tcp-port", QString::number(tcpPort), "--udp-port",
                    QString::number(udpPort), "--web-port", QString::number(webPort)}
                    + extra);
            ASSERT_TRUE(program.waitForStarted(5000));
            const auto deadline = Clock::now() + 20s;
            bool portTaken = false;
            while (!portTaken && webtest::open(webPort).token.empty()) {
                ASSERT_LT(Clock::now(), deadline) << "the web server never answered";
                std::this_thread::sleep_for(100ms);
                QFile errors(errorFile);
                portTaken = (errors.open(QIODevice::ReadOnly) && errors.readAll().contains("Address already in use"))
                    || program.state() == QProcess::NotRunning;
            }
            if (!portTaken)
                break;
            ASSERT_LT(attempt, 3) << "no free ports in three tries";
            program.kill();
            program.waitForFinished(5000);
            QFile::remove(errorFile + QStringLiteral(".taken"));
            QFile::rename(errorFile, errorFile + QStringLiteral(".taken"));
        }
        baselineKiB = statusKiB(program.processId(), "VmHWM:");
    }

    // Milliseconds for an operator's browser (from 127.0.0.1) to get its page;
    // -1 when it did not.
    double operatorPageMs()
    {
        const auto start = Clock::now();
        const webtest::Session s = webtest::open(webPort);
        if (s.token.empty())
            return -1;
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    void expectOperatorServedWithin1s(const char* during)
    {
        const double ms = operatorPageMs();
        EXPECT_GE(ms, 0) << "no page during " << during;
        EXPECT_LT(ms, 1000) << "page took " << ms << " ms during " << during;
    }

    // Peak resident memory so far stays under 100 MB (in sanitizer builds: grows
    // by less than that).
    void expectMemoryBounded(const char* after)
    {
        const long peak = statusKiB(program.processId(), "VmHWM:");
        const long limit = SanitizerSlack ? baselineKiB + 100 * 1024 : 100 * 1024;
        EXPECT_LT(peak, limit) << "peak resident " << peak / 1024 << " MB after " << after;
    }

    // Runs the attack on a thread while the operator asks for the page.
    void whileAttacking(const char* name, const std::function<void()>& attack)
    {
        std::thread attacker(attack);
        std::this_thread::sleep_for(300ms);
        expectOperatorServedWithin1s(name);
        attacker.join();
        expectOperatorServedWithin1s(name);
        expectMemoryBounded(name);
        EXPECT_EQ(program.state(), QProcess::Running) << name;
    }

    QProcess program;
    int tcpPort = 0;
    int udpPort = 0;
    int webPort = 0;
    long baselineKiB = 0;
};

const std::string EventPath = "/s/0123456789abcdef/event";

} // namespace

TEST_F(WebAttackTest, EndlessOrHugeHeadsAreCutOffAndTheOperatorIsServed)
{
    start();
    const std::string block(64 * 1024, 'a');
    struct Attack {
        const char* name;
        int connections;
        std::string start;
        std::function<std::string()> more;
    };
    const std::vector<Attack> attacks = {
        {"endless header line", 1, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: ", [&] { return block; }},
        {"10,000 short headers", 1, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",
            [count = std::make_shared<int>(0)] {
                std::string lines;
                for (int i = 0; i < 1000 && *count < 10'000; ++i, ++*count)
                    lines += "X-H" + std::to_string(*count) + ": v\r\n";
                return lines.empty() ? std::string("\r\n") : lines;
            }},
        {"endless request line on 4 connections", 4, "GET /", [&] { return block; }},
    };
    for (const Attack& a : attacks) {
        std::vector<std::string> answers(std::size_t(a.connections));
        whileAttacking(a.name, [&] {
            std::vector<std::thread> each;
            for (int i = 0; i < a.connections; ++i)
                each.emplace_back([&, i] {
                    const int fd = connectFrom("127.0.0.3", webPort);
                    ASSERT_GE(fd, 0);
                    answers[std::size_t(i)] = flood(fd, a.start, a.more, 3s);
                    ::close(fd);
                });
            for (auto& t : each)
                t.join();
        });
        // Refused with 431 (or 414/400 for the line), or simply hung up on.
        for (const std::string& answer : answers)
            EXPECT_TRUE(answer.empty() || answer.find(" 431 ") != std::string::npos
                || answer.find(" 414 ") != std::string::npos || answer.find(" 400 ") != std::string::npos)
                << a.name << ": " << answer;
    }
}

TEST_F(WebAttackTest, OversizedAndCompressedBodiesAreRefusedWhileReading)
{
    start();
    struct Attack {
        const char* name;
        std::string head;
        std::size_t bodyBytes; // sent after the head, in chunks of 64 KiB
        bool chunked;
        const char* status;
    };
    const std::vector<Attack> attacks = {
        {"1 MB body", "Content-Length: 1048576\r\n", 1 << 20, false, " 413 "},
        {"100 MB chunked body", "Transfer-Encoding: chunked\r\n", 100u << 20, true, " 413 "},
        {"gzip body", "Content-Encoding: gzip\r\nContent-Length: 65536\r\n", 65536, false, " 415 "},
        {"Brotli body", "Content-Encoding: br\r\nContent-Length: 65536\r\n", 65536, false, " 415 "},
    };
    for (const Attack& a : attacks) {
        std::string answer;
        whileAttacking(a.name, [&] {
            const int fd = connectFrom("127.0.0.3", webPort);
            ASSERT_GE(fd, 0);
            const std::string chunk(64 * 1024, '1');
            auto sent = std::make_shared<std::size_t>(0);
            answer = flood(fd,
                "POST " + EventPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    + a.head + "\r\n",
                [&, sent]() -> std::string {
                    if (*sent >= a.bodyBytes)
                        return a.chunked && *sent == a.bodyBytes ? (*sent += 1, std::string("0\r\n\r\n")) : "";
                    *sent += chunk.size();
                    if (!a.chunked)
                        return chunk;
                    return "10000\r\n" + chunk + "\r\n";
                },
                20s);
            ::close(fd);
        });
        EXPECT_NE(answer.find(a.status), std::string::npos) << a.name << ": " << answer;
    }
}

TEST_F(WebAttackTest, DripsFromOneAddressAndFromManyEndAtTheDeadline)
{
    start();
    // 200 from one address (more than it may hold) and 64 from 64 others.
    std::vector<int> one;
    std::vector<int> many;
    for (int i = 0; i < 200; ++i)
        one.push_back(connectFrom("127.0.0.200", webPort));
    for (int i = 0; i < 64; ++i)
        many.push_back(connectFrom(("127.0.0." + std::to_string(2 + i)).c_str(), webPort));
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: ";
    std::vector<std::size_t> at(one.size() + many.size(), 0);
    std::vector<double> closedAfter(at.size(), -1);
    const auto begin = Clock::now();
    auto all = [&](const std::function<void(int fd, std::size_t i)>& f) {
        for (std::size_t i = 0; i < one.size(); ++i)
            f(one[i], i);
        for (std::size_t i = 0; i < many.size(); ++i)
            f(many[i], one.size() + i);
    };
    // One byte per connection every 500 ms for 15 s, the operator asking each second.
    for (int round = 0; round < 30; ++round) {
        all([&](int fd, std::size_t i) {
            if (fd < 0 || closedAfter[i] >= 0)
                return;
            if (closedByServer(fd)) {
                closedAfter[i] = std::chrono::duration<double>(Clock::now() - begin).count();
                return;
            }
            const char byte = at[i] < head.size() ? head[at[i]] : 'a';
            if (::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                ++at[i];
        });
        if (round % 2 == 0)
            expectOperatorServedWithin1s("the drip");
        std::this_thread::sleep_for(500ms);
    }
    expectMemoryBounded("the drip");
    // From the one address, all beyond its share were turned away at once; every
    // drip that was let in ended at the head deadline (10 s), not before and not
    // long after.
    int turnedAway = 0;
    int cutAtDeadline = 0;
    all([&](int fd, std::size_t i) {
        if (fd < 0 || (closedAfter[i] >= 0 && closedAfter[i] < 2)) {
            turnedAway += i < one.size();
            return;
        }
        cutAtDeadline += closedAfter[i] >= 9 && closedAfter[i] <= 14;
    });
    all([](int fd, std::size_t) {
        if (fd >= 0)
            ::close(fd);
    });
    std::string ends; // when each connection was seen closed, for the failure message
    for (const double t : closedAfter)
        ends += " " + std::to_string(int(t * 10) / 10.0).substr(0, 4);
    EXPECT_GE(turnedAway, 200 - 64);
    EXPECT_EQ(cutAtDeadline, 64 + (200 - turnedAway)) << "seen closed after (s):" << ends;
}

TEST_F(WebAttackTest, AScriptOpeningTenThousandSessionsLocksNobodyOut)
{
    start();
    httplib::Client script("127.0.0.1", webPort);
    script.set_keep_alive(true);
    script.set_follow_location(false);
    int started = 0;
    const auto begin = Clock::now();
    for (int i = 0; i < 10'000; ++i) {
        auto res = script.Get("/", {{"User-Agent", webtest::ChromeAgent}});
        started += res && res->status == 303;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    EXPECT_EQ(started, 10'000);
    const double ms = operatorPageMs();
    EXPECT_GE(ms, 0);
    expectMemoryBounded("10,000 sessions opened");
    std::printf("10,000 bare GET / in %.1f s; then the operator's page in %.1f ms; peak resident %ld MB\n", seconds,
        ms, statusKiB(program.processId(), "VmHWM:") / 1024);
}

TEST_F(WebAttackTest, RequestsUnderAnotherHostNameAreRefused)
{
    start({"--web-host", "captions.venue.example"});
    const std::string port = ":" + std::to_string(webPort);
    char hostname[256] = {};
    ::gethostname(hostname, sizeof hostname - 1);
    struct Case {
        std::string host;
        bool served;
    };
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
            EXPECT_FALSE(res->has_header("Set-Cookie"));
        }
    }
    // A rebound name with a matching origin sends no event either.
    httplib::Client client("127.0.0.1", webPort);
    auto res = client.Post(EventPath.c_str(),
        {{"Host", "attacker.example" + port}, {"Origin", "http://attacker.example" + port}}, "ctl=x&ev=click",
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 421);
}

TEST_F(WebAttackTest, TerminationEndsTheProgramAtOnceWhateverClientsDo)
{
    const std::pair<int, int> runs[] = {{SIGTERM, 1}, {SIGTERM, 64}, {SIGINT, 64}};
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
        std::this_thread::sleep_for(1s);
        for (const int fd : drips)
            ::send(fd, "x", 1, MSG_NOSIGNAL);

        const auto signalled = Clock::now();
        ::kill(pid_t(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(5000)) << clients << " clients";
        const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
        EXPECT_LT(seconds, 2.0) << clients << " clients";
        std::printf("signal %d with %d dripping clients and a live viewer: ended after %.2f s\n", signal, clients,
            seconds);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        for (const int fd : drips)
            ::close(fd);
        ::close(viewer);
    }
}
