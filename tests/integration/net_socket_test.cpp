// The TCP input on real loopback sockets: greeting, lines and held text, the
// status query and the fit command, a port already taken.
#include "network_input_fixture.h"

#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testing_support;

TEST_F(NetworkInputTest, EachStationIsGreetedWithTheBannerAndCrLfOnly)
{
    auto first = connectStation();
    auto second = connectStation();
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
    EXPECT_EQ(queue.at(0), QByteArray("Hello from the stage\r\n"));
    EXPECT_TRUE(timer.m_enabled);
    EXPECT_TRUE(input.TcpPendingText.isEmpty());
}

TEST_F(NetworkInputTest, CaptionBytesReachTheQueueAsTheyWereSent)
{
    auto station = connectStation();
    const QByteArray line("\x93quoted\x94 \x80 \xe9 \x81\x00\xff\r\n", 17);
    write(*station, line);
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    EXPECT_EQ(queue.at(0), line);
}

TEST_F(NetworkInputTest, LinesThatArriveTogetherAreQueuedOneByOneAndTheRestIsHeld)
{
    auto station = connectStation();
    write(*station, "first line ends here\r\nstart of two");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    EXPECT_EQ(input.TcpPendingText, QByteArray("start of two"));
    write(*station, " end of two\r\nthree A\r\nthree B\r\n");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 4; }));
    EXPECT_EQ(entries(),
        (QList<QByteArray>{"first line ends here\r\n", "start of two end of two\r\n", "three A\r\n", "three B\r\n"}));
    EXPECT_TRUE(input.TcpPendingText.isEmpty());
}

TEST_F(NetworkInputTest, HeldTextIsCompletedByAnotherStation)
{
    auto a = connectStation();
    auto b = connectStation();
    write(*a, "from A, ");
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
    ASSERT_EQ(queue.count(), 1);
    EXPECT_EQ(queue.at(0), QByteArray("last words\r\n"));
}

TEST_F(NetworkInputTest, TheStatusQueryIsAnsweredOnTheAskingConnectionOnly)
{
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
    write(*asking, "\x0b?0");
    QTcpSocket* s = asking.get();
    ASSERT_TRUE(waitUntil([s, &expected] { return s->bytesAvailable() >= expected.size(); }));
    EXPECT_EQ(asking->readAll(), expected);
    spin();
    EXPECT_EQ(other->bytesAvailable(), 0);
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
    EXPECT_LT(probe.textWidth(QStringLiteral("LA line that should just fit\r\n")), 1000);
    probe.font().setSize(chosen + 1);
    EXPECT_GE(probe.textWidth(QStringLiteral("LA line that should just fit\r\n")), 1000);
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(NetworkInputTest, AStatusQueryFollowedAtOnceByAHalfCloseIsAnswered)
{
    // The natural one-line poll: write the query, shut the sending side, read to the end.
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(input.WSocketServer1.port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ASSERT_EQ(::send(fd, "\x0b?0", 3, MSG_NOSIGNAL), 3);
        ::shutdown(fd, SHUT_WR);
        QByteArray got;
        ASSERT_TRUE(waitUntil([&] {
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.append(buffer, n);
            return n == 0; // the display closed after sending everything
        }));
        ::close(fd);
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
    ASSERT_TRUE(udpHolder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    error.clear();
    EXPECT_FALSE(input.openUdpSocket(QHostAddress::AnyIPv4, udpHolder.localPort(), &error));
    EXPECT_FALSE(error.isEmpty());
}
