#pragma once

#include "web/feeds/LiveFrames.h"
#include "web/http/HttpMessage.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace web {

// The read-only live view: GET /live is a page that shows the caption surface as
// the display shows it, GET /live/stream the frames as server-sent events. No
// session, no browser check, no configuration rights. The page (assets/live.html)
// draws frames onto a canvas: a whole frame replaces it; a scroll moves it up by
// the shift and draws the new rows at the bottom. With ?transparent=1 every
// pixel's opacity is how far it is from the background colour towards the text
// colour, so antialiased edges blend over video, and at least the frame's cover
// of outline and shadow; ?scale=N scales the canvas.
const std::string& livePageHtml();

// The frames for one viewer, as the server pulls them: messages as they come, a
// comment after a second without any (which also finds out when the browser has
// gone), and the end when the hub closes. A viewer that falls behind starts
// again from a whole frame; one whose queue overflowed and that has taken
// nothing for two seconds does not read at all and is given up.
class LiveStream : public http::StreamSource {
public:
    LiveStream(LiveFrames& frames, std::shared_ptr<std::atomic<int>> viewers);
    ~LiveStream() override;
    Pull pull(Piece* out) override;
    bool abandoned() const override;

private:
    LiveFrames& m_frames;
    std::shared_ptr<LiveFrames::Viewer> m_viewer;
    std::shared_ptr<std::atomic<int>> m_viewers;
    std::chrono::steady_clock::time_point m_lastSent;
    std::atomic<std::int64_t> m_lastPullMs; // steady clock; read by the server's watcher
};

} // namespace web
