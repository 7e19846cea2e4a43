#include "LiveView.h"

#include <atomic>
#include <memory>

namespace web {

namespace {

// The page draws frames onto a canvas: a whole frame replaces it; a scroll moves it
// up by the shift and draws the new rows at the bottom. With ?transparent=1 every
// pixel's opacity is how far it is from the background colour towards the text
// colour, so antialiased edges blend over video; ?scale=N scales the canvas.
const char LivePage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Captions - live view</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
html, body { margin: 0; padding: 0; background: transparent; overflow: hidden; }
body.opaque { background: #000; }
canvas { display: block; image-rendering: auto; }
#status { position: fixed; right: 4px; bottom: 2px; font: 11px sans-serif; color: #888; }
</style></head>
<body><canvas id="live" width="1" height="1"></canvas><div id="status"></div>
<script src="/res/live.js"></script></body></html>
)HTML";

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

const char* livePageHtml()
{
    return LivePage;
}

LiveStream::LiveStream(engine::LiveFrames& frames, std::shared_ptr<std::atomic<int>> viewers)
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
    return m_viewer->skipped() > 0 && nowMs() - m_lastPullMs.load() > 2000;
}

http::StreamSource::Pull LiveStream::pull(Piece* out)
{
    static const Piece KeepAlive = std::make_shared<const std::string>(": keep-alive\n\n");
    if (m_viewer->closed())
        return Pull::End;
    m_lastPullMs = nowMs();
    const auto now = std::chrono::steady_clock::now();
    if (engine::LiveFrames::Message message = m_viewer->next(0)) {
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
