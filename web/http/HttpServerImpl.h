#pragma once

// The transport's inside, shared by HttpServer.cpp (connections, requests,
// lifecycle) and HttpStreams.cpp (streamed answers, deadlines). Not for other use.

#include "engine/OwnedThread.h"
#include "web/http/DigestAuth.h"
#include "web/http/HttpServer.h"

#include <microhttpd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <vector>

namespace web::http {

using Clock = std::chrono::steady_clock;

// Connections waiting for a head this long make way when they must (makeWay).
constexpr auto IdleMakesWayAfter = std::chrono::seconds(1);

// Where a connection stands, for the deadlines.
enum class Phase { Head, Body, Answering };

struct Connection {
    MHD_socket fd = -1;
    Phase phase = Phase::Head;
    Clock::time_point since;
    Clock::time_point opened;
    bool cut = false;
    std::string peer;
    bool operatorDoor = false; // has asked at an operator door: counted per address
    bool kept = false;         // opened in the share kept for operators
};

// What one address costs and has done, under connectionsMutex.
struct Address {
    unsigned connections = 0;
    unsigned operatorConnections = 0;
    unsigned wrongAnswers = 0;
    Clock::time_point windowStart;
    Clock::time_point authenticatedAt;
    bool authenticated = false;
};

// One request from its head to its answer.
struct Exchange {
    Request request;
    std::string target; // as it stood on the request line, the query included
    Connection* connection = nullptr;
    MHD_Connection* mhd = nullptr;
    bool headSeen = false;
    bool begun = false; // the handler has seen the head
    bool queued = false;
    int refusal = 0; // answer with this status once the body has been read
    int challenge = 0; // ask for the password once the body has been read (2: the nonce was stale)
    std::size_t bodyBytes = 0;
    std::optional<Response> response; // set by a worker
};

// A streamed answer: what is left of the last piece, and whether it was woken
// since it last found nothing.
struct Stream {
    void* server = nullptr; // the Server::Impl
    MHD_Connection* mhd = nullptr;
    Connection* connection = nullptr;
    std::shared_ptr<StreamSource> source;
    StreamSource::Piece pending;
    std::size_t offset = 0;
    bool woken = false;
    bool suspended = false;
};

struct Server::Impl {
    Routes routes;
    ServerLimits limits;
    ServerSecurity security;
    unsigned connectionLimit = 0;
    std::unique_ptr<DigestAuth> digest; // with an operator password
    MHD_Daemon* daemon = nullptr;
    int listenFd = -1;
    int boundPort = -1;
    std::atomic<bool> stopping{false};

    mutable std::mutex connectionsMutex;
    std::set<Connection*> connections;
    std::map<std::string, Address> addresses; // with open connections or remembered answers

    std::mutex streamsMutex;
    std::set<Stream*> streams;

    std::mutex jobsMutex;
    std::condition_variable jobsWake;
    std::deque<Exchange*> jobs;
    bool workersEnd = false; // each finishes the queue, then ends
    std::vector<std::unique_ptr<engine::OwnedThread>> workers;

    std::mutex watchMutex;
    std::condition_variable_any watchWake;
    bool watchDue = false; // a connection came since the watcher last looked
    engine::OwnedThread watcher;

    Impl(Routes r, ServerLimits l, ServerSecurity s)
        : routes(std::move(r))
        , limits(l)
        , security(std::move(s))
    {
    }

    // Connections (HttpServer.cpp)
    static void onConnection(void* cls, MHD_Connection* mhd, void** socketContext, MHD_ConnectionNotificationCode code);
    static Connection* connectionOf(MHD_Connection* mhd);
    // A connection came: the watcher, which sleeps while there is nothing to watch,
    // looks after it from now on.
    void watchConnections();
    // No connection, stream or remembered address: the watcher has nothing to do.
    bool nothingToWatch();
    static MHD_Result onAccept(void* cls, const sockaddr* address, socklen_t length);
    bool mayOperate(const std::string& peer, Clock::time_point now);
    void forgetAddress(std::map<std::string, Address>::iterator it, Clock::time_point now);
    void setPhase(Connection* connection, Phase phase, bool restart);

    // Requests (HttpServer.cpp)
    static MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value);
    static MHD_Result collectArgument(void* cls, MHD_ValueKind, const char* key, const char* value);
    static MHD_Result onRequest(void* cls, MHD_Connection* mhd, const char* url, const char* method,
        const char* version, const char* upload, size_t* uploadSize, void** requestContext);
    bool head(Exchange* exchange, const char* url, const char* method, const char* version);
    bool answer(Exchange* exchange, Response response);
    // Operator doors: the per-address count and the password. False when answered.
    bool admitOperator(Exchange* exchange);
    unsigned keptShare() const;
    static void* onRequestLine(void* cls, const char* uri, MHD_Connection* mhd);
    bool challenge(Exchange* exchange, bool stale);
    static void onCompleted(void* cls, MHD_Connection* mhd, void** requestContext, MHD_RequestTerminationCode);
    void work();

    // Streams and deadlines (HttpStreams.cpp)
    static ssize_t readStream(void* cls, uint64_t, char* buffer, size_t max);
    static void freeStream(void* cls);
    void wakeStreams();
    void dropAbandonedStreams();
    void enforceDeadlines();
    void makeWay();
    void watch(const std::stop_token& stop);
};

} // namespace web::http
