/*
 * Resolves a numeric address, then opens, binds and listens on one socket; a failing step stores
 * its reason, releases what was acquired and returns -1.
 */
#include "web/http/ListenSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace web::http {

int openListeningSocket(const std::string& host, int port, int* boundPort, std::string* why)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The numeric-only flags rule out a name lookup, so a host such as "localhost" fails here
    // instead of waiting on DNS.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int looked = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (looked != 0 || !found) {
        *why = ::gai_strerror(looked);
        return -1;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = std::strerror(errno);
        ::freeaddrinfo(found);
        return -1;
    }
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const int bound = ::bind(fd, found->ai_addr, found->ai_addrlen);
    // Saved at once, since freeaddrinfo may overwrite errno before the bind failure is reported.
    const int code = errno;
    ::freeaddrinfo(found);
    if (bound != 0 || ::listen(fd, 128) != 0) {
        *why = std::strerror(bound != 0 ? code : errno);
        ::close(fd);
        return -1;
    }
    // With port 0 the kernel picks the number, so it is read back; sockaddr_storage has room for
    // either address family.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    *boundPort = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    return fd;
}

} // namespace web::http
