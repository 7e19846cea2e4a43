// The TCP input on real loopback sockets: greeting, lines and held text, the
// status query and the fit command, a port already taken, accepting with no
// descriptor left.
#include "network_input_fixture.h"

#include "engine/Report.h"
#include "net/SocketLayer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

using namespace testing_support;

TEST_F(NetworkInputTest, EachStationIsGreetedWithTheBannerAndCrLfOnly)
{
    auto first = connectStation();
    auto second = connectStation();
    // Gives the server time to send anything extra. The zeros below also need connectStation to
    // have read the greeting itself, so a leftover byte would be output beyond the banner line.
    spin();
    EXPECT_EQ(first->bytesAvailable(), 0);
    EXPECT_EQ(second->bytesAvailable(), 0);
    EXPECT_EQ(input.WSocketServer1.ClientCount(), 2);
}

TEST_F(NetworkInputTest, ALineBecomesOneEntryAndStartsTheAnimation)
{
    auto station = connectStation();
    write(*station, "Hello from the stage\r\n");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    // The entry keeps its CR LF; the line end is part of what is queued, not stripped on the way
    // in.
    EXPECT_EQ(queue.at(0), QByteArray("Hello from the stage\r\n"));
    EXPECT_TRUE(timer.m_enabled);
    EXPECT_TRUE(input.TcpPendingText.isEmpty());
}

TEST_F(NetworkInputTest, CaptionBytesReachTheQueueAsTheyWereSent)
{
    auto station = connectStation();
    // The length is given because the literal holds a zero byte: a constructor that measures the
    // string would stop there, after 14 bytes, and the bytes behind it would go untested.
    const QByteArray line("\x93quoted\x94 \x80 \xe9 \x81\x00\xff\r\n", 17);
    write(*station, line);
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    EXPECT_EQ(queue.at(0), line);
}

TEST_F(NetworkInputTest, LinesThatArriveTogetherAreQueuedOneByOneAndTheRestIsHeld)
{
    auto station = connectStation();
    // One full line and a tail without a line end. The first goes to the queue, the tail waits in
    // TcpPendingText. The next write completes the tail and brings two more lines, so the count
    // goes from 1 to 1 + 3 = 4.
    write(*station, "first line ends here\r\nstart of two");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    EXPECT_EQ(input.TcpPendingText, QByteArray("start of two"));
    write(*station, " end of two\r\nthree A\r\nthree B\r\n");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 4; }));
    EXPECT_EQ(entries(),
        (QList<QByteArray>{"first line ends here\r\n", "start of two end of two\r\n", "three A\r\n", "three B\r\n"}));
    EXPECT_TRUE(input.TcpPendingText.isEmpty());
}

// The held text is one buffer of the input, shared by the connections, not one per station. Text
// from two stations can therefore join into a single entry.
TEST_F(NetworkInputTest, HeldTextIsCompletedByAnotherStation)
{
    auto a = connectStation();
    auto b = connectStation();
    write(*a, "from A, ");
    // A's part must be held before B writes. The two travel on separate sockets, so without this
    // wait nothing would fix the order in which they are read.
    ASSERT_TRUE(waitUntil([this] { return !input.TcpPendingText.isEmpty(); }));
    EXPECT_TRUE(queue.isEmpty());
    write(*b, "from B\r\n");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    EXPECT_EQ(queue.at(0), QByteArray("from A, from B\r\n"));
    EXPECT_TRUE(input.TcpPendingText.isEmpty());
}

TEST_F(NetworkInputTest, ADisconnectLeavesHeldTextAndTheOtherStations)
{
    auto leaving = connectStation();
    auto staying = connectStation();
    write(*leaving, "unfinished ");
    ASSERT_TRUE(waitUntil([this] { return input.TcpPendingText == QByteArray("unfinished "); }));
    leaving->disconnectFromHost();
    // The drop to one client shows that the server has handled the close. Only then does the check
    // below say anything about what a disconnect does to held text.
    ASSERT_TRUE(waitUntil([this] { return input.WSocketServer1.ClientCount() == 1; }));
    EXPECT_EQ(input.TcpPendingText, QByteArray("unfinished "));

    write(*staying, "line\r\n");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    EXPECT_EQ(queue.at(0), QByteArray("unfinished line\r\n"));
}

TEST_F(NetworkInputTest, TextWrittenRightBeforeTheCloseIsQueued)
{
    auto station = connectStation();
    write(*station, "last words\r\n");
    station->disconnectFromHost();
    ASSERT_TRUE(waitUntil([this] { return input.WSocketServer1.ClientCount() == 0; }));
    // Checked without a further wait: by the time a station leaves the client count, its last
    // bytes must already have been read and queued.
    ASSERT_EQ(queue.count(), 1);
    EXPECT_EQ(queue.at(0), QByteArray("last words\r\n"));
}

TEST_F(NetworkInputTest, TheStatusQueryIsAnsweredOnTheAskingConnectionOnly)
{
    // The report's width, height, font and colours are expected to match what is set on this
    // bitmap. DisplayLines=3 is not set here and rests on the rig's starting settings.
    engine.ScrollInImage.setSize(1600, 0);
    engine.ScrollInImage.font().setName(QStringLiteral("Arial"));
    engine.ScrollInImage.font().setSize(60);
    engine.ScrollInImage.font().setColour(engine::clWhite);
    engine.ScrollInImage.brush().setColour(engine::clBlack);
    const QByteArray expected = "DisplayWidth=1600\r\nDisplayHeight=0\r\nDisplayFontName=Arial\r\n"
                                "DisplayFontColor=clWhite\r\nDisplayBrushColor=clBlack\r\n"
                                "DisplayFontSize=60\r\nDisplayLines=3\r\n";

    auto asking = connectStation();
    auto other = connectStation();
    // The query is three bytes with no line end, so it must be recognised without waiting for one.
    write(*asking, "\x0b?0");
    QTcpSocket* s = asking.get();
    ASSERT_TRUE(waitUntil([s, &expected] { return s->bytesAvailable() >= expected.size(); }));
    EXPECT_EQ(asking->readAll(), expected);
    spin();
    EXPECT_EQ(other->bytesAvailable(), 0);
    // Over TCP the query leaves no entry and does not start the animation. Over UDP the same query
    // passes on as an empty entry.
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_FALSE(timer.m_enabled);
}

TEST_F(NetworkInputTest, TheFitCommandSizesTheFontAndShowsNothing)
{
    host.width = 1000;
    host.room = 100000; // the lines fit the height at any size: the width decides
    engine.ScrollInImage.font().setName(QStringLiteral("Arial"));
    auto station = connectStation();
    write(*station, "\x0bTLA line that should just fit\r\n");
    // The size in the settings starts at 0, so any other value means that the command has been
    // carried out. The queue cannot serve as the signal, because over TCP a fit command adds
    // nothing to it.
    ASSERT_TRUE(waitUntil([this] { return settings.CaptionFontSize() != 0; }));
    const int chosen = settings.CaptionFontSize();
    EXPECT_EQ(engine.ScrollInImage.font().size(), chosen);
    EXPECT_GT(chosen, 1);
    EXPECT_LT(chosen, 100);
    // The largest size at which the text from its "L" is narrower than the window,
    // measured as the engine measures it.
    engine::Bitmap probe(1, 1);
    probe.font().setName(engine.CaptionImage.font().name());
    probe.font().setSize(chosen);
    // The measured string starts with the command's own "L" and includes the CR LF. Both count
    // towards the width, so leaving either out could shift the size by a point.
    EXPECT_LT(probe.textWidth(QStringLiteral("LA line that should just fit\r\n")), 1000);
    probe.font().setSize(chosen + 1);
    // The upper half of the check: if 40 were chosen, 40 must stay below 1000 pixels and 41 must
    // reach it. Without this, any smaller size would pass too.
    EXPECT_GE(probe.textWidth(QStringLiteral("LA line that should just fit\r\n")), 1000);
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(NetworkInputTest, AStatusQueryFollowedAtOnceByAHalfCloseIsAnswered)
{
    // The natural one-line poll: write the query, shut the sending side, read to the end.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Names the attempt in a failure. The query and the end of the stream may be noticed
        // together or one after the other, hence the repeats.
        SCOPED_TRACE(attempt);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(input.WSocketServer1.port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A blocking connect works here although server and test share a thread: the kernel
        // completes the handshake from the listen queue, before the event loop has run accept.
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ASSERT_EQ(::send(fd, "\x0b?0", 3, MSG_NOSIGNAL), 3);
        ::shutdown(fd, SHUT_WR);
        QByteArray got;
        // The reply may come in pieces, which are appended over several calls. With nothing to
        // read yet, recv gives -1 and the wait goes on; 0 means the other side has closed.
        ASSERT_TRUE(waitUntil([&] {
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.append(buffer, n);
            return n == 0; // the display closed after sending everything
        }));
        ::close(fd);
        // The greeting is included because this raw socket has not read it beforehand, and the
        // comparison is exact, so nothing may follow the report.
        EXPECT_EQ(got, Greeting + net::ReplyString(engine.statusFacts()));
    }
    EXPECT_TRUE(queue.isEmpty());
}

TEST(NetworkPorts, APortAlreadyTakenIsReportedWithItsReason)
{
    EngineRig rig;
    net::NetworkInput input{rig.engine};

    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    QString error;
    EXPECT_FALSE(input.openTcpServer(QHostAddress::AnyIPv4, holder.serverPort(), &error));
    EXPECT_FALSE(error.isEmpty());

    QUdpSocket udpHolder;
    // The holder permits sharing, but on Linux two UDP sockets share a port only if both ask for
    // it. The open below must fail, so the input has to bind without that option.
    ASSERT_TRUE(udpHolder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    // Emptied so that the text checked below comes from the UDP attempt and not from the TCP one.
    error.clear();
    EXPECT_FALSE(input.openUdpSocket(QHostAddress::AnyIPv4, udpHolder.localPort(), &error));
    EXPECT_FALSE(error.isEmpty());
}

// With every descriptor taken, accepting a station fails (EMFILE). The server
// pauses, longer each time, instead of trying again at once: the failures are
// counted, said once (the rest within the minute only counted), and the main thread
// stays idle. Once descriptors are free again, the stations that waited are greeted.
TEST(StationAccept, AFailedAcceptPausesIsCountedAndSaidOnce)
{
    QStringList reports;
    // The sink's function refers to reports, so reports is declared first and outlives it.
    const engine::ScopedReportSink sink([&](const QString& message) { reports << message; });
    net::TWSocketServer server;
    // Set without a line end; the server adds the CR LF that the greeting check at the end
    // expects.
    server.Banner = QStringLiteral("Tessival");
    QString error;
    ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();

    // The stations' sockets are made while descriptors remain; they connect later.
    std::vector<int> stations;
    for (int i = 0; i < 3; ++i)
        stations.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    // Only the soft limit is lowered, so it can be raised again without privileges. At most 1024
    // descriptors keeps the filling loop short.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> taken{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    ASSERT_GE(taken.front(), 0);
    // Each call duplicates the first descriptor into the lowest free number, until none is left
    // and the call returns -1. The errno check must follow directly, before another call can
    // overwrite it.
    for (int fd; (fd = ::fcntl(taken.front(), F_DUPFD_CLOEXEC, 0)) >= 0;)
        taken.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    for (const int fd : stations) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0); // into the listen queue
    }

    // Six seconds of the event loop with no descriptor to accept into.
    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    const auto start = std::chrono::steady_clock::now();
    bool over = false;
    // The timer also wakes the loop: WaitForMoreEvents blocks until something happens, so over
    // could otherwise go unnoticed.
    QTimer::singleShot(6000, [&] { over = true; });
    while (!over)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    const auto seconds = [](const rusage& r) {
        return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    // Processor time of this thread, user and system, divided by the time passed. For example, 0.3
    // s of work in 6 s is 0.05 cores; the limit of 0.2 allows about 1.2 s.
    const double cores = (seconds(after) - seconds(before))
        / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Both results are copied before the descriptors are freed, so later accepts cannot alter what
    // is judged for the six seconds.
    const std::uint64_t failed = server.FailedAcceptCount();
    const QStringList said = reports;

    // Descriptors and limit are given back before the checks. An ASSERT that fails returns at once
    // and would otherwise leave later tests without descriptors.
    for (const int fd : taken)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    std::printf("descriptors exhausted for 6 s: %llu failed accepts, main thread %.3f cores\n",
        static_cast<unsigned long long>(failed), cores);
    // Pauses of 100 ms doubling to 2 s: a handful of attempts, never a spin.
    EXPECT_GE(failed, 1u);
    // With pauses of 0.1, 0.2, 0.4, 0.8, 1.6 and then 2 s, attempts fall at about 0, 0.1, 0.3,
    // 0.7, 1.5, 3.1 and 5.1 s: seven, with room up to 12.
    EXPECT_LE(failed, 12u);
    EXPECT_LT(cores, 0.2);
    ASSERT_EQ(said.size(), 1) << said.join('|').toStdString();
    EXPECT_TRUE(said[0].startsWith("tessival: cannot accept a station (1 time(s)): ")) << said[0].toStdString();
    EXPECT_TRUE(said[0].endsWith("; accepting again shortly")) << said[0].toStdString();

    // Descriptors free again: the stations that waited get in and are greeted.
    EXPECT_TRUE(waitUntil([&] { return server.ClientCount() == 3; }, 10000));
    // And one after them: the end of that burst, nothing more waiting, is no failure.
    stations.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stations.back(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    for (const int fd : stations) {
        char greeting[16] = {};
        QByteArray got;
        EXPECT_TRUE(waitUntil([&] {
            const ssize_t n = ::recv(fd, greeting, sizeof greeting, MSG_DONTWAIT);
            if (n > 0)
                got.append(greeting, n);
            // Ten bytes are the eight of "Tessival" and the CR LF.
            return got.size() >= 10;
        }));
        EXPECT_EQ(got, QByteArray("Tessival\r\n"));
        ::close(fd);
    }
    // The earlier count must still stand after four more stations have been accepted.
    EXPECT_EQ(server.FailedAcceptCount(), failed);
    EXPECT_EQ(reports.size(), 1) << "within the minute, later failures are only counted";
}
