#pragma once

#include "net/CaptionDestination.h"

#include <QUrl>

#include <cstdint>
#include <functional>

namespace net {

// Posts each caption event, as its JSON, to a publisher URL (a fan-out server such as
// nginx with nchan): every event, not only finished lines, in order, one request at
// a time, retried with a pause that doubles while the server is away. Events wait
// in a backlog bounded in count and in bytes of JSON; past either bound the oldest
// waiting ones are dropped and counted. Forwarding only queues: the drawing never
// waits for the network.
class CaptionPublisher : public CaptionDestination {
public:
    // Called, on the publisher's thread, with each event's sequence once the server
    // has accepted it.
    using Delivered = std::function<void(std::uint64_t sequence)>;

    static Options defaultOptions();

    explicit CaptionPublisher(QUrl url, Options options = defaultOptions(), Delivered delivered = {});
};

} // namespace net
