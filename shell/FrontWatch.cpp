#include "FrontWatch.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>

namespace shell {

namespace {

xcb_connection_t* x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace

FrontWatch::FrontWatch(QWidget& window)
    : m_window(window)
{
}

FrontWatch::~FrontWatch()
{
    if (m_installed && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool FrontWatch::watch()
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !m_window.isWindow())
        return false;
    const auto window = std::uint32_t(m_window.winId());
    if (window == 0)
        return false;
    if (window == m_watched)
        return true;

    if (!m_installed) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_installed = true;
    }
    // Add visibility reports to the events the toolkit already asked for.
    const xcb_get_window_attributes_cookie_t cookie = xcb_get_window_attributes(connection, window);
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(connection, cookie, nullptr);
    if (!reply)
        return false;
    const std::uint32_t mask = reply->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    std::free(reply);
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    m_watched = window;
    m_state = -1;
    return true;
}

bool FrontWatch::inFront()
{
    if (!watch())
        return false;
    if (++m_calls >= RecheckEvery) {
        m_calls = 0;
        return false;
    }
    return m_state == XCB_VISIBILITY_UNOBSCURED;
}

bool FrontWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) == XCB_VISIBILITY_NOTIFY) {
        const auto* visibility = static_cast<const xcb_visibility_notify_event_t*>(message);
        if (visibility->window == m_watched)
            m_state = visibility->state;
    }
    return false;
}

} // namespace shell
