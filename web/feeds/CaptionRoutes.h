#pragma once

#include "engine/CaptionText.h"
#include "engine/OwnedThread.h"
#include "web/feeds/CaptionStream.h"
#include "web/http/HttpMessage.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace web {

// The captions as text for the audience's own devices, read-only like the live
// view (no session, no configuration rights). WebRoutes' table routes to them:
//   /captions                    the page (files compiled in from web/assets)
//   /captions/captions.js, .css  its script and style sheet
//   /captions/stream             server-sent events, one per caption event
//   /captions/transcript.txt, .vtt, .srt (written one at a time; meanwhile 503),
//                                downloaded as EVENT_YYYY-MM-DD_HH-MM.EXT (the first
//                                line's local date and time; "captions" without an event)
class CaptionRoutes {
public:
    struct Limits {
        // Stream readers at once; each holds a connection, no thread.
        int maxReaders = 2000;
        CaptionStream::Timing timing;
    };
    // Makes an answer with the headers every answer of the server carries.
    using Send = std::function<http::Response(const http::Request&, int status, std::string body, const char* type)>;

    CaptionRoutes(const engine::CaptionLog& log, Send send, Limits limits, std::string eventName = {});
    // Stops following the log.
    ~CaptionRoutes();
    CaptionRoutes(const CaptionRoutes&) = delete;
    CaptionRoutes& operator=(const CaptionRoutes&) = delete;

    // Whether a path is one of the captions' (the audience's door).
    static bool handles(const std::string& path);
    // The Content-Disposition of a transcript: the event's name (letters, digits,
    // '.', '_' and '-'; blanks as '-'; "captions" when none is left) and the local
    // date and time of the first line (none when 0), as an ASCII filename and as the
    // UTF-8 filename* for names beyond ASCII.
    static std::string transcriptDisposition(
        const std::string& eventName, qint64 firstLineMs, const std::string& extension);
    // The page, its script and its style sheet.
    const std::string& html() const { return m_html; }
    const std::string& script() const { return m_script; }
    const std::string& style() const { return m_style; }
    // The transcript in the form of the extension: txt, vtt or srt.
    http::Response transcript(const http::Request& req, const std::string& extension);
    // The captions as server-sent events from where the reader asks to start.
    http::Response stream(const http::Request& req);

    // Calls wake (the server's wakeStreams) on a thread of its own each time events
    // are logged or the line being written changes, so that waiting streams are
    // asked again at once.
    void followLog(std::function<void()> wake);

    int readers() const { return m_readers->load(); }

private:
    const engine::CaptionLog& m_log;
    const Send m_send;
    const Limits m_limits;
    const std::string m_eventName;
    std::string m_html, m_script, m_style;
    std::shared_ptr<std::atomic<int>> m_readers = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<InterimPieces> m_interims;
    std::mutex m_transcriptWriting; // held while a transcript is written
    // The last transcript written in each form, and the last event it holds: asked
    // again before another line is drawn, it is sent as it is.
    struct Written {
        std::uint64_t last = 0;
        std::shared_ptr<const std::string> body;
        qint64 firstLine = 0; // when its first line was drawn
    };
    std::mutex m_writtenMutex;
    std::map<std::string, Written> m_written;
    engine::OwnedThread m_follower;
};

} // namespace web
