// The program on a real X server: a line a station writes on TCP scrolls into the
// bottom of the caption window and pushes the last start-up line up by one line.
#include "tests/support/CaptionWindowTest.h"
#include "tests/support/Stations.h"

#include <QApplication>
#include <QImage>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

class NetworkCaptionWindowTest : public CaptionWindowTest {
protected:
    void SetUp() override
    {
        startWithCaptionWindow();
        if (IsSkipped() || HasFatalFailure())
            return;

        ASSERT_TRUE(connectStation(station, program.tcpPort)) << "no greeting";
    }

    QString status()
    {
        station.write("\x0b?0");
        QByteArray reply;
        while (reply.count("\r\n") < 7 && station.waitForReadyRead(3000))
            reply += station.readAll();
        return QString::fromLatin1(reply);
    }

    QImage settled(const QRect& area) { return settledScreen(station, area); }

    // Waits until a caption line has been rendered (the start-up lines); false when
    // this build never renders one.
    bool linesAreRendered()
    {
        const auto rendered = [this] { return !status().contains(QStringLiteral("DisplayFontColor=clWindowText")); };
        return rendered() || waitUntil(rendered, 10000, 200);
    }

    void send(const QByteArray& chunk)
    {
        station.write(chunk);
        station.flush();
        spin(30);
    }

    // The screen after FF and then the given chunks, once everything has scrolled in.
    QImage screenAfter(const QRect& area, const std::vector<QByteArray>& chunks)
    {
        send("\f");
        for (const QByteArray& chunk : chunks)
            send(chunk);
        spin(200);
        return settled(area);
    }

    QTcpSocket station;
};

} // namespace

TEST_F(NetworkCaptionWindowTest, ALineWrittenOnTcpScrollsIntoView)
{
    // The start-up lines first; a build without the renderer never draws a line.
    if (!linesAreRendered())
        GTEST_SKIP() << "no caption line is ever rendered in this build";

    const QRect area = windowGeometry(windowId);
    ASSERT_FALSE(area.isEmpty());
    const int lineHeight = area.height() / 3;
    const QImage before = settled(area);
    ASSERT_FALSE(before.isNull()) << "the start-up lines do not come to rest";

    station.write("WWWW caption from the network WWWW\r\n");
    station.flush();
    spin(200);
    const QImage after = settled(area);
    ASSERT_FALSE(after.isNull());
    after.save(QStringLiteral("net_caption_screenshot.png"));

    const QImage lastLineBefore = before.copy(0, 2 * lineHeight, area.width(), lineHeight);
    const QImage middleLineAfter = after.copy(0, lineHeight, area.width(), lineHeight);
    const QImage lastLineAfter = after.copy(0, 2 * lineHeight, area.width(), lineHeight);
    EXPECT_EQ(middleLineAfter, lastLineBefore) << "the previous last line did not move up by one line";
    EXPECT_NE(lastLineAfter, lastLineBefore);
    EXPECT_GT(whitePixels(lastLineAfter), area.width() * lineHeight / 100) << "see net_caption_screenshot.png";
}

TEST_F(NetworkCaptionWindowTest, HoweverTheLinesArriveTheScreenIsTheScreenOfOneLinePerChunk)
{
    if (!linesAreRendered())
        GTEST_SKIP() << "no caption line is ever rendered in this build";
    const QRect area = windowGeometry(windowId);
    ASSERT_FALSE(area.isEmpty());
    ASSERT_FALSE(settled(area).isNull()) << "the start-up lines do not come to rest";

    struct Case {
        const char* name;
        std::vector<QByteArray> linePerChunk;
        std::function<void()> send;
    };
    QUdpSocket udpStation;
    auto bytewise = [this](const QByteArray& text) {
        for (const char byte : text) {
            station.write(&byte, 1);
            station.flush();
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
    };
    const Case cases[] = {
        {"a line end and the start of the next line in one chunk",
            {"first line ends here\r\n", "start of two end of two\r\n"},
            [this] {
                send("first line ends here\r\nstart of two");
                send(" end of two\r\n");
            }},
        {"three lines in one chunk", {"three A\r\n", "three B\r\n", "three C\r\n"},
            [this] { send("three A\r\nthree B\r\nthree C\r\n"); }},
        {"byte by byte", {"one byte at a time\r\n", "\x0bYand centred\r\n"},
            [&] { bytewise("one byte at a time\r\n\x0bYand centred\r\n"); }},
        {"three lines in one datagram", {"datagram A\r\n", "datagram B\r\n", "datagram C\r\n"},
            [&] {
                udpStation.writeDatagram(
                    "datagram A\r\ndatagram B\r\ndatagram C\r\n", QHostAddress::LocalHost, quint16(program.udpPort));
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage expected = screenAfter(area, c.linePerChunk);
        ASSERT_FALSE(expected.isNull());
        send("\f");
        // The clear is drawn before the case's lines are sent: a datagram is read
        // beside the TCP stream, and could otherwise come before the clear.
        ASSERT_FALSE(settled(area).isNull());
        c.send();
        spin(200);
        const QImage shown = settled(area);
        ASSERT_FALSE(shown.isNull());
        if (shown != expected) {
            expected.save(QStringLiteral("net_chunking_expected.png"));
            shown.save(QStringLiteral("net_chunking_shown.png"));
        }
        EXPECT_EQ(shown, expected) << "see net_chunking_expected.png and net_chunking_shown.png";
        EXPECT_GT(whitePixels(shown), area.width() * (area.height() / 3) / 200) << "the lines are on screen";
    }
}
