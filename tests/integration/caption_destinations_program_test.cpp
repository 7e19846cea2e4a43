// The program with all three caption destinations on, against scripted servers
// that fail meanwhile: the display keeps drawing, every finished line reaches each
// destination once and in order (interim text never), the meeting resumes from its
// /seq after a restart of the display, and no key or password shows on standard
// error, the command line or any page.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScriptedDestinations.h"
#include "tests/support/Stations.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

using namespace scripted;
using testing_support::waitUntil;

namespace {

const QString Password = QStringLiteral("pass-Secret-31");
// What the URLs and password hold that must never be shown.
const QStringList Secrets{QStringLiteral("Secret"), QStringLiteral("closedcaption")};

std::pair<int, QByteArray> get(int port, const QByteArray& path)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return {0, {}};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    answer += socket.readAll();
    return {answer.mid(9, 3).toInt(), answer};
}

bool writeFile(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8() + "\n");
    return true;
}

// The lines a destination got, in order: every one, so that a start-up line (the
// display's own, never sent) would show among them.
QStringList ours(const QStringList& texts)
{
    return texts;
}

QStringList lines(int from, int to)
{
    QStringList result;
    for (int i = from; i <= to; ++i)
        result << QStringLiteral("line %1 é").arg(i);
    return result;
}

class DestinationsProgramTest : public ::testing::Test {
protected:
    void start(const QStringList& destinationOptions)
    {
        ASSERT_TRUE(program.start(QStringList{"--headless", "--live-line"} + destinationOptions))
            << program.standardError().toStdString();
        ASSERT_TRUE(testing_support::connectStation(station, program.tcpPort));
    }

    void send(const QByteArray& text)
    {
        station.write(text);
        station.flush();
    }

    QStringList meetingTexts() const
    {
        QStringList texts;
        for (const auto& caption : meeting.taken)
            texts << caption.text;
        return ours(texts);
    }
    QStringList streamTexts() const
    {
        QStringList texts;
        for (const auto& caption : stream.captions)
            texts << caption.text;
        return ours(texts);
    }
    QStringList softwareTexts(const QString& type) const
    {
        QStringList texts;
        for (const auto& request : software.applied)
            if (request.type == type)
                texts << (type == QLatin1String("SendStreamCaption")
                        ? request.data.value("captionText").toString()
                        : request.data.value("inputSettings").toObject().value("text").toString());
        return ours(texts);
    }
    bool allHave(const QStringList& expected) const
    {
        return meetingTexts() == expected && streamTexts() == expected && softwareTexts("SendStreamCaption") == expected
            && softwareTexts("SetInputSettings") == expected;
    }
    std::string seen() const
    {
        return ("meeting: " + meetingTexts().join(u'|') + "\nstream: " + streamTexts().join(u'|')
            + "\nsoftware: " + softwareTexts("SendStreamCaption").join(u'|') + "\n")
            .toStdString();
    }

    void expectNoSecretShown()
    {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(program.processId()));
        ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
        QByteArray shown = cmdline.readAll();
        shown += program.standardError();
        for (const QByteArray path : {"/", "/live", "/captions", "/captions/transcript.txt", "/status"})
            shown += get(program.webPort, path).second;
        const QByteArray location = get(program.webPort, "/").second;
        const qsizetype at = location.indexOf("Location: ");
        if (at >= 0)
            shown += get(program.webPort, location.mid(at + 10, location.indexOf('\r', at) - at - 10)).second;
        for (const QString& secret : Secrets)
            EXPECT_FALSE(shown.contains(secret.toUtf8())) << secret.toStdString() << " shown";
        EXPECT_FALSE(shown.contains(Password.toUtf8()));
    }

    ScriptedMeeting meeting;
    ScriptedStream stream;
    ScriptedControlLink software{Password};
    testing_support::ProgramUnderTest program{QStringLiteral(TESSIVAL_BINARY)};
    QTcpSocket station;
    QTemporaryDir dir;
};

TEST_F(DestinationsProgramTest, EveryLineReachesEachDestinationOnceThroughFailuresAndARestart)
{
    ASSERT_TRUE(writeFile(dir.filePath("meeting"), meeting.tokenUrl()));
    ASSERT_TRUE(writeFile(dir.filePath("stream"), stream.ingestionUrl()));
    ASSERT_TRUE(writeFile(dir.filePath("password"), Password));
    const QStringList fromFiles{"--meeting-captions-file", dir.filePath("meeting"), "--meeting-captions-lang", "fr-CA",
        "--stream-captions-file", dir.filePath("stream"), "--obs-websocket", software.url(), "--obs-password-file",
        dir.filePath("password"), "--obs-text-source", "Captions"};
    start(fromFiles);

    // Each destination fails meanwhile: 500s, answers that never come, a dropped link.
    meeting.http.cue({Cue::Status500, Cue::Hang});
    stream.http.cue({Cue::Status500, Cue::Hang});
    software.dropAtRequest(3);
    for (const QString& line : lines(1, 5))
        send(line.toLatin1() + "\r");
    // A line written word by word: only the finished line is sent.
    send(QStringLiteral("line 6 é half").toLatin1()); // the stations' 8-bit text
    testing_support::spin(300);
    send(" and the rest\r");
    // The display draws on while the destinations fail.
    EXPECT_TRUE(waitUntil(
        [&] { return get(program.webPort, "/captions/transcript.txt").second.contains("half and the rest"); }, 15000));
    for (const QString& line : lines(7, 8))
        send(line.toLatin1() + "\r");
    QStringList expected = lines(1, 5) + QStringList{QStringLiteral("line 6 é half and the rest")} + lines(7, 8);
    ASSERT_TRUE(waitUntil([&] { return allHave(expected); }, 30000)) << seen() << program.standardError().toStdString();
    EXPECT_GE(software.identified, 2); // identified again after the drop
    for (const auto& caption : meeting.taken) {
        EXPECT_EQ(caption.lang, QStringLiteral("fr-CA"));
        EXPECT_EQ(caption.contentType, "text/plain; charset=utf-8");
    }

    // The operators' view of the destinations, once each has read its last answer.
    QJsonArray destinations;
    EXPECT_TRUE(waitUntil([&] {
        const auto [status, answer] = get(program.webPort, "/status");
        destinations = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4))
                           .object()
                           .value("destinations")
                           .toArray();
        return status == 200
            && std::all_of(destinations.begin(), destinations.end(),
                [](const QJsonValue& destination) { return destination["backlog"].toInt() == 0; });
    }));
    ASSERT_EQ(destinations.size(), 3);
    QStringList names;
    for (const QJsonValue& destination : destinations) {
        names << destination["name"].toString();
        EXPECT_TRUE(destination["connected"].toBool());
        EXPECT_GE(destination["delivered"].toInt(), 8);
        EXPECT_EQ(destination["backlog"].toInt(), 0);
        EXPECT_TRUE(destination["lastSuccess"].isString());
    }
    EXPECT_EQ(names, (QStringList{"meeting captions", "stream captions", "streaming software link"}));
    // Beside them, the caption events kept for late readers: the lines drawn so far.
    {
        const auto [status, answer] = get(program.webPort, "/status");
        const QJsonObject log = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4))
                                    .object()
                                    .value("captionLog")
                                    .toObject();
        EXPECT_GE(log["events"].toInt(), 8) << answer.toStdString();
        EXPECT_GT(log["bytes"].toInt(), 8 * 100) << answer.toStdString();
        EXPECT_EQ(log["dropped"].toInt(), 0) << answer.toStdString();
    }
    expectNoSecretShown();

    // A restart of the display, the meeting's URL given on the command line this
    // time: the meeting says where it is, and no line is repeated or skipped.
    program.stop();
    station.abort();
    QStringList direct = fromFiles;
    direct.replace(0, "--meeting-captions");
    direct.replace(1, meeting.tokenUrl());
    start(direct);
    for (const QString& line : lines(9, 10))
        send(line.toLatin1() + "\r");
    expected += lines(9, 10);
    ASSERT_TRUE(waitUntil([&] { return allHave(expected); }, 30000)) << seen() << program.standardError().toStdString();
    for (std::size_t i = 0; i < meeting.taken.size(); ++i)
        EXPECT_EQ(meeting.taken[i].seq, i + 1);
    expectNoSecretShown();
}

TEST_F(DestinationsProgramTest, AKeyFileThatCannotBeReadEndsTheProgramWithoutShowingIt)
{
    ASSERT_TRUE(writeFile(dir.filePath("meeting"), QStringLiteral("not a url Secret")));
    // clang-format off
    const struct {
        const char* name;
        QStringList options;
        const char* said;
    } cases[] = {
        {"missing file",  {"--stream-captions-file", dir.filePath("none")}, "--stream-captions-file: cannot read"},
        {"no URL",        {"--meeting-captions-file", dir.filePath("meeting")}, "does not hold an http:// or https:// URL"},
        {"bad URL given", {"--meeting-captions", "ftp://Secret@x/"}, "it is not shown here"},
        {"password alone", {"--obs-password-file", dir.filePath("meeting")}, "need --obs-websocket"},
    };
    // clang-format on
    for (const auto& row : cases) {
        QProcess process;
        process.start(QStringLiteral(TESSIVAL_BINARY), QStringList{"--headless"} + row.options);
        ASSERT_TRUE(process.waitForFinished(10000)) << row.name;
        EXPECT_EQ(process.exitCode(), 2) << row.name;
        const QByteArray errors = process.readAllStandardError();
        EXPECT_TRUE(errors.contains(row.said)) << row.name << ": " << errors.toStdString();
        EXPECT_FALSE(errors.contains("Secret")) << row.name << ": " << errors.toStdString();
    }
}

} // namespace
