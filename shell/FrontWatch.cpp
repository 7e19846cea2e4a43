#include "shell/FrontWatch.h"

#include "shell/Platform.h"
#include "shell/X11Windows.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace shell {

using namespace x11;

namespace {

std::vector<xcb_atom_t> rootRequestAtoms; // WM_CHANGE_STATE first

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

FrontWatch::FrontWatch(QWidget& window)
    : m_window(window)
{
    m_laterCheck.setSingleShot(true);
    connect(&m_laterCheck, &QTimer::timeout, this, [this] { check(); });
}

FrontWatch::~FrontWatch()
{
    if (m_installed && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool FrontWatch::waitUntilReleased(int ms)
{
    xcb_connection_t* connection = x11::connection();
    const auto window = xcb_window_t(m_window.winId());
    if (!connection || window == 0)
        return true;
    QElapsedTimer clock;
    clock.start();
    while (rootChildOf(connection, window) != window) {
        if (clock.elapsed() >= ms)
            return false;
        QThread::msleep(2);
    }
    return true;
}

bool FrontWatch::watch()
{
    xcb_connection_t* connection = x11::connection();
    if (!connection || !m_window.isWindow())
        return false;
    const auto window = xcb_window_t(m_window.winId());
    if (window == 0)
        return false;
    if (window == m_watched)
        return true;

    if (!m_installed) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
        if (!tree)
            return false;
        m_root = tree->root;
        if (rootRequestAtoms.empty())
            rootRequestAtoms = internRootRequests(connection);
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_installed = true;
        // Hear of every window on the root, added to what the toolkit asked for there.
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, m_root), nullptr));
        const std::uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }
    m_watched = window;
    m_topLevel = 0;
    m_raisedOver.clear();
    m_outOfReach.clear();
    scheduleCheck();
    return true;
}

bool FrontWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (m_watched == 0 || eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    xcb_window_t parent = 0;
    xcb_window_t window = 0;
    bool restacked = false; // the window may now lie above others
    switch (event->response_type & 0x7F) {
    case XCB_FOCUS_OUT: {
        // The keyboard taken by a grab: a window manager's key binding, perhaps
        // its Alt+F4. The toolkit hears of it too.
        const auto* e = static_cast<const xcb_focus_out_event_t*>(message);
        if (e->event == m_watched && e->mode == XCB_NOTIFY_MODE_GRAB && m_onCloseKeys
            && m_window.windowFlags().testFlag(Qt::X11BypassWindowManagerHint)) {
            xcb_connection_t* connection = x11::connection();
            if (connection && closeKeysHeld(connection, m_root))
                QTimer::singleShot(0, this, [this] {
                    if (m_onCloseKeys)
                        m_onCloseKeys();
                });
        }
        return false;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = static_cast<const xcb_configure_notify_event_t*>(message);
        parent = e->event;
        window = e->window;
        restacked = true;
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto* e = static_cast<const xcb_map_notify_event_t*>(message);
        parent = e->event;
        window = e->window;
        restacked = true;
        if (parent == m_root)
            m_isMessage.erase(window); // a window manager's frame holds its window by now
        break;
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto* e = static_cast<const xcb_circulate_notify_event_t*>(message);
        parent = e->event;
        window = e->window;
        restacked = true;
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* e = static_cast<const xcb_reparent_notify_event_t*>(message);
        parent = e->event;
        window = e->window;
        restacked = e->parent == m_root;
        if (e->window == m_watched)
            m_topLevel = 0; // framed or unframed by a window manager
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto* e = static_cast<const xcb_unmap_notify_event_t*>(message);
        parent = e->event;
        window = e->window;
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* e = static_cast<const xcb_destroy_notify_event_t*>(message);
        parent = e->event;
        window = e->window;
        m_outOfReach.erase(window);
        m_raisedOver.erase(window);
        m_isMessage.erase(window);
        break;
    }
    case XCB_GRAVITY_NOTIFY: {
        const auto* e = static_cast<const xcb_gravity_notify_event_t*>(message);
        parent = e->event;
        window = e->window;
        break;
    }
    case XCB_CREATE_NOTIFY: {
        const auto* e = static_cast<const xcb_create_notify_event_t*>(message);
        parent = e->parent;
        window = e->window;
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        const auto* e = static_cast<const xcb_client_message_event_t*>(message);
        const auto known = std::find(rootRequestAtoms.begin(), rootRequestAtoms.end(), e->type);
        if (known == rootRequestAtoms.end() || e->type == XCB_ATOM_NONE)
            return false;
        // Nobody else answers a request to minimise a window that no window manager
        // looks after.
        if (known == rootRequestAtoms.begin() && e->window == m_watched && e->format == 32
            && e->data.data32[0] == IconicState && m_window.windowFlags().testFlag(Qt::X11BypassWindowManagerHint)
            && m_onMinimiseRequest)
            m_onMinimiseRequest();
        return true;
    }
    default: return false;
    }
    // Only reports about the root's children are this watch's; the toolkit hears of
    // its own windows through their own reports.
    if (parent != m_root || window == m_root)
        return false;
    if (restacked) {
        if (window == m_topLevel) {
            if (!m_raisedOver.empty())
                m_raiseAnswered = true;
        } else {
            m_outOfReach.erase(window);
            m_raisedOver.erase(window);
        }
        scheduleCheck();
    }
    return true;
}

void FrontWatch::scheduleCheck()
{
    if (m_checkPending || m_laterCheck.isActive())
        return;
    m_checkPending = true;
    // After the reports already waiting: one look at the stacking order for all of them.
    QTimer::singleShot(0, this, [this] {
        m_checkPending = false;
        check();
    });
}

std::set<std::uint32_t> FrontWatch::messageWindows(const std::uint32_t* children, int count)
{
    xcb_connection_t* connection = x11::connection();
    std::set<std::uint32_t> found;
    if (!connection)
        return found;
    static const xcb_atom_t role = [connection] {
        const char name[] = "WM_WINDOW_ROLE";
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::uint16_t(sizeof name - 1), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }();
    const auto hasRole = [connection](xcb_window_t window) {
        Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, role, XCB_ATOM_STRING, 0, 16), nullptr));
        const int length = property ? xcb_get_property_value_length(property.get()) : 0;
        return length > 0
            && QByteArray(static_cast<const char*>(xcb_get_property_value(property.get())), length)
            == QByteArray(MessageWindowRole);
    };
    // The box itself, or the window a window manager's frame holds (one or two levels down).
    const auto holdsMessage = [&](xcb_window_t window, auto& self, int depth) -> bool {
        if (hasRole(window))
            return true;
        if (depth == 0)
            return false;
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
        if (!tree)
            return false;
        const xcb_window_t* inside = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            if (self(inside[i], self, depth - 1))
                return true;
        return false;
    };
    if (role == XCB_ATOM_NONE)
        return found;
    // Windows not seen yet: only those shown are looked into (a window is looked at
    // again when it is mapped).
    std::vector<std::pair<xcb_window_t, xcb_get_window_attributes_cookie_t>> unknown;
    for (int i = 0; i < count; ++i)
        if (children[i] != m_topLevel && !m_isMessage.count(children[i]))
            unknown.emplace_back(children[i], xcb_get_window_attributes(connection, children[i]));
    for (const auto& [window, cookie] : unknown) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, cookie, nullptr));
        m_isMessage[window]
            = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && holdsMessage(window, holdsMessage, 2);
    }
    for (int i = 0; i < count; ++i)
        if (children[i] != m_topLevel && m_isMessage[children[i]])
            found.insert(children[i]);
    return found;
}

void FrontWatch::check()
{
    xcb_connection_t* connection = x11::connection();
    if (!connection || m_watched == 0 || !m_window.isVisible() || m_window.isMinimized())
        return;
    if (m_topLevel == 0)
        m_topLevel = rootChildOf(connection, m_watched);

    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, m_root), nullptr));
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    const int ours = int(std::find(children, children + count, m_topLevel) - children);
    const bool answered = m_raiseAnswered;
    m_raiseAnswered = false;
    if (ours == count)
        return; // not on the screen

    // The program's own dialogs and menus: a question to the operator must be seen,
    // so they may cover the captions, and the captions go below one they would cover.
    std::set<xcb_window_t> ownDialogs;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == &m_window || !widget->isVisible() || !widget->testAttribute(Qt::WA_WState_Created))
            continue;
        const Qt::WindowType type = widget->windowType();
        if (widget->isModal() || type == Qt::Dialog || type == Qt::Popup || type == Qt::ToolTip)
            ownDialogs.insert(rootChildOf(connection, xcb_window_t(widget->winId())));
    }
    // So may another copy's message: one that cannot start says why over the
    // captions of the copy that runs.
    for (const xcb_window_t window : messageWindows(children, count))
        ownDialogs.insert(window);
    if (ours == count - 1 && ownDialogs.empty()) {
        m_raisedOver.clear();
        return; // on top of all
    }

    // The windows that are shown and overlap ours: those above it that might cover
    // it, and the program's dialogs below it.
    const xcb_get_geometry_cookie_t ourCookie = xcb_get_geometry(connection, m_topLevel);
    std::vector<xcb_window_t> candidates;
    for (int i = 0; i < count; ++i)
        if (i > ours || ownDialogs.count(children[i]))
            candidates.push_back(children[i]);
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (const xcb_window_t window : candidates) {
        attributeCookies.push_back(xcb_get_window_attributes(connection, window));
        geometryCookies.push_back(xcb_get_geometry(connection, window));
    }
    Reply<xcb_get_geometry_reply_t> ourGeometry(xcb_get_geometry_reply(connection, ourCookie, nullptr));
    std::set<xcb_window_t> overlapping;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, attributeCookies[i], nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometryCookies[i], nullptr));
        if (!ourGeometry || !attributes || !geometry)
            continue;
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        if (areaOf(*geometry).overlaps(areaOf(*ourGeometry)))
            overlapping.insert(candidates[i]);
    }

    // The lowest of the program's own dialogs that overlaps the captions: they
    // belong just below it, not on top. Only a window without a window manager may
    // place itself so; a managed one has its dialogs kept above it by the window
    // manager.
    int dialogAt = count;
    if (m_topLevel == m_watched) {
        for (int i = 0; i < count && dialogAt == count; ++i)
            if (ownDialogs.count(children[i]) && overlapping.count(children[i]))
                dialogAt = i;
    }

    std::set<xcb_window_t> covers;
    for (int i = ours + 1; i < dialogAt; ++i)
        if (overlapping.count(children[i]) && !ownDialogs.count(children[i]))
            covers.insert(children[i]);
    if (covers.empty() && dialogAt > ours) {
        m_raisedOver.clear();
        return;
    }
    // Still above after our raise was answered: out of reach until it changes.
    if (answered) {
        for (const xcb_window_t window : m_raisedOver)
            if (covers.count(window))
                m_outOfReach.insert(window);
    }
    for (const xcb_window_t window : m_outOfReach)
        covers.erase(window);
    m_raisedOver.clear();
    if (covers.empty() && dialogAt > ours)
        return;

    const qint64 now = nowMs();
    while (!m_recentRaises.empty() && now - m_recentRaises.front() >= 1000)
        m_recentRaises.pop_front();
    if (int(m_recentRaises.size()) >= MostRaisesPerSecond) {
        m_laterCheck.start(int(1000 - (now - m_recentRaises.front())) + 1);
        return;
    }
    m_recentRaises.push_back(now);
    m_raisedOver = covers;
    ++m_raises;
    if (dialogAt < count) {
        const std::uint32_t values[] = {children[dialogAt], XCB_STACK_MODE_BELOW};
        xcb_configure_window(connection, m_watched, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    } else {
        m_window.raise();
    }
    xcb_flush(connection);
}

} // namespace shell
