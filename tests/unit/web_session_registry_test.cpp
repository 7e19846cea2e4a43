// The session registry with a clock moved by hand: pages built on first fetch,
// unopened sessions short-lived and bounded, every bound held under concurrency.
#include "web/forms/SessionRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using web::SessionClock;
using web::SessionRegistry;
using web::TIWApplication;

namespace {

// Drives a registry through add, acquire, reservePage, sweep and end, and judges it by what can
// still be acquired and by count() and pages(). Each test gets a new fixture whose clock stands
// still until the test raises offsetMs, so ages are exact and nothing sleeps. A session is added
// first and opened afterwards, because opening goes through acquire, which has to find it by tag
// and id. The registry's clock reads this fixture's members, so a registry must not outlive the
// test that made it.
class SessionRegistryTest : public ::testing::Test {
protected:
    // Limits not set here keep their defaults; tests that need others build the registry
    // themselves.
    std::unique_ptr<SessionRegistry> make(std::size_t maxPages, std::size_t maxUnopened)
    {
        SessionRegistry::Limits limits;
        limits.maxPages = maxPages;
        limits.maxUnopened = maxUnopened;
        return std::make_unique<SessionRegistry>(
            [this] { return base + std::chrono::milliseconds(offsetMs.load()); }, limits);
    }
    std::shared_ptr<TIWApplication> session()
    {
        return std::make_shared<TIWApplication>(context, web::randomHex(16), web::randomHex(8), web::randomHex(16));
    }
    // The session's page fetched: held, and its page place taken.
    bool open(SessionRegistry& r, const TIWApplication& app)
    {
        const SessionRegistry::Held held = r.acquire(app.tag(), {app.id()});
        // held is tested first, so a refused acquire returns false without touching held.app.
        return held && r.reservePage(*held.app);
    }

    web::WebContext context;
    const SessionClock::time_point base = SessionClock::now();
    // Atomic because the registry may read the clock from several threads at once.
    std::atomic<long> offsetMs{0};
};

} // namespace

TEST_F(SessionRegistryTest, OnlyTheOwnersCookieReachesASession)
{
    auto r = make(10, 10);
    auto app = session();
    ASSERT_TRUE(r->add(app));
    EXPECT_FALSE(r->acquire(app->tag(), {}));
    EXPECT_FALSE(r->acquire(app->tag(), {std::string(32, '0')}));
    EXPECT_FALSE(r->acquire("0000000000000000", {app->id()}));
    // One matching id among those offered is enough; a wrong one beside it does no harm.
    EXPECT_TRUE(r->acquire(app->tag(), {"forged", app->id()}));
}

TEST_F(SessionRegistryTest, AnUnopenedSessionEndsWithinSeconds)
{
    auto r = make(10, 10);
    auto late = session();
    auto early = session();
    ASSERT_TRUE(r->add(late));
    ASSERT_TRUE(r->add(early));
    EXPECT_TRUE(open(*r, *early));
    offsetMs = 9'900;
    // Acquired but with no page reserved, the session still counts as unopened: this fetch at 9.9
    // s does not extend its life, and at 10 s it is gone.
    EXPECT_TRUE(r->acquire(late->tag(), {late->id()}));
    offsetMs = 10'000;
    EXPECT_FALSE(r->acquire(late->tag(), {late->id()}));
    EXPECT_EQ(r->count(), 1u);
    // The opened one lives on for its ten minutes.
    offsetMs = 10 * 60'000 - 1;
    r->sweep();
    EXPECT_EQ(r->count(), 1u);
    offsetMs = 10 * 60'000;
    r->sweep();
    EXPECT_EQ(r->count(), 0u);
    EXPECT_EQ(r->pages(), 0u);
}

TEST_F(SessionRegistryTest, TheOldestUnopenedMakesRoom)
{
    auto r = make(10, 3);
    std::vector<std::shared_ptr<TIWApplication>> all;
    for (int i = 0; i < 5; ++i) {
        // With room for three, the fourth add drops all[0] and the fifth all[1]. The vector keeps
        // the dropped sessions alive so that their tags and ids can still be tried.
        all.push_back(session());
        ASSERT_TRUE(r->add(all.back()));
        EXPECT_LE(r->count(), 3u);
    }
    EXPECT_FALSE(r->acquire(all[0]->tag(), {all[0]->id()}));
    EXPECT_FALSE(r->acquire(all[1]->tag(), {all[1]->id()}));
    EXPECT_TRUE(open(*r, *all[2]));
    // An opened session is no longer unopened: it never makes room.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(r->add(session()));
    EXPECT_TRUE(r->acquire(all[2]->tag(), {all[2]->id()}));
    // The opened all[2] plus the three newest unopened ones.
    EXPECT_EQ(r->count(), 4u);
}

TEST_F(SessionRegistryTest, PagesBeyondTheBoundAreBusy)
{
    auto r = make(2, 10);
    auto a = session();
    auto b = session();
    auto c = session();
    for (auto& s : {a, b, c})
        ASSERT_TRUE(r->add(s));
    EXPECT_TRUE(open(*r, *a));
    EXPECT_TRUE(open(*r, *b));
    EXPECT_TRUE(open(*r, *a)); // its place is already held
    EXPECT_FALSE(open(*r, *c));
    // With both places taken, even adding a new session is refused.
    EXPECT_FALSE(r->add(session()));
    {
        const SessionRegistry::Held held = r->acquire(a->tag(), {a->id()});
        ASSERT_TRUE(held);
        r->end(*held.app);
    }
    // c was refused a place but stayed registered, so the same session gets in once a has ended.
    EXPECT_TRUE(open(*r, *c));
    EXPECT_EQ(r->pages(), 2u);
}

TEST_F(SessionRegistryTest, BoundsHoldUnderConcurrency)
{
    constexpr std::size_t MaxPages = 5;
    constexpr std::size_t MaxUnopened = 10;
    auto r = make(MaxPages, MaxUnopened);
    std::atomic<std::size_t> most{0};
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 64; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                auto app = session();
                // Sixteen of the 64 threads each try to open one session, for five places. An open
                // may also fail because other threads' adds have already pushed the session out,
                // so the test sets only an upper bound on successes.
                if (r->add(app) && t % 4 == 0 && i == 0 && open(*r, *app))
                    ++opened;
                std::size_t seen = r->count();
                std::size_t before = most.load();
                // Raises the shared maximum. A failed exchange reloads before: with seen 12 and
                // another thread's 13 just stored, the loop ends and 13 stands.
                while (seen > before && !most.compare_exchange_weak(before, seen)) { }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_LE(most.load(), MaxPages + MaxUnopened);
    EXPECT_LE(std::size_t(opened.load()), MaxPages);
    // The clock has not moved, so no page has aged out and each successful open must still hold
    // its place.
    EXPECT_EQ(r->pages(), std::size_t(opened.load()));
}

TEST_F(SessionRegistryTest, OneAddressGivesUpItsOwnOldestPage)
{
    SessionRegistry::Limits limits;
    limits.maxPages = 100;
    limits.maxPagesPerAddress = 3;
    SessionRegistry r([this] { return base + std::chrono::milliseconds(offsetMs.load()); }, limits);
    std::vector<std::shared_ptr<TIWApplication>> script;
    for (int i = 0; i < 10; ++i) {
        auto app = session();
        ASSERT_TRUE(r.add(app, "192.0.2.7", false));
        EXPECT_TRUE(open(r, *app)) << "page " << i;
        script.push_back(app);
        // A second between pages gives each a distinct age, so which one is oldest is never in
        // doubt.
        offsetMs += 1000;
    }
    // The fourth open pushes out page 0 and the tenth page 6, leaving 7, 8 and 9. The total bound
    // of 100 is far off, so only the address bound acts here.
    EXPECT_EQ(r.pages(), 3u) << "the address holds its bound, no more";
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(r.acquire(script[std::size_t(i)]->tag(), {script[std::size_t(i)]->id()})) << "page " << i;
    for (int i = 7; i < 10; ++i)
        EXPECT_TRUE(r.acquire(script[std::size_t(i)]->tag(), {script[std::size_t(i)]->id()})) << "page " << i;
    auto other = session();
    ASSERT_TRUE(r.add(other, "192.0.2.8", false));
    EXPECT_TRUE(open(r, *other)) << "another address is not affected";
}

TEST_F(SessionRegistryTest, KeptPagesAndIdlePagesMakeWayForTheOperator)
{
    SessionRegistry::Limits limits;
    limits.maxPages = 8;
    limits.keptPages = 2;
    // As high as maxPages, so the address bound plays no part in this test.
    limits.maxPagesPerAddress = 8;
    limits.idleMakesWay = 2min;
    SessionRegistry r([this] { return base + std::chrono::milliseconds(offsetMs.load()); }, limits);
    // Strangers from several addresses take every page open to them.
    std::vector<std::shared_ptr<TIWApplication>> strangers;
    // Eight pages less two kept leaves six for strangers, last used 10 ms apart from 0 to 50 ms.
    for (int i = 0; i < 6; ++i) {
        auto app = session();
        ASSERT_TRUE(r.add(app, "198.51.100." + std::to_string(i), false));
        ASSERT_TRUE(open(r, *app));
        strangers.push_back(app);
        offsetMs += 10;
    }
    auto late = session();
    EXPECT_FALSE(r.add(late, "198.51.100.9", false)) << "the rest is kept";
    // The operator gets a kept page, then the second.
    std::vector<std::shared_ptr<TIWApplication>> operators;
    for (int i = 0; i < 2; ++i) {
        auto op = session();
        ASSERT_TRUE(r.add(op, "10.0.0.1", true));
        EXPECT_TRUE(open(r, *op)) << "kept page " << i;
        operators.push_back(op);
    }
    auto third = session();
    // No page has been idle for more than 60 ms, far short of the two minutes after which one may
    // make way.
    EXPECT_FALSE(r.add(third, "10.0.0.1", true)) << "all taken, none idle";
    // Once a stranger's page has been idle for a while, it makes way.
    offsetMs += 60'000;
    EXPECT_TRUE(r.acquire(strangers[1]->tag(), {strangers[1]->id()})) << "a page in use";
    // Now strangers[0] has been idle for 150 s, past the two minutes, but strangers[1] only for
    // the 90 s since it was acquired.
    offsetMs += 90'000;
    ASSERT_TRUE(r.add(third, "10.0.0.1", true));
    EXPECT_TRUE(open(r, *third));
    EXPECT_EQ(r.pages(), 8u);
    EXPECT_FALSE(r.acquire(strangers[0]->tag(), {strangers[0]->id()})) << "the least recently used made way";
    EXPECT_TRUE(r.acquire(strangers[1]->tag(), {strangers[1]->id()})) << "the one used meanwhile stays";
    // Later, with every page idle, a stranger's new page takes a stranger's, never
    // the operator's.
    offsetMs += 300'000;
    // The pages already there have been idle for five minutes or more, yet under the ten that
    // would end them, so places come free only by making way. Each newcomer replaces one page,
    // which keeps the total at eight.
    for (int i = 0; i < 4; ++i) {
        auto app = session();
        ASSERT_TRUE(r.add(app, "198.51.100.20", false));
        EXPECT_TRUE(open(r, *app)) << i;
    }
    for (const auto& op : operators)
        EXPECT_TRUE(r.acquire(op->tag(), {op->id()})) << "the operator's page stays";
    EXPECT_EQ(r.pages(), 8u);
}
