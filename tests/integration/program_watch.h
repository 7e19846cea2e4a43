#pragma once

// What a running program costs, read from /proc, and a station and readers made
// of plain sockets, for the tests that attack the real program and restart it.

#include "web_attack_fixture.h"

#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// The program to run: the one built beside the tests, or another one named in
// TESSIVAL_UNDER_TEST (an earlier build, for figures before a change).
inline QString programUnderTest()
{
    const QString other = qEnvironmentVariable("TESSIVAL_UNDER_TEST");
    return other.isEmpty() ? QStringLiteral(TESSIVAL_BINARY) : other;
}

inline int openFiles(qint64 pid)
{
    int count = 0;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

// Seconds of processor time the process has used (user and system).
inline double cpuSeconds(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stol(field);
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
}

// Processor use over a stretch of time, in cores.
class CpuMeter {
public:
    explicit CpuMeter(qint64 pid)
        : m_pid(pid)
        , m_cpu(cpuSeconds(pid))
        , m_start(Clock::now())
    {
    }
    double cores() const
    {
        const double wall = std::chrono::duration<double>(Clock::now() - m_start).count();
        return wall > 0 ? (cpuSeconds(m_pid) - m_cpu) / wall : 0;
    }

private:
    qint64 m_pid;
    double m_cpu;
    Clock::time_point m_start;
};

// Milliseconds for an operator's browser to get the configuration page; -1 when it did not.
inline double operatorPageMs(int webPort)
{
    const auto start = Clock::now();
    const webtest::Session s = webtest::open(webPort);
    if (s.token.empty())
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A station on a plain socket: connected, greeting read.
inline int connectStationFrom(const char* source, int port)
{
    const int fd = connectFrom(source, port);
    if (fd < 0)
        return -1;
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char greeting[64];
    const ssize_t n = ::recv(fd, greeting, sizeof greeting, 0);
    if (n <= 0 || std::string(greeting, std::size_t(n)).find("Tessival") == std::string::npos) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends everything unless the time is up or the connection broke.
inline bool sendAll(int fd, const std::string& bytes, Clock::time_point until)
{
    std::size_t done = 0;
    while (done < bytes.size() && Clock::now() < until) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += std::size_t(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
    }
    return done == bytes.size();
}

// A caption line of `length` characters, words of five letters and a blank.
inline std::string longLine(int length, char letter = 'a')
{
    std::string line;
    line.reserve(std::size_t(length) + 2);
    while (int(line.size()) < length)
        line += (line.size() % 6 == 5) ? ' ' : letter;
    return line + "\r\n";
}

// A GET answered in full (the captions' transcript as logged, for one); empty on failure.
inline std::string getBody(int webPort, const std::string& path)
{
    httplib::Client client("127.0.0.1", webPort);
    client.set_read_timeout(20);
    auto res = client.Get(path.c_str());
    return res && res->status == 200 ? res->body : std::string();
}

// The ids of the /captions/stream events sent within `time` of connecting.
inline std::vector<std::uint64_t> streamIds(int webPort, Clock::duration time)
{
    std::vector<std::uint64_t> ids;
    const int fd = connectFrom("127.0.0.1", webPort);
    if (fd < 0)
        return ids;
    const std::string ask = "GET /captions/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    std::string text;
    const auto until = Clock::now() + time;
    char buffer[65536];
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    ::close(fd);
    for (std::size_t at = text.find("\nid: "); at != std::string::npos; at = text.find("\nid: ", at + 1))
        ids.push_back(std::stoull(text.substr(at + 5, text.find('\n', at + 5) - at - 5)));
    return ids;
}

inline std::string fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

} // namespace testing_support
