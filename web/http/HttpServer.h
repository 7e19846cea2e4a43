#pragma once

#include "web/http/HttpMessage.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace web::http {

// What one client may cost the server.
struct ServerLimits {
    // Request line and header fields together; beyond: 431.
    std::size_t maxHead = 16 * 1024;
    // Request body, counted while it is read whatever its transfer coding; beyond: 413.
    std::size_t maxBody = 64 * 1024;
    // From a connection's first byte (or the end of its previous answer) to its
    // complete head, and to its complete request; however slowly the bytes come.
    std::chrono::milliseconds headDeadline{10'000};
    std::chrono::milliseconds requestDeadline{30'000};
    // A connection on which nothing moves for this long is closed.
    unsigned idleTimeoutSeconds = 10;
    // Connections from one address that use operator doors (or still send their
    // head, or wait idle for a next request after a second); more are refused or
    // cut. Audience doors (Routes::operatorDoor false) allow many more from one
    // address, as a venue's translated guest network needs; all of them are
    // bounded by the total (never more than half the process's file descriptors).
    unsigned perAddressConnections = 64;
    unsigned perAddressAudience = 1100;
    unsigned connections = 4000;
    // Of the connections, this many are kept for operator doors: once the rest are
    // taken, only addresses that may operate get one, audience requests on them
    // are refused, and connections idle for a second make way.
    unsigned keptForOperators = 400;
    // Wrong answers to the password from one address in a window; beyond, 429.
    unsigned wrongAnswers = 10;
    std::chrono::seconds wrongAnswerWindow{60};
    // Query arguments in one request; beyond: 414.
    std::size_t maxArguments = 100;
    // The kernel's send buffer for a streamed answer (Linux doubles it): what a
    // reader that stops reading leaves waiting there before its stream stalls and
    // it is given up. Left to itself the kernel grows it to megabytes a reader.
    int streamSendBuffer = 64 * 1024;
    // Threads that watch the sockets, and threads that run the routes.
    unsigned eventThreads = 2;
    unsigned workers = 8;
};

// HTTPS and the operator password; both off when empty.
struct ServerSecurity {
    // PEM text of the certificate (chain) and its private key: the port speaks
    // TLS 1.2 or 1.3 only.
    std::string certificatePem;
    std::string keyPem;
    // Operator doors ask for this password with HTTP Digest authentication
    // (SHA-256 offered first, MD5 for clients that know nothing else), user name
    // DigestUser, realm DigestRealm.
    std::string password;
};
inline constexpr const char* DigestUser = "operator";
inline constexpr const char* DigestRealm = "Tessival operator";

// Whether the certificate and key (PEM files) make a pair TLS can serve; false
// with the reason otherwise. Reads both into the security settings.
bool loadTlsPair(const std::string& certificateFile, const std::string& keyFile, ServerSecurity* security,
    std::string* error);

// The HTTP transport: reads requests under the limits above on a few event-driven
// threads, hands each complete request to the handler on a worker thread and
// writes the answer back. Streamed answers hold no thread while they wait.
class Server {
public:
    // screen sees the request before its body is read (body empty) and may answer
    // it at once; handler answers complete requests; refusal makes the answer for a
    // request the server refuses itself (413, 415, 431, 503).
    struct Routes {
        std::function<std::optional<Response>(const Request&)> screen;
        Handler handler;
        std::function<Response(const Request&, int status)> refusal;
        // Whether a request knocks at an operator door (the password, the tight
        // per-address limit, the kept connections); empty: every door is one.
        std::function<bool(const Request&)> operatorDoor;
        // Whether an address may operate, for the kept connections; empty: every
        // address. An address that gave the password may, for a while, too.
        std::function<bool(const std::string& peer)> mayOperate;
    };

    Server(Routes routes, ServerLimits limits, ServerSecurity security = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on host:port (0: any free port), never sharing the port with another
    // socket. On failure returns false with the reason.
    bool listen(const std::string& host, int port, std::string* error);
    // Ends every connection and stream at once; waits only for routes running now.
    void stop();
    int port() const;

    // Streams that waited for data are asked again.
    void wakeStreams();
    // Connections open now.
    std::size_t connectionCount() const;
    bool secure() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace web::http
