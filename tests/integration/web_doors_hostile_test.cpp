// Hostile clients at the doors, each against the real program: whatever they do
// within the limits, the operator's page loads within a second, and memory, open
// files and processor time stay bounded. Some rows run with roles or an operator
// password, where the connections kept for operators go to the allowed address or
// to the one that gave the password.
#include "program_watch.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace testing_support;

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <optional>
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

// Connections from 70 stranger addresses (127.0.1.x): 2,000 caption readers, 1,500
// live viewers and the rest keep-alives at the target given. Returns those the
// program has not closed after a moment (taken, or waiting to be); *refused
// counts those that could not connect at all.
std::vector<int> manyConnections(int port, int count, const char* keepAliveTarget, int* refused)
{
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
        const std::string source = "127.0.1." + std::to_string(1 + i % 70);
        const int fd = connectFrom(source.c_str(), port);
        if (fd < 0) {
            ++*refused;
            continue;
        }
        const char* target = i < 2000 ? "/captions/stream" : i < 3500 ? "/live/stream" : keepAliveTarget;
        const std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        held.push_back(fd);
    }
    // Served: everything that is still open after a moment.
    std::this_thread::sleep_for(2s);
    std::erase_if(held, [](int fd) {
        if (!closedByServer(fd))
            return false;
        ::close(fd);
        return true;
    });
    return held;
}

// What curl answers from a source address with the operator password given as
// `password` (HTTP Digest): the status code, or the page when `page` is set (the
// start address followed to the session's page, with its cookie).
std::string curlAsOperator(const char* source, int port, const std::string& password, bool page = false)
{
    QProcess curl;
    QStringList args{"-s", "--max-time", "30", "--interface", source, "--digest", "-u",
        QString::fromStdString("operator:" + password), "-A", webtest::ChromeAgent};
    if (page)
        args << "-L"
             << "-b"
             << ""
             << "-o"
             << "-";
    else
        args << "-o"
             << "/dev/null"
             << "-w"
             << "%{http_code}";
    args << QString("http://127.0.0.1:%1/").arg(port);
    curl.start("curl", args);
    curl.waitForFinished(40000);
    return curl.readAllStandardOutput().toStdString();
}

} // namespace

class WebDoorsHostileTest : public WebAttackTest {
protected:
    // Started; its processor time is counted from here. Without a password the
    // operator's page answers before this returns.
    void start(const QStringList& extra = {})
    {
        if (extra.contains("--operator-password-file")) {
            ASSERT_TRUE(program.start(QStringList{"--headless"} + extra)) << "the program never came up";
            webPort = program.webPort;
            ASSERT_TRUE(waitUntil([&] { return operatorPageWithPasswordMs() >= 0; }, 20000, 100))
                << "the web server never answered";
            baselineKiB = statusKiB(program.processId(), "VmHWM:");
        } else {
            WebAttackTest::start(extra);
        }
        cpu.emplace(program.processId());
        cpuAtStart = cpuSeconds(program.processId());
    }

    // A password file the program accepts.
    QString passwordFile()
    {
        const QString path = dir.filePath("password");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(DoorsPassword + "\n"));
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    }

    // Milliseconds for the operator at 127.0.0.1, giving the password, to get the
    // page; -1 when it did not.
    double operatorPageWithPasswordMs()
    {
        const auto start = Clock::now();
        const std::string page = curlAsOperator("127.0.0.1", webPort, DoorsPassword, true);
        if (webtest::tokenOf(page).empty())
            return -1;
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    void expectPasswordPageServed(const char* during)
    {
        const double ms = operatorPageWithPasswordMs();
        std::printf("%s: the operator's page in %.0f ms%s\n", during, ms, ms >= 1000 ? " (over a second)" : "");
        EXPECT_GE(ms, 0) << "no page during " << during;
        EXPECT_LT(ms, LockedOutMs) << "page took " << ms << " ms during " << during;
    }

    // After a row: the figures; the program's open files bounded, and its processor
    // time since the start (sanitizer builds run several times slower).
    void report(const char* row, int filesBound, double cpuSecondsBound, bool password = false)
    {
        const int files = openFiles(program.processId());
        const double used = cpuSeconds(program.processId()) - cpuAtStart;
        const double pageMs = password ? operatorPageWithPasswordMs() : operatorPageMs();
        std::printf("%s: operator page %.1f ms; peak resident %ld MB; open files %d; processor %.2f s (%.2f cores)\n",
            row, pageMs, statusKiB(program.processId(), "VmHWM:") / 1024, files, used, cpu->cores());
        EXPECT_LT(files, filesBound) << row;
        EXPECT_LT(used, cpuSecondsBound * (SanitizerSlack ? 5 : 1)) << row;
    }

    // Processor use while connections are merely held, in cores: nothing spins.
    void expectQuietWhileHeld(const char* row, const CpuMeter& held)
    {
        const double cores = held.cores();
        std::printf("%s: %.2f cores while the connections were held\n", row, cores);
        EXPECT_LT(cores, SanitizerSlack ? 1.0 : 0.5) << row;
    }

    QTemporaryDir dir;
    std::optional<CpuMeter> cpu;
    double cpuAtStart = 0;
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
            expectOperatorServed("500 configuration pages from one address");
    }
    // The script's pages are served, its oldest ending as it opens more: one address
    // holds a few pages, never the program's all.
    EXPECT_EQ(pages, 500);
    EXPECT_EQ(askFrom(script, webPort, first).rfind("HTTP/1.1 410", 0), 0u) << "the first page has made way";
    expectOperatorServed("500 configuration pages from one address");
    expectMemoryBounded("500 configuration pages from one address");
    report("500 configuration pages from one address", 256, 10);
}

TEST_F(WebDoorsHostileTest, FourThousandConnectionsFromSeventyAddresses)
{
    raiseOpenFileLimit(16384);
    start();
    int refused = 0;
    const std::vector<int> held = manyConnections(webPort, 4000, "/res/live.js", &refused);
    const int open = int(held.size());
    std::printf("4,000 connections: %d held open, %d refused at connect\n", open, refused);
    EXPECT_GT(open, 3000) << "the attack was real";
    // The operator's page within a second, 11 times over 11 s.
    const CpuMeter whileHeld(program.processId());
    for (int probe = 0; probe < 11; ++probe) {
        expectOperatorServed("4,000 connections from 70 addresses");
        std::this_thread::sleep_for(1s);
    }
    expectQuietWhileHeld("4,000 connections from 70 addresses", whileHeld);
    report("4,000 connections from 70 addresses", 4600, 10);
    // Each connection costs its buffers; all of them together stay well bounded.
    const long peak = statusKiB(program.processId(), "VmHWM:");
    EXPECT_LT(peak, SanitizerSlack ? baselineKiB + 400 * 1024 : 300 * 1024) << "peak resident " << peak / 1024 << " MB";
    for (int fd : held)
        ::close(fd);
}

// The connections kept for operators, 400 of the 4,000: once strangers hold the
// rest, what the program has open stays below the 3,600 they may take, and a few
// files of its own.
constexpr int StrangersShare = 3600;
constexpr int OwnFiles = 40;

// With roles, strangers that may only read fill every connection but the kept
// ones; the allowed operator still gets them.
TEST_F(WebDoorsHostileTest, FourThousandStrangersBesideAnAllowedOperator)
{
    raiseOpenFileLimit(16384);
    start({"--allow", "127.0.0.1/32", "--audience", "any"});
    int refused = 0;
    // Streams, then keep-alives at an audience door, more than the program takes in all.
    const std::vector<int> held = manyConnections(webPort, 4200, "/captions/captions.css", &refused);
    const int files = openFiles(program.processId());
    std::printf("4,200 strangers with roles: %zu connected, %d refused at connect; the program has %d files open\n",
        held.size(), refused, files);
    EXPECT_GE(files, 3500) << "the attack was real: its 3,500 streams are held";
    EXPECT_LT(files, StrangersShare + OwnFiles) << "strangers took connections kept for operators";
    const CpuMeter whileHeld(program.processId());
    for (int probe = 0; probe < 11; ++probe) {
        expectOperatorServed("4,200 strangers with roles");
        std::this_thread::sleep_for(1s);
    }
    expectQuietWhileHeld("4,200 strangers with roles", whileHeld);
    report("4,200 strangers with roles", 4600, 10);
    for (int fd : held)
        ::close(fd);
}

// With a password, the kept connections go to the address that gave it: strangers
// fill the rest, their keep-alives held on 401 challenges, and the operator, who
// gave the password before, still loads the page. Ten wrong answers block their
// own address only.
TEST_F(WebDoorsHostileTest, FourThousandStrangersBesideAnOperatorWithThePassword)
{
    raiseOpenFileLimit(16384);
    start({"--operator-password-file", passwordFile()});
    const char* guesser = "127.0.0.66";
    std::vector<std::string> guesses;
    for (int i = 0; i < 10; ++i)
        guesses.push_back(curlAsOperator(guesser, webPort, "a wrong guess"));
    std::vector<std::string> expected(9, "401");
    expected.push_back("429");
    EXPECT_EQ(guesses, expected) << "nine wrong answers asked again, the tenth refused";
    EXPECT_EQ(curlAsOperator(guesser, webPort, "another guess"), "429");
    EXPECT_EQ(curlAsOperator("127.0.0.67", webPort, "a wrong guess"), "401") << "another address is not blocked";
    EXPECT_EQ(curlAsOperator("127.0.0.67", webPort, DoorsPassword), "303") << "the start address, with the password";
    expectPasswordPageServed("ten wrong answers from another address");

    int refused = 0;
    // Streams, then keep-alives at an operator door, each answered with a challenge.
    const std::vector<int> held = manyConnections(webPort, 4200, "/res/forms.css", &refused);
    const int files = openFiles(program.processId());
    std::printf(
        "4,200 strangers with a password: %zu connected, %d refused at connect; the program has %d files open\n",
        held.size(), refused, files);
    EXPECT_GE(files, 3500) << "the attack was real: its 3,500 streams are held";
    EXPECT_LT(files, StrangersShare + OwnFiles) << "strangers took connections kept for operators";
    const CpuMeter whileHeld(program.processId());
    for (int probe = 0; probe < 11; ++probe) {
        expectPasswordPageServed("4,200 strangers with a password");
        std::this_thread::sleep_for(1s);
    }
    expectQuietWhileHeld("4,200 strangers with a password", whileHeld);
    report("4,200 strangers with a password", 4600, 10, true);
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
    report("16 endless chunked bodies", 256, 2);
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
    EXPECT_EQ(
        askFrom("127.0.0.70", webPort, "GET /captions?tail=3 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            .rfind("HTTP/1.1 200", 0),
        0u);
    report("500 query arguments", 256, 2);
}

// Strangers that send the first bytes of a TLS handshake and then wait keep no
// thread busy: the event threads sleep until the rest comes or the connection
// times out, and a whole handshake beside them is served.
TEST(WebTlsHostileTest, HandshakesLeftHalfWayKeepNoThreadBusy)
{
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem");
    const QString key = dir.filePath("key.pem");
    ASSERT_TRUE(makeCertificate(cert, key));
    ProgramUnderTest program;
    ASSERT_TRUE(program.start({"--headless", "--tls-cert", cert, "--tls-key", key}));
    const QString captions = QString("https://127.0.0.1:%1/captions").arg(program.webPort);
    const auto served = [&] {
        QProcess curl;
        curl.start(
            "curl", {"-s", "--max-time", "30", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", cert, captions});
        curl.waitForFinished(40000);
        return curl.readAllStandardOutput().toStdString();
    };
    ASSERT_TRUE(waitUntil([&] { return served() == "200"; }, 20000, 100)) << "HTTPS never answered";

    std::vector<int> held;
    for (int i = 0; i < 20; ++i) {
        const std::string source = "127.0.2." + std::to_string(i + 1);
        const int fd = connectFrom(source.c_str(), program.webPort);
        ASSERT_GE(fd, 0);
        const unsigned char hello[] = {0x16, 0x03, 0x01, 0x00, 0xc8, 0x01}; // a record of 200 bytes, 6 sent
        ASSERT_EQ(::send(fd, hello, sizeof hello, MSG_NOSIGNAL), ssize_t(sizeof hello));
        held.push_back(fd);
    }
    const CpuMeter whileHeld(program.processId());
    std::this_thread::sleep_for(3s);
    const double cores = whileHeld.cores();
    std::printf("20 handshakes left half way: %.2f cores over 3 s\n", cores);
    EXPECT_LT(cores, SanitizerSlack ? 1.0 : 0.5);
    EXPECT_EQ(served(), "200") << "a whole handshake beside them";
    for (int fd : held)
        ::close(fd);
}
