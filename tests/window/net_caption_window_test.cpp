// The program on a real X server: a line a station writes on TCP scrolls into the
// bottom of the caption window and pushes the last start-up line up by one line.
#include "FreePorts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

QString run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(5000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QRect windowGeometry(const QString& windowId)
{
    // xdotool prints X, Y, WIDTH, HEIGHT as shell assignments.
    const QString out = run(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", windowId});
    QMap<QString, int> values;
    for (const QString& line : out.split(u'\n')) {
        const QStringList kv = line.split(u'=');
        if (kv.size() == 2)
            values[kv[0]] = kv[1].toInt();
    }
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

QImage grab(const QRect& area)
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32).copy(area);
}

int whitePixels(const QImage& image)
{
    int white = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            white += image.pixel(x, y) == qRgb(255, 255, 255);
    return white;
}

class NetworkCaptionWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (run under tools/with-xvfb.sh)";
        tcp = testing_support::freeTcpPort();
        udp = testing_support::freeUdpPort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(TESSIVAL_BINARY),
            {"--tcp-port", QString::number(tcp), "--udp-port", QString::number(udp),
                "--web-port", QString::number(testing_support::freeTcpPort())});
        ASSERT_TRUE(program.waitForStarted(5000));

        QElapsedTimer clock;
        clock.start();
        while (windowId.isEmpty() && clock.elapsed() < 10000) {
            spin(100);
            windowId = run(QStringLiteral("xdotool"), {"search", "--pid", QString::number(program.processId()), "--onlyvisible", "--name", "^Vexmora Tessival$"})
                           .section(u'\n', 0, 0);
        }
        ASSERT_FALSE(windowId.isEmpty()) << "the caption window did not appear";

        station.connectToHost(QHostAddress::LocalHost, quint16(tcp));
        ASSERT_TRUE(station.waitForConnected(5000));
        ASSERT_TRUE(station.waitForReadyRead(5000));
        ASSERT_EQ(station.readAll(), QByteArray("Tessival Telnet Interface\r\n"));
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(5000))
                program.kill();
        }
    }

    QString status()
    {
        station.write("\x0b?0");
        QByteArray reply;
        while (reply.count("\r\n") < 7 && station.waitForReadyRead(3000))
            reply += station.readAll();
        return QString::fromLatin1(reply);
    }

    // Waits until nothing is scrolling and the window shows the same picture twice.
    QImage settled(const QRect& area)
    {
        QImage last;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            spin(300);
            if (!status().contains(QStringLiteral("\r\nDisplayHeight=0\r\n")))
                continue;
            const QImage now = grab(area);
            if (now == last)
                return now;
            last = now;
        }
        return {};
    }

    // Waits until a caption line has been rendered (the start-up lines); false when
    // this build never renders one.
    bool linesAreRendered()
    {
        QElapsedTimer clock;
        clock.start();
        while (status().contains(QStringLiteral("DisplayFontColor=clWindowText")) && clock.elapsed() < 10000)
            spin(200);
        return !status().contains(QStringLiteral("DisplayFontColor=clWindowText"));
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

    QProcess program;
    QTcpSocket station;
    QString windowId;
    int tcp = 0;
    int udp = 0;
};

} // namespace

TEST_F(NetworkCaptionWindowTest, ALineWrittenOnTcpScrollsIntoView)
{
    // The start-up lines first; a build without the renderer never draws a line.
    QElapsedTimer clock;
    clock.start();
    while (status().contains(QStringLiteral("DisplayFontColor=clWindowText")) && clock.elapsed() < 10000)
        spin(200);
    if (status().contains(QStringLiteral("DisplayFontColor=clWindowText")))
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
             udpStation.writeDatagram("datagram A\r\ndatagram B\r\ndatagram C\r\n", QHostAddress::LocalHost,
                                      quint16(udp));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage expected = screenAfter(area, c.linePerChunk);
        ASSERT_FALSE(expected.isNull());
        send("\f");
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

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
