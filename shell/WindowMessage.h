#pragma once

#include "engine/DisplayMessages.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdint>

namespace shell {

// The caption window's own messages, numbered from WM_USER: the event types of
// what is queued for it (a layout asked for, the start-up information).
constexpr int WM_USER = 0x400;
constexpr int WM_FULLSCREEN = WM_USER + 0;
constexpr int WM_LETTERBOX = WM_USER + 3;
constexpr int WM_STARTUPINFO = WM_USER + 5;
constexpr int WM_FULLDESKTOP = WM_USER + 6;

// The message a layout is queued as.
constexpr int layoutMessage(engine::DisplayMode mode)
{
    switch (mode) {
    case engine::DisplayMode::Letterbox: return WM_LETTERBOX;
    case engine::DisplayMode::FullDesktop: return WM_FULLDESKTOP;
    case engine::DisplayMode::FullScreenTop:
    case engine::DisplayMode::FullScreenMiddle:
    case engine::DisplayMode::FullScreenBottom: break;
    }
    return WM_FULLSCREEN;
}

// A numbered window message, posted to a window and handled on the main thread
// one at a time. The event type is the message number itself (WM_USER + n).
class WindowMessage : public QEvent {
public:
    explicit WindowMessage(int message)
        : QEvent(QEvent::Type(message))
    {
    }
    int message() const { return int(type()); }
};

// A layout asked for, queued as its message.
class LayoutMessage : public WindowMessage {
public:
    explicit LayoutMessage(engine::DisplayMode mode)
        : WindowMessage(layoutMessage(mode))
        , m_mode(mode)
    {
    }
    engine::DisplayMode mode() const { return m_mode; }

private:
    engine::DisplayMode m_mode;
};

// Thread-safe: the message is queued for the receiver's thread.
inline void postMessage(QObject* receiver, int message)
{
    QCoreApplication::postEvent(receiver, new WindowMessage(message));
}
inline void postLayout(QObject* receiver, engine::DisplayMode mode)
{
    QCoreApplication::postEvent(receiver, new LayoutMessage(mode));
}

} // namespace shell
