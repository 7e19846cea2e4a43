#pragma once

#include "engine/CaptionLine.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>

#include <sys/types.h>


namespace engine {

// The captions as text, beside the pixels: what each line end, FF and BEL of the
// interpreter drew, for readers on their own devices and for the transcript.

enum class CaptionEventKind {
    Line,    // a band was drawn with this text
    Clear,   // FF: the visible caption was blacked out and pending lines dropped
    Blank,   // BEL: a blank screenful pushes the visible lines away
    Interim, // the line being written, as far as it goes; replaced by the next interim or the finished line
    Gap,     // lines that arrived faster than they could be shown were dropped here; the text says how many
};

// A run of italic text, in UTF-16 code units of the line's text: [start, end).
struct ItalicSpan {
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const ItalicSpan&) const = default;
};

struct CaptionEvent {
    std::uint64_t sequence = 0; // counts up by one in drawing order; 0 until logged, and always for an interim
    qint64 drawnAtMs = 0;       // milliseconds since the epoch, UTC; 0 until logged
    CaptionEventKind kind = CaptionEventKind::Line;
    QString text;               // a line's text as a reader sees it
    QList<ItalicSpan> italics;  // ascending, not overlapping, never empty
    QChar justification = u'L'; // 'L', 'C' or 'R'
};

// The line the interpreter draws, as the renderer shows it: the italic switches
// turned into italic spans, the note as "♪", and a centred or right-justified line
// without its leading blanks.
CaptionEvent captionLine(const CaptionLine& line, QChar Justification);
// The same for a line written the renderer's way (0x1F italics, '^' the note), DEL removed.
CaptionEvent captionLine(const QString& markedLine, QChar Justification);
// The line being written so far, as an interim event.
CaptionEvent captionInterim(const CaptionLine& line, QChar Justification);
CaptionEvent captionClear();
CaptionEvent captionBlank();
// "[N lines not shown]".
CaptionEvent captionGap(std::int64_t lines);

// The longest line of caption text, in UTF-16 code units: far beyond any line a
// station sends, short enough that every reader, the transcript and the publisher
// hold a bounded amount per line.
constexpr qsizetype MaxCaptionLineLength = 4096;
// A line longer than MaxCaptionLineLength as several lines of at most that length,
// in order, nothing left out: each piece ends after the last blank within the bound
// when there is one in its second half, else at the bound (never inside a surrogate
// pair); the italic spans go with their text. Any other event is returned as it is.
QList<CaptionEvent> captionLinePieces(CaptionEvent line);
// Roughly the memory an event holds, for bounds by bytes.
qsizetype captionEventBytes(const CaptionEvent& event);

// The event as one compact JSON object, e.g.
//   {"seq":7,"time":1765630000123,"kind":"line","text":"Hello","italic":[[0,2]],"justify":"C"}
// Clears and blanks carry only seq, time and kind; a gap carries its text too; an
// interim carries no seq (it takes no place in the order). Characters that could end a script
// element or a markup context (<, >, &) and the JavaScript line separators are escaped,
// so the object may be embedded anywhere as it is.
QByteArray captionJson(const CaptionEvent& event);
// One server-sent event: "id: SEQ", "data: JSON", a blank line; an interim has no id,
// so a reader never resumes from one.
QByteArray captionServerSentEvent(const CaptionEvent& event);

// The last lines drawn, in memory. The drawing thread appends; readers on other
// threads ask for what followed a sequence number. Appending takes the lock only to
// push one event (and drop the oldest past the bounds); readers take it for a bounded
// batch at a time, so the drawing thread never waits long. It holds at most
// `capacity` events and `byteCapacity` bytes (captionEventBytes), whichever comes
// first: ordinary lines meet the count, very long ones the bytes.
class CaptionLog {
public:
    static constexpr qsizetype DefaultCapacity = 100000;
    static constexpr qsizetype DefaultByteCapacity = 48 * 1024 * 1024;

    // The first event logged gets `firstSequence`.
    explicit CaptionLog(qsizetype capacity = DefaultCapacity, std::uint64_t firstSequence = 1,
        qsizetype byteCapacity = DefaultByteCapacity);

    // Numbers the event and, when it has none, stamps the time now. Returns the
    // sequence given. Every logged event ends the interim line, if any: it was
    // finished (the line itself), or dropped by a clear or blank screenful.
    // An interim is not logged: it replaces the one held (an empty text clears
    // it), and 0 is returned.
    std::uint64_t append(CaptionEvent event);

    // The line being written, as its last interim event gave it; none while no line
    // is being written. The version counts every change of it.
    std::optional<CaptionEvent> interim() const;
    std::uint64_t interimVersion() const { return m_interimVersion.load(std::memory_order_acquire); }

    // The events after `afterSequence` still held, oldest first, at most `limit`,
    // and no more once `maxBytes` (captionEventBytes) are reached (at least one).
    QList<CaptionEvent> since(std::uint64_t afterSequence, qsizetype limit = 1000,
        qsizetype maxBytes = std::numeric_limits<qsizetype>::max()) const;
    // Everything held, oldest first (read in batches, never holding the lock long).
    QList<CaptionEvent> snapshot() const;

    std::uint64_t lastSequence() const { return m_last.load(std::memory_order_acquire); }
    // The oldest sequence still held; lastSequence() + 1 when the log is empty.
    std::uint64_t firstSequence() const;
    qsizetype size() const;
    // What the events held take, as captionEventBytes counts it.
    qsizetype bytes() const;
    // Events dropped from the front to keep within the capacity.
    std::uint64_t dropped() const;

    // Waits until an event after `afterSequence` is logged, the timeout passes or a
    // stop is requested. True when there is one.
    bool waitBeyond(std::uint64_t afterSequence, std::chrono::milliseconds timeout, std::stop_token stop = {}) const;
    // The same, also woken by a change of the interim line after `afterInterimVersion`.
    bool waitForChange(std::uint64_t afterSequence, std::uint64_t afterInterimVersion,
        std::chrono::milliseconds timeout, std::stop_token stop = {}) const;

private:
    const qsizetype m_capacity;
    const qsizetype m_byteCapacity;
    qsizetype m_bytes = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_appended;
    std::deque<CaptionEvent> m_events;
    std::atomic<std::uint64_t> m_last{0};
    std::uint64_t m_dropped = 0;
    std::optional<CaptionEvent> m_interim;
    std::atomic<std::uint64_t> m_interimVersion{0};
};

// Transcript writers over logged events. Lines are timed from their draw times,
// counted from `originMs`: a cue lasts until the next line drawn after it, or the next
// clear or blank screenful, and the last one LastCueMs. Empty lines make no cue.
// Control characters (drawn by the display as font glyphs) are left out of transcripts.
constexpr qint64 LastCueMs = 4000;

QString transcriptText(const QList<CaptionEvent>& events);
QString transcriptWebVtt(const QList<CaptionEvent>& events, qint64 originMs);
QString transcriptSrt(const QList<CaptionEvent>& events, qint64 originMs);

// The line of the plain-text transcript that one event adds: a line's text, an empty
// line for a clear or blank screenful; nothing for an empty line.
std::optional<QString> transcriptLine(const CaptionEvent& event);

// A transcript file growing as lines are drawn. append() writes each event's
// transcript line and flushes it to the disk at once, so a power cut loses no line
// already written; write() then sync() do the same for a group of lines with one
// flush, which keeps up with a slow disk. That is disk work: run it on a thread that
// follows the log (see TranscriptWriter), not on the drawing thread.
class TranscriptFile {
public:
    TranscriptFile();
    ~TranscriptFile();
    TranscriptFile(const TranscriptFile&) = delete;
    TranscriptFile& operator=(const TranscriptFile&) = delete;

    // Opens (creating or appending to) the file; false with the reason in `error`. A
    // last line without its line end (the program was killed while writing it) is
    // dropped, and `note`, when given, says so.
    bool open(const QString& path, QString* error, QString* note = nullptr);
    bool isOpen() const;
    QString path() const { return m_path; }
    // False when the line could not be written.
    bool append(const CaptionEvent& event);
    // The event's line joins those waiting for the next sync().
    void write(const CaptionEvent& event);
    // Writes what waits and flushes it to the disk. False when it could not: what
    // waited is then lost.
    bool sync();
    // Bytes in the file, those waiting for sync() included.
    qint64 size() const { return m_size + m_waiting.size(); }
    // Whether the file was removed or another put in its place since it was opened.
    bool replaced() const;

private:
    int m_fd = -1;
    QString m_path;
    qint64 m_size = 0;
    QByteArray m_waiting;
    bool m_afterBreak = true; // no break at the start or twice in a row
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace engine
