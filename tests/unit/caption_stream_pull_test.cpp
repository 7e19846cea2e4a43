// One reader's stream as the server pulls it, over a log filled by hand: numbered
// events with their ids, then the line being written (an interim, no id) at each
// change of it.
#include "engine/CaptionFollower.h"
#include "web/feeds/CaptionStream.h"

#include "tests/support/Wait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>

// Failures show the text, not its code units.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toUtf8().toStdString() << '"';
}

namespace {

// Every event the stream has ready until it waits, each as "ID KIND TEXT" ("-" for
// no id); the retry line and keep-alives left out.
QStringList pullReady(web::CaptionStream& stream)
{
    QStringList events;
    web::http::StreamSource::Piece piece;
    while (stream.pull(&piece) == web::http::StreamSource::Pull::Data) {
        QByteArray id = "-";
        for (const QByteArray& field : QByteArray::fromStdString(*piece).split('\n')) {
            if (field.startsWith("id: ")) {
                id = field.mid(4);
            } else if (field.startsWith("data: ")) {
                const QJsonObject json = QJsonDocument::fromJson(field.mid(6)).object();
                QString event = QString::fromLatin1(id) + u' ' + json.value("kind").toString();
                if (json.contains("text"))
                    event += u' ' + json.value("text").toString();
                events << event;
                id = "-";
            }
        }
    }
    return events;
}

// What happens, in order: a line, an interim, a clear logged; a reader connects
// (after = its Last-Event-ID); the reader takes what is ready.
struct Step {
    enum Op { Line, Interim, Clear, Connect, Pull } op;
    QString text;            // Line, Interim
    std::uint64_t after = 0; // Connect
    QStringList ready = {};  // Pull
};

struct StreamRow {
    const char* name;
    qsizetype batch;
    std::vector<Step> steps;
    // The first line's id: the program numbers from its start time.
    std::uint64_t firstSequence = 1;
};

void PrintTo(const StreamRow& row, std::ostream* out)
{
    *out << row.name;
}

class CaptionStreamPull : public ::testing::TestWithParam<StreamRow> { };

TEST_P(CaptionStreamPull, NumberedEventsThenTheLineBeingWritten)
{
    const StreamRow& row = GetParam();
    engine::CaptionLog log(engine::CaptionLog::DefaultCapacity, row.firstSequence);
    const auto interims = std::make_shared<web::InterimPieces>(log);
    web::CaptionStream::Timing timing;
    timing.batch = row.batch;
    std::unique_ptr<web::CaptionStream> stream;
    int pulls = 0;
    for (const Step& step : row.steps) {
        switch (step.op) {
        case Step::Line: log.append(engine::captionLine(step.text, u'L')); break;
        case Step::Clear: log.append(engine::captionClear()); break;
        case Step::Interim: {
            engine::CaptionEvent interim = engine::captionLine(step.text, u'L');
            interim.kind = engine::CaptionEventKind::Interim;
            log.append(interim);
            break;
        }
        case Step::Connect:
            stream = std::make_unique<web::CaptionStream>(
                log, step.after, std::make_shared<std::atomic<int>>(1), timing, interims);
            break;
        case Step::Pull:
            ASSERT_TRUE(stream);
            EXPECT_EQ(pullReady(*stream), step.ready) << "pull " << ++pulls;
            break;
        }
    }
}

Step line(const char* text)
{
    return {Step::Line, QString::fromUtf8(text)};
}
Step interim(const char* text)
{
    return {Step::Interim, QString::fromUtf8(text)};
}
Step clear()
{
    return {Step::Clear, {}};
}
Step connect(std::uint64_t after = 0)
{
    return {Step::Connect, {}, after, {}};
}
Step pull(QStringList ready)
{
    return {Step::Pull, {}, 0, std::move(ready)};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, CaptionStreamPull, ::testing::Values(
    StreamRow{"new_reader_gets_the_interim_after_its_backlog", 64,
        {line("one"), line("two"), interim("Good mor"), connect(),
         pull({"1 line one", "2 line two", "- interim Good mor"})}},
    StreamRow{"before_the_first_line_of_ids_from_the_start_time", 64,
        {connect(), interim("Good mor"), pull({"- interim Good mor"}), line("Good morning"),
         pull({"1797231762000 line Good morning"})}, 1797231762000},
    StreamRow{"each_change_once_then_the_final_line_ends_it", 64,
        {connect(), interim("Good"), pull({"- interim Good"}), pull({}),
         interim("Good mor"), pull({"- interim Good mor"}),
         line("Good morning"), pull({"1 line Good morning"}), pull({})}},
    StreamRow{"dropped_without_a_final_line_an_empty_interim", 64,
        {line("one"), connect(), pull({"1 line one"}), interim("typo"), pull({"- interim typo"}),
         interim(""), pull({"- interim "}), pull({})}},
    StreamRow{"a_clear_ends_it_without_an_empty_interim", 64,
        {connect(), interim("half a"), pull({"- interim half a"}), clear(), pull({"1 clear"})}},
    StreamRow{"written_and_dropped_while_the_reader_was_away_nothing", 64,
        {line("one"), interim("gone"), interim(""), connect(), pull({"1 line one"})}},
    StreamRow{"finished_before_the_reader_looked_only_the_line", 64,
        {connect(), interim("Good mor"), line("Good morning"), pull({"1 line Good morning"})}},
    StreamRow{"resume_after_an_id_unmoved_by_interims", 64,
        {line("one"), interim("tw"), line("two"), interim("thr"), line("three"), interim("fo"), connect(2),
         pull({"3 line three", "- interim fo"})}},
    StreamRow{"backlog_longer_than_a_batch_comes_first", 2,
        {line("1"), line("2"), line("3"), line("4"), line("5"), interim("6"), connect(),
         pull({"1 line 1", "2 line 2", "3 line 3", "4 line 4", "5 line 5", "- interim 6"})}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Transcripts and publishing follow the log's numbered events: the line being
// written never reaches them, only the line it became.
TEST(CaptionFollowerTest, HandsOverNumberedEventsOnly)
{
    engine::CaptionLog log;
    std::mutex mutex;
    QStringList handed;
    engine::CaptionFollower follower(log, [&](const engine::CaptionEvent& event) {
        const std::lock_guard lock(mutex);
        handed << QString::fromUtf8(engine::captionJson(event));
    });
    for (const char* text : {"G", "Good", "Good mor"}) {
        engine::CaptionEvent interim = engine::captionLine(QString::fromUtf8(text), u'L');
        interim.kind = engine::CaptionEventKind::Interim;
        log.append(interim);
    }
    log.append(engine::captionLine(QStringLiteral("Good morning"), u'L'));
    log.append(engine::captionGap(3));
    ASSERT_TRUE(testing_support::waitUntil([&] {
        const std::lock_guard lock(mutex);
        return handed.size() >= 2;
    }));
    const std::lock_guard lock(mutex);
    ASSERT_EQ(handed.size(), 2);
    EXPECT_TRUE(handed[0].contains(QStringLiteral("\"text\":\"Good morning\""))) << handed[0].toStdString();
    EXPECT_TRUE(handed[1].contains(QStringLiteral("\"kind\":\"gap\""))) << handed[1].toStdString();
}

} // namespace
