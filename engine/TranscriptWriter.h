#pragma once

#include "engine/CaptionText.h"
#include "engine/OwnedThread.h"
#include "engine/Report.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace engine {

// The --transcript file, written as lines are logged, on a thread of its own
// ("transcript").
// Every line that waited while the disk was busy goes out with the next one flush
// (fdatasync), so the writer keeps up with any station however slow the disk is. It
// says so when it falls behind (and when the log let go of lines before it could
// write them), notices a file removed or replaced under it and opens the name again,
// and at the end spends at most `finalFlush` on what is still waiting, reporting
// what it could not write. Messages are reported (engine/Report.h), one line each,
// after `messagePrefix`.
class TranscriptWriter {
public:
    // After each flush: the sequence of every event handed over with that flush and
    // the size of the file once its line (if any) was written, in order.
    using Synced = std::function<void(const std::vector<std::pair<std::uint64_t, qint64>>&)>;

    struct Options {
        std::chrono::milliseconds finalFlush{2000};
        // Lines written with one flush at most.
        qsizetype groupEvents = 4096;
        qsizetype groupBytes = 1024 * 1024;
        // Behind by this many events: said, at most once a `reportInterval`.
        std::uint64_t behindEvents = 10000;
        std::chrono::seconds reportInterval{60};
        // How often the file's name is looked at, while lines come.
        std::chrono::milliseconds fileCheck{1000};
    };

    TranscriptWriter(const CaptionLog& log, QString messagePrefix, Options options);
    TranscriptWriter(const CaptionLog& log, QString messagePrefix);
    // Writes what was logged by now, for at most finalFlush, then stops.
    ~TranscriptWriter();
    TranscriptWriter(const TranscriptWriter&) = delete;
    TranscriptWriter& operator=(const TranscriptWriter&) = delete;

    // Opens the file and starts writing the events logged after `after`; false with
    // the reason in `error` (and nothing starts). A torn last line from an earlier
    // run is dropped and reported.
    bool start(const QString& path, QString* error, std::uint64_t after = 0, Synced synced = {});

    // The last sequence written and flushed.
    std::uint64_t syncedThrough() const { return m_synced.load(); }

private:
    void run(std::stop_token stop, std::uint64_t after);
    void checkFile();

    const CaptionLog& m_log;
    void say(const QString& message) const;

    const QString m_prefix;
    const Options m_options;
    TranscriptFile m_file;
    Synced m_onSynced;
    std::atomic<std::uint64_t> m_synced{0};
    std::atomic<std::int64_t> m_deadlineMs{0}; // steady clock; set once stopping
    std::chrono::steady_clock::time_point m_lastCheck;
    std::int64_t m_lastFlushMs = 0; // how long the last flush took
    RateLimitedReport m_behindReport{m_options.reportInterval};
    bool m_failed = false;
    OwnedThread m_thread;
};

// Where the fan-out server is up to in the transcript: the file's size once the
// last line the server accepted was written, with that line's sequence. Kept in a
// small file beside the transcript (TRANSCRIPT.posted), so that after a crash the
// lines written but never posted are posted from the transcript. The transcript
// writer tells it the size after each event, the publisher each event accepted; it
// writes the file when the mark moves (no flush: it outlives a killed program, and
// a mark lost to a power cut only posts a few lines twice).
class PublishMark {
public:
    // Events written and not yet accepted that it keeps the sizes of; past it the
    // oldest go (the publisher's backlog holds far fewer).
    static constexpr std::size_t MaxPending = 200000;

    struct Saved {
        qint64 offset = 0;
        std::uint64_t sequence = 0;
    };

    explicit PublishMark(QString markPath);
    // The mark a run left, if any.
    static std::optional<Saved> load(const QString& markPath);
    // The lines of the transcript after the mark, as events to post again: a line's
    // text, a clear for an empty line; numbered on from the mark's sequence and
    // stamped now. At most `maxBytes` of the file's end are read.
    static QList<CaptionEvent> unposted(const QString& transcriptPath, const Saved& mark,
        qint64 maxBytes = 16 * 1024 * 1024);

    // Starts from a mark (one loaded, or the transcript's size when none was).
    void reset(Saved mark);
    void written(const std::vector<std::pair<std::uint64_t, qint64>>& sizes);
    void posted(std::uint64_t sequence);
    Saved current() const;

private:
    // Moves the mark over the events written and accepted; whether it moved. With
    // the lock held, as save().
    bool catchUp();
    void save(); // with the lock held

    const QString m_path;
    mutable std::mutex m_mutex;
    std::deque<std::pair<std::uint64_t, qint64>> m_pending;
    std::uint64_t m_postedThrough = 0;
    Saved m_mark;
};

} // namespace engine
