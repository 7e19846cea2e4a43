#pragma once

// Waiting in tests that drive Qt's event loop: sockets, processes and windows
// move on only while it runs.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace testing_support {

// Runs the event loop for a while, for checks that something does not happen and
// for what takes its time (a window manager, an X server).
inline void spin(int ms = 200)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// Runs the event loop until done() holds; false when it did not within the timeout.
// A check that costs (a screenshot, a command run) is made every everyMs only, the
// first after everyMs: what was just asked of a window takes that long at least.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000, int everyMs = 0)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (everyMs > 0) {
            spin(everyMs);
        } else {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        if (done())
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        if (everyMs == 0)
            QThread::msleep(2);
    }
}

} // namespace testing_support
