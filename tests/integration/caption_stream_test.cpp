// The captions as text: the real program's stream with resume, its transcripts, its
// events published through a real nginx with nchan, and a stream reader that never
// reads.
#include "tests/support/EventStreams.h"
#include "tests/support/ProgramUnderTest.h"
#include "web/WebServer.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxyFactory>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

using namespace event_streams;

namespace {

class NoProxies : public ::testing::Environment {
public:
    void SetUp() override { QNetworkProxyFactory::setUseSystemConfiguration(false); }
};
const auto* const noProxies = ::testing::AddGlobalTestEnvironment(new NoProxies);

const QByteArray Greeting = "Tessival Telnet Interface\r\n";

QJsonObject json(const StreamReader::Event& event)
{
    return QJsonDocument::fromJson(event.data).object();
}

std::uint64_t seqOf(const StreamReader::Event& event)
{
    return std::uint64_t(json(event).value("seq").toInteger());
}

// The texts of the line events, in order.
QStringList texts(const std::vector<StreamReader::Event>& events)
{
    QStringList result;
    for (const StreamReader::Event& event : events)
        if (json(event).value("kind") == QLatin1String("line"))
            result << json(event).value("text").toString();
    return result;
}

bool hasLine(const StreamReader& reader, const QString& text)
{
    return texts(reader.events).contains(text);
}

// One GET, the connection closed after the answer: status and body.
std::pair<int, QByteArray> get(int port, const QByteArray& path)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return {0, {}};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    answer += socket.readAll();
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (end < 0)
        return {0, answer};
    return {answer.mid(9, 3).toInt(), answer.mid(end + 4)};
}

class CaptionProgramTest : public ::testing::Test {
protected:
    void TearDown() override { program.stop(); }

    // On any free ports, which it names once they are open.
    void start(const QStringList& extra)
    {
        ASSERT_TRUE(program.start(QStringList{"--headless"} + extra)) << program.standardError().toStdString();
        tcpPort = program.tcpPort;
        webPort = program.webPort;
        const bool connected = waitUntil([&] {
            if (station.state() == QAbstractSocket::UnconnectedState)
                station.connectToHost(QHostAddress::LocalHost, quint16(tcpPort));
            station.waitForConnected(200);
            return station.state() == QAbstractSocket::ConnectedState && station.bytesAvailable() >= Greeting.size();
        });
        ASSERT_TRUE(connected);
        ASSERT_EQ(station.read(Greeting.size()), Greeting);
    }

    void send(const QByteArray& text)
    {
        station.write(text);
        station.flush();
    }

    testing_support::ProgramUnderTest program;
    QTcpSocket station;
    QTemporaryDir dir;
    int tcpPort = 0;
    int webPort = 0;
};

TEST_F(CaptionProgramTest, StreamsEveryLineAndResumesAfterTheLastIdSeen)
{
    const QString transcriptPath = dir.path() + "/talk.txt";
    start({"--transcript", transcriptPath});
    send("one\r\ntwo\r\n");

    StreamReader steady(webPort, "/captions/stream");
    StreamReader sleeper(webPort, "/captions/stream");
    ASSERT_TRUE(waitUntil([&] { return hasLine(steady, "two") && hasLine(sleeper, "two"); }, 20000))
        << texts(steady.events).join('|').toStdString();
    EXPECT_EQ(steady.status(), 200);
    EXPECT_TRUE(steady.head().toLower().contains("content-type: text/event-stream"));
    // A new reader starts from the first line a station had drawn (the start-up lines
    // are the display's own and never reach the stream); ids are the sequence
    // numbers, one after the other from the time of start-up.
    const std::uint64_t first = seqOf(steady.events.front());
    EXPECT_GT(first, 1765630000000u);
    for (size_t i = 0; i < steady.events.size(); ++i) {
        EXPECT_EQ(seqOf(steady.events[i]), first + i);
        EXPECT_EQ(steady.events[i].id, QByteArray::number(qulonglong(first + i)));
    }

    // The sleeper goes away; lines are drawn meanwhile, a clear among them.
    waitUntil([&] { return sleeper.events.back().id == steady.events.back().id; });
    const QByteArray lastSeen = sleeper.events.back().id;
    sleeper.close();
    send("three\r\n\x0bYfour <b>x</b> & <script>\r\n\x0c"
         "five\r\n");
    ASSERT_TRUE(waitUntil([&] { return hasLine(steady, "five"); }, 20000));

    // Back with its last id: exactly the events it missed, in order, then the live ones.
    StreamReader back(webPort, "/captions/stream", lastSeen);
    ASSERT_TRUE(waitUntil([&] { return hasLine(back, "five"); }));
    send("six\r\n");
    ASSERT_TRUE(waitUntil([&] { return hasLine(back, "six") && hasLine(steady, "six"); }, 20000));
    std::vector<QByteArray> missed;
    for (const StreamReader::Event& event : steady.events)
        if (seqOf(event) > lastSeen.toULongLong())
            missed.push_back(event.data);
    ASSERT_EQ(back.events.size(), missed.size());
    for (size_t i = 0; i < missed.size(); ++i)
        EXPECT_EQ(back.events[i].data, missed[i]);
    EXPECT_EQ(texts(back.events), QStringList({"three", "four <b>x</b> & <script>", "", "five", "six"}));
    QStringList kinds;
    for (const StreamReader::Event& event : back.events)
        kinds << json(event).value("kind").toString();
    EXPECT_EQ(kinds, QStringList({"line", "line", "clear", "line", "line", "line"}));
    EXPECT_EQ(json(back.events[1]).value("justify").toString(), QStringLiteral("C"));
    EXPECT_FALSE(back.events[1].data.contains('<')) << "markup characters travel escaped";

    // A number beyond the last event (a clock set back since) starts from the beginning.
    StreamReader stranger(webPort, "/captions/stream", "99999999999999");
    ASSERT_TRUE(waitUntil([&] { return hasLine(stranger, "six"); }));
    EXPECT_EQ(seqOf(stranger.events.front()), first);

    // The transcripts: the same lines, from the route and in the file written as they were drawn.
    const auto [status, text] = get(webPort, "/captions/transcript.txt");
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(text.endsWith("one\ntwo\nthree\nfour <b>x</b> & <script>\n\nfive\nsix\n")) << text.toStdString();
    QFile file(transcriptPath);
    ASSERT_TRUE(waitUntil([&] {
        file.close();
        return file.open(QIODevice::ReadOnly) && file.readAll() == text;
    })) << "the file holds what the route gives";
    const auto [vttStatus, vtt] = get(webPort, "/captions/transcript.vtt");
    EXPECT_EQ(vttStatus, 200);
    EXPECT_TRUE(vtt.startsWith("WEBVTT\n"));
    EXPECT_TRUE(vtt.contains("align:center\nfour &lt;b&gt;x&lt;/b&gt; &amp; &lt;script&gt;\n"));
    const auto [pageStatus, page] = get(webPort, "/captions");
    EXPECT_EQ(pageStatus, 200);
    EXPECT_TRUE(page.contains("aria-live=\"polite\""));
}

// A reader away while the display restarts comes back with an id of the earlier run:
// it is given every line of the new one, however many it has drawn by then.
TEST_F(CaptionProgramTest, AReaderBackFromBeforeARestartGetsEveryLineOfTheNewRun)
{
    start({});
    send("before the restart\r\n");
    StreamReader reader(webPort, "/captions/stream");
    ASSERT_TRUE(waitUntil([&] { return hasLine(reader, "before the restart"); }, 20000));
    const QByteArray lastSeen = reader.events.back().id;
    reader.close();

    station.abort();
    program.process().terminate();
    ASSERT_TRUE(program.process().waitForFinished(10000));
    start({}); // on other ports
    send("after one\r\nafter two\r\nafter three\r\n");
    StreamReader steady(webPort, "/captions/stream");
    ASSERT_TRUE(waitUntil([&] { return hasLine(steady, "after three"); }, 20000));

    StreamReader back(webPort, "/captions/stream", lastSeen);
    ASSERT_TRUE(waitUntil([&] { return hasLine(back, "after three"); }, 20000));
    EXPECT_EQ(texts(back.events), texts(steady.events));
    EXPECT_EQ(
        texts(back.events).mid(texts(back.events).size() - 3), QStringList({"after one", "after two", "after three"}))
        << texts(back.events).join('|').toStdString();
}

TEST_F(CaptionProgramTest, PublishesThroughNginxToReadersThatResume)
{
    if (!QFileInfo::exists(Nginx) || !QFileInfo::exists(NchanModule))
        GTEST_SKIP() << "nginx with the nchan module is not installed (" << NchanModule
                     << " missing); tools/install-deps.sh --tests installs it";
    // The display first, on any free ports, publishing to the port nginx is to open;
    // then nginx, passing transcript requests on to the display's web port. nginx
    // cannot take port 0 (see NchanServer): when the port drawn for it proves
    // taken, both start again, nginx on another.
    NchanServer nginx;
    QString why;
    for (int attempt = 1;; ++attempt) {
        const int nginxPort = NchanServer::randomPort();
        start({"--publish", QStringLiteral("http://127.0.0.1:%1/captions/publish").arg(nginxPort)});
        if (HasFatalFailure())
            return;
        const NchanServer::Outcome outcome = nginx.start(nginxPort, why,
            {{"/usr/share/tessival/captions/", TESSIVAL_SOURCE_DIR "/web/assets/"},
                {"server 127.0.0.1:8888;",
                    "server 127.0.0.1:" + QByteArray::number(webPort) + ";"}});
        if (outcome == NchanServer::Outcome::Up)
            break;
        ASSERT_TRUE(outcome == NchanServer::Outcome::PortTaken && attempt < 5) << why.toStdString();
        station.abort();
        program.stop();
    }

    StreamReader steady(nginx.port, "/captions/stream");
    StreamReader sleeper(nginx.port, "/captions/stream");
    ASSERT_TRUE(waitUntil([&] { return steady.connected() && sleeper.connected(); })) << nginx.log().toStdString();
    send("line 1\r\nline 2\r\nline 3\r\n");
    ASSERT_TRUE(waitUntil([&] { return hasLine(steady, "line 3") && hasLine(sleeper, "line 3"); }, 20000))
        << nginx.log().toStdString();

    const StreamReader::Event lastSeen = sleeper.events.back();
    sleeper.close();
    send("line 4\r\nline 5\r\n\x0c"
         "line 6\r\n");
    ASSERT_TRUE(waitUntil([&] { return hasLine(steady, "line 6"); }, 20000));
    StreamReader back(nginx.port, "/captions/stream", lastSeen.id);
    ASSERT_TRUE(waitUntil([&] { return hasLine(back, "line 6"); })) << texts(back.events).join('|').toStdString();

    // Every event after the last one seen, in the display's order, nothing twice.
    std::vector<std::uint64_t> seqs;
    for (const StreamReader::Event& event : back.events)
        seqs.push_back(seqOf(event));
    ASSERT_FALSE(seqs.empty());
    EXPECT_EQ(seqs.front(), seqOf(lastSeen) + 1);
    for (size_t i = 1; i < seqs.size(); ++i)
        EXPECT_EQ(seqs[i], seqs[i - 1] + 1);
    EXPECT_EQ(texts(back.events), QStringList({"line 4", "line 5", "", "line 6"}));
    for (size_t i = 1; i < steady.events.size(); ++i)
        EXPECT_EQ(seqOf(steady.events[i]), seqOf(steady.events[i - 1]) + 1);

    // The same page as a static file, and the transcript from the display behind nginx.
    QFile asset(QStringLiteral(TESSIVAL_SOURCE_DIR "/web/assets/captions.html"));
    ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
    EXPECT_EQ(get(nginx.port, "/captions"), std::make_pair(200, asset.readAll()));
    const auto [status, transcript] = get(nginx.port, "/captions/transcript.txt");
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(transcript.endsWith("line 1\nline 2\nline 3\nline 4\nline 5\n\nline 6\n")) << transcript.toStdString();
}

// The web server alone, serving a caption log on a free loopback port.
std::unique_ptr<web::WebServer> captionServer(
    const engine::CaptionLog& log, web::CaptionStream::Timing timing = {}, web::http::ServerLimits limits = {})
{
    web::WebServerConfig config;
    config.host = "127.0.0.1";
    config.controller.Port = 0;
    config.captionLog = &log;
    config.captionTiming = timing;
    config.limits = limits;
    auto server = std::make_unique<web::WebServer>(config, web::WebContext());
    std::string error;
    EXPECT_TRUE(server->start(&error)) << error;
    return server;
}

// A raw connection to the port on loopback that has sent the request; a receive
// buffer, when given, is set before connecting.
int sendRaw(int port, const std::string& request, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    if (receiveBuffer)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::send(fd, request.data(), request.size(), 0), ssize_t(request.size()));
    return fd;
}

// What the connection gets until the server closes it, then closes it too. `ended`
// is false when it was still open after `patience` without a byte.
struct Received {
    QByteArray bytes;
    bool ended = false;
};
Received receiveAll(int fd, int patienceSeconds)
{
    timeval patience{patienceSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    Received received;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        received.bytes.append(buffer, n);
    received.ended = n == 0 || errno == ECONNRESET;
    ::close(fd);
    return received;
}

engine::CaptionEvent interimEvent(const QString& text)
{
    engine::CaptionEvent event = engine::captionLine(text, u'L');
    event.kind = engine::CaptionEventKind::Interim;
    return event;
}

// Each event as "KIND TEXT", with "#" before it when it carries an id.
QStringList summary(const std::vector<StreamReader::Event>& events)
{
    QStringList result;
    for (const StreamReader::Event& event : events)
        result << QStringLiteral("%1%2 %3").arg(
            event.id.isEmpty() ? "" : "#", json(event).value("kind").toString(), json(event).value("text").toString());
    return result;
}

// The line being written goes to every reader at once, after the numbered events,
// without an id: a reader that comes back resumes after the last numbered event it
// had, and is given the line being written again.
TEST(CaptionStreamServer, TheLineBeingWrittenReachesReadersWithoutAnId)
{
    engine::CaptionLog log;
    log.append(engine::captionLine(QStringLiteral("Welcome"), u'L'));
    const std::unique_ptr<web::WebServer> server = captionServer(log);
    const int port = server->port();
    auto has = [](const StreamReader& reader, const QString& event) { return summary(reader.events).contains(event); };

    StreamReader early(port, "/captions/stream");
    ASSERT_TRUE(waitUntil([&] { return hasLine(early, "Welcome"); }));
    const QByteArray lastId = early.events.back().id;
    log.append(interimEvent(QStringLiteral("Good mor")));
    ASSERT_TRUE(waitUntil([&] { return has(early, "interim Good mor"); }))
        << summary(early.events).join('|').toStdString();

    StreamReader late(port, "/captions/stream");
    ASSERT_TRUE(waitUntil([&] { return has(late, "interim Good mor"); }));
    EXPECT_EQ(summary(late.events), QStringList({"#line Welcome", "interim Good mor"}));

    // Away since the line began: the events after its last id, then the line being written.
    StreamReader back(port, "/captions/stream", lastId);
    ASSERT_TRUE(waitUntil([&] { return has(back, "interim Good mor"); }));
    EXPECT_EQ(summary(back.events), QStringList({"interim Good mor"}));

    // The finished line replaces it; a line dropped unfinished is cleared with an empty interim.
    log.append(engine::captionLine(QStringLiteral("Good morning"), u'L'));
    log.append(interimEvent(QStringLiteral("and wel")));
    log.append(interimEvent(QString()));
    log.append(engine::captionLine(QStringLiteral("Thank you"), u'L'));
    for (const StreamReader* reader : {&early, &late, &back})
        ASSERT_TRUE(waitUntil([&] { return hasLine(*reader, "Thank you"); }));
    for (const StreamReader* reader : {&early, &late, &back}) {
        QStringList after = summary(reader->events);
        after = after.mid(after.indexOf("interim Good mor") + 1);
        // The interim may have been superseded before the reader looked.
        after.removeAll(QStringLiteral("interim and wel"));
        after.removeAll(QStringLiteral("interim "));
        EXPECT_EQ(after, QStringList({"#line Good morning", "#line Thank you"}));
        const QStringList all = summary(reader->events);
        const qsizetype interimAt = all.indexOf(QStringLiteral("interim and wel"));
        // Seen unfinished, it is cleared, unless the next line came first (which ends it too).
        if (interimAt >= 0) {
            EXPECT_TRUE(all.value(interimAt + 1) == QStringLiteral("interim ")
                || all.value(interimAt + 1) == QStringLiteral("#line Thank you"))
                << all.join('|').toStdString();
        }
    }
    EXPECT_EQ(early.events.back().id, QByteArray::number(qulonglong(log.lastSequence())));
    server->stop();
}

// A reader whose socket is never read: the server writes until the socket is full,
// then gives the reader up instead of holding what it could not send. A backlog of
// a few hundred kilobytes (a new viewer joining an hour into the session) must fill
// it too: the kernel's own send buffer is bounded for streams.
struct NeverReadCase {
    const char* name;
    int lines;
    int length;
};

class NeverReadingReader : public ::testing::TestWithParam<NeverReadCase> { };

TEST_P(NeverReadingReader, IsDropped)
{
    const NeverReadCase& c = GetParam();
    engine::CaptionLog log;
    for (int i = 0; i < c.lines; ++i)
        log.append(engine::captionLine(QString(c.length, u'x'), u'L'));
    std::size_t whole = 0; // the stream's bytes for the whole log
    for (const engine::CaptionEvent& event : log.snapshot())
        whole += std::size_t(engine::captionServerSentEvent(event).size());
    web::CaptionStream::Timing timing;
    timing.giveUp = std::chrono::milliseconds(1000);
    const std::unique_ptr<web::WebServer> server = captionServer(log, timing);

    // A small receive buffer, never read until the server has let go.
    const int idle = sendRaw(server->port(), "GET /captions/stream HTTP/1.1\r\nHost: localhost\r\n\r\n", 4096);
    ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 0; }, 60000));

    // What had reached the socket, then the end: far from the whole log.
    const Received received = receiveAll(idle, 10);
    EXPECT_TRUE(received.ended) << "the server ends the stream";
    EXPECT_LT(std::size_t(received.bytes.size()), whole / 2);
    server->stop();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(CaptionStreamServer, NeverReadingReader, ::testing::Values(
    NeverReadCase{"FifteenMegabytes", 10000, 1500},
    NeverReadCase{"AnHourOfLines", 2000, 60}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The line being written may change many times a second with no line end: a reader
// that never reads meanwhile is given up all the same, by the stream itself (the
// server's own idle timeout is set out of the way).
TEST(CaptionStreamServer, ANeverReadingReaderOfTheLineBeingWrittenIsDropped)
{
    engine::CaptionLog log;
    web::CaptionStream::Timing timing;
    timing.giveUp = std::chrono::milliseconds(1000);
    web::http::ServerLimits limits;
    limits.idleTimeoutSeconds = 3600;
    const std::unique_ptr<web::WebServer> server = captionServer(log, timing, limits);
    const int idle = sendRaw(server->port(), "GET /captions/stream HTTP/1.1\r\nHost: localhost\r\n\r\n", 4096);
    ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 1; }));

    std::jthread station([&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested(); ++i) {
            log.append(interimEvent(QString(1500, QChar(u'a' + i % 26))));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool dropped = waitUntil([&] { return server->connectionCount() == 0; }, 60000);
    station.request_stop();
    station.join();
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(receiveAll(idle, 10).ended) << "the server ends the stream";
    server->stop();
}

// A full log's transcript takes the server long to write; asked for many at once, it
// writes one and tells the others to come back, keeping its other workers free. What
// it wrote is sent again until another line is drawn.
TEST(CaptionStreamServer, TranscriptsOfAFullLogAreWrittenOneAtATime)
{
    engine::CaptionLog log;
    for (int i = 0; i < engine::CaptionLog::DefaultCapacity; ++i) {
        engine::CaptionEvent line
            = engine::captionLine(QStringLiteral("Caption line %1 of a long day of talks").arg(i), u'L');
        line.drawnAtMs = 1765630000000 + qint64(i) * 1500; // a line every second and a half
        log.append(line);
    }
    const std::unique_ptr<web::WebServer> server = captionServer(log);
    auto ask = [&] {
        return sendRaw(
            server->port(), "GET /captions/transcript.vtt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    };
    auto answer = [](int fd) { return receiveAll(fd, 60).bytes; };

    std::vector<int> sockets;
    for (int i = 0; i < 8; ++i)
        sockets.push_back(ask());
    int written = 0, busy = 0;
    for (const int fd : sockets) {
        const QByteArray reply = answer(fd);
        const QByteArray head = reply.left(reply.indexOf("\r\n\r\n")).toLower();
        if (head.startsWith("http/1.1 200")) {
            ++written;
            EXPECT_TRUE(reply.contains("\r\n\r\nWEBVTT\n"));
        } else {
            ++busy;
            EXPECT_TRUE(head.startsWith("http/1.1 503")) << head.constData();
            EXPECT_TRUE(head.contains("retry-after:")) << head.constData();
        }
    }
    EXPECT_GE(written, 1);
    EXPECT_GE(busy, 1) << "eight transcripts of a full log were written side by side";
    // The next one, asked alone, is sent; once another line is drawn, it holds that too.
    EXPECT_TRUE(answer(ask()).startsWith("HTTP/1.1 200"));
    log.append(engine::captionLine(QStringLiteral("The day's last line"), u'L'));
    const QByteArray last = answer(ask());
    EXPECT_TRUE(last.startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(last.contains("The day's last line\n"));
    server->stop();
}

} // namespace
