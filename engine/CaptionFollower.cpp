/*
 * Runs a thread that waits for the log to pass the last sequence handled, takes a batch and hands
 * over its events one by one.
 */
#include "engine/CaptionFollower.h"

namespace engine {

CaptionFollower::CaptionFollower(const CaptionLog& log, Handler handle, std::uint64_t after, const QString& threadName)
{
    m_thread.start(threadName, [&log, handle = std::move(handle), after](std::stop_token stop) mutable {
        for (;;) {
            const bool more = log.waitBeyond(after, std::chrono::seconds(10), stop);
            if (!more && stop.stop_requested())
                return;
            // Once asked to stop, what was logged before is still handed over.
            for (QList<CaptionEvent> batch = log.since(after, BatchEvents, BatchBytes); !batch.isEmpty();
                 batch = log.since(after, BatchEvents, BatchBytes)) {
                for (const CaptionEvent& event : batch) {
                    handle(event);
                    after = event.sequence;
                }
                // While running, one batch is enough, since the next wait returns at once if more
                // is logged. After a stop request, batches go on until since returns none.
                if (!stop.stop_requested())
                    break;
            }
            if (stop.stop_requested())
                return;
        }
    });
}

CaptionFollower::~CaptionFollower()
{
    m_thread.stop();
}

} // namespace engine
