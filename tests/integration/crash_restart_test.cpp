// The real program killed (SIGKILL) at chosen moments and started again on the same
// transcript: what survives. Each row is a moment; the checks common to every row
// come after the restart: the transcript holds every line it held before the kill,
// whole, and no torn one; the /captions/stream ids go on past those of the run that
// was killed. A row adds its own checks.
#include "program_watch.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <mutex>

using namespace testing_support;

namespace {

// A fan-out server stand-in: takes each posted event while `accepting`, answers
// 503 (a server that is away) otherwise.
class PostServer {
public:
    // The port is bound before the listening thread starts, so url() is valid as soon as the
    // constructor returns and can go straight into the program's options. The handler runs on the
    // server's own threads while the test reads the results, hence the mutex around the texts and
    // the atomic flag.
    PostServer()
    {
        m_server.Post("/pub", [this](const httplib::Request& req, httplib::Response& res) {
            // A refused event is not recorded, so one that is refused and later posted again
            // counts once.
            if (!accepting) {
                res.status = 503;
                return;
            }
            const std::lock_guard lock(m_mutex);
            m_texts.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(req.body))
                                  .object()
                                  .value("text")
                                  .toString()
                                  .toStdString());
            res.status = 200;
        });
        port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~PostServer()
    {
        // Stopping ends the listen call, which lets the join return. Both happen before the mutex
        // and the texts used by the handler are destroyed.
        m_server.stop();
        m_thread.join();
    }
    std::vector<std::string> texts() const
    {
        const std::lock_guard lock(m_mutex);
        return m_texts;
    }
    std::size_t count(const std::string& text) const
    {
        const auto all = texts();
        return std::size_t(std::count(all.begin(), all.end(), text));
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/pub").arg(port); }

    std::atomic<bool> accepting{true};
    int port = 0;

private:
    httplib::Server m_server;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// What the two runs of one moment share. Member order matters: the transcript path is made from
// the directory, and on destruction the program goes before the server it posts to and the
// directory it writes in.
struct Life {
    QTemporaryDir dir;
    QString transcript = dir.filePath("t.txt");
    PostServer server;
    ProgramUnderTest program{programUnderTest()};
    int station = -1;

    void send(const std::string& text) { sendAll(station, text + "\r\n", Clock::now() + 5s); }
    // The newline makes only a finished line count. The start is not anchored, so the text would
    // also match at the end of a longer line; rows therefore need distinct texts.
    bool inTranscript(const std::string& line) const
    {
        return fileText(transcript).find(line + "\n") != std::string::npos;
    }
    bool waitInTranscript(const std::string& line) const
    {
        return waitUntil([&] { return inTranscript(line); }, 20000, 100);
    }
    bool waitPosted(const std::string& text) const
    {
        return waitUntil([&] { return server.count(text) > 0; }, 30000, 100);
    }
};

// One row of the table. The first step must leave the program dead, which the loop checks; only
// the middle step may be empty.
struct Moment {
    const char* name;
    bool publish;
    // With the first run: brings it to the moment, when it is killed.
    std::function<void(Life&)> toTheMoment;
    // Between the runs, on the files it left (none: nothing).
    std::function<void(Life&)> meanwhile;
    // With the second run: what must have survived.
    std::function<void(Life&)> survives;
};

// Cuts off an unfinished last line: "one\ntwo\nthr" gives "one\ntwo\n". With no newline at all,
// npos + 1 wraps to 0 and the result is empty.
std::string wholeLines(const std::string& text)
{
    return text.substr(0, text.rfind('\n') + 1);
}

} // namespace

TEST(CrashRestart, WhatSurvivesAKillAtEachMoment)
{
    const std::vector<Moment> moments = {
        {"mid-line: killed while a station floods lines", false,
            [](Life& life) {
                std::atomic<bool> flooding{true};
                // Sending from a second thread keeps lines arriving while this one watches the
                // file and kills the program. The flag is cleared only after the process has
                // ended, so the flood cannot stop before the kill.
                std::thread flood([&] {
                    for (int i = 1; flooding; ++i)
                        life.send("line " + std::to_string(i));
                });
                // Lines drawn faster than they scroll in are counted as not shown: any 50 will do.
                const bool fifty = waitUntil(
                    [&] {
                        const std::string text = fileText(life.transcript);
                        std::size_t lines = 0;
                        // Each poll counts again from the start of the file and stops at 50. The
                        // leading newline keeps the match to line starts.
                        for (std::size_t at = text.find("\nline "); at != std::string::npos && lines < 50;
                             at = text.find("\nline ", at + 1))
                            ++lines;
                        return lines >= 50;
                    },
                    20000, 100);
                life.program.process().kill(); // mid-flood: lines are being written
                life.program.process().waitForFinished(5000);
                flooding = false;
                flood.join();
                // Checked last because a failed assertion returns from the lambda, and destroying
                // a thread that has not been joined ends the whole test process.
                ASSERT_TRUE(fifty);
            },
            {},
            [](Life& life) {
                // The numbered lines are whole and in order (some may be counted as not shown).
                const QStringList lines = QString::fromStdString(fileText(life.transcript)).split('\n');
                // Numbers start at 1 and must strictly rise: 1, 2, 5 passes, since gaps are
                // allowed, while a repeat or a step back fails.
                int last = 0;
                for (const QString& line : lines) {
                    if (!line.startsWith("line "))
                        continue;
                    bool number = false;
                    const int n = line.mid(5).toInt(&number);
                    EXPECT_TRUE(number) << line.toStdString();
                    EXPECT_GT(n, last) << line.toStdString();
                    last = n;
                }
                // Without this, a transcript that had lost all the numbered lines would pass the
                // loop unchecked.
                EXPECT_GT(last, 0);
            }},
        {"mid-line: a kill inside the write of a line left it torn", false,
            [](Life& life) {
                life.send("a whole line");
                ASSERT_TRUE(life.waitInTranscript("a whole line"));
                life.program.process().kill();
                life.program.process().waitForFinished(5000);
            },
            [](Life& life) {
                // The tear is made by hand, so it does not depend on the timing of the kill. The
                // file is closed when the lambda returns, before the second run opens it.
                QFile file(life.transcript);
                ASSERT_TRUE(file.open(QIODevice::Append));
                file.write("a line cut sho");
            },
            [](Life& life) {
                EXPECT_TRUE(life.program.standardError().contains("dropped an unfinished last line"))
                    << life.program.standardError().constData();
                EXPECT_EQ(fileText(life.transcript).find("a line cut sho"), std::string::npos);
                EXPECT_TRUE(life.inTranscript("a whole line"));
            }},
        {"mid-publish: killed while the fan-out server is away", true,
            [](Life& life) {
                for (const char* text : {"posted 1", "posted 2", "posted 3"})
                    life.send(text);
                // Waiting here settles which lines the server took before it begins to refuse.
                ASSERT_TRUE(life.waitPosted("posted 3"));
                life.server.accepting = false;
                for (const char* text : {"held 1", "held 2", "held 3"})
                    life.send(text);
                // The held lines must be on disk before the kill; otherwise a missing post could
                // just mean a line that was never drawn.
                ASSERT_TRUE(life.waitInTranscript("held 3"));
                life.program.process().kill();
                life.program.process().waitForFinished(5000);
                // Accepting resumes only once the first run is dead, so only the second run can
                // deliver the held lines.
                life.server.accepting = true;
            },
            {},
            [](Life& life) {
                // What the server never took is posted, once, in order, before what follows.
                ASSERT_TRUE(life.waitPosted("held 3"));
                life.send("after the restart");
                ASSERT_TRUE(life.waitPosted("after the restart"));
                const std::vector<std::string> texts = life.server.texts();
                // The common "first run" and "second run" lines are posted too and are filtered
                // out. Comparing the whole list then catches loss, repetition and wrong order at
                // once.
                std::vector<std::string> ours;
                for (const std::string& text : texts)
                    if (text.rfind("posted ", 0) == 0 || text.rfind("held ", 0) == 0 || text == "after the restart")
                        ours.push_back(text);
                EXPECT_EQ(ours, (std::vector<std::string>{"posted 1", "posted 2", "posted 3", "held 1", "held 2",
                                    "held 3", "after the restart"}));
            }},
        {"mid-publish: killed before the fan-out server was ever reached", true,
            [](Life& life) {
                life.server.accepting = false;
                for (const char* text : {"unsent 1", "unsent 2"})
                    life.send(text);
                ASSERT_TRUE(life.waitInTranscript("unsent 2"));
                life.program.process().kill();
                life.program.process().waitForFinished(5000);
                life.server.accepting = true;
            },
            {},
            [](Life& life) {
                ASSERT_TRUE(life.waitPosted("unsent 2"));
                EXPECT_EQ(life.server.count("unsent 1"), 1u);
                EXPECT_EQ(life.server.count("unsent 2"), 1u);
            }},
    };

    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        std::printf("%s\n", moment.name);
        // A fresh directory, server and program for each row, so nothing carries over from one
        // moment to the next.
        Life life;
        QStringList options{"--headless", "--transcript", life.transcript};
        if (moment.publish)
            options << "--publish" << life.server.url();
        ASSERT_TRUE(life.program.start(options));
        life.station = connectStationFrom("127.0.0.1", life.program.tcpPort);
        ASSERT_GE(life.station, 0);
        life.send("first run");
        ASSERT_TRUE(life.waitInTranscript("first run"));
        const std::vector<std::uint64_t> idsBefore = streamIds(life.program.webPort, 1500ms);
        ASSERT_FALSE(idsBefore.empty());

        moment.toTheMoment(life);
        ASSERT_FALSE(life.program.isRunning());
        ::close(life.station);
        // Taken after the process has died and before the files are touched, so a fragment added
        // between the runs is not among the lines that must be kept.
        const std::string left = wholeLines(fileText(life.transcript));
        if (moment.meanwhile)
            moment.meanwhile(life);

        ASSERT_TRUE(life.program.start(options));
        // The port is read again because the second run may have opened another.
        life.station = connectStationFrom("127.0.0.1", life.program.tcpPort);
        ASSERT_GE(life.station, 0);
        life.send("second run");
        ASSERT_TRUE(life.waitInTranscript("second run"));
        // Every whole line is still there, first, and nothing is torn.
        const std::string now = fileText(life.transcript);
        // Searching backwards from position 0 can match only there, so this is a prefix test.
        EXPECT_EQ(now.rfind(left, 0), 0u) << "lines written before the kill are kept";
        EXPECT_EQ(now.back(), '\n');
        const std::vector<std::uint64_t> idsAfter = streamIds(life.program.webPort, 1500ms);
        ASSERT_FALSE(idsAfter.empty());
        // If the first run reached id 105, the second must begin at 106 or later.
        EXPECT_GT(idsAfter.front(), *std::max_element(idsBefore.begin(), idsBefore.end()))
            << "a reader's Last-Event-ID from before the kill is behind every new event";
        // Runs while the second run is still up and its station connected, since some rows send
        // more lines and wait for posts.
        moment.survives(life);
        ::close(life.station);
    }
}
