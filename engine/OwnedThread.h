#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

class QThread;

namespace engine {

// Names the calling thread as `ps -L`, top and a debugger show it (the first 15
// bytes).
void nameThisThread(const QString& name);

// A thread of the program's own, owned by one object: started with a name, asked to
// stop through its stop token and joined, by stop() or at the latest by the
// destructor. Every thread the program starts is one of these or, where objects need
// an event loop, an EventLoopThread. A body that sleeps on something else than the
// token (a futex, a condition variable) wakes itself with a std::stop_callback or
// waits with the token (std::condition_variable_any).
class OwnedThread {
public:
    using Body = std::function<void(std::stop_token)>;

    OwnedThread() = default;
    // Stops and joins the thread.
    ~OwnedThread();
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Starts the body on a new thread of that name. Once only, unless stopped since.
    void start(const QString& name, Body body);
    // Asks the body to stop and waits until it has ended; nothing when none runs.
    void stop();
    bool running() const { return m_thread.joinable(); }

private:
    std::jthread m_thread;
};

// A named thread that runs a Qt event loop, for objects that live there (network
// replies, sockets, timers): start() begins the loop, stop() ends it and joins,
// at the latest in the destructor.
class EventLoopThread {
public:
    EventLoopThread();
    ~EventLoopThread();
    EventLoopThread(const EventLoopThread&) = delete;
    EventLoopThread& operator=(const EventLoopThread&) = delete;

    void start(const QString& name);
    void stop();
    bool running() const;
    // For moveToThread and the started signal.
    QThread* thread() const { return m_thread.get(); }

private:
    std::unique_ptr<QThread> m_thread;
};

} // namespace engine
