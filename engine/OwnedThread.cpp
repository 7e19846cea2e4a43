#include "engine/OwnedThread.h"

#include <QThread>

#include <pthread.h>

namespace engine {

void nameThisThread(const QString& name)
{
    // The kernel keeps 15 bytes and the terminating zero; a longer name is refused.
    const QByteArray bytes = name.toUtf8().left(15);
    pthread_setname_np(pthread_self(), bytes.constData());
}

OwnedThread::~OwnedThread()
{
    stop();
}

void OwnedThread::start(const QString& name, Body body)
{
    if (m_thread.joinable())
        return;
    m_thread = std::jthread([name, body = std::move(body)](std::stop_token stop) {
        nameThisThread(name);
        body(std::move(stop));
    });
}

void OwnedThread::stop()
{
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
    m_thread.join();
}

EventLoopThread::EventLoopThread()
    : m_thread(std::make_unique<QThread>())
{
}

EventLoopThread::~EventLoopThread()
{
    stop();
}

void EventLoopThread::start(const QString& name)
{
    if (m_thread->isRunning())
        return;
    // Qt names the thread after its object name as it starts it.
    m_thread->setObjectName(name.toUtf8().left(15));
    m_thread->start();
}

void EventLoopThread::stop()
{
    if (!m_thread->isRunning())
        return;
    m_thread->quit();
    m_thread->wait();
}

bool EventLoopThread::running() const
{
    return m_thread->isRunning();
}

} // namespace engine
