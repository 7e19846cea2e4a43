#pragma once

#include "web/http/HttpMessage.h"

#include <atomic>
#include <functional>
#include <memory>

namespace web {

// An answer that goes on as server-sent events, for one of at most maxReaders
// readers at once. readers counts them: taken here, handed back by the source
// when it ends. With every place taken, busy's answer (a 503) with Retry-After.
// The live view's stream and the captions' stream answer through it alike.
http::Response eventStream(std::atomic<int>& readers, int maxReaders, const char* contentType,
    const std::function<http::Response()>& busy, const std::function<std::shared_ptr<http::StreamSource>()>& open);

} // namespace web
