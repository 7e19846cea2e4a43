// The network inputs on real loopback sockets, in this process: stations are
// client sockets driven by the same event loop.
#include "DisplayEngine.h"
#include "EngineDoubles.h"
#include "NetworkInput.h"
#include "StatusReport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkProxyFactory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toUtf8().toStdString() << '"';
}

namespace {

// Test stations connect directly: no system proxy look-up and no thread for it.
class NoProxies : public ::testing::Environment {
public:
    void SetUp() override { QNetworkProxyFactory::setUseSystemConfiguration(false); }
};
const auto* const noProxies = ::testing::AddGlobalTestEnvironment(new NoProxies);

using namespace std::chrono_literals;

const QByteArray Greeting = "Tessival Telnet Interface\r\n";

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Lets the event loop run for a while, for checks that something does not happen.
void settle(int ms = 200)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class NetworkInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(input.openTcpServer(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
        ASSERT_TRUE(input.openUdpSocket(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
        settings.setCaptionLines(3);
    }

    // A connected station that has read its greeting.
    std::unique_ptr<QTcpSocket> connectStation()
    {
        auto station = std::make_unique<QTcpSocket>();
        station->connectToHost(QHostAddress::LocalHost, input.WSocketServer1.port());
        QTcpSocket* s = station.get();
        EXPECT_TRUE(waitUntil([s] { return s->bytesAvailable() >= Greeting.size(); }));
        EXPECT_EQ(station->readAll(), Greeting);
        return station;
    }

    void write(QTcpSocket& station, const QByteArray& bytes)
    {
        station.write(bytes);
        station.flush();
    }

    std::unique_ptr<QUdpSocket> udpStation()
    {
        auto station = std::make_unique<QUdpSocket>();
        EXPECT_TRUE(station->bind(QHostAddress::LocalHost, 0));
        return station;
    }

    void sendDatagram(QUdpSocket& station, const QByteArray& bytes)
    {
        station.writeDatagram(bytes, QHostAddress::LocalHost, input.WSocketUDP.port());
    }

    QList<QByteArray> entries() const
    {
        QList<QByteArray> out;
        for (int i = 0; i < queue.count(); ++i)
            out << queue.at(i);
        return out;
    }

    testing_support::FakeHost host;
    testing_support::FakeTimer timer;
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    engine::DisplayEngine engine{host, timer, settings, queue};
    // The UDP input's clock stands still unless a test moves it.
    net::UdpClock::time_point now = net::UdpClock::time_point{} + 1000h;
    net::NetworkInput input{engine, [this] { return now; }};
};

TEST_F(NetworkInputTest, EachStationIsGreetedWithTheBannerAndCrLfOnly)
{
    auto first = connectStation();
    auto second = connectStation();
    settle();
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
    EXPECT_EQ(entries(), (QList<QByteArray>{"first line ends here\r\n", "start of two end of two\r\n", "three A\r\n",
                                            "three B\r\n"}));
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
    settle();
    EXPECT_EQ(other->bytesAvailable(), 0);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_FALSE(timer.m_enabled);
}

TEST_F(NetworkInputTest, TheFitCommandSizesTheFontAndShowsNothing)
{
    host.width = 1000;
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

TEST_F(NetworkInputTest, ADatagramBecomesOneEntry)
{
    auto station = udpStation();
    sendDatagram(*station, "over UDP\r");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    EXPECT_EQ(queue.at(0), QByteArray("over UDP\r"));
    EXPECT_EQ(input.UdpState.LastUdpText, QByteArray("over UDP\r"));
}

TEST_F(NetworkInputTest, EachLineOfADatagramIsAnEntryOfItsOwn)
{
    auto station = udpStation();
    sendDatagram(*station, "line A\r\nline B\r\nline C\r\n");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 3; }));
    EXPECT_EQ(entries(), (QList<QByteArray>{"line A\r\n", "line B\r\n", "line C\r\n"}));
}

TEST_F(NetworkInputTest, EveryWaitingDatagramIsItsOwnStep)
{
    // All five wait together and are read in one data event, at one moment.
    auto station = udpStation();
    for (const char* text : {"a\r", "a\r", "b\r", "a\r", ""})
        sendDatagram(*station, text);
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 4; }));
    settle();
    EXPECT_EQ(entries(), (QList<QByteArray>{"a\r", "b\r", "a\r", ""}));
}

TEST_F(NetworkInputTest, RepeatsAreDroppedWithinFiftyMilliseconds)
{
    auto station = udpStation();
    sendDatagram(*station, "same\r");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    now += 30ms;
    sendDatagram(*station, "same\r");
    settle();
    EXPECT_EQ(queue.count(), 1);
    now += 30ms; // 60 ms after the accepted one
    sendDatagram(*station, "same\r");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 2; }));
}

TEST_F(NetworkInputTest, TheUdpStatusReportGoesBackToTheSender)
{
    auto asking = udpStation();
    auto other = udpStation();
    sendDatagram(*asking, "\x0b?0");
    QUdpSocket* s = asking.get();
    ASSERT_TRUE(waitUntil([s] { return s->hasPendingDatagrams(); }));
    const QNetworkDatagram reply = asking->receiveDatagram();
    EXPECT_EQ(reply.data(), net::ReplyString(engine.statusFacts()));
    EXPECT_EQ(reply.senderPort(), input.WSocketUDP.port());
    settle();
    EXPECT_FALSE(other->hasPendingDatagrams());
    // The query passes on as an empty text.
    EXPECT_EQ(entries(), QList<QByteArray>{QByteArray()});
}

TEST_F(NetworkInputTest, AReplyThatCannotBeDeliveredDoesNotDisturbInput)
{
    {
        auto gone = udpStation();
        sendDatagram(*gone, "\x0b?0");
        gone->close(); // the reply meets a closed port
    }
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    auto station = udpStation();
    for (int i = 0; i < 3; ++i) {
        now += 100ms;
        sendDatagram(*station, QByteArray("after ") + QByteArray::number(i) + "\r");
        ASSERT_TRUE(waitUntil([this, i] { return queue.count() == 2 + i; })) << i;
    }
    EXPECT_TRUE(input.WSocketUDP.isListening());
}

TEST_F(NetworkInputTest, AFitDatagramSizesTheFontAndIsAlsoQueued)
{
    host.width = 1000;
    auto station = udpStation();
    sendDatagram(*station, "\x0bTLfit\r");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    EXPECT_EQ(queue.at(0), QByteArray("\x0bTLfit\r"));
    EXPECT_GT(settings.CaptionFontSize(), 1);
}

TEST_F(NetworkInputTest, UdpStatusRepliesToOneAddressAreLimited)
{
    // 100 queries a second for a second from one station: at most five replies.
    auto flooder = udpStation();
    auto station = std::make_unique<QUdpSocket>();
    ASSERT_TRUE(station->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    for (int i = 0; i < 100; ++i) {
        now += 10ms;
        sendDatagram(*flooder, "\x0b?0");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    ASSERT_TRUE(waitUntil([this] { return input.UdpReplies.refused() >= 95; })) << input.UdpReplies.refused();
    settle();
    int replies = 0;
    while (flooder->hasPendingDatagrams()) {
        flooder->receiveDatagram();
        ++replies;
    }
    EXPECT_EQ(replies, net::ReplyLimiter::RepliesPerSecond);
    // Another station asking meanwhile is answered.
    sendDatagram(*station, "\x0b?0");
    QUdpSocket* s = station.get();
    EXPECT_TRUE(waitUntil([s] { return s->hasPendingDatagrams(); }));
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

TEST_F(NetworkInputTest, AFloodOfFitDatagramsLeavesRoomForStatusQueries)
{
    // About 1,500 distinct fit datagrams a second from another thread, while a
    // station asks for the status report every 100 ms. Every question is answered
    // long before the flood ends; bench/net_load measures how soon.
    host.width = 1000;
    settings.setCaptionFontName(QStringLiteral("Arial"));
    const quint16 udpPort = input.WSocketUDP.port();
    std::atomic<bool> stop{false};
    std::thread flood([udpPort, &stop] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(udpPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; !stop && i < 1500 * 4; ++i) {
            std::this_thread::sleep_until(start + i * std::chrono::microseconds(667));
            const std::string text = "\x0bTLfit line number " + std::to_string(i) + " with some words to measure\r";
            ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        ::close(fd);
    });
    auto station = connectStation();
    qint64 longest = 0;
    for (int q = 0; q < 30; ++q) {
        settle(100);
        QElapsedTimer wait;
        wait.start();
        write(*station, "\x0b?0");
        QTcpSocket* s = station.get();
        const bool answered = waitUntil([s] { return s->bytesAvailable() > 0 && s->peek(512).count("\r\n") >= 7; }, 5000);
        longest = std::max(longest, wait.elapsed());
        ASSERT_TRUE(answered) << "query " << q;
        station->readAll();
    }
    stop = true;
    flood.join();
    RecordProperty("longest_status_wait_ms", int(longest));
    std::printf("longest status wait during the fit flood: %lld ms\n", static_cast<long long>(longest));
}

TEST(NetworkPorts, APortAlreadyTakenIsReportedWithItsReason)
{
    testing_support::FakeHost host;
    testing_support::FakeTimer timer;
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    engine::DisplayEngine engine{host, timer, settings, queue};
    net::NetworkInput input{engine};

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

} // namespace
