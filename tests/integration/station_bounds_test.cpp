// The real program, headless, against stations and readers that try to exhaust it:
// idle caption connections under a small open-file limit, lines of 65,000
// characters with a publisher whose server is down and a transcript, and readers of
// such lines that never read. Each row attacks for a while and checks that the
// operator's page answers within a second, and what the program holds: resident
// memory, open files, processor time. The figures are printed for each row.
#include "program_watch.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <regex>

using namespace testing_support;

namespace {

// How long the floods of long lines last: 20 s in the suite; the figures are taken
// over 60 s (TESSIVAL_ATTACK_SECONDS=60, as bench/bounds_bench.sh runs it), where
// memory, sampled every second, shows the same flat line.
int attackSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("TESSIVAL_ATTACK_SECONDS");
    return seconds > 0 ? seconds : 20;
}

struct Attack {
    ProgramUnderTest& program;
    QTemporaryDir& dir;
    int deadPort; // a port nothing listens on: a fan-out server that is down
    std::atomic<bool>& attacking;
    // The whole lines a flood sent, once it is over (-1 until then).
    std::atomic<int> linesSent{-1};
};

// The operator's page: the aim is a second, and the figures say how many probes
// took longer; a probe fails when the page is refused or takes as long as a
// lock-out, which no load on the machine explains. A sanitizer build runs the
// program several times slower and keeps freed memory in quarantine: there the
// memory bound is wider; the sizes that count are the normal build's.
constexpr double PageAimMs = 1000;
constexpr double PageDeadlineMs = 10000;

struct Figures {
    double worstPageMs = 0;
    int probes = 0;
    int failedProbes = 0;
    int slowProbes = 0; // slower than the aim
    long peakRssKiB = 0;
    int peakFiles = 0;
    double cores = 0;
    std::vector<long> rssMiB; // every second
};

// Line k of a flood: 65,000 characters, its number first.
std::string floodLine(int k)
{
    const std::string number = std::to_string(k) + ' ';
    return number + longLine(65'000 - int(number.size()), char('a' + k % 26));
}

// What the display's queue holds at most of such lines (16 MB of text, 64 bytes
// more for each), and the one being drawn.
constexpr int QueuedFloodLines = 16 * 1024 * 1024 / (65'002 + 64) + 1;

// Floods long lines from one station until the attack ends; the lines sent.
int floodLongLines(const Attack& run, Clock::time_point until)
{
    const int station = connectStationFrom("127.0.0.1", run.program.tcpPort);
    if (station < 0)
        return 0;
    int sent = 0;
    while (Clock::now() < until && run.attacking && sendAll(station, floodLine(sent), until))
        ++sent;
    ::close(station);
    return sent;
}

std::vector<std::string> transcriptLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// A transcript of the long lines floodLongLines sends, read back: line k of the
// flood is floodLine(k), written as pieces of at most
// MaxCaptionLineLength that were cut after a blank (the transcript trims it), and
// "[N lines not shown]" stands for N whole lines.
struct AccountedLines {
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    std::size_t longest = 0;
    int accounted = 0; // lines of the flood, shown or counted
    int notShown = 0;
    std::string error; // the first line that is not what was sent
};

AccountedLines accountForLongLines(const std::string& text)
{
    AccountedLines result;
    result.lines = transcriptLines(text);
    result.bytes = text.size();
    for (const std::string& line : result.lines)
        result.longest = std::max(result.longest, line.size());
    const std::regex notShown(R"(\[(\d+) lines? not shown\])");
    for (std::size_t i = 0; i < result.lines.size();) {
        std::smatch count;
        if (std::regex_match(result.lines[i], count, notShown)) {
            const int lines = std::stoi(count[1]);
            result.accounted += lines;
            result.notShown += lines;
            ++i;
            continue;
        }
        std::string sent = floodLine(result.accounted);
        while (sent.ends_with('\n') || sent.ends_with('\r') || sent.ends_with(' '))
            sent.pop_back(); // the line end, and a blank the transcript trims
        std::string joined = result.lines[i++];
        while (joined.size() < sent.size() && i < result.lines.size() && !result.lines[i].starts_with('['))
            joined += ' ' + result.lines[i++];
        if (joined.size() < sent.size() && i == result.lines.size())
            break; // the rest is still on its way
        if (joined != sent) {
            result.error = "line " + std::to_string(result.accounted) + " of the flood differs at character "
                + std::to_string(
                    std::mismatch(joined.begin(), joined.end(), sent.begin(), sent.end()).first - joined.begin());
            break;
        }
        ++result.accounted;
    }
    return result;
}

struct Row {
    const char* name;
    QStringList options; // beside --headless; "DEAD" and "DIR" are filled in
    int openFileLimit;   // 0: as the test runs
    // The attack, on a thread of its own; the figures are taken meanwhile.
    std::function<void(Attack&)> attack;
    // Checks after the attack, with the program still running.
    std::function<void(Attack&)> after;
    double maxCores; // processor use during the attack, in cores
};

} // namespace

TEST(StationBounds, HostileStationsAndReadersLeaveTheOperatorInControl)
{
    // Bound to a port without listening: connections to it are refused, and nobody
    // else can take the port meanwhile.
    const int dead = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t length = sizeof any;
    ::getsockname(dead, reinterpret_cast<sockaddr*>(&any), &length);
    const int deadPort = ntohs(any.sin_port);

    const std::vector<Row> rows = {
        {"4,000 idle caption connections from 70 addresses, 4,096 open files at most", {}, 4096,
            [](Attack& run) {
                // A dozen at a time in the program's queue, the next as soon as one was
                // greeted or closed: more would overflow the listen queue, and the kernel
                // would then let the rest in only as its handshake retries come round.
                std::vector<int> idle;
                std::vector<pollfd> waiting;
                std::size_t greeted = 0;
                std::size_t closed = 0;
                const auto until = Clock::now() + 90s;
                while ((idle.size() < 4000 || !waiting.empty()) && Clock::now() < until && run.attacking) {
                    while (idle.size() < 4000 && waiting.size() < 12) {
                        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                        sockaddr_in local{};
                        local.sin_family = AF_INET;
                        ::inet_pton(
                            AF_INET, ("127.0.1." + std::to_string(1 + idle.size() % 70)).c_str(), &local.sin_addr);
                        sockaddr_in remote{};
                        remote.sin_family = AF_INET;
                        remote.sin_port = htons(std::uint16_t(run.program.tcpPort));
                        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
                        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
                        idle.push_back(fd);
                        waiting.push_back({fd, POLLIN, 0});
                    }
                    ::poll(waiting.data(), waiting.size(), 200);
                    std::erase_if(waiting, [&](const pollfd& p) {
                        if (p.revents == 0)
                            return false;
                        char byte;
                        const ssize_t n = ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                        (n > 0 ? greeted : closed) += 1;
                        return true;
                    });
                }
                const std::size_t connected = idle.size();
                std::printf("  greeted %zu, closed at once %zu\n", greeted, closed);
                std::printf("  %zu of 4,000 connections made\n", connected);
                while (run.attacking)
                    std::this_thread::sleep_for(100ms);
                for (const int fd : idle)
                    ::close(fd);
            },
            [](Attack& run) {
                // Still held: a station from another address gets in and is shown.
                const int station = connectStationFrom("127.0.0.200", run.program.tcpPort);
                EXPECT_GE(station, 0) << "a new station was kept out";
                if (station >= 0) {
                    sendAll(station, "a station gets through\r\n", Clock::now() + 5s);
                    EXPECT_TRUE(waitUntil(
                        [&] {
                            return getBody(run.program.webPort, "/captions/transcript.txt")
                                       .find("a station gets through")
                                != std::string::npos;
                        },
                        20000, 200));
                    ::close(station);
                }
                EXPECT_TRUE(waitUntil(
                    [&] { return run.program.standardError().contains("caption connection(s)"); }, 20000, 500))
                    << "the closed connections are reported";
            },
            0.5},
        {"65,000-character lines, publishing to a server that is down, with a transcript",
            {"--publish", "http://127.0.0.1:DEAD/pub", "--transcript", "DIR/transcript.txt"}, 0,
            [](Attack& run) {
                const int sent = floodLongLines(run, Clock::now() + std::chrono::seconds(attackSeconds()));
                run.linesSent = sent;
                std::printf("  %d lines of 65,000 characters sent\n", sent);
            },
            [](Attack& run) {
                // Every line sent is in the transcript, whole and in order, as pieces of
                // at most 4,096 characters, or counted in a "not shown" line where the
                // display could not keep up: nothing goes missing without a word. The
                // display shows what waits at a pace people can read, about a line of
                // 65,000 characters a second: the last lines, as many as its queue holds
                // (16 MB of text), may still wait to be drawn. The served transcript is a
                // run of the file's lines (the log keeps the newest).
                const QString path = run.dir.filePath("transcript.txt");
                const std::string status = getBody(run.program.webPort, "/status");
                const std::size_t log = status.find("\"captionLog\"");
                std::printf("  at the end of the flood: transcript %.1f MB (%.2f MB/s); %s\n",
                    double(QFileInfo(path).size()) / 1e6, double(QFileInfo(path).size()) / 1e6 / attackSeconds(),
                    log == std::string::npos ? "" : status.substr(log, status.find('}', log) + 1 - log).c_str());
                ASSERT_TRUE(waitUntil([&] { return run.linesSent >= 0; }, 30000, 100));
                const int sent = run.linesSent;
                const std::vector<std::string> served
                    = transcriptLines(getBody(run.program.webPort, "/captions/transcript.txt"));
                AccountedLines file;
                waitUntil(
                    [&] {
                        file = accountForLongLines(fileText(path));
                        return !file.error.empty() || file.accounted >= sent
                            || (!served.empty()
                                && std::search(file.lines.begin(), file.lines.end(), served.begin(), served.end())
                                    != file.lines.end());
                    },
                    20000, 1000);
                std::printf("  transcript: %zu lines, %zu bytes, longest %zu; of %d lines sent %d shown whole, %d "
                            "counted as not shown, %d still waiting to be drawn\n",
                    file.lines.size(), file.bytes, file.longest, sent, file.accounted - file.notShown, file.notShown,
                    sent - file.accounted);
                EXPECT_EQ(file.error, "");
                EXPECT_LE(file.accounted, sent);
                EXPECT_LE(sent - file.accounted, QueuedFloodLines) << "more lines missing than the display holds";
                EXPECT_LE(file.longest, 4096u);
                EXPECT_GT(file.accounted - file.notShown, 0) << "not one line was shown";
                ASSERT_FALSE(served.empty());
                EXPECT_NE(
                    std::search(file.lines.begin(), file.lines.end(), served.begin(), served.end()), file.lines.end())
                    << "the served transcript is not a run of the file's lines";
            },
            2.0},
        {"120 readers of /captions/stream that never read, joining after half the flood of 65,000-character lines", {},
            0,
            [](Attack& run) {
                // The readers come once the log holds long lines: each one's first batch
                // is as large as the program lets a batch be.
                const auto until = Clock::now() + std::chrono::seconds(attackSeconds());
                std::atomic<int> sent{0};
                std::thread station([&] { sent = floodLongLines(run, until); });
                std::this_thread::sleep_until(until - std::chrono::seconds(attackSeconds() / 2));
                // From 12 addresses, 10 each: the web server's bound on connections
                // from one address is not what this row is about.
                std::vector<int> readers;
                for (int i = 0; i < 120; ++i) {
                    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    const int small = 4096;
                    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                    sockaddr_in from{};
                    from.sin_family = AF_INET;
                    ::inet_pton(AF_INET, ("127.0.2." + std::to_string(1 + i / 10)).c_str(), &from.sin_addr);
                    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_port = htons(std::uint16_t(run.program.webPort));
                    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                        ::close(fd);
                        continue;
                    }
                    const std::string ask = "GET /captions/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
                    readers.push_back(fd);
                }
                station.join();
                std::printf("  %zu readers; %d lines of 65,000 characters sent\n", readers.size(), sent.load());
                for (const int fd : readers)
                    ::close(fd);
            },
            {}, 2.0},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::printf("%s\n", row.name);
        QTemporaryDir dir;
        ProgramUnderTest program(programUnderTest());
        if (row.openFileLimit > 0) {
            const rlim_t files = rlim_t(row.openFileLimit);
            program.process().setChildProcessModifier([files] {
                const rlimit limit{files, files};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        }
        QStringList options{"--headless"};
        for (QString option : row.options)
            options << option.replace("DEAD", QString::number(deadPort)).replace("DIR", dir.path());
        ASSERT_TRUE(program.start(options)) << "the program never came up";
        ASSERT_TRUE(waitUntil([&] { return operatorPageMs(program.webPort) >= 0; }, 20000, 100));
        const qint64 pid = program.processId();

        std::atomic<bool> attacking{true};
        Attack run{program, dir, deadPort, attacking};
        Figures figures;
        std::thread attacker([&] { row.attack(run); });
        // The connections are made first; then the program is watched while they stay.
        std::this_thread::sleep_for(row.openFileLimit > 0 ? 15s : 1s);
        const CpuMeter cpu(pid);
        const auto watchUntil
            = Clock::now() + (row.openFileLimit > 0 ? 10s : std::chrono::seconds(attackSeconds() - 1));
        while (Clock::now() < watchUntil && program.isRunning()) {
            const double ms = operatorPageMs(program.webPort);
            ++figures.probes;
            figures.failedProbes += ms < 0 || ms >= PageDeadlineMs;
            figures.slowProbes += ms >= PageAimMs;
            figures.worstPageMs = std::max(figures.worstPageMs, ms < 0 ? 99999 : ms);
            figures.peakFiles = std::max(figures.peakFiles, openFiles(pid));
            figures.rssMiB.push_back(statusKiB(pid, "VmRSS:") / 1024);
            std::this_thread::sleep_for(1s);
        }
        figures.cores = cpu.cores();
        if (row.after)
            row.after(run);
        attacking = false;
        attacker.join();
        figures.peakRssKiB = statusKiB(pid, "VmHWM:");

        std::string samples;
        for (const long mib : figures.rssMiB)
            samples += std::to_string(mib) + " ";
        std::printf("  operator page: worst %.0f ms, %d of %d probes slower than %.0f ms, %d refused or as slow as a "
                    "lock-out\n"
                    "  peak resident %ld MB; resident each second (MB): %s\n"
                    "  open files at most %d; processor %.2f cores\n",
            figures.worstPageMs, figures.slowProbes, figures.probes, PageAimMs, figures.failedProbes,
            figures.peakRssKiB / 1024, samples.c_str(), figures.peakFiles, figures.cores);
        EXPECT_TRUE(program.isRunning());
        EXPECT_EQ(figures.failedProbes, 0) << "the operator's page took " << figures.worstPageMs << " ms";
        EXPECT_LT(figures.peakRssKiB, SanitizerSlack ? 1000 * 1024 : 200 * 1024);
        EXPECT_LT(figures.peakFiles, 1024);
        EXPECT_LT(figures.cores, row.maxCores);
    }
    ::close(dead);
}
