/*
 * Keeps the sessions by tag and limits how many wait unopened and how many have a page open. add
 * enters a session as unopened, acquire checks the cookie and locks the session for a request, and
 * reservePage turns it into an open page, ending others if room is needed. m_mutex guards the map,
 * the queue and the counters, and each session's own lock guards its contents. A session's lock is
 * taken while m_mutex is free, because end takes m_mutex with the session's lock held.
 */
#include "web/forms/SessionRegistry.h"

#include "web/http/HttpHelpers.h"

#include <vector>

namespace web {

SessionRegistry::SessionRegistry(std::function<SessionClock::time_point()> clock, Limits limits)
    : m_clock(std::move(clock))
    , m_limits(limits)
{
}

// Call with m_mutex held. The queue is in order of creation, so the first waiting session that is
// young enough ends the search. With a limit of 3 and 3 waiting, the oldest goes however young it
// is, which leaves room for the one being added.
void SessionRegistry::dropStaleUnopened(SessionClock::time_point now)
{
    while (!m_unopened.empty()) {
        const auto it = m_sessions.find(m_unopened.front());
        // Opening or ending a session leaves its tag in the queue; such tags are dropped here
        // without touching the count, which was lowered at that time.
        if (it == m_sessions.end() || it->second.opened) {
            m_unopened.pop_front();
            continue;
        }
        if (m_unopenedCount < m_limits.maxUnopened && now - it->second.created < m_limits.unopenedTimeout)
            return;
        // Nobody holds a page of it, so nothing else needs its lock.
        it->second.app->ended = true;
        m_sessions.erase(it);
        m_unopened.pop_front();
        --m_unopenedCount;
    }
}

// Whether a page may open without another making way: within all the pages, and
// for someone who may not operate, within those not kept.
bool SessionRegistry::roomFor(bool privileged) const
{
    if (m_pages >= m_limits.maxPages)
        return false;
    if (privileged)
        return true;
    std::size_t strangers = 0;
    for (const auto& [tag, entry] : m_sessions)
        strangers += entry.opened && !entry.privileged;
    // The pages kept back are at most a quarter of all: with maxPages 100 and keptPages 40, 25 are
    // kept and strangers may have 75; with keptPages 10 they may have 90.
    return strangers < m_limits.maxPages - std::min(m_limits.keptPages, m_limits.maxPages / 4);
}

// The least recently used idle page; a stranger's before an operator's, and an
// operator's only for someone who may operate.
std::shared_ptr<TIWApplication> SessionRegistry::idlePage(SessionClock::time_point now, bool privileged) const
{
    const Entry* oldest = nullptr;
    for (const auto& [tag, entry] : m_sessions) {
        if (!entry.opened || now - entry.lastUse < m_limits.idleMakesWay || (entry.privileged && !privileged))
            continue;
        // Rank goes before age: a stranger idle for less time still makes way before an operator
        // idle for longer. Last use decides only between two of the same rank.
        if (!oldest || (oldest->privileged && !entry.privileged)
            || (oldest->privileged == entry.privileged && entry.lastUse < oldest->lastUse))
            oldest = &entry;
    }
    return oldest ? oldest->app : nullptr;
}

// Call with m_mutex held. '*pages' receives the number of open pages of this address, and the
// result is null when there are none.
std::shared_ptr<TIWApplication> SessionRegistry::leastRecentPageOf(const std::string& peer, std::size_t* pages) const
{
    const Entry* oldest = nullptr;
    *pages = 0;
    for (const auto& [tag, entry] : m_sessions) {
        if (!entry.opened || entry.peer != peer)
            continue;
        ++*pages;
        if (!oldest || entry.lastUse < oldest->lastUse)
            oldest = &entry;
    }
    return oldest ? oldest->app : nullptr;
}

bool SessionRegistry::add(std::shared_ptr<TIWApplication> app, const std::string& peer, bool privileged)
{
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    // Nothing is ended here: an idle page that could make way is enough to admit the session, and
    // reservePage does the ending once the page really opens.
    if (!roomFor(privileged) && !idlePage(now, privileged))
        return false;
    dropStaleUnopened(now); // leaves room for one more
    // Copied now, because app is moved away in the next statement and the tag is needed again for
    // the queue.
    const std::string tag = app->tag();
    m_sessions[tag] = Entry{std::move(app), now, false, peer, privileged, now};
    m_unopened.push_back(tag);
    ++m_unopenedCount;
    return true;
}

// An empty result covers an unknown tag, a wrong cookie and an ended or expired session alike. On
// success the caller holds the session's lock for as long as it keeps the result.
SessionRegistry::Held SessionRegistry::acquire(const std::string& tag, const std::vector<std::string>& cookieIds)
{
    Held held;
    bool opened = false;
    SessionClock::time_point created;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_sessions.find(tag);
        if (it == m_sessions.end())
            return {};
        held.app = it->second.app;
        opened = it->second.opened;
        created = it->second.created;
    }
    const auto now = m_clock();
    bool owner = false;
    // The request may carry several cookie values, and one match is enough. Knowing the tag from
    // the address does not suffice.
    for (const std::string& value : cookieIds)
        owner = owner || http::sameSecret(value, held.app->id());
    if (!owner)
        return {};
    held.lock = std::unique_lock(held.app->lock);
    // Another request, or the sweep, may have ended the session while this one waited for the
    // lock.
    if (held.app->ended)
        return {};
    if (!opened && now - created >= m_limits.unopenedTimeout) {
        end(*held.app);
        return {};
    }
    if (opened && now - held.app->lastRequest >= m_limits.timeout) {
        end(*held.app);
        return {};
    }
    held.app->lastRequest = now;
    {
        std::lock_guard lock(m_mutex);
        // The map was unlocked in between, so the entry is looked up again and must still belong
        // to this very session.
        if (const auto it = m_sessions.find(tag); it != m_sessions.end() && it->second.app == held.app)
            it->second.lastUse = now;
    }
    return held;
}

bool SessionRegistry::reservePage(TIWApplication& app)
{
    // At most two pages make way: the address's own, then an idle one.
    for (int round = 0; round < 3; ++round) {
        std::shared_ptr<TIWApplication> victim;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_sessions.find(app.tag());
            if (it == m_sessions.end() || it->second.app.get() != &app)
                return false;
            Entry& entry = it->second;
            if (entry.opened)
                return true;
            std::size_t own = 0;
            // An empty peer has no per-address limit, as sessions without a known address would
            // otherwise count as one. The victim is never this session, since only opened entries
            // are candidates.
            std::shared_ptr<TIWApplication> ownOldest
                = entry.peer.empty() ? nullptr : leastRecentPageOf(entry.peer, &own);
            if (own >= m_limits.maxPagesPerAddress) {
                victim = std::move(ownOldest);
            } else if (!roomFor(entry.privileged)) {
                victim = idlePage(m_clock(), entry.privileged);
                if (!victim)
                    return false;
            } else {
                entry.opened = true;
                entry.lastUse = m_clock();
                --m_unopenedCount;
                ++m_pages;
                return true;
            }
        }
        // Another request of that page is being answered: it is not idle.
        std::unique_lock guard(victim->lock, std::try_to_lock);
        if (!guard.owns_lock())
            return false;
        if (!victim->ended)
            end(*victim);
    }
    return false;
}

// The caller holds app.lock and its own shared_ptr, as the callers here do. Without that pointer
// the app could be destroyed when this returns.
void SessionRegistry::end(TIWApplication& app)
{
    app.ended = true;
    std::shared_ptr<TIWApplication> last;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_sessions.find(app.tag());
        // The identity test keeps the counters right when the entry is already gone, for example
        // after clear.
        if (it != m_sessions.end() && it->second.app.get() == &app) {
            if (it->second.opened)
                --m_pages;
            else
                --m_unopenedCount;
            // Moved out so that the registry's reference is not released while m_mutex is held;
            // app stays valid for the resets below.
            last = std::move(it->second.app);
            m_sessions.erase(it);
        }
    }
    app.Form.reset(); // the page and every control it made
    app.Data.reset();
}

void SessionRegistry::sweep()
{
    const auto now = m_clock();
    // The open sessions are collected first and handled with m_mutex free, because end locks it
    // again and std::mutex is not recursive.
    std::vector<std::shared_ptr<TIWApplication>> all;
    {
        std::lock_guard lock(m_mutex);
        dropStaleUnopened(now);
        for (const auto& [tag, entry] : m_sessions)
            if (entry.opened)
                all.push_back(entry.app);
    }
    for (const auto& app : all) {
        std::unique_lock guard(app->lock, std::try_to_lock);
        if (!guard.owns_lock())
            continue; // a request is being answered: not idle
        // The session's own lastRequest decides, read under its lock, not the entry's lastUse.
        if (!app->ended && now - app->lastRequest >= m_limits.timeout)
            end(*app);
    }
}

void SessionRegistry::clear()
{
    // Declared outside the block, so the sessions are released after m_mutex. A request still
    // holding one keeps it alive, and a later end finds no entry and leaves the counters alone.
    std::map<std::string, Entry> gone;
    {
        std::lock_guard lock(m_mutex);
        gone.swap(m_sessions);
        m_unopened.clear();
        m_unopenedCount = 0;
        m_pages = 0;
    }
}

std::size_t SessionRegistry::count() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

std::size_t SessionRegistry::pages() const
{
    std::lock_guard lock(m_mutex);
    return m_pages;
}

} // namespace web
