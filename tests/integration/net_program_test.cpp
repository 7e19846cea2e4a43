// The real program, headless, on any free ports: what a captioning station sees.
#include "tests/support/EventStreams.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/Stations.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>

using namespace testing_support;

namespace {

class ProgramTest : public ::testing::Test {
protected:
    ProgramUnderTest program;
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
    ASSERT_TRUE(program.start({"--headless"}));
    QTcpSocket station;
    ASSERT_TRUE(connectStation(station, program.tcpPort));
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

    // A short fit text would span the screen at 100 points, but the start-up window
    // (the caption surface, three lines at the start-up size) has no room for three
    // lines that tall: the size is the largest whose lines fit, the start-up size or
    // a point more where line heights round alike.
    station.write("\x0bTLShort\r\n");
    station.flush();
    QThread::msleep(200);
    const QStringList after = statusReport(station);
    ASSERT_EQ(after.size(), 7);
    const int fitted = valueOf(after[5], "DisplayFontSize=");
    EXPECT_GE(fitted, startSize);
    EXPECT_LE(fitted, startSize + 2);

    // A text wider than the screen at that size takes a smaller one.
    station.write("\x0bTL" + QByteArray(120, 'W') + "\r\n");
    station.flush();
    QThread::msleep(200);
    const QStringList narrower = statusReport(station);
    ASSERT_EQ(narrower.size(), 7);
    EXPECT_LT(valueOf(narrower[5], "DisplayFontSize="), startSize);
}

TEST_F(ProgramTest, AnswersAUdpStatusQueryToTheSender)
{
    ASSERT_TRUE(program.start({"--headless"}));
    QTcpSocket station;
    ASSERT_TRUE(connectStation(station, program.tcpPort)); // up and running
    QUdpSocket asking;
    ASSERT_TRUE(asking.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(waitUntil([&] {
        asking.writeDatagram("\x0b?0", QHostAddress::LocalHost, quint16(program.udpPort));
        return asking.waitForReadyRead(200);
    }));
    const QNetworkDatagram reply = asking.receiveDatagram();
    EXPECT_TRUE(reply.data().startsWith("DisplayWidth=")) << reply.data().toStdString();
    EXPECT_TRUE(reply.data().endsWith("DisplayLines=3\r\n")) << reply.data().toStdString();
    EXPECT_EQ(reply.senderPort(), program.udpPort);
}

TEST_F(ProgramTest, OnPortZeroItOpensFreePortsAndNamesThem)
{
    // start() asks for port 0 three times and reads the ports file.
    ASSERT_TRUE(program.start({"--headless"}));
    EXPECT_GT(program.tcpPort, 0);
    EXPECT_GT(program.udpPort, 0);
    EXPECT_GT(program.webPort, 0);
    const QByteArray line = QStringLiteral("tessival: ports tcp=%1 udp=%2 web=%3\n")
                                .arg(program.tcpPort)
                                .arg(program.udpPort)
                                .arg(program.webPort)
                                .toUtf8();
    EXPECT_TRUE(program.standardError().contains(line)) << program.standardError().toStdString();
    QTcpSocket station;
    EXPECT_TRUE(connectStation(station, program.tcpPort));
    QTcpSocket browser;
    browser.connectToHost(QHostAddress::LocalHost, quint16(program.webPort));
    EXPECT_TRUE(browser.waitForConnected(5000));
}

TEST_F(ProgramTest, APortsFileThatCannotBeWrittenEndsTheProgram)
{
    // The later --ports-file counts: one in a folder that is not there.
    ASSERT_TRUE(program.startOnce({"--headless", "--ports-file", "/nonexistent-folder/ports"}));
    ASSERT_TRUE(program.process().waitForFinished(15000));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 2);
    EXPECT_TRUE(program.standardError().contains("tessival: --ports-file: cannot write '/nonexistent-folder/ports'"))
        << program.standardError().toStdString();
}

TEST_F(ProgramTest, ATakenTcpPortEndsTheProgramWithTheMessage)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    program.tcpPort = holder.serverPort();
    ASSERT_TRUE(program.startOnce({"--headless"}));
    ASSERT_TRUE(program.process().waitForFinished(15000));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_NE(program.process().exitCode(), 0);
    EXPECT_TRUE(program.standardError().contains("Unable to open network port - application closing.\n"));
    // Which port, by name.
    EXPECT_TRUE(program.standardError().contains(
        QStringLiteral("tessival: TCP port %1 cannot be opened: ").arg(program.tcpPort).toLocal8Bit()))
        << program.standardError().toStdString();
}

TEST_F(ProgramTest, ATakenUdpPortIsReportedAndTheProgramRunsOn)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0));
    const int heldPort = holder.localPort();
    program.udpPort = heldPort;
    ASSERT_TRUE(program.startOnce({"--headless"}));
    // The ports file names the ports that opened: no UDP port.
    ASSERT_TRUE(program.waitForPorts());
    EXPECT_EQ(program.udpPort, 0);
    QTcpSocket station;
    ASSERT_TRUE(connectStation(station, program.tcpPort));
    QThread::msleep(300);
    EXPECT_TRUE(program.isRunning());
    const QString errors = QString::fromLocal8Bit(program.standardError());
    EXPECT_TRUE(errors.contains(
        QRegularExpression(QStringLiteral("tessival: .*address.*in use"), QRegularExpression::CaseInsensitiveOption)))
        << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("Unable to open network port")));
    EXPECT_TRUE(errors.contains(QStringLiteral("tessival: UDP port %1 cannot be opened: ").arg(heldPort)))
        << errors.toStdString();
    EXPECT_EQ(errors.count(QStringLiteral("in use")), 1) << "said once";
}

} // namespace

namespace {

// The lines drawn so far with this text, as the display's own caption stream tells.
int timesDrawn(const event_streams::StreamReader& reader, const QString& text)
{
    int count = 0;
    for (const auto& event : reader.events) {
        const QJsonObject json = QJsonDocument::fromJson(event.data).object();
        if (json.value("kind") == QLatin1String("line") && json.value("text").toString() == text)
            ++count;
    }
    return count;
}

TEST_F(ProgramTest, AStationPollingTenTimesASecondOverUdpIsAlwaysAnswered)
{
    ASSERT_TRUE(program.start({"--headless"}));
    QUdpSocket asking;
    ASSERT_TRUE(asking.bind(QHostAddress::LocalHost, 0));
    // Five seconds, a query every 100 ms; each reply is read before the next query.
    QElapsedTimer clock;
    clock.start();
    int answered = 0;
    for (int i = 0; i < 50; ++i) {
        while (clock.elapsed() < i * 100)
            QThread::msleep(1);
        asking.writeDatagram("\x0b?0", QHostAddress::LocalHost, quint16(program.udpPort));
        if (asking.waitForReadyRead(2000) && asking.receiveDatagram().data().startsWith("DisplayWidth="))
            ++answered;
    }
    EXPECT_EQ(answered, 50);
    EXPECT_FALSE(program.standardError().contains("replies not sent"));
    std::printf("10 UDP queries a second for 5 s: %d of 50 answered\n", answered);
}

TEST_F(ProgramTest, ADeliberateRepeatIsShownWhenTheDisplayReadsBothAtOnce)
{
    ASSERT_TRUE(program.start({"--headless"}));
    QTcpSocket station;
    ASSERT_TRUE(connectStation(station, program.tcpPort));
    event_streams::StreamReader reader(program.webPort, "/captions/stream");
    ASSERT_TRUE(waitUntil([&] { return reader.connected(); }));

    // Stopped, the program reads nothing; both datagrams wait in the kernel and are
    // read together once it runs again. 200 ms apart they are no retransmission.
    QUdpSocket sending;
    ASSERT_TRUE(sending.bind(QHostAddress::LocalHost, 0));
    const auto send = [&] { sending.writeDatagram("said twice\r", QHostAddress::LocalHost, quint16(program.udpPort)); };
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGSTOP), 0);
    send();
    QThread::msleep(200);
    send();
    QThread::msleep(50);
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGCONT), 0);
    EXPECT_TRUE(waitUntil([&] { return timesDrawn(reader, "said twice") == 2; }, 20000))
        << timesDrawn(reader, "said twice");
}

} // namespace
