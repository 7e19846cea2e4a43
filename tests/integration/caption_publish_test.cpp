// Publishing caption events: against a scripted HTTP server on loopback (order,
// retries, bounded backlog), and through a real nginx with the nchan module to raw
// EventSource readers, one of which reconnects with Last-Event-ID; and the site's
// cache in front of the display's transcripts.
#include "net/CaptionPublisher.h"
#include "tests/support/EventStreams.h"
#include "tests/support/ScriptedDestinations.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace engine;
using net::CaptionPublisher;
using namespace event_streams;
using scripted::ReservedPort;

using testing_support::waitUntil;

namespace {

CaptionEvent numbered(std::uint64_t sequence)
{
    CaptionEvent event = captionLine(QStringLiteral("line %1 <i>&").arg(sequence), u'L');
    event.sequence = sequence;
    event.drawnAtMs = 1765630000000 + qint64(sequence);
    return event;
}

std::uint64_t sequenceOf(const QByteArray& json)
{
    return std::uint64_t(QJsonDocument::fromJson(json).object().value("seq").toInteger());
}

// An HTTP server that answers each POST with the next status of its script (then 201
// for good), and records the bodies it accepted.
class ScriptedServer {
public:
    // On any free loopback port, or on the one `reserved` (a ReservedPort's socket) holds.
    explicit ScriptedServer(std::vector<int> statuses, int reserved = -1)
        : m_statuses(std::move(statuses))
    {
        if (reserved < 0)
            m_server.listen(QHostAddress::LocalHost, 0);
        else if (::listen(reserved, 16) == 0)
            m_server.setSocketDescriptor(reserved);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    for (;;) {
                        const qsizetype end = buffer->indexOf("\r\n\r\n");
                        if (end < 0)
                            return;
                        const QByteArray head = buffer->left(end).toLower();
                        const qsizetype at = head.indexOf("content-length:");
                        const qsizetype length
                            = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                        if (buffer->size() < end + 4 + length)
                            return;
                        const QByteArray body = buffer->mid(end + 4, length);
                        buffer->remove(0, end + 4 + length);
                        const int status = m_answered < m_statuses.size() ? m_statuses[m_answered] : 201;
                        ++m_answered;
                        if (status / 100 == 2)
                            accepted.push_back(body);
                        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: 0\r\n\r\n");
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    bool listening() const { return m_server.isListening(); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/captions/publish").arg(m_server.serverPort())); }

    std::vector<QByteArray> accepted;

private:
    QTcpServer m_server;
    std::vector<int> m_statuses;
    std::size_t m_answered = 0;
};

CaptionPublisher::Options quickRetries(qsizetype backlog = 10000)
{
    CaptionPublisher::Options options = CaptionPublisher::defaultOptions();
    options.backlog = backlog;
    options.firstRetry = std::chrono::milliseconds(20);
    options.longestRetry = std::chrono::milliseconds(80);
    options.attemptTimeout = std::chrono::milliseconds(3000);
    return options;
}

TEST(CaptionPublisherTest, DeliversInOrderThroughServerErrors)
{
    ScriptedServer server({201, 503, 502, 202, 500});
    CaptionPublisher publisher(server.url(), quickRetries());
    publisher.start();
    for (std::uint64_t i = 1; i <= 20; ++i)
        publisher.forward(numbered(i));
    ASSERT_TRUE(waitUntil([&] { return publisher.status().delivered == 20; }));
    ASSERT_EQ(server.accepted.size(), 20u);
    for (std::uint64_t i = 1; i <= 20; ++i)
        EXPECT_EQ(sequenceOf(server.accepted[i - 1]), i);
    EXPECT_EQ(server.accepted[0], captionJson(numbered(1)));
    EXPECT_EQ(publisher.status().failedAttempts, 3u);
    EXPECT_EQ(publisher.status().dropped, 0u);
    EXPECT_EQ(publisher.status().backlog, 0);
}

// A line of about `bytes` bytes of JSON.
CaptionEvent sized(std::uint64_t sequence, qsizetype bytes)
{
    CaptionEvent event = numbered(sequence);
    event.text += QString(std::max<qsizetype>(0, bytes - captionJson(event).size()), u'x');
    return event;
}

// While the server is away, events wait in a backlog bounded in count and in bytes
// of JSON, whichever is reached first; past it the oldest waiting are dropped and
// counted, and once the server is back the rest go in order.
TEST(CaptionPublisherTest, ServerAwayThenBackKeepsTheNewestWithinTheBacklog)
{
    struct Row {
        const char* name;
        qsizetype backlog;
        qsizetype backlogBytes; // 0: as the publisher has it
        qsizetype eventBytes;
        std::uint64_t events;
        std::uint64_t kept; // waiting behind the one on its way
    };
    const std::vector<Row> rows = {
        {"five events", 5, 0, 100, 12, 5},
        {"five and a half events' bytes", 10000, 5500, 1000, 12, 5},
        {"the publisher's own bound: 16 MB of JSON", 10000, 0, 1024 * 1024 + 100, 40, 15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReservedPort away;
        ASSERT_NE(away.port, 0);
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/captions/publish").arg(away.port));
        CaptionPublisher::Options options = quickRetries(row.backlog);
        if (row.backlogBytes > 0)
            options.backlogBytes = row.backlogBytes;
        CaptionPublisher publisher(url, options);
        publisher.start();
        for (std::uint64_t i = 1; i <= row.events; ++i)
            publisher.forward(sized(i, row.eventBytes)); // returns at once: nothing listens
        // The first is on its way (and failing); of those waiting behind it, the oldest
        // past the bound are dropped.
        const std::uint64_t dropped = row.events - 1 - row.kept;
        ASSERT_TRUE(waitUntil([&] {
            return publisher.status().dropped == dropped && publisher.status().backlog == qsizetype(row.kept) + 1;
        })) << publisher.status().dropped << " dropped, " << publisher.status().backlog << " waiting";
        ASSERT_TRUE(waitUntil([&] { return publisher.status().failedAttempts >= 3; }));

        // The server comes up on that port.
        ScriptedServer server({}, away.release());
        ASSERT_TRUE(server.listening());
        ASSERT_TRUE(waitUntil([&] { return publisher.status().delivered == row.kept + 1; }, 30000));
        ASSERT_EQ(server.accepted.size(), row.kept + 1);
        std::vector<std::uint64_t> expected{1};
        for (std::uint64_t i = row.events - row.kept + 1; i <= row.events; ++i)
            expected.push_back(i);
        std::vector<std::uint64_t> got;
        for (const QByteArray& body : server.accepted)
            got.push_back(sequenceOf(body));
        EXPECT_EQ(got, expected);
        EXPECT_EQ(server.accepted.back(), captionJson(sized(row.events, row.eventBytes)));
        EXPECT_EQ(publisher.status().backlog, 0);
        EXPECT_EQ(publisher.status().dropped, dropped);
    }
}

std::vector<std::uint64_t> sequences(const std::vector<StreamReader::Event>& events)
{
    std::vector<std::uint64_t> result;
    for (const StreamReader::Event& event : events)
        result.push_back(sequenceOf(event.data));
    return result;
}

std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to)
{
    std::vector<std::uint64_t> result;
    for (std::uint64_t i = from; i <= to; ++i)
        result.push_back(i);
    return result;
}

TEST(CaptionFanOut, NginxNchanDeliversEveryLineInOrderAndResumes)
{
    if (!QFileInfo::exists(Nginx) || !QFileInfo::exists(NchanModule))
        GTEST_SKIP() << "nginx with the nchan module is not installed (" << NchanModule
                     << " missing); tools/install-deps.sh --tests installs it";
    NchanServer nginx;
    QString why;
    ASSERT_TRUE(nginx.start(why)) << why.toStdString();

    StreamReader steady(nginx.port, "/captions/stream");
    StreamReader sleeper(nginx.port, "/captions/stream");
    ASSERT_TRUE(waitUntil([&] { return steady.connected() && sleeper.connected(); })) << nginx.log().toStdString();
    ASSERT_EQ(steady.status(), 200);

    CaptionPublisher publisher(QUrl(QStringLiteral("http://127.0.0.1:%1/captions/publish").arg(nginx.port)));
    publisher.start();
    for (std::uint64_t i = 1; i <= 20; ++i)
        publisher.forward(numbered(i));
    ASSERT_TRUE(waitUntil([&] { return steady.events.size() == 20 && sleeper.events.size() == 20; }))
        << steady.events.size() << " and " << sleeper.events.size() << " events\n"
        << nginx.log().toStdString();

    // The sleeper goes away; thirty lines are drawn meanwhile.
    const QByteArray lastSeen = sleeper.events.back().id;
    ASSERT_FALSE(lastSeen.isEmpty());
    sleeper.close();
    for (std::uint64_t i = 21; i <= 50; ++i)
        publisher.forward(numbered(i));
    // A reader may see the last event before the publisher has read nginx's answer to it.
    ASSERT_TRUE(waitUntil([&] { return steady.events.size() == 50 && publisher.status().delivered == 50u; }))
        << steady.events.size() << " events read, " << publisher.status().delivered << " delivered";
    EXPECT_EQ(sequences(steady.events), range(1, 50));
    EXPECT_EQ(steady.events[6].data, captionJson(numbered(7)));
    EXPECT_EQ(publisher.status().dropped, 0u);

    // Publishing from another address is refused: the site lets only this machine post.
    QTcpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    stranger.connectToHost(QHostAddress::LocalHost, quint16(nginx.port));
    ASSERT_TRUE(stranger.waitForConnected(5000));
    stranger.write("POST /captions/publish HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n"
                   "Connection: close\r\n\r\n{}");
    QByteArray answer;
    ASSERT_TRUE(waitUntil([&] {
        answer += stranger.readAll();
        return answer.contains("\r\n\r\n") || stranger.state() != QAbstractSocket::ConnectedState;
    }));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 403")) << answer.left(80).constData();

    // Back with its last id: exactly what it missed, then the stream goes on.
    StreamReader back(nginx.port, "/captions/stream", lastSeen);
    ASSERT_TRUE(waitUntil([&] { return back.events.size() >= 30; })) << back.events.size();
    publisher.forward(numbered(51));
    ASSERT_TRUE(waitUntil([&] { return back.events.size() >= 31 && steady.events.size() == 51; }));
    EXPECT_EQ(sequences(back.events), range(21, 51));
    EXPECT_EQ(sequences(steady.events), range(1, 51));
}

// The transcript downloads of the site go to the display, which writes a transcript
// in up to a second and one at a time; readers by the thousand ask for it at once at
// the end of a talk. nginx asks the display once and answers them all.
TEST(CaptionFanOut, NginxAsksTheDisplayOnceForManyTranscriptDownloads)
{
    if (!QFileInfo::exists(Nginx) || !QFileInfo::exists(NchanModule))
        GTEST_SKIP() << "nginx with the nchan module is not installed (" << NchanModule
                     << " missing); tools/install-deps.sh --tests installs it";
    // A stand-in for the display's transcript route, counting what reaches it.
    const QByteArray transcript = "Good evening.\nWelcome.\n";
    int asked = 0;
    QTcpServer display;
    ASSERT_TRUE(display.listen(QHostAddress::LocalHost));
    QObject::connect(&display, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = display.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                ++asked;
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nCache-Control: no-store\r\n"
                    "Vary: Accept-Encoding\r\nContent-Length: "
                    + QByteArray::number(transcript.size()) + "\r\n\r\n" + transcript);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    NchanServer nginx;
    QString why;
    ASSERT_TRUE(nginx.start(why,
        {{"server 127.0.0.1:8888;",
            "server 127.0.0.1:" + QByteArray::number(display.serverPort()) + ";"}}))
        << why.toStdString();

    // Ten readers at once, then one more.
    std::vector<std::unique_ptr<QTcpSocket>> readers;
    auto ask = [&] {
        auto reader = std::make_unique<QTcpSocket>();
        reader->connectToHost(QHostAddress::LocalHost, quint16(nginx.port));
        EXPECT_TRUE(reader->waitForConnected(5000));
        reader->write("GET /captions/transcript.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        reader->flush();
        readers.push_back(std::move(reader));
    };
    auto answered = [&] {
        std::vector<QByteArray> answers;
        EXPECT_TRUE(waitUntil([&] {
            return std::all_of(readers.begin(), readers.end(),
                [](const auto& r) { return r->state() == QAbstractSocket::UnconnectedState; });
        })) << nginx.log().toStdString();
        for (const auto& reader : readers)
            answers.push_back(reader->readAll());
        readers.clear();
        return answers;
    };
    for (int i = 0; i < 10; ++i)
        ask();
    std::vector<QByteArray> answers = answered();
    ask();
    answers.push_back(answered().front());
    for (const QByteArray& answer : answers) {
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
        EXPECT_TRUE(answer.endsWith("\r\n\r\n" + transcript));
    }
    EXPECT_EQ(asked, 1) << "eleven downloads through nginx" << nginx.log().toStdString();
}

} // namespace
