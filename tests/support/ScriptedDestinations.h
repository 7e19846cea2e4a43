#pragma once

// Scripted caption destinations on loopback, for the tests and benchmarks of the
// display's caption destinations: a meeting's caption API, a live stream's caption
// ingestion and streaming software's WebSocket control link. Each speaks its
// documented form, records what it accepted and when, and fails on cue: an HTTP
// status, an answer that never comes, a connection closed without an answer, a
// dropped link. They run on the thread that creates them (the test's event loop).

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace scripted {

// A loopback port taken and kept, with nothing listening on it: a connection to it
// is refused, as to a server that is away, until a server listens on the socket.
class ReservedPort {
public:
    ReservedPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            port = ntohs(local.sin_port);
    }
    ~ReservedPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    // The socket, listening, for the server that takes it.
    int release()
    {
        if (m_fd >= 0)
            ::listen(m_fd, 16);
        return std::exchange(m_fd, -1);
    }

    int port = 0;

private:
    int m_fd = -1;
};

// How the server answers one request.
enum class Cue {
    Answer,        // as the form says
    Status500,     // 500, nothing taken
    Hang,          // never answers, nothing taken
    TakeThenClose, // takes it, then closes the connection without an answer
};

struct HttpRequest {
    QByteArray method;
    QUrl url; // path and query as sent
    QByteArray contentType;
    QByteArray body;
    qint64 receivedAtMs = 0;
};

struct HttpAnswer {
    int status = 200;
    QByteArray body;
};

// A small HTTP/1.1 server: each request goes to the handler, unless the next cue
// of the script says otherwise (for requests the cue filter picks).
class ScriptedHttp {
public:
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;
    using Picks = std::function<bool(const HttpRequest&)>;

    // On any free loopback port, or on the socket a ReservedPort released.
    ScriptedHttp(Handler handler, Picks picks, int socket = -1)
        : m_handler(std::move(handler))
        , m_picks(std::move(picks))
    {
        if (socket < 0)
            m_server.listen(QHostAddress::LocalHost, 0);
        else
            m_server.setSocketDescriptor(socket);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    read(socket, *buffer);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    int port() const { return m_server.serverPort(); }
    void cue(std::vector<Cue> cues) { m_cues.insert(m_cues.end(), cues.begin(), cues.end()); }
    bool cuesLeft() const { return !m_cues.empty(); }
    void clearCues() { m_cues.clear(); }
    int requests = 0;

private:
    void read(QTcpSocket* socket, QByteArray& buffer)
    {
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            HttpRequest request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.url = QUrl::fromEncoded(first.value(1));
            qsizetype length = 0;
            for (const QByteArray& line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length")
                    length = value.toLongLong();
                else if (name == "content-type")
                    request.contentType = value;
            }
            if (buffer.size() < end + 4 + length)
                return;
            request.body = buffer.mid(end + 4, length);
            request.receivedAtMs = QDateTime::currentMSecsSinceEpoch();
            buffer.remove(0, end + 4 + length);
            ++requests;
            Cue cue = Cue::Answer;
            if (!m_cues.empty() && m_picks(request)) {
                cue = m_cues.front();
                m_cues.pop_front();
            }
            if (cue == Cue::Hang) {
                m_hanging.push_back(socket); // kept open, never answered
                return;
            }
            if (cue == Cue::Status500) {
                socket->write("HTTP/1.1 500 Scripted\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            const HttpAnswer answer = m_handler(request);
            if (cue == Cue::TakeThenClose) {
                socket->abort();
                return;
            }
            socket->write("HTTP/1.1 " + QByteArray::number(answer.status)
                + " Scripted\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body);
        }
    }

    QTcpServer m_server;
    Handler m_handler;
    Picks m_picks;
    std::deque<Cue> m_cues;
    std::vector<QTcpSocket*> m_hanging;
};

// A meeting's caption API: GET PATH/seq answers the last sequence number taken; a
// POST to PATH with seq = last + 1 is taken (a repeat or a skip is answered 400 and
// recorded as such). Cues apply to the posts.
class ScriptedMeeting {
public:
    struct Caption {
        std::uint64_t seq = 0;
        QString lang;
        QByteArray contentType;
        QString text;
        qint64 receivedAtMs = 0;
    };

    explicit ScriptedMeeting(std::uint64_t last = 0, int socket = -1)
        : last(last)
        , http([this](const HttpRequest& request) { return handle(request); },
              [](const HttpRequest& request) { return request.method == "POST"; }, socket)
    {
    }

    QString tokenUrl() const
    {
        return QStringLiteral("http://127.0.0.1:%1/closedcaption?id=1234&ns=Secret%2BKey&expire=99").arg(http.port());
    }

    std::uint64_t last = 0;
    std::vector<Caption> taken;
    std::vector<std::uint64_t> refusedSeqs; // repeats and skips
    int sequenceQueries = 0;
    ScriptedHttp http;

private:
    HttpAnswer handle(const HttpRequest& request)
    {
        const QUrlQuery query(request.url);
        // The token's own query comes through unchanged.
        if (query.queryItemValue(QStringLiteral("ns"), QUrl::FullyEncoded) != QLatin1String("Secret%2BKey"))
            return {403, {}};
        if (request.method == "GET" && request.url.path() == QLatin1String("/closedcaption/seq")) {
            ++sequenceQueries;
            return {200, QByteArray::number(qulonglong(last))};
        }
        if (request.method != "POST" || request.url.path() != QLatin1String("/closedcaption"))
            return {404, {}};
        const std::uint64_t seq = query.queryItemValue(QStringLiteral("seq")).toULongLong();
        if (seq != last + 1) {
            refusedSeqs.push_back(seq);
            return {400, {}};
        }
        last = seq;
        taken.push_back({seq, query.queryItemValue(QStringLiteral("lang")), request.contentType,
            QString::fromUtf8(request.body), request.receivedAtMs});
        return {200, {}};
    }
};

// A live stream's caption ingestion: a POST with seq, Content-Type text/plain and a
// body of timestamp and text line pairs is taken and answered with the server's time.
class ScriptedStream {
public:
    struct Post {
        std::uint64_t seq = 0;
        QByteArray contentType;
        QByteArray body;
        qint64 receivedAtMs = 0;
    };
    struct Caption {
        QString timestamp;
        QString text;
        qint64 receivedAtMs = 0;
    };

    explicit ScriptedStream(int socket = -1)
        : http([this](const HttpRequest& request) { return handle(request); }, [](const HttpRequest&) { return true; },
            socket)
    {
    }

    QString ingestionUrl() const
    {
        return QStringLiteral("http://127.0.0.1:%1/closedcaption?cid=stream-Secret-Key").arg(http.port());
    }

    std::vector<Post> posts;
    std::vector<Caption> captions; // every timestamp and text pair taken, in order
    std::vector<QByteArray> malformed;
    std::vector<QByteArray> outOfTime; // timestamps refused as more than 60 s from the clock
    ScriptedHttp http;

private:
    HttpAnswer handle(const HttpRequest& request)
    {
        const QUrlQuery query(request.url);
        if (request.method != "POST"
            || query.queryItemValue(QStringLiteral("cid")) != QLatin1String("stream-Secret-Key"))
            return {404, {}};
        posts.push_back({query.queryItemValue(QStringLiteral("seq")).toULongLong(), request.contentType, request.body,
            request.receivedAtMs});
        QList<QByteArray> lines = request.body.split('\n');
        if (lines.size() < 3 || !lines.last().isEmpty() || lines.size() % 2 != 1) {
            malformed.push_back(request.body);
            return {400, {}};
        }
        // The ingestion takes only timestamps within a minute of its own clock.
        for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
            const QDateTime at
                = QDateTime::fromString(QString::fromLatin1(lines[i]), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
            if (!at.isValid()
                || std::abs(QDateTime(at.date(), at.time(), Qt::UTC).toMSecsSinceEpoch() - request.receivedAtMs)
                    > 60000) {
                outOfTime.push_back(lines[i]);
                return {400, {}};
            }
        }
        for (qsizetype i = 0; i + 1 < lines.size(); i += 2)
            captions.push_back({QString::fromLatin1(lines[i]), QString::fromUtf8(lines[i + 1]), request.receivedAtMs});
        return {200, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1()};
    }
};

// Streaming software's WebSocket control link (protocol version 5): Hello with a
// challenge and salt, an Identify whose authentication must match the password,
// Identified, and then an answer to each request. Requests the script drops close
// the link unanswered (and count as not applied).
class ScriptedControlLink {
public:
    struct Request {
        QString type;
        QJsonObject data;
        qint64 receivedAtMs = 0;
    };

    // On `socket` (listening) when one is given, such as a ReservedPort's.
    explicit ScriptedControlLink(QString password, int socket = -1)
        : m_password(std::move(password))
        , m_server(QStringLiteral("scripted"), QWebSocketServer::NonSecureMode)
    {
        if (socket >= 0)
            m_server.setSocketDescriptor(socket);
        else
            m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket* socket = m_server.nextPendingConnection())
                greet(socket);
        });
    }
    ~ScriptedControlLink()
    {
        for (QWebSocket* socket : std::exchange(m_sockets, {})) {
            socket->disconnect();
            delete socket;
        }
    }

    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort()); }
    // Closes the link when the n-th request from now arrives, without answering it.
    void dropAtRequest(int n) { m_dropAt = requestsSeen + n; }
    // Requests of this type are answered as refused with this code.
    void refuse(const QString& type, int code) { m_refused.insert(type, code); }
    // Closes every link now.
    void dropAll()
    {
        for (QWebSocket* socket : QList<QWebSocket*>(m_sockets))
            socket->abort();
    }

    int connections = 0;
    int identified = 0;
    int authenticationFailures = 0;
    int requestsSeen = 0;
    std::vector<Request> applied; // requests answered (as done or refused), in order

private:
    void greet(QWebSocket* socket)
    {
        ++connections;
        m_sockets.append(socket);
        QJsonObject hello{{"rpcVersion", 1}};
        if (!m_password.isEmpty())
            hello.insert("authentication", QJsonObject{{"challenge", m_challenge}, {"salt", m_salt}});
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
            [this, socket](const QString& message) { received(socket, message); });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket] {
            m_sockets.removeAll(socket);
            socket->deleteLater();
        });
        send(socket, 0, hello);
    }

    static void send(QWebSocket* socket, int op, const QJsonObject& data)
    {
        socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(QJsonObject{{"op", op}, {"d", data}}).toJson(QJsonDocument::Compact)));
    }

    void received(QWebSocket* socket, const QString& message)
    {
        const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
        const QJsonObject data = object.value("d").toObject();
        switch (object.value("op").toInt(-1)) {
        case 1: { // Identify
            if (!m_password.isEmpty()) {
                // base64(sha256(base64(sha256(password + salt)) + challenge))
                const QByteArray secret
                    = QCryptographicHash::hash((m_password + m_salt).toUtf8(), QCryptographicHash::Sha256).toBase64();
                const QByteArray expected
                    = QCryptographicHash::hash(secret + m_challenge.toUtf8(), QCryptographicHash::Sha256).toBase64();
                if (data.value("authentication").toString().toLatin1() != expected) {
                    ++authenticationFailures;
                    socket->close(QWebSocketProtocol::CloseCode(4009), QStringLiteral("Authentication failed."));
                    return;
                }
            }
            if (data.value("rpcVersion").toInt() != 1) {
                socket->close(QWebSocketProtocol::CloseCode(4010), QStringLiteral("Unsupported RPC version."));
                return;
            }
            ++identified;
            m_ready.insert(socket);
            send(socket, 2, QJsonObject{{"negotiatedRpcVersion", 1}});
            return;
        }
        case 6: { // Request
            if (!m_ready.contains(socket)) {
                socket->close(QWebSocketProtocol::CloseCode(4007), QStringLiteral("Not identified."));
                return;
            }
            ++requestsSeen;
            if (m_dropAt && requestsSeen == m_dropAt) {
                m_dropAt = 0;
                socket->abort();
                return;
            }
            const QString type = data.value("requestType").toString();
            applied.push_back({type, data.value("requestData").toObject(), QDateTime::currentMSecsSinceEpoch()});
            const int code = m_refused.value(type, 100);
            send(socket, 7,
                QJsonObject{{"requestType", type}, {"requestId", data.value("requestId")},
                    {"requestStatus",
                        QJsonObject{{"result", code == 100}, {"code", code},
                            {"comment", code == 100 ? QString() : QStringLiteral("scripted refusal")}}}});
            return;
        }
        default: return;
        }
    }

    const QString m_password;
    const QString m_challenge = QStringLiteral("Y2hhbGxlbmdlLWZvci10ZXN0cw==");
    const QString m_salt = QStringLiteral("c2FsdC1mb3ItdGVzdHM=");
    QWebSocketServer m_server;
    QList<QWebSocket*> m_sockets;
    QSet<QWebSocket*> m_ready;
    QHash<QString, int> m_refused;
    int m_dropAt = 0;
};

} // namespace scripted
