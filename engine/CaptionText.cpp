/*
 * Builds caption events from written lines, keeps them in a bounded log in memory and turns them
 * into JSON, plain text, WebVTT, SRT or an appended file. CaptionLog::append numbers an event
 * under the mutex and wakes the threads waiting on m_appended, which then read with since or
 * interim. transcriptLine decides what the plain text and the file show, cues what the two
 * subtitle formats show. A TranscriptFile has to be opened first; write then collects bytes in
 * memory and sync puts them on the disk.
 */
#include "engine/CaptionText.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace engine {

namespace {

constexpr QChar Note = QChar(0x266A); // ♪

// Covers 0x00 to 0x1F and 0x7F to 0x9F, so a CR or LF inside a caption cannot break a transcript
// line in two.
bool isControl(QChar ch)
{
    const char16_t u = ch.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

// A line's text for a transcript: no control characters, no blanks at either end.
QString transcriptClean(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar ch : text)
        if (!isControl(ch))
            clean.append(ch);
    return clean.trimmed();
}

// The cleaned text with its italic spans, each piece escaped by `escape` and the
// italic ones wrapped in <i></i>.
template <typename Escape> QString markedUp(const CaptionEvent& event, Escape escape)
{
    QString out;
    // The end of the last span handled. The spans must be in order and apart, as captionLine
    // appends them. Their offsets count the uncleaned text, so control characters are dropped
    // inside each piece and not beforehand.
    qsizetype at = 0;
    auto piece = [&](qsizetype from, qsizetype to, bool italic) {
        QString part;
        for (qsizetype i = from; i < to; ++i)
            if (!isControl(event.text[i]))
                part.append(event.text[i]);
        // A span of nothing but control characters leaves no empty pair of italic tags.
        if (part.isEmpty())
            return;
        out += italic ? QStringLiteral("<i>") + escape(part) + QStringLiteral("</i>") : escape(part);
    };
    for (const ItalicSpan& span : event.italics) {
        piece(at, span.start, false);
        piece(span.start, span.end, true);
        at = span.end;
    }
    piece(at, event.text.size(), false);
    return out.trimmed();
}

QString escapeVtt(const QString& text)
{
    QString out = text;
    // The ampersand goes first, or those that the next two replacements bring in would be escaped
    // again.
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    return out;
}

// SRT has no escape, and players act on tags (<b>, <font color=...>) and override
// blocks ({\an8}) in its text: caption text loses them there. A lone '<' or '{' stays.
QString withoutMarkup(const QString& text)
{
    static const QRegularExpression markup(QStringLiteral("<[^<>]*>|\\{[^{}]*\\}"));
    QString out = text;
    // Works on the caption's own text before markedUp puts the italic tags around it, so those
    // stay.
    out.remove(markup);
    return out;
}

QString cueTime(qint64 ms, QChar fractionMark)
{
    // A time before the origin counts as 0. With '.' as the mark, 3723045 ms gives 01:02:03.045.
    ms = std::max<qint64>(0, ms);
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(ms / 3600000, 2, 10, QChar(u'0'))
        .arg(ms / 60000 % 60, 2, 10, QChar(u'0'))
        .arg(ms / 1000 % 60, 2, 10, QChar(u'0'))
        .arg(fractionMark)
        .arg(ms % 1000, 3, 10, QChar(u'0'));
}

// Lines and gaps have text a transcript shows.
bool hasText(CaptionEventKind kind)
{
    return kind == CaptionEventKind::Line || kind == CaptionEventKind::Gap;
}

// Points into the event list given to cues, so that list must outlive the cue.
struct Cue {
    qint64 startMs;
    qint64 endMs;
    const CaptionEvent* event;
};

// A cue for every line with text; it ends at the next line drawn later, or the next
// clear or blank screenful.
QList<Cue> cues(const QList<CaptionEvent>& events)
{
    QList<Cue> result;
    for (qsizetype i = 0; i < events.size(); ++i) {
        const CaptionEvent& event = events[i];
        if (!hasText(event.kind) || transcriptClean(event.text).isEmpty())
            continue;
        // Holds when no later event ends the cue.
        qint64 end = event.drawnAtMs + LastCueMs;
        for (qsizetype j = i + 1; j < events.size(); ++j) {
            const CaptionEvent& next = events[j];
            if (next.kind == CaptionEventKind::Interim)
                continue;
            const bool boundary = !hasText(next.kind) || !transcriptClean(next.text).isEmpty();
            // Events of the same millisecond, such as the pieces of one long line, do not end each
            // other: with lines drawn at 1000, 1000 and 2500, the first two cues both last until
            // 2500.
            if (boundary && next.drawnAtMs > event.drawnAtMs) {
                end = next.drawnAtMs;
                break;
            }
        }
        result.append({event.drawnAtMs, end, &event});
    }
    return result;
}

} // namespace

CaptionEvent captionLine(const CaptionLine& line, QChar Justification)
{
    CaptionEvent event;
    event.kind = CaptionEventKind::Line;
    // Whatever is neither 'C' nor 'R' counts as left.
    event.justification = Justification == u'C' || Justification == u'R' ? Justification : QChar(u'L');
    event.text.reserve(line.items.size());
    bool italic = false;
    qsizetype italicFrom = 0;
    // firstShown stops at an italic toggle, so skipping the leading blanks loses no switch.
    for (qsizetype i = line.firstShown(Justification); i < line.items.size(); ++i) {
        const CaptionItem& item = line.items[i];
        switch (item.kind) {
        case CaptionItem::Kind::ItalicToggle:
            // A span is kept only if text came since the switch, so two toggles in a row leave
            // none. "ab", toggle, "cd", toggle gives the span 2 to 4, its end exclusive.
            if (italic && event.text.size() > italicFrom)
                event.italics.append({italicFrom, event.text.size()});
            italic = !italic;
            italicFrom = event.text.size();
            break;
        case CaptionItem::Kind::Note: event.text.append(Note); break;
        case CaptionItem::Kind::Character: event.text.append(item.ch); break;
        }
    }
    // Italics still on at the end of the line: the span closes with the text.
    if (italic && event.text.size() > italicFrom)
        event.italics.append({italicFrom, event.text.size()});
    return event;
}

CaptionEvent captionLine(const QString& markedLine, QChar Justification)
{
    QString text = markedLine;
    // fromMarked would keep DEL as a character of its own.
    text.remove(QChar(0x7F));
    return captionLine(CaptionLine::fromMarked(text), Justification);
}

CaptionEvent captionInterim(const CaptionLine& line, QChar Justification)
{
    CaptionEvent event = captionLine(line, Justification);
    event.kind = CaptionEventKind::Interim;
    return event;
}

CaptionEvent captionClear()
{
    CaptionEvent event;
    event.kind = CaptionEventKind::Clear;
    return event;
}

CaptionEvent captionBlank()
{
    CaptionEvent event;
    event.kind = CaptionEventKind::Blank;
    return event;
}

CaptionEvent captionGap(std::int64_t lines)
{
    CaptionEvent event;
    event.kind = CaptionEventKind::Gap;
    // 1 gives "[1 line not shown]", 3 gives "[3 lines not shown]".
    event.text = QStringLiteral("[%1 %2 not shown]").arg(lines).arg(lines == 1 ? u"line" : u"lines");
    return event;
}

QList<CaptionEvent> captionLinePieces(CaptionEvent line)
{
    if (line.kind != CaptionEventKind::Line || line.text.size() <= MaxCaptionLineLength)
        return {std::move(line)};
    QList<CaptionEvent> pieces;
    qsizetype from = 0;
    while (from < line.text.size()) {
        qsizetype to = std::min(line.text.size(), from + MaxCaptionLineLength);
        if (to < line.text.size()) {
            // The cut goes behind the last blank if that lies in the second half of the piece, and
            // the blank stays with the earlier piece. Otherwise the piece is cut at full length,
            // or one unit sooner where a surrogate pair would be parted. With a limit of 100, a
            // blank at 80 ends the first piece at 81, while one at 30 is too early and the cut
            // stays at 100.
            const qsizetype blank = line.text.lastIndexOf(u' ', to - 1);
            if (blank >= from + MaxCaptionLineLength / 2)
                to = blank + 1;
            else if (line.text[to - 1].isHighSurrogate())
                --to;
        }
        CaptionEvent piece;
        piece.kind = CaptionEventKind::Line;
        piece.drawnAtMs = line.drawnAtMs;
        piece.justification = line.justification;
        piece.text = line.text.mid(from, to - from);
        // A span across a cut is shared out, with offsets relative to each piece: 90 to 110 cut at
        // 100 becomes 90 to 100 here and 0 to 10 in the next one.
        for (const ItalicSpan& span : line.italics) {
            const qsizetype start = std::max(span.start, from);
            const qsizetype end = std::min(span.end, to);
            if (start < end)
                piece.italics.append({start - from, end - from});
        }
        pieces.append(std::move(piece));
        from = to;
    }
    return pieces;
}

// CaptionLog adds this when an event enters and subtracts it when the event leaves, so both calls
// must give the same number. That is why it counts sizes and not capacities.
qsizetype captionEventBytes(const CaptionEvent& event)
{
    // The event itself, its text's heap block and its spans' block.
    return qsizetype(sizeof(CaptionEvent)) + 32 + event.text.size() * qsizetype(sizeof(QChar))
        + (event.italics.isEmpty() ? 0 : 32 + event.italics.size() * qsizetype(sizeof(ItalicSpan)));
}

QByteArray captionJson(const CaptionEvent& event)
{
    QJsonObject object;
    // The log gives interim text no sequence, so there is none to send.
    if (event.kind != CaptionEventKind::Interim)
        object.insert(QStringLiteral("seq"), qint64(event.sequence));
    object.insert(QStringLiteral("time"), event.drawnAtMs);
    switch (event.kind) {
    case CaptionEventKind::Line:
    case CaptionEventKind::Interim: {
        object.insert(QStringLiteral("kind"),
            event.kind == CaptionEventKind::Line ? QStringLiteral("line") : QStringLiteral("interim"));
        object.insert(QStringLiteral("text"), event.text);
        QJsonArray spans;
        // A pair of offsets into `text` in UTF-16 units, end exclusive, which is also how
        // JavaScript counts string positions.
        for (const ItalicSpan& span : event.italics)
            spans.append(QJsonArray{qint64(span.start), qint64(span.end)});
        object.insert(QStringLiteral("italic"), spans);
        object.insert(QStringLiteral("justify"), QString(event.justification));
        break;
    }
    case CaptionEventKind::Clear: object.insert(QStringLiteral("kind"), QStringLiteral("clear")); break;
    case CaptionEventKind::Blank: object.insert(QStringLiteral("kind"), QStringLiteral("blank")); break;
    case CaptionEventKind::Gap:
        object.insert(QStringLiteral("kind"), QStringLiteral("gap"));
        object.insert(QStringLiteral("text"), event.text);
        break;
    }
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // These bytes occur only inside strings, where their escapes mean the same.
    json.replace("<", "\\u003c");
    json.replace(">", "\\u003e");
    json.replace("&", "\\u0026");
    // The UTF-8 bytes of U+2028 and U+2029, which JSON allows unescaped inside a string but older
    // JavaScript took for line ends.
    json.replace("\xE2\x80\xA8", "\\u2028");
    json.replace("\xE2\x80\xA9", "\\u2029");
    return json;
}

QByteArray captionServerSentEvent(const CaptionEvent& event)
{
    // Without an id, a browser's last event id stays at the last logged event, which is the one it
    // names when it reconnects. Compact JSON has no line breaks, so one data field holds it.
    if (event.kind == CaptionEventKind::Interim)
        return "data: " + captionJson(event) + "\n\n";
    return "id: " + QByteArray::number(quint64(event.sequence)) + "\ndata: " + captionJson(event) + "\n\n";
}

// m_last starts one below the first number to give out: a firstSequence of 1 stores 0, and the
// first append returns 1. Zero is treated as 1, so 0 is free to mean "not logged".
CaptionLog::CaptionLog(qsizetype capacity, std::uint64_t firstSequence, qsizetype byteCapacity)
    : m_capacity(std::max<qsizetype>(1, capacity))
    , m_byteCapacity(std::max<qsizetype>(1, byteCapacity))
    , m_last(std::max<std::uint64_t>(1, firstSequence) - 1)
{
}

std::uint64_t CaptionLog::append(CaptionEvent event)
{
    if (event.drawnAtMs == 0)
        event.drawnAtMs = QDateTime::currentMSecsSinceEpoch();
    if (event.kind == CaptionEventKind::Interim) {
        {
            const std::lock_guard lock(m_mutex);
            // Empty interim text takes back what was shown. If none was held, nothing has changed
            // and no reader needs waking.
            if (event.text.isEmpty() && !m_interim)
                return 0;
            if (event.text.isEmpty())
                m_interim.reset();
            else
                m_interim = std::move(event);
            m_interimVersion.fetch_add(1, std::memory_order_release);
        }
        m_appended.notify_all();
        return 0;
    }
    std::uint64_t sequence;
    {
        const std::lock_guard lock(m_mutex);
        // A logged event of whatever kind ends the interim text. The version moves as well, so
        // that a reader in waitForChange can tell.
        if (m_interim) {
            m_interim.reset();
            m_interimVersion.fetch_add(1, std::memory_order_release);
        }
        // Numbered and stored under one lock, which keeps the sequences in m_events consecutive;
        // since relies on that.
        sequence = m_last.load(std::memory_order_relaxed) + 1;
        event.sequence = sequence;
        m_bytes += captionEventBytes(event);
        m_events.push_back(std::move(event));
        // The newest event always stays.
        while (m_events.size() > 1 && (qsizetype(m_events.size()) > m_capacity || m_bytes > m_byteCapacity)) {
            m_bytes -= captionEventBytes(m_events.front());
            m_events.pop_front();
            ++m_dropped;
        }
        // Stored once the event is in place, so a thread that reads the new number without the
        // lock does not get ahead of the event.
        m_last.store(sequence, std::memory_order_release);
    }
    // Outside the lock, so that a woken thread need not wait for this one to let go of it.
    m_appended.notify_all();
    return sequence;
}

QList<CaptionEvent> CaptionLog::since(std::uint64_t afterSequence, qsizetype limit, qsizetype maxBytes) const
{
    QList<CaptionEvent> result;
    const std::lock_guard lock(m_mutex);
    if (m_events.empty())
        return result;
    // Sequences are consecutive, so the first wanted event is found by arithmetic.
    const std::uint64_t first = m_events.front().sequence;
    // With 11 to 20 kept, asking after 14 starts at 15, four places from the front. Asking after 5
    // starts at 11, as what came before was dropped.
    const std::uint64_t from = std::max(first, afterSequence + 1);
    if (from > m_events.back().sequence)
        return result;
    auto it = m_events.begin() + std::ptrdiff_t(from - first);
    const qsizetype count = std::min<qsizetype>(limit, qsizetype(m_events.end() - it));
    result.reserve(count);
    qsizetype bytes = 0;
    // With a limit of at least 1, the first event is taken whatever its size, or a reader could
    // get stuck at a large one. The bytes are checked before each further event, so a batch may
    // exceed maxBytes by part of its last event.
    for (qsizetype i = 0; i < count && (i == 0 || bytes < maxBytes); ++i, ++it) {
        bytes += captionEventBytes(*it);
        result.append(*it);
    }
    return result;
}

QList<CaptionEvent> CaptionLog::snapshot() const
{
    QList<CaptionEvent> all;
    // Fixed before the loop, so events appended meanwhile cannot keep it going. since takes the
    // lock anew for each batch, which lets appends in between.
    const std::uint64_t last = lastSequence();
    std::uint64_t after = 0;
    while (after < last) {
        const QList<CaptionEvent> batch = since(after, 4096);
        if (batch.isEmpty())
            break;
        for (const CaptionEvent& event : batch)
            if (event.sequence <= last)
                all.append(event);
        after = batch.back().sequence;
    }
    return all;
}

std::uint64_t CaptionLog::firstSequence() const
{
    const std::lock_guard lock(m_mutex);
    // An empty log answers with the sequence its next event will get.
    return m_events.empty() ? m_last.load(std::memory_order_relaxed) + 1 : m_events.front().sequence;
}

qsizetype CaptionLog::size() const
{
    const std::lock_guard lock(m_mutex);
    return qsizetype(m_events.size());
}

qsizetype CaptionLog::bytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_bytes;
}

std::uint64_t CaptionLog::dropped() const
{
    const std::lock_guard lock(m_mutex);
    return m_dropped;
}

bool CaptionLog::waitBeyond(std::uint64_t afterSequence, std::chrono::milliseconds timeout, std::stop_token stop) const
{
    std::unique_lock lock(m_mutex);
    // Gives the condition's value: false after a timeout or a stop with nothing new, but true if
    // something is new even when a stop was already requested. CaptionFollower needs that to hand
    // over the rest. Relaxed loads do, because append changes m_last under this mutex.
    return m_appended.wait_for(
        lock, stop, timeout, [&] { return m_last.load(std::memory_order_relaxed) > afterSequence; });
}

bool CaptionLog::waitForChange(std::uint64_t afterSequence, std::uint64_t afterInterimVersion,
    std::chrono::milliseconds timeout, std::stop_token stop) const
{
    std::unique_lock lock(m_mutex);
    return m_appended.wait_for(lock, stop, timeout, [&] {
        // Either change is enough. waitBeyond, woken by the same notification, looks at the
        // sequence alone and sleeps on when just the interim text changed.
        return m_last.load(std::memory_order_relaxed) > afterSequence
            || m_interimVersion.load(std::memory_order_relaxed) > afterInterimVersion;
    });
}

std::optional<CaptionEvent> CaptionLog::interim() const
{
    const std::lock_guard lock(m_mutex);
    return m_interim;
}

std::optional<QString> transcriptLine(const CaptionEvent& event)
{
    if (event.kind == CaptionEventKind::Interim)
        return std::nullopt;
    // A clear or blank screenful gives an empty string, which stands for a break. nullopt means
    // that the event leaves no trace at all.
    if (event.kind != CaptionEventKind::Line && event.kind != CaptionEventKind::Gap)
        return QString();
    QString text = transcriptClean(event.text);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString transcriptText(const QList<CaptionEvent>& events)
{
    QString out;
    // Starts as if after a break, so no empty line leads the text, and breaks in a row make one:
    // line, clear, blank, line has a single empty line in the middle.
    bool afterBreak = true;
    for (const CaptionEvent& event : events) {
        const std::optional<QString> line = transcriptLine(event);
        if (!line || (line->isEmpty() && afterBreak))
            continue;
        afterBreak = line->isEmpty();
        out += *line + u'\n';
    }
    return out;
}

QString transcriptWebVtt(const QList<CaptionEvent>& events, qint64 originMs)
{
    QString out = QStringLiteral("WEBVTT\n");
    for (const Cue& cue : cues(events)) {
        // The cue's identifier is the log sequence, so the numbers jump where an event made no
        // cue.
        out += QStringLiteral("\n%1\n%2 --> %3")
                   .arg(cue.event->sequence)
                   .arg(cueTime(cue.startMs - originMs, u'.'), cueTime(cue.endMs - originMs, u'.'));
        // A cue is centred unless it says otherwise; the display starts every line at the left.
        if (cue.event->justification == u'C')
            out += QStringLiteral(" align:center");
        else if (cue.event->justification == u'R')
            out += QStringLiteral(" align:right");
        else
            out += QStringLiteral(" align:left");
        out += u'\n' + markedUp(*cue.event, escapeVtt) + u'\n';
    }
    return out;
}

QString transcriptSrt(const QList<CaptionEvent>& events, qint64 originMs)
{
    QString out;
    int number = 0;
    for (const Cue& cue : cues(events)) {
        if (number > 0)
            out += u'\n';
        // Cues are numbered from 1 without gaps. The caption text goes in with the last arg call,
        // together with the times, so that a "%2" in it is not taken for a placeholder.
        out += QStringLiteral("%1\n%2 --> %3\n%4\n")
                   .arg(++number)
                   .arg(cueTime(cue.startMs - originMs, u','), cueTime(cue.endMs - originMs, u','),
                       markedUp(*cue.event, withoutMarkup));
    }
    return out;
}

TranscriptFile::TranscriptFile() = default;

TranscriptFile::~TranscriptFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// `error` must be valid, as it is written on failure; `note` may be null. A file already open is
// closed first and its unsynced lines are given up, so after a failure the object is closed.
bool TranscriptFile::open(const QString& path, QString* error, QString* note)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_waiting.clear();
    const QByteArray name = QFile::encodeName(path);
    // Readable too, since the check for a torn line reads the end of the file. With O_APPEND each
    // write lands at the current end, also after the file was shortened.
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    qint64 size = info.st_size;
    // A torn last line: back to the end of the last whole one.
    if (size > 0) {
        char last = 0;
        if (::pread(fd, &last, 1, size - 1) == 1 && last != '\n') {
            // The last byte is known to be no line end, so the search starts before it and goes
            // back a block at a time. With 10000 bytes and the last line end at offset 8999, the
            // first block is 5903 to 9998 and 9000 bytes are kept.
            qint64 keep = size - 1;
            char buffer[4096];
            while (keep > 0) {
                const qint64 from = std::max<qint64>(0, keep - qint64(sizeof buffer));
                const ssize_t got = ::pread(fd, buffer, size_t(keep - from), from);
                if (got <= 0)
                    break;
                const char* end = static_cast<const char*>(::memrchr(buffer, '\n', size_t(got)));
                if (end) {
                    keep = from + (end - buffer) + 1;
                    break;
                }
                // No line end in this block: the next one ends where it began.
                keep = from;
            }
            if (::ftruncate(fd, keep) == 0) {
                ::fdatasync(fd);
                if (note)
                    *note = QStringLiteral("dropped an unfinished last line (%1 bytes) left by an earlier run")
                                .arg(size - keep);
                size = keep;
            }
        }
    }
    // The members are set only now that nothing can fail any more.
    m_fd = fd;
    m_path = path;
    m_size = size;
    // Taken from the open descriptor, so replaced can compare this very file with what the path
    // leads to later.
    m_device = info.st_dev;
    m_inode = info.st_ino;
    // A run that begins with a clear adds no empty line to the file.
    m_afterBreak = true;
    return true;
}

bool TranscriptFile::isOpen() const
{
    return m_fd >= 0;
}

void TranscriptFile::write(const CaptionEvent& event)
{
    const std::optional<QString> line = transcriptLine(event);
    if (!line || (line->isEmpty() && m_afterBreak))
        return;
    m_afterBreak = line->isEmpty();
    // Collected in memory only; sync writes it.
    m_waiting += (*line + u'\n').toUtf8();
}

bool TranscriptFile::sync()
{
    // Lines collected while no file is open are discarded, so they cannot pile up.
    if (m_fd < 0) {
        m_waiting.clear();
        return false;
    }
    if (m_waiting.isEmpty())
        return true;
    qsizetype done = 0;
    while (done < m_waiting.size()) {
        const ssize_t n = ::write(m_fd, m_waiting.constData() + done, size_t(m_waiting.size() - done));
        // A signal came before anything was written: try again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A write may take just part of the bytes; the loop goes on with the rest.
        done += n;
    }
    m_size += done;
    const bool whole = done == m_waiting.size();
    // Emptied whether or not all was written, so nothing is sent twice. False tells the caller
    // that lines were lost or not confirmed on the disk.
    m_waiting.clear();
    // On the disk, not only in the system's cache.
    return ::fdatasync(m_fd) == 0 && whole;
}

bool TranscriptFile::append(const CaptionEvent& event)
{
    if (m_fd < 0)
        return false;
    write(event);
    return sync();
}

bool TranscriptFile::replaced() const
{
    if (m_fd < 0)
        return false;
    struct stat info{};
    // Looks the path up afresh. Once the file was renamed or deleted, the path leads to nothing or
    // to another inode, and both count as replaced.
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0)
        return true;
    return info.st_dev != m_device || info.st_ino != m_inode;
}

} // namespace engine
