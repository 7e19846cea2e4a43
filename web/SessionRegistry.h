#pragma once

#include "web/Session.h"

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
// never keeps a browser out. Every bound is checked and applied under one lock.
class SessionRegistry {
public:
    struct Limits {
        // Sessions holding a page; more get a busy answer.
        std::size_t maxPages = 500;
        // Sessions whose page was never fetched.
        std::size_t maxUnopened = 4096;
        SessionClock::duration timeout = std::chrono::minutes(10);
        SessionClock::duration unopenedTimeout = std::chrono::seconds(10);
    };

    SessionRegistry(std::function<SessionClock::time_point()> clock, Limits limits);

    // Adds a session without a page; false (busy) when maxPages sessions hold pages.
    bool add(std::shared_ptr<TIWApplication> app);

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

    // With the session's lock held: a place for its page. False when maxPages
    // sessions hold pages or the session has gone meanwhile.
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
    };
    void dropStaleUnopened(SessionClock::time_point now);

    const std::function<SessionClock::time_point()> m_clock;
    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_sessions; // by tag
    std::deque<std::string> m_unopened;      // tags, oldest first; opened or gone ones are skipped
    std::size_t m_unopenedCount = 0;
    std::size_t m_pages = 0;
};

} // namespace web
