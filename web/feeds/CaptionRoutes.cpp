/*
 * Serves the captions as a page, as downloadable transcripts and as a live event stream, all read
 * from one caption log. A transcript is written on demand and kept per extension until the log's
 * last sequence number moves on. A stream starts at the position the reader asks for and is then
 * pulled by the transport, while the thread of followLog() wakes waiting streams when the log
 * changes. Workers share the kept transcripts under m_writtenMutex, and m_transcriptWriting lets
 * one of them write at a time.
 */
#include "web/feeds/CaptionRoutes.h"

#include "web/Resources.h"
#include "web/feeds/EventStream.h"

#include <QDateTime>
#include <QUrl>

namespace web {

CaptionRoutes::CaptionRoutes(const engine::CaptionLog& log, Send send, Limits limits, std::string eventName)
    : m_log(log)
    , m_send(std::move(send))
    , m_limits(limits)
    , m_eventName(std::move(eventName))
    , m_html(webAsset("captions.html"))
    , m_script(webAsset("captions.js"))
    , m_style(webAsset("captions.css"))
    , m_interims(std::make_shared<InterimPieces>(log))
{
}

CaptionRoutes::~CaptionRoutes() = default; // the follower's thread is stopped and joined

bool CaptionRoutes::handles(const std::string& path)
{
    // The slash in the prefix keeps out neighbours: "/captions/stream" matches, "/captionsx" does
    // not.
    return path == "/captions" || path.rfind("/captions/", 0) == 0;
}

// Builds the name in one pass over the event's name: " Spring  Gala: 2/3 " becomes
// "Spring-Gala-23". No quote or backslash of the event's name survives, so the quoted filename
// needs no escaping for it.
std::string CaptionRoutes::transcriptDisposition(
    const std::string& eventName, qint64 firstLineMs, const std::string& extension)
{
    QString name;
    bool blank = false;
    for (const QChar c : QString::fromStdString(eventName).trimmed()) {
        if (c.isSpace()) {
            blank = true;
            continue;
        }
        // A dropped character leaves blank set, so "A & B" gives "A-B" with a single dash.
        if (!c.isLetterOrNumber() && c != u'.' && c != u'_' && c != u'-')
            continue;
        if (blank && !name.isEmpty())
            name += u'-';
        blank = false;
        name += c;
    }
    while (name.startsWith(u'.'))
        name.remove(0, 1); // no hidden file
    if (name.isEmpty())
        name = QStringLiteral("captions");
    if (firstLineMs > 0)
        name += QDateTime::fromMSecsSinceEpoch(firstLineMs).toString(QStringLiteral("_yyyy-MM-dd_HH-mm"));
    name += u'.' + QString::fromStdString(extension);
    QString ascii = name;
    // "Café" becomes "Caf_" here, and the filename* below carries it as "Caf%C3%A9".
    for (QChar& c : ascii)
        if (c.unicode() > 0x7e)
            c = u'_';
    std::string value = "attachment; filename=\"" + ascii.toStdString() + "\"";
    if (ascii != name)
        value += "; filename*=UTF-8''" + QUrl::toPercentEncoding(name).toStdString();
    return value;
}

void CaptionRoutes::followLog(std::function<void()> wake)
{
    m_follower.start(QStringLiteral("caption-routes"), [this, wake = std::move(wake)](std::stop_token stop) {
        // Starts from the log's present state, so only later changes cause a wake.
        std::uint64_t seen = m_log.lastSequence();
        std::uint64_t interimSeen = m_log.interimVersion();
        while (!stop.stop_requested()) {
            if (m_log.waitForChange(seen, interimSeen, std::chrono::seconds(10), stop)) {
                // Both positions are read before wake(), so a change that comes during the call
                // ends the next wait at once. A wait that merely times out wakes nobody.
                seen = m_log.lastSequence();
                interimSeen = m_log.interimVersion();
                wake();
            }
        }
    });
}

http::Response CaptionRoutes::transcript(const http::Request& req, const std::string& extension)
{
    const char* type = extension == "vtt" ? "text/vtt; charset=UTF-8"
        : extension == "srt"              ? "application/x-subrip; charset=UTF-8"
                                          : "text/plain; charset=UTF-8";
    std::shared_ptr<const std::string> body;
    qint64 firstLine = 0;
    {
        const std::lock_guard lock(m_writtenMutex);
        const Written& written = m_written[extension];
        // An equal sequence number means no numbered event was logged since the text was written.
        // The first request for an extension finds an empty entry, hence the test of body.
        if (written.body && written.last == m_log.lastSequence()) {
            // Sharing the text keeps it alive for this answer even if another worker replaces the
            // entry.
            body = written.body;
            firstLine = written.firstLine;
        }
    }
    if (!body) {
        // A full log's transcript takes a worker most of a second: one at a time, so
        // that repeated downloads cannot take every worker (the configuration pages
        // wait for them) and every core (the drawing needs one).
        const std::unique_lock writing(m_transcriptWriting, std::try_to_lock);
        if (!writing.owns_lock()) {
            http::Response res
                = m_send(req, 503, "503 Service Unavailable: another transcript is being written; try again shortly\n",
                    "text/plain; charset=UTF-8");
            res.headers.add("Retry-After", "2");
            return res;
        }
        // Lines logged after this are not known to be in it: it is written again for them.
        const std::uint64_t upTo = m_log.lastSequence();
        const QList<engine::CaptionEvent> events = m_log.snapshot();
        firstLine = 0;
        // Other kinds of event may come before the first line; without any line the time stays 0
        // and the file name gets no date.
        for (const engine::CaptionEvent& event : events)
            if (event.kind == engine::CaptionEventKind::Line) {
                firstLine = event.drawnAtMs;
                break;
            }
        const qint64 origin = events.isEmpty() ? 0 : events.front().drawnAtMs;
        const QString text = extension == "vtt" ? engine::transcriptWebVtt(events, origin)
            : extension == "srt"                ? engine::transcriptSrt(events, origin)
                                                : engine::transcriptText(events);
        body = std::make_shared<const std::string>(text.toStdString());
        const std::lock_guard lock(m_writtenMutex);
        // Marked with the number read before the snapshot: if that was 40 and event 41 slipped
        // into the text, the next request after it writes again rather than risk a missing line.
        m_written[extension] = Written{upTo, body, firstLine};
    }
    http::Response res = m_send(req, 200, *body, type);
    // Set here because the route's cache policy applies only to an answer that sets none.
    res.headers.add("Cache-Control", "no-store");
    res.headers.add("Content-Disposition", transcriptDisposition(m_eventName, firstLine, extension));
    return res;
}

http::Response CaptionRoutes::stream(const http::Request& req)
{
    return eventStream(
        *m_readers, m_limits.maxReaders, "text/event-stream; charset=UTF-8",
        [&] {
            return m_send(req, 503, "503 Service Unavailable: too many caption readers; try again later\n",
                "text/plain; charset=UTF-8");
        },
        [&] {
            // Last-Event-ID wins over the query. With 120 events logged, "tail=20" starts after
            // 100, while an id of 500, beyond the log's end, starts from 0.
            const std::uint64_t after = CaptionStream::startAfter(m_log, req.header("Last-Event-ID"), req.query);
            // The stream's destructor lowers m_readers but its constructor does not raise it, so
            // the reader must already be counted by now. The shared m_interims lets all streams
            // send one prepared copy of the line being written.
            return std::make_shared<CaptionStream>(m_log, after, m_readers, m_limits.timing, m_interims);
        });
}

} // namespace web
