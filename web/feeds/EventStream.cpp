/*
 * Answers a request with an event stream when a reader place is free, and otherwise with the
 * caller's busy answer and a retry hint.
 */
#include "web/feeds/EventStream.h"

namespace web {

http::Response eventStream(std::atomic<int>& readers, int maxReaders, const char* contentType,
    const std::function<http::Response()>& busy, const std::function<std::shared_ptr<http::StreamSource>()>& open)
{
    // Counting first and undoing it on refusal keeps two simultaneous requests from both taking
    // the last place.
    if (readers.fetch_add(1) >= maxReaders) {
        readers.fetch_sub(1);
        http::Response res = busy();
        res.headers.add("Retry-After", "5");
        return res;
    }
    http::Response res;
    res.headers.add("Content-Type", contentType);
    res.headers.add("Cache-Control", "no-store");
    res.headers.add("X-Accel-Buffering", "no");
    res.headers.add("X-Content-Type-Options", "nosniff");
    res.stream = open();
    return res;
}

} // namespace web
