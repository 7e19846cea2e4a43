// Threads are started with a name, stopped through their stop token and joined by
// their owner.
#include "engine/OwnedThread.h"

#include <QThread>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

using namespace engine;

namespace {

TEST(OwnedThread, RunsUnderItsNameUntilItsOwnerStopsIt)
{
    struct Case {
        const char* name;
        const char* shown; // the kernel keeps 15 bytes
        bool stopByDestructor;
    };
    const Case cases[] = {
        {"caption-feed", "caption-feed", false},
        {"a-name-longer-than-fifteen", "a-name-longer-t", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string shown;
        bool ended = false;
        {
            std::mutex mutex;
            std::condition_variable_any wake;
            OwnedThread thread; // last: stopped before what its body uses goes
            thread.start(QString::fromLatin1(c.name), [&](std::stop_token stop) {
                char buffer[16] = {};
                pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                shown = buffer;
                std::unique_lock lock(mutex);
                wake.wait(lock, stop, [] { return false; }); // until asked to stop
                ended = true;
            });
            EXPECT_TRUE(thread.running());
            if (!c.stopByDestructor) {
                thread.stop();
                EXPECT_FALSE(thread.running());
                EXPECT_TRUE(ended);
            }
        }
        // Joined: what the body wrote is seen here.
        EXPECT_TRUE(ended);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(EventLoopThread, RunsALoopUnderItsNameUntilStopped)
{
    EventLoopThread loop;
    EXPECT_FALSE(loop.running());
    // Told on the new thread itself, before its loop begins.
    std::atomic<int> named{0}; // 0: not yet, 1: under its name, 2: under another
    QObject::connect(
        loop.thread(), &QThread::started, loop.thread(),
        [&] { named = QThread::currentThread()->objectName() == QStringLiteral("destination") ? 1 : 2; },
        Qt::DirectConnection);
    loop.start(QStringLiteral("destination"));
    for (int i = 0; i < 5000 && named == 0; ++i)
        QThread::msleep(1);
    EXPECT_EQ(named, 1);
    EXPECT_TRUE(loop.running());
    loop.stop();
    EXPECT_FALSE(loop.running());
}

} // namespace
