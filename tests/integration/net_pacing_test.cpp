// The real program as stations that pace themselves see it: "DisplayHeight=" in the
// status report is 0 only once everything sent is in view, and a station that sends
// its next batch whenever it reads 0 gets every line shown, in order. What is drawn
// is read from the display's own caption stream.
#include "tests/support/EventStreams.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/Stations.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cstdio>

using namespace testing_support;
using event_streams::StreamReader;

namespace {

// A small font: a backlog beyond a screenful scrolls faster the longer it is, and
// the last screenful, which scrolls a row a tick, is a few lines of a dozen rows.
const QStringList FastDisplay = {"--headless", "--size", "8", "--lines", "8"};

struct DrawnLine {
    QString text;
    qint64 drawnAtMs = 0;
};

// The lines drawn so far whose text starts with prefix, in drawing order.
std::vector<DrawnLine> drawn(const StreamReader& reader, const QString& prefix)
{
    std::vector<DrawnLine> lines;
    for (const StreamReader::Event& event : reader.events) {
        const QJsonObject json = QJsonDocument::fromJson(event.data).object();
        const QString text = json.value("text").toString();
        if (json.value("kind") == QLatin1String("line") && text.startsWith(prefix))
            lines.push_back({text, json.value("time").toInteger()});
    }
    return lines;
}

// "DisplayHeight=" of a status report; -1 when there is none.
int displayHeight(const QStringList& report)
{
    for (const QString& line : report) {
        if (line.startsWith(QLatin1String("DisplayHeight=")))
            return line.mid(14).toInt();
    }
    return -1;
}

// Reads one status report already asked for.
QStringList readReport(QTcpSocket& station)
{
    QByteArray reply;
    waitUntil([&] {
        reply += station.read(512 - reply.size());
        return reply.count("\r\n") >= 7;
    });
    QStringList lines = QString::fromLatin1(reply).split(QStringLiteral("\r\n"));
    lines.removeAll(QString());
    return lines;
}

QByteArray numberedLines(const char* prefix, int first, int count)
{
    QByteArray bytes;
    for (int i = first; i < first + count; ++i)
        bytes += prefix + QByteArray::number(i) + "\r\n";
    return bytes;
}

class PacingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program.start(FastDisplay));
        ASSERT_TRUE(connectStation(station, program.tcpPort));
        // The start-up lines scroll in first.
        ASSERT_TRUE(waitUntil([&] { return displayHeight(statusReport(station)) == 0; }, 30000, 20));
        reader = std::make_unique<StreamReader>(program.webPort, "/captions/stream");
    }

    ProgramUnderTest program;
    QTcpSocket station;
    std::unique_ptr<StreamReader> reader;
};

TEST_F(PacingTest, DisplayHeightIsNeverZeroUntilTheLastLineOfAChunkIsInView)
{
    // Twenty lines and the query in one chunk: the reply counts them all.
    station.write(numberedLines("twenty ", 1, 20) + "\x0b?0");
    station.flush();
    std::vector<std::pair<int, qint64>> readings; // height, when the reply was read
    readings.push_back({displayHeight(readReport(station)), QDateTime::currentMSecsSinceEpoch()});
    EXPECT_GT(readings.front().first, 0);
    while (readings.back().first != 0 && readings.size() < 3000) {
        spin(20);
        const int height = displayHeight(statusReport(station));
        readings.push_back({height, QDateTime::currentMSecsSinceEpoch()});
        ASSERT_GE(height, 0) << "no report";
    }
    ASSERT_EQ(readings.back().first, 0) << "never 0";
    const qint64 zeroReadAt = readings.back().second;

    // Every line was drawn, in order, before the first 0 was read; and 0 stays.
    ASSERT_TRUE(waitUntil([&] { return drawn(*reader, "twenty ").size() == 20; }, 20000));
    const std::vector<DrawnLine> lines = drawn(*reader, "twenty ");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(lines[size_t(i)].text, QStringLiteral("twenty %1").arg(i + 1));
    EXPECT_LE(lines.back().drawnAtMs, zeroReadAt);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(displayHeight(statusReport(station)), 0);
    std::printf("%zu readings of DisplayHeight, the first %d, 0 after %lld ms\n", readings.size(),
        readings.front().first, static_cast<long long>(zeroReadAt - readings.front().second));
}

TEST_F(PacingTest, AStationThatSendsOnZeroGetsEveryLineShownInOrder)
{
    // 2,000 lines in batches of 500, each sent with its query; the next batch goes
    // when the station reads 0, as a pacing station does. Each batch takes a few
    // seconds to scroll in, most of it the backlog's last screenfuls.
    constexpr int Lines = 2000;
    constexpr int Batch = 500;
    QElapsedTimer elapsed;
    elapsed.start();
    int polls = 0;
    for (int first = 1; first <= Lines; first += Batch) {
        station.write(numberedLines("paced ", first, Batch) + "\x0b?0");
        station.flush();
        int height = displayHeight(readReport(station));
        ASSERT_GT(height, 0) << "batch from " << first;
        while (height != 0) {
            spin(20);
            height = displayHeight(statusReport(station));
            ASSERT_GE(height, 0) << "no report";
            ++polls;
        }
    }
    const qint64 pacedMs = elapsed.elapsed();
    ASSERT_TRUE(waitUntil([&] { return drawn(*reader, "paced ").size() >= size_t(Lines); }, 30000))
        << drawn(*reader, "paced ").size();
    const std::vector<DrawnLine> lines = drawn(*reader, "paced ");
    ASSERT_EQ(lines.size(), size_t(Lines));
    for (int i = 0; i < Lines; ++i)
        ASSERT_EQ(lines[size_t(i)].text, QStringLiteral("paced %1").arg(i + 1));
    std::printf("2,000 paced lines shown in %lld ms, %d polls\n", static_cast<long long>(pacedMs), polls);
}

} // namespace
