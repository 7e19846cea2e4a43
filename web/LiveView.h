#pragma once

#include "LiveFrames.h"

namespace httplib {
class Server;
}

namespace web {

// The read-only live view: GET /live is a page that shows the caption surface as
// the display shows it, GET /live/stream the frames as server-sent events. No
// session, no browser check, no configuration rights. Each viewer holds one worker
// thread while it watches, so the number of viewers is bounded; the rest are told
// to come back later.
void registerLiveView(httplib::Server& server, engine::LiveFrames& frames, int maxViewers);

// The page itself (also for tests).
const char* livePageHtml();

} // namespace web
