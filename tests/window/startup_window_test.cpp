// The program as the README starts it, on a real X server: the start-up lines
// scroll into the caption window, white Arial on black, and the window fights its
// way back to the front when another stay-on-top window covers it.
#include "DisplayEngine.h"
#include "EngineDoubles.h"
#include "HostInfo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QNetworkProxy>
#include <QProcess>
#include <QScreen>
#include <QTcpServer>
#include <QThread>
#include <QUdpSocket>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>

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

int freeTcpPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

int freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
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
    // xdotool prints WINDOW, X, Y, WIDTH, HEIGHT, SCREEN as shell assignments.
    const QString out
        = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windowId});
    QMap<QString, int> values;
    for (const QString& line : out.split(u'\n')) {
        const QStringList kv = line.split(u'=');
        if (kv.size() == 2)
            values[kv[0]] = kv[1].toInt();
    }
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

class StartupWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (run under tools/with-xvfb.sh)";
        tcp = freeTcpPort();
        udp = freeUdpPort();
        web = freeTcpPort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(TESSIVAL_BINARY),
            {QStringLiteral("--tcp-port"), QString::number(tcp), QStringLiteral("--udp-port"), QString::number(udp),
                QStringLiteral("--web-port"), QString::number(web)});
        ASSERT_TRUE(program.waitForStarted(5000));

        QElapsedTimer clock;
        clock.start();
        while (windowId.isEmpty() && clock.elapsed() < 10000) {
            spin(100);
            windowId = run(QStringLiteral("xdotool"),
                // By process: other tests may show their own caption windows on this server.
                {QStringLiteral("search"), QStringLiteral("--pid"), QString::number(program.processId()),
                    QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^Vexmora Tessival$")})
                           .section(u'\n', 0, 0);
        }
        ASSERT_FALSE(windowId.isEmpty()) << "the caption window did not appear";
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(5000))
                program.kill();
        }
    }

    // What the caption surface holds once the settings line and the three start-up
    // lines have scrolled in, computed with the engine itself.
    QImage expectedCaption(int screenWidth)
    {
        testing_support::FakeHost host;
        testing_support::FakeTimer timer;
        engine::TDisplaySettings settings;
        engine::TCaptionQueue queue;
        engine::DisplayEngine display(host, timer, settings, queue);
        display.SetDefault();
        display.InitSurfaces();
        settings.setCaptionFontSize(display.GetFontHeight(screenWidth));
        settings.setCaptionLines(3);
        display.CaptionImage.setSize(screenWidth, 100);
        display.ScrollInImage.setSize(screenWidth, 0);
        display.SetDisplay(QStringLiteral("Arial"), QString::number(settings.CaptionFontSize()), QStringLiteral("3"));
        queue.append(QStringLiteral("Vexmora Captioning\r"));
        queue.append(QStringLiteral("TCP Port %1 - UDP Port %2\r").arg(tcp).arg(udp));
        queue.append(QStringLiteral("Web config. address http://%1:%2 \r").arg(net::machineAddress()).arg(web));
        while (!queue.isEmpty() || display.ScrollInImage.height() > 0)
            display.ScrollCaptionUp();
        return display.CaptionImage.image().copy();
    }

    QProcess program;
    QString windowId;
    int tcp = 0;
    int udp = 0;
    int web = 0;
};

} // namespace

TEST_F(StartupWindowTest, StartupLinesScrollInWhiteOnBlack)
{
    const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
    const QImage expected = expectedCaption(screenWidth);

    // Poll the screen until the window shows the expected caption (the lines take
    // a few seconds to scroll in on a busy machine).
    QImage shot;
    QRect geometry;
    bool matched = false;
    QElapsedTimer clock;
    clock.start();
    while (!matched && clock.elapsed() < 20000) {
        spin(250);
        geometry = windowGeometry(windowId);
        shot = grabScreen();
        matched = geometry.size() == expected.size() && shot.copy(geometry) == expected;
    }
    shot.save(QStringLiteral("startup_screenshot.png"));
    std::printf(
        "caption window at %d,%d size %dx%d\n", geometry.x(), geometry.y(), geometry.width(), geometry.height());
    EXPECT_EQ(geometry.size(), expected.size());
    ASSERT_TRUE(matched) << "the window does not show the start-up lines; see startup_screenshot.png";

    // White text on black: grey levels only, mostly black, with a fair share of white.
    const QImage caption = shot.copy(geometry);
    int white = 0;
    int black = 0;
    for (int y = 0; y < caption.height(); ++y)
        for (int x = 0; x < caption.width(); ++x) {
            const QRgb p = caption.pixel(x, y);
            ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) << "colour at " << x << "," << y;
            white += qRed(p) == 255;
            black += qRed(p) == 0;
        }
    EXPECT_GT(black, caption.width() * caption.height() / 2);
    EXPECT_GT(white, caption.width() * caption.height() / 100);
}

TEST_F(StartupWindowTest, ComesBackToTheFrontWhenCovered)
{
    spin(1500);
    const QRect geometry = windowGeometry(windowId);
    ASSERT_FALSE(geometry.isEmpty());

    QWidget cover(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    cover.setAutoFillBackground(true);
    QPalette palette = cover.palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 0));
    cover.setPalette(palette);
    cover.setGeometry(geometry.x() + 10, geometry.y() + 10, 200, 60);
    cover.show();
    cover.raise();

    // Red may show for a moment; within a couple of seconds the captions are on top again.
    bool uncovered = false;
    QElapsedTimer clock;
    clock.start();
    while (!uncovered && clock.elapsed() < 5000) {
        spin(200);
        const QImage area = grabScreen().copy(geometry.x() + 20, geometry.y() + 20, 180, 40);
        uncovered = true;
        for (int y = 0; y < area.height() && uncovered; ++y)
            for (int x = 0; x < area.width() && uncovered; ++x)
                uncovered = area.pixel(x, y) != qRgb(255, 0, 0);
    }
    EXPECT_TRUE(uncovered) << "the cover stayed in front of the caption window";
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); // free ports are looked up locally
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
