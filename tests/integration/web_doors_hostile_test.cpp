// Hostile clients at the doors, each against the real program: whatever they do
// within the limits, the operator's page loads within a second, and memory and
// open files stay bounded.
#include "web_attack_fixture.h"

#include <QDir>

using namespace testing_support;

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

// What one raw request from a source address was answered with (head and body
// as far as read; empty when nothing came).
std::string askFrom(const char* source, int port, const std::string& request)
{
    const int fd = connectFrom(source, port);
    if (fd < 0)
        return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[8192];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return answer;
}

std::string headerValue(const std::string& answer, const std::string& name)
{
    const std::size_t at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + name.size() + 4;
    return answer.substr(start, answer.find("\r\n", start) - start);
}

int openFiles(qint64 pid)
{
    return int(QDir(QString("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

void raiseOpenFileLimit(rlim_t wanted)
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < wanted) {
        files.rlim_cur = std::min(files.rlim_max, wanted);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

} // namespace

class WebDoorsHostileTest : public WebAttackTest {
protected:
    // After a row: the figures, and the program's open files bounded.
    void report(const char* row, int filesBound)
    {
        const int files = openFiles(program.processId());
        std::printf("%s: operator page %.1f ms; peak resident %ld MB; open files %d\n", row, operatorPageMs(),
            statusKiB(program.processId(), "VmHWM:") / 1024, files);
        EXPECT_LT(files, filesBound) << row;
    }
};

TEST_F(WebDoorsHostileTest, FiveHundredConfigurationPagesFromOneAddress)
{
    start();
    const char* script = "127.0.0.50";
    std::string first;
    int pages = 0;
    for (int i = 0; i < 500; ++i) {
        const std::string started = askFrom(script, webPort,
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + std::string(webtest::ChromeAgent)
                + "\r\nConnection: close\r\n\r\n");
        const std::string path = headerValue(started, "Location");
        const std::string cookie = headerValue(started, "Set-Cookie");
        const std::string page = askFrom(script, webPort,
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie.substr(0, cookie.find(';'))
                + "\r\nConnection: close\r\n\r\n");
        pages += page.rfind("HTTP/1.1 200", 0) == 0;
        if (i == 0)
            first = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie.substr(0, cookie.find(';'))
                + "\r\nConnection: close\r\n\r\n";
        if (i % 100 == 99)
            expectOperatorServedWithin1s("500 configuration pages from one address");
    }
    // The script's pages are served, its oldest ending as it opens more: one address
    // holds a few pages, never the program's all.
    EXPECT_EQ(pages, 500);
    EXPECT_EQ(askFrom(script, webPort, first).rfind("HTTP/1.1 410", 0), 0u) << "the first page has made way";
    expectOperatorServedWithin1s("500 configuration pages from one address");
    expectMemoryBounded("500 configuration pages from one address");
    report("500 configuration pages from one address", 256);
}

TEST_F(WebDoorsHostileTest, FourThousandConnectionsFromSeventyAddresses)
{
    raiseOpenFileLimit(16384);
    start();
    // 2,000 caption readers, 1,500 live viewers, 500 keep-alives, from 70 addresses in turn.
    std::vector<int> held;
    int refused = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string source = "127.0.1." + std::to_string(1 + i % 70);
        const int fd = connectFrom(source.c_str(), webPort);
        if (fd < 0) {
            ++refused;
            continue;
        }
        const char* target = i < 2000 ? "/captions/stream" : i < 3500 ? "/live/stream" : "/res/live.js";
        const std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        held.push_back(fd);
    }
    // Served: everything that is still open after a moment, less the refusals.
    std::this_thread::sleep_for(2s);
    int open = 0;
    for (int fd : held)
        open += !closedByServer(fd);
    std::printf("4,000 connections: %d held open, %d refused at connect\n", open, refused);
    EXPECT_GT(open, 3000) << "the attack was real";
    // The operator's page within a second, 11 times over 11 s.
    for (int probe = 0; probe < 11; ++probe) {
        expectOperatorServedWithin1s("4,000 connections from 70 addresses");
        std::this_thread::sleep_for(1s);
    }
    report("4,000 connections from 70 addresses", 4600);
    // Each connection costs its buffers; all of them together stay well bounded.
    const long peak = statusKiB(program.processId(), "VmHWM:");
    EXPECT_LT(peak, SanitizerSlack ? baselineKiB + 400 * 1024 : 300 * 1024) << "peak resident " << peak / 1024 << " MB";
    for (int fd : held)
        ::close(fd);
}

TEST_F(WebDoorsHostileTest, SixteenEndlessChunkedBodies)
{
    start();
    std::atomic<int> refused{0};
    std::vector<std::size_t> sentBytes(16, 0);
    std::vector<std::thread> attackers;
    whileAttacking("16 endless chunked bodies", [&] {
        for (int i = 0; i < 16; ++i)
            attackers.emplace_back([&, i] {
                const int fd = connectFrom(("127.0.0." + std::to_string(60 + i)).c_str(), webPort);
                if (fd < 0)
                    return;
                const std::string chunk = "4000\r\n" + std::string(0x4000, '1') + "\r\n";
                const std::string answer = flood(
                    fd,
                    "POST " + EventPath
                        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                          "application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n",
                    [&, i]() -> std::string {
                        sentBytes[std::size_t(i)] += chunk.size();
                        return chunk;
                    },
                    10s);
                refused += answer.find(" 413 ") != std::string::npos;
                ::close(fd);
            });
        for (auto& t : attackers)
            t.join();
    });
    EXPECT_EQ(refused.load(), 16) << "each endless body is answered 413";
    std::size_t most = 0;
    for (std::size_t n : sentBytes)
        most = std::max(most, n);
    // What a client gets to send: 64 KiB read, and what the sockets' buffers hold
    // until the close is seen; never the 10 s of sending it tried.
    std::printf("16 endless chunked bodies: at most %zu KiB sent on one before it was closed\n", most / 1024);
    EXPECT_LT(most, std::size_t(16) << 20);
    report("16 endless chunked bodies", 256);
}

TEST_F(WebDoorsHostileTest, FiveHundredQueryArgumentsAreAnsweredAtOnce)
{
    start();
    std::string query;
    for (int i = 0; i < 500; ++i)
        query += (i ? "&a" : "a") + std::to_string(i) + "=" + std::to_string(i);
    for (const char* path : {"/captions", "/", "/captions/stream"}) {
        whileAttacking("500 query arguments", [&] {
            const std::string answer = askFrom("127.0.0.70", webPort,
                "GET " + std::string(path) + "?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            EXPECT_EQ(answer.rfind("HTTP/1.1 414", 0), 0u) << path << ": " << answer.substr(0, 80);
        });
    }
    // A query within the bound is answered as ever.
    EXPECT_EQ(askFrom("127.0.0.70", webPort, "GET /captions?tail=3 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                  .rfind("HTTP/1.1 200", 0),
        0u);
    report("500 query arguments", 256);
}
