#pragma once

// The real program, headless, against hostile web clients on loopback, while an
// operator's browser asks for its page and the program's memory is watched.
// Every attack is bounded in time and stops by itself.

#include "tests/support/ProgramUnderTest.h"
#include "web_client.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace testing_support {

using namespace std::chrono_literals;

// The operator's password of the tests at a display with doors.
inline const std::string DoorsPassword = "seven horses; one carriage";

// Raises the soft open-file limit towards the hard one: the program started after
// this inherits it, and the test holds thousands of connections itself.
inline void raiseOpenFileLimit(rlim_t wanted)
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < wanted) {
        files.rlim_cur = std::min(files.rlim_max, wanted);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

using Clock = std::chrono::steady_clock;

// Sanitizer builds carry their own shadow memory: the bound is then on growth.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long SanitizerSlack = 1;
#else
constexpr long SanitizerSlack = 0;
#endif

inline long statusKiB(qint64 pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field) + 1));
    return -1;
}

// A TCP connection to the program from the given loopback address; -1 on failure.
inline int connectFrom(const char* source, int port)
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
inline bool closedByServer(int fd)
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
inline std::string flood(
    int fd, const std::string& start, const std::function<std::string()>& more, Clock::duration time)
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

// A self-signed certificate for 127.0.0.1 and its key, made now with openssl.
inline bool makeCertificate(const QString& cert, const QString& key)
{
    return QProcess::execute("openssl",
               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                   "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert})
        == 0;
}

// Slower than this, an operator would take the page for locked away.
constexpr double LockedOutMs = 10000;

class WebAttackTest : public ::testing::Test {
protected:
    void start(const QStringList& extra = {})
    {
        // On any free ports, named by the program itself once open: the thousands of
        // connections these tests open cannot take one from it.
        ASSERT_TRUE(program.start(QStringList{"--headless"} + extra)) << "the program never came up";
        webPort = program.webPort;
        ASSERT_TRUE(waitUntil([&] { return !webtest::open(webPort).token.empty(); }, 20000, 100))
            << "the web server never answered";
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

    // The operator gets the page: no refusal, and no wait as long as a lock-out. The
    // time it took is printed; a second is the aim, but how long a loaded machine
    // makes it is no fault of the program's.
    void expectOperatorServed(const char* during)
    {
        const double ms = operatorPageMs();
        std::printf("%s: the operator's page in %.0f ms%s\n", during, ms, ms >= 1000 ? " (over a second)" : "");
        EXPECT_GE(ms, 0) << "no page during " << during;
        EXPECT_LT(ms, LockedOutMs) << "page took " << ms << " ms during " << during;
    }

    // Peak resident memory so far stays under 100 MB. In sanitizer builds it grows
    // by less than 400 MB: the address sanitizer keeps up to 256 MB of freed
    // memory in quarantine, and an attack that opens and drops much fills it.
    void expectMemoryBounded(const char* after)
    {
        const long peak = statusKiB(program.processId(), "VmHWM:");
        const long limit = SanitizerSlack ? baselineKiB + 400 * 1024 : 100 * 1024;
        EXPECT_LT(peak, limit) << "peak resident " << peak / 1024 << " MB after " << after;
    }

    // Runs the attack on a thread while the operator asks for the page.
    void whileAttacking(const char* name, const std::function<void()>& attack)
    {
        std::thread attacker(attack);
        std::this_thread::sleep_for(300ms);
        expectOperatorServed(name);
        attacker.join();
        expectOperatorServed(name);
        expectMemoryBounded(name);
        EXPECT_TRUE(program.isRunning()) << name;
    }

    ProgramUnderTest program;
    int webPort = 0;
    long baselineKiB = 0;
};

inline const std::string EventPath = "/s/0123456789abcdef/event";

} // namespace testing_support
