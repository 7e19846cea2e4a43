#include "web/http/HttpServerImpl.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace web::http {

ssize_t Server::Impl::readStream(void* cls, uint64_t, char* buffer, size_t max)
{
    auto* stream = static_cast<Stream*>(cls);
    auto* self = static_cast<Impl*>(stream->server);
    for (;;) {
        if (self->stopping)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        if (stream->pending && stream->offset < stream->pending->size()) {
            const std::size_t n = std::min(max, stream->pending->size() - stream->offset);
            std::memcpy(buffer, stream->pending->data() + stream->offset, n);
            stream->offset += n;
            return ssize_t(n);
        }
        stream->pending.reset();
        stream->offset = 0;
        {
            std::lock_guard lock(self->streamsMutex);
            stream->woken = false;
        }
        switch (stream->source->pull(&stream->pending)) {
        case StreamSource::Pull::Data: continue;
        case StreamSource::Pull::End: return MHD_CONTENT_READER_END_OF_STREAM;
        case StreamSource::Pull::Wait: break;
        }
        std::lock_guard lock(self->streamsMutex);
        if (stream->woken || self->stopping)
            continue; // something came in meanwhile
        MHD_suspend_connection(stream->mhd);
        stream->suspended = true;
        return 0;
    }
}

void Server::Impl::freeStream(void* cls)
{
    auto* stream = static_cast<Stream*>(cls);
    auto* self = static_cast<Impl*>(stream->server);
    {
        std::lock_guard lock(self->streamsMutex);
        self->streams.erase(stream);
    }
    delete stream;
}

void Server::Impl::wakeStreams()
{
    std::lock_guard lock(streamsMutex);
    for (Stream* stream : streams) {
        stream->woken = true;
        if (stream->suspended) {
            stream->suspended = false;
            MHD_resume_connection(stream->mhd);
        }
    }
}

// Streams whose reader stopped reading are cut; a waiting one is let be.
void Server::Impl::dropAbandonedStreams()
{
    std::lock_guard lock(streamsMutex);
    for (Stream* stream : streams) {
        if (stream->suspended || !stream->connection || !stream->source->abandoned())
            continue;
        std::lock_guard guard(connectionsMutex);
        if (connections.count(stream->connection) && !stream->connection->cut) {
            ::shutdown(stream->connection->fd, SHUT_RDWR);
            stream->connection->cut = true;
        }
    }
}

// Cuts connections past their deadline; the event loop then sees them end.
void Server::Impl::enforceDeadlines()
{
    const auto now = Clock::now();
    std::lock_guard lock(connectionsMutex);
    for (Connection* c : connections) {
        if (c->cut || c->phase == Phase::Answering)
            continue;
        const auto limit = c->phase == Phase::Head ? limits.headDeadline : limits.requestDeadline;
        if (now - c->since > limit) {
            ::shutdown(c->fd, SHUT_RDWR);
            c->cut = true;
        }
    }
}

// Connections that wait for a head make way: beyond an address's tight share
// (its connections still sending a head or idle after an answer, past a second;
// the newest go), and, once only the kept share is left, every one idle for a
// second, so that an operator finds a connection. Remembered addresses with
// nothing left to remember are forgotten.
void Server::Impl::makeWay()
{
    const auto now = Clock::now();
    std::lock_guard lock(connectionsMutex);
    const bool pressed = connections.size() + keptShare() >= connectionLimit;
    std::map<std::string, std::vector<Connection*>> waiting;
    for (Connection* c : connections) {
        if (c->cut || c->phase != Phase::Head || now - c->since < IdleMakesWayAfter)
            continue;
        if (pressed) {
            ::shutdown(c->fd, SHUT_RDWR);
            c->cut = true;
            continue;
        }
        waiting[c->peer].push_back(c);
    }
    for (auto& [peer, list] : waiting) {
        if (list.size() <= limits.perAddressConnections)
            continue;
        std::sort(list.begin(), list.end(), [](const Connection* a, const Connection* b) { return a->opened < b->opened; });
        for (std::size_t i = limits.perAddressConnections; i < list.size(); ++i) {
            ::shutdown(list[i]->fd, SHUT_RDWR);
            list[i]->cut = true;
        }
    }
    for (auto it = addresses.begin(); it != addresses.end();) {
        const auto next = std::next(it);
        forgetAddress(it, now);
        it = next;
    }
}

void Server::Impl::watchConnections()
{
    std::lock_guard lock(watchMutex);
    watchDue = true;
    watchWake.notify_one();
}

bool Server::Impl::nothingToWatch()
{
    std::scoped_lock lock(connectionsMutex, streamsMutex);
    return connections.empty() && streams.empty() && addresses.empty();
}

void Server::Impl::watch(const std::stop_token& stop)
{
    // Deadlines are looked at four times a second; waiting streams are asked
    // once a second, so that they can say they are alive. With nothing to watch
    // the watcher sleeps until a connection comes.
    auto nextWake = Clock::now();
    std::unique_lock lock(watchMutex);
    for (;;) {
        if (!watchDue && nothingToWatch())
            watchWake.wait(lock, stop, [this] { return watchDue; });
        else
            watchWake.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; });
        if (stop.stop_requested())
            return;
        watchDue = false;
        lock.unlock();
        enforceDeadlines();
        makeWay();
        if (Clock::now() >= nextWake) {
            dropAbandonedStreams();
            wakeStreams();
            nextWake = Clock::now() + std::chrono::seconds(1);
        }
        lock.lock();
    }
}

} // namespace web::http
