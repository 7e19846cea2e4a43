#include "web/feeds/CaptionStream.h"

#include "web/http/HttpHelpers.h"

#include <QDateTime>

#include <charconv>

namespace web {

namespace {

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A decimal number of at most 19 digits, nothing else.
std::optional<std::uint64_t> decimal(std::string_view text)
{
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

InterimPieces::InterimPieces(const engine::CaptionLog& log)
    : m_log(log)
{
}

InterimPieces::Current InterimPieces::current()
{
    // The version is read before the line: the piece is at least as new as the
    // version says, so a change is never missed, at worst sent twice.
    const std::uint64_t version = m_log.interimVersion();
    const std::lock_guard lock(m_mutex);
    if (m_read && m_current.version == version)
        return m_current;
    std::optional<engine::CaptionEvent> interim = m_log.interim();
    m_current.version = version;
    m_current.held = interim.has_value();
    if (!interim) {
        interim = engine::CaptionEvent{};
        interim->kind = engine::CaptionEventKind::Interim;
        interim->drawnAtMs = QDateTime::currentMSecsSinceEpoch();
    }
    const QByteArray bytes = engine::captionServerSentEvent(*interim);
    m_current.piece = std::make_shared<const std::string>(bytes.constData(), std::size_t(bytes.size()));
    m_read = true;
    return m_current;
}

CaptionStream::CaptionStream(const engine::CaptionLog& log, std::uint64_t after,
    std::shared_ptr<std::atomic<int>> readers, Timing timing, std::shared_ptr<InterimPieces> interims)
    : m_log(log)
    , m_after(after)
    , m_interims(std::move(interims))
    , m_readers(std::move(readers))
    , m_timing(timing)
    , m_lastSent(std::chrono::steady_clock::now())
    , m_lastPullMs(nowMs())
{
}

CaptionStream::~CaptionStream()
{
    m_readers->fetch_sub(1);
}

std::uint64_t CaptionStream::startAfter(
    const engine::CaptionLog& log, const std::string& lastEventId, const std::string& query)
{
    const std::uint64_t last = log.lastSequence();
    if (const std::optional<std::uint64_t> id = decimal(lastEventId))
        return *id <= last ? *id : 0;
    std::vector<std::pair<std::string, std::string>> fields;
    if (!http::parseForm(query, &fields))
        return 0;
    // `after` wins over `tail`, in whichever order they come.
    for (const auto& [name, value] : fields)
        if (const std::optional<std::uint64_t> n = decimal(value); name == "after" && n)
            return *n <= last ? *n : 0; // a page that starts a new stream where its old one ended
    for (const auto& [name, value] : fields)
        if (const std::optional<std::uint64_t> n = decimal(value); name == "tail" && n)
            return last - std::min(last, *n);
    return 0;
}

bool CaptionStream::abandoned() const
{
    const bool waiting = m_log.lastSequence() > m_after.load() || m_log.interimVersion() != m_interimSeen.load();
    return waiting && nowMs() - m_lastPullMs.load() > m_timing.giveUp.count();
}

http::StreamSource::Pull CaptionStream::pull(Piece* out)
{
    static const Piece KeepAlive = std::make_shared<const std::string>(": keep-alive\n\n");
    m_lastPullMs = nowMs();
    const auto now = std::chrono::steady_clock::now();
    std::string piece;
    if (!m_started) {
        // How soon a browser tries again after the connection broke.
        piece = "retry: 2000\n\n";
        m_started = true;
    }
    const QList<engine::CaptionEvent> events = m_log.since(m_after.load(), m_timing.batch, m_timing.batchBytes);
    for (const engine::CaptionEvent& event : events) {
        const QByteArray bytes = engine::captionServerSentEvent(event);
        piece.append(bytes.constData(), std::size_t(bytes.size()));
    }
    if (!events.isEmpty()) {
        m_after = events.back().sequence;
        m_interimShown = false; // every numbered event ends the line being written
    }
    // The line being written follows every numbered event logged before it.
    Piece interimPiece;
    // (A log still empty, before the first line, has none to go first.)
    const auto caughtUp = [this] { return m_log.lastSequence() == m_after.load() || m_log.size() == 0; };
    if (caughtUp() && m_log.interimVersion() != m_interimSeen.load()) {
        const InterimPieces::Current interim = m_interims->current();
        // A numbered event logged meanwhile goes first; the next pull sends both.
        if (caughtUp()) {
            if (interim.held || m_interimShown)
                interimPiece = interim.piece;
            m_interimShown = interim.held;
            m_interimSeen = interim.version;
        }
    }
    if (interimPiece && piece.empty()) {
        *out = interimPiece; // shared by every reader
        m_lastSent = now;
        return Pull::Data;
    }
    if (interimPiece)
        piece += *interimPiece;
    if (!piece.empty()) {
        *out = std::make_shared<const std::string>(std::move(piece));
        m_lastSent = now;
        return Pull::Data;
    }
    if (now - m_lastSent >= m_timing.keepAlive) {
        *out = KeepAlive;
        m_lastSent = now;
        return Pull::Data;
    }
    return Pull::Wait;
}

} // namespace web
