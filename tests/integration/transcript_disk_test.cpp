// The --transcript file of the real program on a disk that is slow to flush (each
// fdatasync delayed by a preloaded library), and under a file taken away.
#include "program_watch.h"

#include <QTemporaryDir>

#include <csignal>
#include <cstdio>

using namespace testing_support;

namespace {

// Lines of the transcript from `first` on. The start-up lines are the display's own
// and never reach the transcript; anything written before `first` is not looked at.
QStringList linesFrom(const std::string& text, const QString& first)
{
    QStringList lines = QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
    const qsizetype at = lines.indexOf(first);
    return at < 0 ? QStringList() : lines.mid(at);
}

// Starts the program with a transcript, every flush of it taking `syncMs` longer.
void startOnSlowDisk(ProgramUnderTest& program, const QString& transcript, int syncMs)
{
    QProcessEnvironment env = program.process().processEnvironment();
    env.insert("LD_PRELOAD", SLOW_SYNC_SHIM);
    env.insert("SLOW_SYNC_MS", QString::number(syncMs));
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    program.process().setProcessEnvironment(env);
    ASSERT_TRUE(program.start({"--headless", "--transcript", transcript}));
}

// How long the flood on a slow disk lasts: 10 s in the suite, 30 s for the figures
// (TESSIVAL_FLOOD_SECONDS=30, as bench/bounds_bench.sh runs it).
int floodSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("TESSIVAL_FLOOD_SECONDS");
    return seconds > 0 ? seconds : 10;
}

double secondsToEnd(ProgramUnderTest& program)
{
    const auto signalled = Clock::now();
    ::kill(pid_t(program.processId()), SIGTERM);
    program.process().waitForFinished(60000);
    return std::chrono::duration<double>(Clock::now() - signalled).count();
}

} // namespace

// With every flush 20 ms late and lines coming as fast as a station can send them,
// the lines that waited go out together: the file keeps up with what is drawn, and
// the end is not held up.
TEST(TranscriptDisk, KeepsUpWithAFloodWhenEveryFlushIsSlow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.txt");
    ProgramUnderTest program(programUnderTest());
    startOnSlowDisk(program, path, 20);
    const int station = connectStationFrom("127.0.0.1", program.tcpPort);
    ASSERT_GE(station, 0);
    const auto until = Clock::now() + std::chrono::seconds(floodSeconds());
    int sent = 0;
    while (Clock::now() < until)
        sendAll(station, "line " + std::to_string(++sent) + "\r\n", until);
    // What the display drew, as its log holds it, is in the file within seconds.
    const QStringList drawn = linesFrom(getBody(program.webPort, "/captions/transcript.txt"), "line 1");
    ASSERT_FALSE(drawn.isEmpty());
    QStringList written;
    const bool caughtUp = waitUntil(
        [&] {
            written = linesFrom(fileText(path), "line 1");
            return written.size() >= drawn.size();
        },
        10000, 200);
    std::printf("slow flushes (20 ms): %d lines sent, %lld drawn (or counted as not shown), %lld written\n", sent,
        static_cast<long long>(drawn.size()), static_cast<long long>(written.size()));
    EXPECT_TRUE(caughtUp);
    EXPECT_EQ(written.mid(0, drawn.size()), drawn);
    // Every line drawn by the moment of the signal is written before the end, and the
    // end takes no time.
    const QStringList beforeTheEnd = linesFrom(getBody(program.webPort, "/captions/transcript.txt"), "line 1");
    const double seconds = secondsToEnd(program);
    std::printf("slow flushes (20 ms): ended %.2f s after SIGTERM\n", seconds);
    EXPECT_LT(seconds, 4.0);
    written = linesFrom(fileText(path), "line 1");
    EXPECT_EQ(written.mid(0, beforeTheEnd.size()), beforeTheEnd);
    ::close(station);
}

// A flush that takes seconds cannot hold up the end: after about two seconds the
// program ends and says how many lines it could not write.
TEST(TranscriptDisk, EndsInTimeAndSaysWhatItCouldNotWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.txt");
    ProgramUnderTest program(programUnderTest());
    startOnSlowDisk(program, path, 4000);
    const int station = connectStationFrom("127.0.0.1", program.tcpPort);
    ASSERT_GE(station, 0);
    // A line every 100 ms: while a flush takes 4 s, lines wait.
    std::atomic<bool> writing{true};
    std::thread trickle([&] {
        for (int i = 1; writing; ++i) {
            sendAll(station, "line " + std::to_string(i) + "\r\n", Clock::now() + 2s);
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(6s);
    const double seconds = secondsToEnd(program);
    writing = false;
    trickle.join();
    std::printf("4 s flushes: ended %.2f s after SIGTERM\n", seconds);
    EXPECT_LT(seconds, 8.0);
    EXPECT_TRUE(program.standardError().contains("could not be written in time")) << program.standardError().constData();
    ::close(station);
}

// A transcript removed, or replaced by another file, while lines come: noticed,
// said, and the name written again with the lines that follow.
TEST(TranscriptDisk, AFileTakenAwayIsNoticedAndMadeAgain)
{
    struct Case {
        const char* name;
        std::function<void(const QString& path)> takeAway;
    };
    const std::vector<Case> cases = {
        {"removed", [](const QString& path) { QFile::remove(path); }},
        {"replaced",
            [](const QString& path) {
                QFile other(path + ".new");
                ASSERT_TRUE(other.open(QIODevice::WriteOnly));
                other.write("kept by the operator\n");
                other.close();
                ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.txt");
        ProgramUnderTest program(programUnderTest());
        ASSERT_TRUE(program.start({"--headless", "--transcript", path}));
        const int station = connectStationFrom("127.0.0.1", program.tcpPort);
        ASSERT_GE(station, 0);
        sendAll(station, "before\r\n", Clock::now() + 2s);
        ASSERT_TRUE(waitUntil([&] { return fileText(path).find("before\n") != std::string::npos; }, 20000, 100));
        c.takeAway(path);
        const auto takenAway = Clock::now();
        int i = 0;
        const bool rewritten = waitUntil(
            [&] {
                sendAll(station, "after " + std::to_string(++i) + "\r\n", Clock::now() + 1s);
                return fileText(path).find("after ") != std::string::npos;
            },
            15000, 500);
        std::printf("file %s: written again %.1f s after, with %d line(s) sent meanwhile\n", c.name,
            std::chrono::duration<double>(Clock::now() - takenAway).count(), i);
        EXPECT_TRUE(rewritten) << fileText(path);
        EXPECT_EQ(fileText(path).find("before"), std::string::npos);
        EXPECT_TRUE(program.standardError().contains("was removed or replaced")) << program.standardError().constData();
        if (std::string(c.name) == "replaced") {
            EXPECT_EQ(fileText(path).rfind("kept by the operator\n", 0), 0u);
        }
        ::close(station);
    }
}
