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

#include <functional>
#include <memory>
#include <ostream>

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

    QStringList entries() const
    {
        QStringList out;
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
    EXPECT_EQ(queue.at(0), QStringLiteral("Hello from the stage\r\n"));
    EXPECT_TRUE(timer.m_enabled);
    EXPECT_TRUE(input.TcpPendingText.isEmpty());
}

TEST_F(NetworkInputTest, BytesBecomeTextThroughTheCodePage)
{
    auto station = connectStation();
    write(*station, "\x93quoted\x94 \x80 \xe9\r\n");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    EXPECT_EQ(queue.at(0), QString::fromUtf8("\u201Cquoted\u201D \u20AC \u00E9\r\n"));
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
    EXPECT_EQ(queue.at(0), QStringLiteral("from A, from B\r\n"));
    EXPECT_TRUE(input.TcpPendingText.isEmpty());
}

TEST_F(NetworkInputTest, ADisconnectLeavesHeldTextAndTheOtherStations)
{
    auto leaving = connectStation();
    auto staying = connectStation();
    write(*leaving, "unfinished ");
    ASSERT_TRUE(waitUntil([this] { return input.TcpPendingText == QStringLiteral("unfinished "); }));
    leaving->disconnectFromHost();
    ASSERT_TRUE(waitUntil([this] { return input.WSocketServer1.ClientCount() == 1; }));
    EXPECT_EQ(input.TcpPendingText, QStringLiteral("unfinished "));

    write(*staying, "line\r\n");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    EXPECT_EQ(queue.at(0), QStringLiteral("unfinished line\r\n"));
}

TEST_F(NetworkInputTest, TextWrittenRightBeforeTheCloseIsQueued)
{
    auto station = connectStation();
    write(*station, "last words\r\n");
    station->disconnectFromHost();
    ASSERT_TRUE(waitUntil([this] { return input.WSocketServer1.ClientCount() == 0; }));
    ASSERT_EQ(queue.count(), 1);
    EXPECT_EQ(queue.at(0), QStringLiteral("last words\r\n"));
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
    EXPECT_EQ(queue.at(0), QStringLiteral("over UDP\r"));
    EXPECT_EQ(input.UdpState.LastUdpText, QStringLiteral("over UDP\r"));
}

TEST_F(NetworkInputTest, EveryWaitingDatagramIsItsOwnStep)
{
    // All five wait together and are read in one data event, at one moment.
    auto station = udpStation();
    for (const char* text : {"a\r", "a\r", "b\r", "a\r", ""})
        sendDatagram(*station, text);
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 4; }));
    settle();
    EXPECT_EQ(entries(), (QStringList{"a\r", "b\r", "a\r", ""}));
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
    EXPECT_EQ(reply.data(), net::ReplyString(engine.ScrollInImage, 3));
    EXPECT_EQ(reply.senderPort(), input.WSocketUDP.port());
    settle();
    EXPECT_FALSE(other->hasPendingDatagrams());
    // The query passes on as an empty text.
    EXPECT_EQ(entries(), QStringList{QString()});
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
    EXPECT_EQ(queue.at(0), QStringLiteral("\x0bTLfit\r"));
    EXPECT_GT(settings.CaptionFontSize(), 1);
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
