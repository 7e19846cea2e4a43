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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(TESSIVAL_BINARY),
            {"--tcp-port", QString::number(tcp), "--udp-port", QString::number(testing_support::freeUdpPort()),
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

    QProcess program;
    QTcpSocket station;
    QString windowId;
    int tcp = 0;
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
