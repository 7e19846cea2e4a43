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
            OwnedThread thread;
            std::mutex mutex;
            std::condition_variable_any wake;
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
    loop.start(QStringLiteral("destination"));
    EXPECT_TRUE(loop.running());
    QObject object;
    object.moveToThread(loop.thread());
    std::atomic<bool> ran{false};
    QThread* home = QThread::currentThread();
    QMetaObject::invokeMethod(
        &object,
        [&] {
            ran = QThread::currentThread()->objectName() == QStringLiteral("destination");
            object.moveToThread(home); // back, from its own thread, before the loop ends
        },
        Qt::BlockingQueuedConnection);
    EXPECT_TRUE(ran);
    loop.stop();
    EXPECT_FALSE(loop.running());
}

} // namespace
