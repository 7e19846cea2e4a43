/*
 * Copies logged captions to a transcript file on a background thread, and keeps a separate mark of
 * how far that file has been posted. The writer loops: wait for events, look at the file, take a
 * group from the log, write it, flush once, then hand pairs of sequence and file size to a
 * callback. PublishMark takes such pairs in written() and accepted sequences in posted(), and its
 * mark moves only over events known to both. Once started, the loop's state belongs to its thread,
 * apart from two atomics; PublishMark locks its state instead.
 */
#include "engine/TranscriptWriter.h"

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace engine {

namespace {

std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TranscriptWriter::TranscriptWriter(const CaptionLog& log, QString messagePrefix, Options options)
    : m_log(log)
    , m_prefix(std::move(messagePrefix))
    , m_options(options)
{
}

TranscriptWriter::TranscriptWriter(const CaptionLog& log, QString messagePrefix)
    : TranscriptWriter(log, std::move(messagePrefix), Options())
{
}

void TranscriptWriter::say(const QString& message) const
{
    report(m_prefix + message);
}

TranscriptWriter::~TranscriptWriter()
{
    if (!m_thread.running())
        return;
    // Set before the stop is requested, because run() reads the deadline as soon as it sees the
    // stop.
    m_deadlineMs = steadyMs() + m_options.finalFlush.count();
    m_thread.stop();
}

bool TranscriptWriter::start(const QString& path, QString* error, std::uint64_t after, Synced synced)
{
    QString note;
    if (!m_file.open(path, error, &note))
        return false;
    if (!note.isEmpty())
        say(QStringLiteral("'%1': %2").arg(path, note));
    // The callback, the check time and the synced mark are set before the thread starts, as run()
    // uses them without a lock.
    m_onSynced = std::move(synced);
    m_lastCheck = std::chrono::steady_clock::now();
    // Lines the log let go of before this started are none of its business.
    after = std::max(after, m_log.firstSequence() - 1);
    m_synced = after;
    m_thread.start(QStringLiteral("transcript"), [this, after](std::stop_token stop) { run(stop, after); });
    return true;
}

void TranscriptWriter::checkFile()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastCheck < m_options.fileCheck)
        return;
    m_lastCheck = now;
    const bool open = m_file.isOpen();
    if (open && !m_file.replaced())
        return;
    const QString path = m_file.path();
    QString note;
    QString why;
    if (!m_file.open(path, &why, &note)) {
        // Said when the file was open until now or when no failure has been told yet; the repeated
        // tries after that stay silent until one succeeds.
        if (open || !m_failed)
            say(QStringLiteral("'%1' was removed or replaced and cannot be made again: %2; lines are missing there")
                    .arg(path, why));
        m_failed = true;
        return;
    }
    m_failed = false;
    say(open ? QStringLiteral("'%1' was removed or replaced; writing on in a new file of that name").arg(path)
                  : QStringLiteral("'%1' can be written again").arg(path));
    if (!note.isEmpty())
        say(QStringLiteral("'%1': %2").arg(path, note));
}

void TranscriptWriter::run(std::stop_token stop, std::uint64_t after)
{
    std::uint64_t lost = 0;
    std::vector<std::pair<std::uint64_t, qint64>> sizes;
    for (;;) {
        // Read once per pass: a stop that arrives during the wait is acted on in the next pass,
        // after this one has written its group.
        const bool stopping = stop.stop_requested();
        if (!stopping)
            m_log.waitBeyond(after, std::chrono::seconds(1), stop);
        checkFile();

        const std::uint64_t last = m_log.lastSequence();
        const std::uint64_t first = m_log.firstSequence();
        if (first > after + 1 && last > after) {
            // The log let go of them before they were written.
            lost += std::min(first - 1, last) - after;
            after = std::min(first - 1, last);
        }
        const auto now = std::chrono::steady_clock::now();
        if (m_behindReport.dueAt(now) && (lost > 0 || last - after >= m_options.behindEvents)) {
            if (lost > 0)
                m_behindReport.sayAt(now,
                    m_prefix
                        + QStringLiteral("'%1' is behind: %2 line(s) were let go of before they could be written")
                              .arg(m_file.path())
                              .arg(lost));
            else
                m_behindReport.sayAt(now,
                    m_prefix
                        + QStringLiteral("'%1' is behind: %2 event(s) wait to be written (the disk is slow)")
                              .arg(m_file.path())
                              .arg(last - after));
            // Cleared only once told, so losses between two reports add up into the next one.
            lost = 0;
        }

        // At the end, a flush that would not be over by the deadline is not begun.
        if (stopping && steadyMs() + m_lastFlushMs >= m_deadlineMs.load() && last > after) {
            say(QStringLiteral("'%1': %2 event(s) logged at the end could not be written in time (the disk "
                                        "is slow); the last written is number %3")
                             .arg(m_file.path())
                             .arg(last - after)
                             .arg(after));
            return;
        }
        // A backlog larger than one group is written over several passes, each with its own flush,
        // so the deadline is looked at again between groups.
        const QList<CaptionEvent> group = m_log.since(after, m_options.groupEvents, m_options.groupBytes);
        if (group.isEmpty()) {
            if (stopping)
                return;
            continue;
        }
        sizes.clear();
        for (const CaptionEvent& event : group) {
            m_file.write(event);
            sizes.emplace_back(event.sequence, m_file.size());
        }
        // Moves on before the flush has succeeded, so a group whose flush fails is not written a
        // second time; the callback is not told of that group.
        after = group.back().sequence;
        const std::int64_t flushStart = steadyMs();
        const bool synced = m_file.sync();
        // Serves as the estimate for the next flush while stopping: after one of 300 ms, a group
        // is not begun with 200 ms left.
        m_lastFlushMs = steadyMs() - flushStart;
        if (!synced) {
            if (!m_failed)
                say(QStringLiteral("writing '%1' failed; lines are missing there").arg(m_file.path()));
            m_failed = true;
            continue;
        }
        m_synced = after;
        if (m_onSynced)
            m_onSynced(sizes);
    }
}

PublishMark::PublishMark(QString markPath)
    : m_path(std::move(markPath))
{
}

// Expects exactly two decimal fields, the offset and then the sequence. A missing file, another
// number of fields, an unreadable number or a negative offset all count as no mark.
std::optional<PublishMark::Saved> PublishMark::load(const QString& markPath)
{
    QFile file(markPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = file.readLine(128).simplified().split(' ');
    bool offsetOk = false;
    bool sequenceOk = false;
    Saved saved;
    if (fields.size() == 2) {
        saved.offset = fields[0].toLongLong(&offsetOk);
        saved.sequence = fields[1].toULongLong(&sequenceOk);
    }
    if (!offsetOk || !sequenceOk || saved.offset < 0)
        return std::nullopt;
    return saved;
}

QList<CaptionEvent> PublishMark::unposted(const QString& transcriptPath, const Saved& mark, qint64 maxBytes)
{
    QList<CaptionEvent> events;
    QFile file(transcriptPath);
    // A file no longer than the mark holds nothing after it, which also covers a transcript that
    // has since become shorter.
    if (!file.open(QIODevice::ReadOnly) || file.size() <= mark.offset)
        return events;
    // With the mark at 1000, a file of 20000000 bytes and a bound of 16777216, reading starts at
    // 3222784.
    qint64 from = std::max(mark.offset, file.size() - maxBytes);
    file.seek(from);
    if (from > mark.offset)
        file.readLine(); // the rest of a line cut by the bound
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::uint64_t sequence = mark.sequence;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (!line.endsWith('\n'))
            break; // not finished: not written
        line.chop(1);
        CaptionEvent event = line.isEmpty() ? captionClear() : CaptionEvent{};
        if (!line.isEmpty()) {
            event.kind = CaptionEventKind::Line;
            event.text = QString::fromUtf8(line);
        }
        // The first line read gets the mark's sequence plus one, even when the bound made reading
        // start further on.
        event.sequence = ++sequence;
        event.drawnAtMs = now;
        events.append(std::move(event));
    }
    return events;
}

void PublishMark::reset(Saved mark)
{
    const std::lock_guard lock(m_mutex);
    m_pending.clear();
    m_postedThrough = mark.sequence;
    m_mark = mark;
    save();
}

void PublishMark::written(const std::vector<std::pair<std::uint64_t, qint64>>& sizes)
{
    const std::lock_guard lock(m_mutex);
    bool moved = false;
    for (const auto& [sequence, size] : sizes) {
        // An event already accepted moves the mark at once, but only with nothing queued before
        // it, so the mark keeps to file order. With 7 accepted, the pairs (6, 100), (7, 140), (8,
        // 190) put the mark at 140 and leave 8 pending.
        if (sequence <= m_postedThrough && m_pending.empty()) {
            m_mark = {size, sequence};
            moved = true;
        } else {
            m_pending.emplace_back(sequence, size);
        }
    }
    while (m_pending.size() > MaxPending)
        m_pending.pop_front();
    // Accepted before they were written.
    if (catchUp() || moved)
        save();
}

void PublishMark::posted(std::uint64_t sequence)
{
    const std::lock_guard lock(m_mutex);
    // The maximum keeps an acceptance told late from moving the position back.
    m_postedThrough = std::max(m_postedThrough, sequence);
    if (catchUp())
        save();
}

bool PublishMark::catchUp()
{
    bool moved = false;
    // Stops at the first event not yet accepted: with (5, 100), (6, 130), (8, 180) pending and 7
    // accepted, the mark becomes 130 with sequence 6, and 8 stays.
    while (!m_pending.empty() && m_pending.front().first <= m_postedThrough) {
        m_mark = {m_pending.front().second, m_pending.front().first};
        m_pending.pop_front();
        moved = true;
    }
    return moved;
}

PublishMark::Saved PublishMark::current() const
{
    const std::lock_guard lock(m_mutex);
    return m_mark;
}

void PublishMark::save()
{
    // One write of a fixed width over the last: never a torn or shorter mark.
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%020lld %020llu\n", static_cast<long long>(m_mark.offset),
        static_cast<unsigned long long>(m_mark.sequence));
    const QByteArray name = QFile::encodeName(m_path);
    // Opened without truncation: both numbers are padded to 20 digits, so each record is 42 bytes
    // and covers the last one fully. When opening fails the mark still stands in memory, and the
    // next save writes the newer one.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t n = ::pwrite(fd, text, size_t(length), 0);
    ::close(fd);
}

} // namespace engine
