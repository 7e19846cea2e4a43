// The audience's way in on the big screen (--audience-link), on a real X server: once
// the start-up lines are at rest the caption area holds the /captions address and a QR
// code that a reader (zbarimg) decodes to it, in the display's own colours; the first
// caption takes the area back.
#include "shell/Options.h"
#include "tests/support/CaptionWindowTest.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testing_support;

namespace {

// What zbarimg reads in the picture: one line per code found, empty when none.
QString decodedCodes(const QImage& image, const QString& path)
{
    if (!image.save(path))
        return {};
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    if (!zbar.waitForFinished(30000))
        return {};
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

class AudienceLinkWindowTest : public CaptionWindowTest {
protected:
    // The code in the caption area once it shows (waited for), and the area's picture.
    QString codeShown(const QString& shotPath, QImage* shot)
    {
        QString read;
        waitUntil(
            [&] {
                *shot = grabScreen(windowGeometry(windowId));
                read = decodedCodes(*shot, shotPath);
                return !read.isEmpty();
            },
            60000, 1000);
        return read;
    }
};

} // namespace

TEST_F(AudienceLinkWindowTest, TheIdleCaptionAreaShowsTheWayInUntilTheFirstCaption)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_SKIP() << "zbarimg is not installed; tools/install-deps.sh --tests installs zbar-tools";
    startWithCaptionWindow({"--audience-link", "--text-colour", "yellow", "--background-colour", "blue"});
    if (IsSkipped() || HasFatalFailure())
        return;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString shotPath = dir.filePath(QStringLiteral("screen.png"));
    const shell::Ports ports{program.tcpPort, program.udpPort, program.webPort};
    const QString address = QStringLiteral("http://%1:%2/captions").arg(shell::pageAddress(ports)).arg(program.webPort);

    // The link comes a few seconds after the start-up lines are at rest.
    QImage shot;
    const QString read = codeShown(shotPath, &shot);
    shot.save(QStringLiteral("audience_link_screenshot.png"));
    ASSERT_FALSE(read.isEmpty()) << "no QR code in the caption area; see audience_link_screenshot.png";
    EXPECT_EQ(read, address);
    // In the display's colours: the code and the field yellow and blue, the text's
    // edges blended between them.
    const QRgb yellow = qRgb(255, 255, 0);
    const QRgb blue = qRgb(0, 0, 255);
    const int own = countPixels(shot, [&](QRgb p) {
        return qRgb(qRed(p), qGreen(p), qBlue(p)) == yellow || qRgb(qRed(p), qGreen(p), qBlue(p)) == blue;
    });
    const int blended
        = countPixels(shot, [](QRgb p) { return qRed(p) == qGreen(p) && std::abs(qRed(p) + qBlue(p) - 255) <= 3; });
    EXPECT_GT(own, shot.width() * shot.height() * 9 / 10) << "mostly the text and background colours";
    EXPECT_EQ(blended, shot.width() * shot.height()) << "no colour but blends of yellow and blue";

    // The first caption takes the area back (on the next tick; waited for generously).
    QTcpSocket station;
    ASSERT_TRUE(connectStation(station, program.tcpPort));
    station.write("The first caption of the evening\r\n");
    station.flush();
    QImage after;
    const bool gone = waitUntil(
        [&] {
            after = grabScreen(windowGeometry(windowId));
            return decodedCodes(after, shotPath).isEmpty() && after != shot;
        },
        20000, 250);
    after.save(QStringLiteral("audience_link_given_way.png"));
    EXPECT_TRUE(gone) << "the QR code stays after a caption came; see audience_link_given_way.png";
}

// When the web port speaks HTTPS, the code says so.
TEST_F(AudienceLinkWindowTest, TheWayInIsHttpsWhenTheWebPortIs)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_SKIP() << "zbarimg is not installed; tools/install-deps.sh --tests installs zbar-tools";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const QString certificate = dir.filePath(QStringLiteral("cert.pem"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                      "2", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", certificate}),
        0);
    startWithCaptionWindow({"--audience-link", "--tls-cert", certificate, "--tls-key", key});
    if (IsSkipped() || HasFatalFailure())
        return;
    const shell::Ports ports{program.tcpPort, program.udpPort, program.webPort};
    QImage shot;
    const QString read = codeShown(dir.filePath(QStringLiteral("screen.png")), &shot);
    shot.save(QStringLiteral("audience_link_https_screenshot.png"));
    ASSERT_FALSE(read.isEmpty()) << "no QR code in the caption area; see audience_link_https_screenshot.png";
    EXPECT_EQ(read, QStringLiteral("https://%1:%2/captions").arg(shell::pageAddress(ports)).arg(program.webPort));
}
