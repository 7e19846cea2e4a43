#pragma once

#include <QCoreApplication>
#include <QEvent>

#include <cstdint>

namespace shell {

// A numbered window message, posted to a window and handled on the main thread
// one at a time. The event type is the message number itself (WM_USER + n).
class WindowMessage : public QEvent {
public:
    WindowMessage(int message, std::intptr_t wParam, std::intptr_t lParam)
        : QEvent(QEvent::Type(message))
        , m_wParam(wParam)
        , m_lParam(lParam)
    {
    }
    int message() const { return int(type()); }
    std::intptr_t wParam() const { return m_wParam; }
    std::intptr_t lParam() const { return m_lParam; }

private:
    std::intptr_t m_wParam;
    std::intptr_t m_lParam;
};

// Thread-safe: the message is queued for the receiver's thread.
inline void postMessage(QObject* receiver, int message, std::intptr_t wParam = 0, std::intptr_t lParam = 0)
{
    QCoreApplication::postEvent(receiver, new WindowMessage(message, wParam, lParam));
}

} // namespace shell
