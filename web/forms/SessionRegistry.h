#pragma once

#include "web/forms/Session.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace web {

// The live sessions by tag. A session starts without its page: the page (the
// costly part) is built when the session's address is first fetched. A session
// whose page was never fetched ends after a few seconds, and the oldest of them
// makes room when too many wait, so a script that only opens the start address
// never keeps a browser out. Pages are bounded per address too: an address at its
// bound gives up its own least recently used page for a new one. Some pages are
// kept for addresses that may operate; when the rest are taken, a page idle for
// a while makes way before a new one is refused. Every bound is checked and
// applied under one lock.
class SessionRegistry {
public:
    struct Limits {
        // Sessions holding a page; more get a busy answer.
        std::size_t maxPages = 500;
        // Sessions whose page was never fetched.
        std::size_t maxUnopened = 4096;
        SessionClock::duration timeout = std::chrono::minutes(10);
        SessionClock::duration unopenedTimeout = std::chrono::seconds(10);
        // Pages one address may hold; its least recently used makes way beyond.
        std::size_t maxPagesPerAddress = 16;
        // Pages only addresses that may operate get (at most a quarter of maxPages).
        std::size_t keptPages = 50;
        // A page without a request for this long makes way when no place is left.
        SessionClock::duration idleMakesWay = std::chrono::minutes(2);
    };

    SessionRegistry(std::function<SessionClock::time_point()> clock, Limits limits);

    // Adds a session without a page, for a client at `peer`; `privileged`: it may
    // operate (the kept pages are open to it). False (busy) when no page place is
    // free for it and none is idle.
    bool add(std::shared_ptr<TIWApplication> app, const std::string& peer = {}, bool privileged = true);

    // A live session with its lock held. The lock is released before the session
    // is let go (members are destroyed in reverse order).
    struct Held {
        std::shared_ptr<TIWApplication> app;
        std::unique_lock<std::mutex> lock;
        explicit operator bool() const { return app != nullptr; }
        TIWApplication* operator->() const { return app.get(); }
    };
    // The session with this tag when one of the cookie values is its id and it is
    // live; counts as a request of it.
    Held acquire(const std::string& tag, const std::vector<std::string>& cookieIds);

    // With the session's lock held: a place for its page, made by ending its
    // address's least recently used page when the address is at its bound, or an
    // idle page when all places are taken. False when no place could be made or
    // the session has gone meanwhile.
    bool reservePage(TIWApplication& app);
    // With the session's lock held: ends it and frees its page.
    void end(TIWApplication& app);
    // Ends every session idle for its time-out or longer.
    void sweep();
    void clear();

    std::size_t count() const;
    std::size_t pages() const;

private:
    struct Entry {
        std::shared_ptr<TIWApplication> app;
        SessionClock::time_point created;
        bool opened = false;
        std::string peer;
        bool privileged = true;
        SessionClock::time_point lastUse;
    };
    void dropStaleUnopened(SessionClock::time_point now);
    // Under m_mutex.
    bool roomFor(bool privileged) const;
    std::shared_ptr<TIWApplication> idlePage(SessionClock::time_point now, bool privileged) const;
    std::shared_ptr<TIWApplication> leastRecentPageOf(const std::string& peer, std::size_t* pages) const;

    const std::function<SessionClock::time_point()> m_clock;
    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_sessions; // by tag
    std::deque<std::string> m_unopened;      // tags, oldest first; opened or gone ones are skipped
    std::size_t m_unopenedCount = 0;
    std::size_t m_pages = 0;
};

} // namespace web
