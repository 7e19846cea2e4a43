// The real program, headless, started as a venue starts it: display options, and
// who may send and configure.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/Stations.h"

#include <QFontDatabase>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

const QHostAddress Loopback1(QStringLiteral("127.0.0.1"));
const QHostAddress Loopback2(QStringLiteral("127.0.0.2"));
const QHostAddress Loopback3(QStringLiteral("127.0.0.3"));

// Nothing runs until a test calls start(); the helpers use the ports it stores, so they come after
// it. Each helper takes the address to ask from and the address to ask, since both decide whether
// the program answers.
class VenueTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE can only be used in a function that does. The ports are
    // copied only once the program is up.
    void start(const QStringList& venueOptions)
    {
        ASSERT_TRUE(program.start(QStringList{"--headless"} + venueOptions));
        tcpPort = program.tcpPort;
        udpPort = program.udpPort;
        webPort = program.webPort;
    }

    bool connectStation(QTcpSocket& station, const QHostAddress& from, const QHostAddress& to)
    {
        // The qualification is needed: the member of the same name hides the free function, and an
        // unqualified call would find only the member with its three parameters.
        return testing_support::connectStation(station, tcpPort, from, to);
    }

    // The UDP status report as seen from the given address; empty when none came.
    QByteArray udpStatus(const QHostAddress& from, const QHostAddress& to, int waitMs = 1500)
    {
        QUdpSocket asking;
        // Port 0 takes any free port; only the source address matters here. A failed bind gives
        // the same empty result as silence.
        if (!asking.bind(from, 0))
            return {};
        asking.writeDatagram("\x0b?0", to, quint16(udpPort));
        // A refusal over UDP is silence, so a test that expects none may wait the full waitMs for
        // it.
        if (!asking.waitForReadyRead(waitMs))
            return {};
        return asking.receiveDatagram().data();
    }

    // The status line of a plain GET / from the given address; empty when there was no answer.
    QByteArray webStatusLine(const QHostAddress& from, const QHostAddress& to)
    {
        QTcpSocket browser;
        // Bound before connecting, or the system would choose the source address itself.
        browser.bind(from, 0);
        browser.connectToHost(to, quint16(webPort));
        if (!browser.waitForConnected(3000))
            return {};
        browser.write("GET / HTTP/1.1\r\nHost: display\r\nUser-Agent: Mozilla/5.0 Chrome/120.0 Safari/537.36\r\n"
                      "Connection: close\r\n\r\n");
        QByteArray answer;
        // Bytes are collected before the state is looked at, so an answer that arrives together
        // with the close is still kept. The status line may come in pieces; the loop ends once its
        // line break is there.
        waitUntil(
            [&] {
                browser.waitForReadyRead(100);
                answer += browser.readAll();
                return answer.contains("\r\n") || browser.state() == QAbstractSocket::UnconnectedState;
            },
            5000);
        // "HTTP/1.1 403 Forbidden\r\n" has its line break at 22, so the first 22 bytes are
        // returned. Without a line break indexOf gives -1, and left() then returns an empty array.
        return answer.left(answer.indexOf("\r\n"));
    }

    ProgramUnderTest program;
    int tcpPort = 0;
    int udpPort = 0;
    int webPort = 0;
};

TEST_F(VenueTest, TheFirstLineIsDrawnInTheVenuesSettings)
{
    start({"--mode", "letterbox", "--font", "DejaVu Sans", "--size", "40", "--lines", "4", "--text-colour", "yellow"});
    QTcpSocket station;
    ASSERT_TRUE(connectStation(station, Loopback1, Loopback1));
    // Before the first line is drawn the report names the platform's text colour.
    QStringList report;
    // The lambda fills `report` by reference, so the checks below read the very report that ended
    // the wait. The size is tested first, which keeps report[3] to report[6] in range.
    ASSERT_TRUE(waitUntil([&] {
        report = statusReport(station);
        return report.size() == 7 && report[3] != QLatin1String("DisplayFontColor=clWindowText");
    })) << qPrintable(report.join(' '));
    EXPECT_EQ(report[2], QStringLiteral("DisplayFontName=DejaVu Sans"));
    EXPECT_EQ(report[3], QStringLiteral("DisplayFontColor=clYellow"));
    // No option above sets the background; this is the colour expected when it is left out.
    EXPECT_EQ(report[4], QStringLiteral("DisplayBrushColor=clBlack"));
    EXPECT_EQ(report[5], QStringLiteral("DisplayFontSize=40"));
    EXPECT_EQ(report[6], QStringLiteral("DisplayLines=4"));
}

// Runs the binary directly rather than through start(), because here the program has to end by
// itself instead of coming up.
TEST_F(VenueTest, ABadValueEndsTheProgramWithCodeTwoAndNamesTheOption)
{
    struct Case {
        QStringList args;
        const char* message;
    };
    // Each message is only the beginning of what is expected, so several stop inside the list of
    // permitted values and leave the rest of it free to change.
    const Case cases[] = {
        {{"--lines", "20"}, "tessival: --lines: '20' is not a line count (2 to 15)"},
        {{"--size", "big"}, "tessival: --size: 'big' is not a font size in points (8 to 80)"},
        {{"--text-colour", "gold"}, "tessival: --text-colour: 'gold' is not a colour (black, red, lime"},
        {{"--background-colour", "#12345"}, "tessival: --background-colour: '#12345' is not a colour ("},
        {{"--mode", "bottom"}, "tessival: --mode: 'bottom' is not a display mode (full-screen-top"},
        {{"--allow", "10.0.0.0"}, "tessival: --allow: '10.0.0.0' is not a network (ADDRESS/PREFIX"},
        {{"--listen", "stage"}, "tessival: --listen: 'stage' is not an IP address"},
        {{"--font", "No Such Face 42"}, "tessival: --font: 'No Such Face 42' is not an installed font family"},
    };
    for (const Case& c : cases) {
        QProcess bad;
        bad.start(QStringLiteral(TESSIVAL_BINARY), QStringList{"--headless"} + c.args);
        ASSERT_TRUE(bad.waitForFinished(15000)) << qPrintable(c.args.join(' '));
        // Checked before the code, since exitCode() means nothing after a crash.
        EXPECT_EQ(bad.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(bad.exitCode(), 2) << qPrintable(c.args.join(' '));
        const QByteArray said = bad.readAllStandardError();
        EXPECT_TRUE(said.startsWith(c.message)) << said.toStdString();
        // The error and one line pointing to --help, not the whole usage.
        EXPECT_EQ(said.count('\n'), 2) << said.toStdString();
        // The leading line break ends the error itself. With exactly two line breaks in all, the
        // error must therefore fit on one line.
        EXPECT_TRUE(said.endsWith("\nTry 'tessival --help' for the options and the values they take.\n"))
            << said.toStdString();
    }
}

TEST_F(VenueTest, HeadlessAsAskedSaysSoAndAFontNameFontconfigResolvesIsTaken)
{
    start({"--font", "Times New Roman"});
    QTcpSocket station;
    ASSERT_TRUE(connectStation(station, Loopback1, Loopback1));
    const QString said = QString::fromLocal8Bit(program.standardError());
    EXPECT_TRUE(said.contains(QStringLiteral("tessival: running headless, as --headless asks\n")))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("no display"))) << said.toStdString();
    // Drawn with its metric twin where the name itself is not installed.
    if (!QFontDatabase::families().contains(QStringLiteral("Times New Roman")))
        EXPECT_TRUE(said.contains(QRegularExpression(
            QStringLiteral("tessival: --font: 'Times New Roman' is drawn with the installed face '[^']+'\n"))))
            << said.toStdString();
    // The result is not used: the check below asks once more, so a failure shows the name actually
    // reported. value(2) gives an empty string for a short report, where [2] would be out of
    // range.
    waitUntil(
        [&] { return statusReport(station).value(2) == QLatin1String("DisplayFontName=Times New Roman"); }, 10000, 100);
    EXPECT_EQ(statusReport(station).value(2), QStringLiteral("DisplayFontName=Times New Roman"));
}

TEST_F(VenueTest, OnlyAllowedPeersMaySendOrConfigure)
{
    start({"--allow", "127.0.0.2/32"});
    // The allowed station is greeted and answered.
    QTcpSocket allowed;
    ASSERT_TRUE(connectStation(allowed, Loopback2, Loopback1));
    const QStringList before = statusReport(allowed);
    ASSERT_EQ(before.size(), 7);

    // TCP from 127.0.0.1: closed at once, no greeting.
    QTcpSocket refused;
    refused.bind(Loopback1, 0);
    refused.connectToHost(Loopback1, quint16(tcpPort));
    // Not checked, because the system may complete the connection before the program closes it.
    // Either way the socket has to end up unconnected.
    refused.waitForConnected(3000);
    refused.write("\x0bTLi\r\n");
    EXPECT_TRUE(waitUntil([&] { return refused.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_TRUE(refused.readAll().isEmpty()) << "no greeting";

    // UDP from 127.0.0.1: neither answered nor acted on (a fit command would change the size).
    EXPECT_TRUE(udpStatus(Loopback1, Loopback1).isEmpty());
    {
        QUdpSocket fitting;
        ASSERT_TRUE(fitting.bind(Loopback1, 0));
        fitting.writeDatagram("\x0bTLi", Loopback1, quint16(udpPort));
    }
    // Shows that the UDP port does answer an allowed peer, so the silence above was a refusal. It
    // is also asked after the fit command was sent to the same port.
    EXPECT_TRUE(udpStatus(Loopback2, Loopback1).startsWith("DisplayWidth="));

    // Web from 127.0.0.1: 403; from 127.0.0.2 the page.
    EXPECT_EQ(webStatusLine(Loopback1, Loopback1), QByteArray("HTTP/1.1 403 Forbidden"));
    const QByteArray page = webStatusLine(Loopback2, Loopback1);
    EXPECT_TRUE(page.startsWith("HTTP/1.1 ") && !page.contains("403")) << page.toStdString();

    // Nothing of the refused peers reached the display.
    const QStringList after = statusReport(allowed);
    ASSERT_EQ(after.size(), 7);
    // Entry 5 is the font size, the value a fit command would have changed.
    EXPECT_EQ(after[5], before[5]) << "the refused fit commands changed nothing";

    // The refusals are counted on standard error.
    EXPECT_TRUE(waitUntil([&] { return program.standardError().contains("refused so far"); }, 3000));
}

TEST_F(VenueTest, ListensOnlyOnTheChosenAddress)
{
    start({"--listen", "127.0.0.1"});
    QTcpSocket station;
    ASSERT_TRUE(connectStation(station, Loopback1, Loopback1));
    EXPECT_TRUE(udpStatus(Loopback1, Loopback1).startsWith("DisplayWidth="));
    EXPECT_TRUE(webStatusLine(Loopback1, Loopback1).startsWith("HTTP/1.1 "));

    QTcpSocket elsewhere;
    elsewhere.connectToHost(Loopback3, quint16(tcpPort));
    // A connection that was made but dropped again by the time of the check also passes.
    EXPECT_FALSE(elsewhere.waitForConnected(2000) && elsewhere.state() == QAbstractSocket::ConnectedState);
    EXPECT_TRUE(udpStatus(Loopback3, Loopback3).isEmpty());
    EXPECT_TRUE(webStatusLine(Loopback3, Loopback3).isEmpty());
}

} // namespace
