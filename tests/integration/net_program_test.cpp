// The real program, headless, on free ports: what a captioning station sees.
#include "FreePorts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Test stations connect directly: no system proxy look-up and no thread for it.
class NoProxies : public ::testing::Environment {
public:
    void SetUp() override { QNetworkProxyFactory::setUseSystemConfiguration(false); }
};
const auto* const noProxies = ::testing::AddGlobalTestEnvironment(new NoProxies);

const QByteArray Greeting = "Tessival Telnet Interface\r\n";

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

class ProgramTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(5000))
                program.kill();
            program.waitForFinished(2000);
        }
    }

    void start()
    {
        program.start(QStringLiteral(TESSIVAL_BINARY),
            {"--headless", "--tcp-port", QString::number(tcpPort), "--udp-port", QString::number(udpPort), "--web-port",
                QString::number(webPort)});
        ASSERT_TRUE(program.waitForStarted(5000));
    }

    // A station connected to the running program that has read its greeting.
    bool connectStation(QTcpSocket& station)
    {
        const bool connected = waitUntil([&] {
            if (station.state() == QAbstractSocket::UnconnectedState)
                station.connectToHost(QHostAddress::LocalHost, quint16(tcpPort));
            station.waitForConnected(200);
            return station.state() == QAbstractSocket::ConnectedState;
        });
        if (!connected)
            return false;
        if (!waitUntil([&] { return station.bytesAvailable() >= Greeting.size(); }))
            return false;
        return station.read(Greeting.size()) == Greeting;
    }

    // Sends the status query and reads the seven lines of the answer.
    QStringList statusReport(QTcpSocket& station)
    {
        station.write("\x0b?0");
        station.flush();
        QByteArray reply;
        waitUntil([&] {
            reply += station.readAll();
            return reply.count("\r\n") >= 7;
        });
        QStringList lines = QString::fromLatin1(reply).split(QStringLiteral("\r\n"));
        EXPECT_EQ(lines.size(), 8) << reply.toStdString();
        EXPECT_TRUE(lines.last().isEmpty());
        lines.removeLast();
        return lines;
    }

    QProcess program;
    int tcpPort = testing_support::freeTcpPort();
    int udpPort = testing_support::freeUdpPort();
    int webPort = testing_support::freeTcpPort();
};

int valueOf(const QString& line, const char* key)
{
    EXPECT_TRUE(line.startsWith(QLatin1String(key))) << line.toStdString();
    bool ok = false;
    const int value = line.mid(int(qstrlen(key))).toInt(&ok);
    EXPECT_TRUE(ok) << line.toStdString();
    return value;
}

TEST_F(ProgramTest, GreetsAnswersTheStatusQueryAndFitsTheFont)
{
    start();
    QTcpSocket station;
    ASSERT_TRUE(connectStation(station));
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(station.bytesAvailable(), 0) << "nothing follows the greeting";

    const QStringList report = statusReport(station);
    ASSERT_EQ(report.size(), 7);
    EXPECT_GT(valueOf(report[0], "DisplayWidth="), 0);
    EXPECT_GE(valueOf(report[1], "DisplayHeight="), 0);
    EXPECT_EQ(report[2], QStringLiteral("DisplayFontName=Arial"));
    // White once the first line has been rendered; the system text colour before.
    EXPECT_TRUE(report[3] == QLatin1String("DisplayFontColor=clWhite")
        || report[3] == QLatin1String("DisplayFontColor=clWindowText"))
        << report[3].toStdString();
    EXPECT_EQ(report[4], QStringLiteral("DisplayBrushColor=clBlack"));
    const int startSize = valueOf(report[5], "DisplayFontSize=");
    EXPECT_GT(startSize, 0);
    EXPECT_EQ(report[6], QStringLiteral("DisplayLines=3"));

    // A short fit text takes a larger font than the start-up size for the whole screen.
    station.write("\x0bTLShort\r\n");
    station.flush();
    QThread::msleep(200);
    const QStringList after = statusReport(station);
    ASSERT_EQ(after.size(), 7);
    const int fitted = valueOf(after[5], "DisplayFontSize=");
    EXPECT_GT(fitted, startSize);
    EXPECT_LE(fitted, 100);
}

TEST_F(ProgramTest, AnswersAUdpStatusQueryToTheSender)
{
    start();
    QTcpSocket station;
    ASSERT_TRUE(connectStation(station)); // up and running
    QUdpSocket asking;
    ASSERT_TRUE(asking.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(waitUntil([&] {
        asking.writeDatagram("\x0b?0", QHostAddress::LocalHost, quint16(udpPort));
        return asking.waitForReadyRead(200);
    }));
    const QNetworkDatagram reply = asking.receiveDatagram();
    EXPECT_TRUE(reply.data().startsWith("DisplayWidth=")) << reply.data().toStdString();
    EXPECT_TRUE(reply.data().endsWith("DisplayLines=3\r\n")) << reply.data().toStdString();
    EXPECT_EQ(reply.senderPort(), udpPort);
}

TEST_F(ProgramTest, ATakenTcpPortEndsTheProgramWithTheMessage)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, quint16(tcpPort)));
    start();
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(program.exitCode(), 0);
    EXPECT_TRUE(program.readAllStandardError().contains("Unable to open network port - application closing.\n"));
}

TEST_F(ProgramTest, ATakenUdpPortIsReportedAndTheProgramRunsOn)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, quint16(udpPort)));
    start();
    QTcpSocket station;
    ASSERT_TRUE(connectStation(station));
    QThread::msleep(300);
    EXPECT_EQ(program.state(), QProcess::Running);
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(errors.contains(
        QRegularExpression(QStringLiteral("tessival: .*address.*in use"), QRegularExpression::CaseInsensitiveOption)))
        << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("Unable to open network port")));
}

} // namespace
