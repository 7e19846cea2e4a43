#pragma once

// Small pieces shared by the network benchmarks: a caption window stand-in, the
// display's ports opened on loopback, and blocking loopback stations that run on a
// thread of their own.

#include "net/NetworkInput.h"
#include "tests/support/EngineDoubles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace netbench {

// The caption window stand-in of the tests: 1920 pixels wide.
using BenchHost = testing_support::FakeHost;

// Opens the display's UDP socket and TCP server (as asked) on loopback, each on a
// free port; says why not on standard error.
inline bool openLoopbackPorts(net::NetworkInput& input, bool tcp, bool udp)
{
    QString error;
    if ((udp && !input.openUdpSocket(QHostAddress::LocalHost, 0, &error))
        || (tcp && !input.openTcpServer(QHostAddress::LocalHost, 0, &error))) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    return true;
}

// A UDP socket for datagrams to the port on loopback, and the address to send them to.
inline int udpSocketTo(int port, sockaddr_in* to)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    *to = sockaddr_in{};
    to->sin_family = AF_INET;
    to->sin_port = htons(quint16(port));
    to->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd;
}

// A TCP station: connects, reads the greeting, then writes what it is given.
class Station {
public:
    bool open(int port, bool waitForGreeting = true)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            return false;
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        return !waitForGreeting || readGreeting();
    }
    // Reads what the display sent first; true when it is exactly the greeting.
    bool readGreeting(int timeoutSeconds = 10)
    {
        timeval limit{timeoutSeconds, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const std::string greeting = "Tessival Telnet Interface\r\n";
        std::string got;
        char buffer[64];
        while (got.size() < greeting.size()) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            got.append(buffer, size_t(n));
        }
        return got == greeting;
    }
    bool send(const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }
    bool send(const std::string& text) { return send(text.data(), text.size()); }
    // Reads one status report: seven lines, each closed by CR LF.
    bool readReport()
    {
        std::string got;
        char buffer[512];
        size_t lines = 0;
        while (lines < 7) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            got.append(buffer, size_t(n));
            lines = 0;
            for (size_t at = got.find("\r\n"); at != std::string::npos; at = got.find("\r\n", at + 2))
                ++lines;
        }
        return true;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    ~Station() { close(); }

private:
    int m_fd = -1;
};

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p / 100.0 * double(values.size())));
    return values[index];
}

// A field of /proc/self/status in kB (VmRSS, VmHWM).
inline long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    }
    return -1;
}

// The kernel's count of UDP datagrams dropped for a full receive buffer (whole machine).
inline long udpReceiveBufferErrors()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string header;
    std::string values;
    while (std::getline(snmp, header)) {
        if (header.rfind("Udp:", 0) != 0)
            continue;
        std::getline(snmp, values);
        std::vector<std::string> names;
        std::vector<std::string> numbers;
        char* save = nullptr;
        for (char* t = strtok_r(header.data(), " ", &save); t; t = strtok_r(nullptr, " ", &save))
            names.emplace_back(t);
        for (char* t = strtok_r(values.data(), " ", &save); t; t = strtok_r(nullptr, " ", &save))
            numbers.emplace_back(t);
        for (size_t i = 0; i < names.size() && i < numbers.size(); ++i) {
            if (names[i] == "RcvbufErrors")
                return std::stol(numbers[i]);
        }
    }
    return -1;
}

} // namespace netbench
