#pragma once

#include "engine/CaptionText.h"
#include "engine/OwnedThread.h"

#include <cstdint>
#include <functional>

namespace engine {

// Hands every event logged after `after` to `handle`, in order, on a thread of its
// own (named `threadName`): for work that must never run on the drawing thread (a disk write per line,
// the network). Events the log dropped before they were handed over are skipped.
class CaptionFollower {
public:
    using Handler = std::function<void(const CaptionEvent&)>;
    // What it takes from the log at a time.
    static constexpr qsizetype BatchEvents = 256;
    static constexpr qsizetype BatchBytes = 1024 * 1024;

    CaptionFollower(const CaptionLog& log, Handler handle, std::uint64_t after = 0,
        const QString& threadName = QStringLiteral("caption-follow"));
    // Hands over what is logged by now, then stops.
    ~CaptionFollower();
    CaptionFollower(const CaptionFollower&) = delete;
    CaptionFollower& operator=(const CaptionFollower&) = delete;

private:
    OwnedThread m_thread;
};

} // namespace engine
