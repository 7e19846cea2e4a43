/*
 * Feeds one live view reader: it subscribes to the frame hub when made, hands out queued messages
 * without waiting, and gives back the subscription and the counted viewer place when destroyed.
 * The place must be counted before construction.
 */
#include "web/feeds/LiveView.h"

#include "web/Resources.h"

#include <atomic>
#include <memory>

namespace web {

namespace {

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

const std::string& livePageHtml()
{
    return webAsset("live.html");
}

LiveStream::LiveStream(LiveFrames& frames, std::shared_ptr<std::atomic<int>> viewers)
    : m_frames(frames)
    , m_viewer(frames.subscribe())
    , m_viewers(std::move(viewers))
    , m_lastSent(std::chrono::steady_clock::now())
    , m_lastPullMs(nowMs())
{
}

LiveStream::~LiveStream()
{
    m_frames.unsubscribe(m_viewer);
    m_viewers->fetch_sub(1);
}

bool LiveStream::abandoned() const
{
    // Since skipped() never returns to 0, after one overflow a gap of over two seconds between
    // pulls is enough.
    return m_viewer->skipped() > 0 && nowMs() - m_lastPullMs.load() > 2000;
}

http::StreamSource::Pull LiveStream::pull(Piece* out)
{
    // The leading colon makes this an event stream comment, which browsers ignore; one string
    // serves all streams.
    static const Piece KeepAlive = std::make_shared<const std::string>(": keep-alive\n\n");
    if (m_viewer->closed())
        return Pull::End;
    m_lastPullMs = nowMs();
    const auto now = std::chrono::steady_clock::now();
    if (LiveFrames::Message message = m_viewer->next(0)) {
        *out = std::move(message);
        m_lastSent = now;
        return Pull::Data;
    }
    if (now - m_lastSent >= std::chrono::seconds(1)) {
        *out = KeepAlive;
        m_lastSent = now;
        return Pull::Data;
    }
    return Pull::Wait;
}

} // namespace web
