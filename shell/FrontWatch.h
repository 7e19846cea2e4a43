#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>

class QWidget;

namespace shell {

// Keeps a top-level window in front of every other window on an X11 screen, as
// on-screen keyboards keep themselves on top. The root window reports each window
// that is created, mapped, moved or restacked on it; after such a report the
// stacking order is read once, and when a window of another program now lies
// above ours and overlaps it, ours is raised again. Nothing is polled: while
// nothing changes on the screen this costs nothing, with or without a compositing
// manager (which makes visibility reports meaningless, but not the stacking order).
//
// A window that the raise does not get us above (one a window manager keeps in a
// higher layer, a compositor's overlay) is left alone until it changes again, and
// raises are limited per second, so that two programs that each want to be on top
// do not raise each other without end.
class FrontWatch : public QObject, public QAbstractNativeEventFilter {
public:
    explicit FrontWatch(QWidget& window);
    ~FrontWatch() override;

    // Starts watching, or follows the window to a new native window; false where
    // there is no X11 window order (headless).
    bool watch();
    bool watching() const { return m_watched != 0; }

    // Called when some program asks for the window to be minimised while no
    // window manager looks after it (override-redirect), so that nothing else
    // would answer the request.
    void setMinimiseRequestHandler(std::function<void()> handler) { m_onMinimiseRequest = std::move(handler); }

    // Called when Alt+F4 is pressed while the window has the keyboard and no window
    // manager looks after it. Window managers take Alt+F4 for themselves (a grab on
    // the root window) and close the window they manage; ours is not among them, so
    // the key would do nothing. The grab taking the keyboard away is what shows it.
    void setCloseKeysHandler(std::function<void()> handler) { m_onCloseKeys = std::move(handler); }

    // Waits, at most `ms`, until no window manager holds the (hidden) window in a
    // frame of its own: a window manager lets go of a window it sees hidden, and
    // one shown again unmanaged before that would be hidden as it lets go. Window
    // managers answer within milliseconds; false when none let go in time.
    bool waitUntilReleased(int ms);

    // How often the window was raised because something covered it.
    int raises() const { return m_raises; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    static constexpr int MostRaisesPerSecond = 20;

private:
    void scheduleCheck();
    // The root's children that hold a message box of any copy of the program
    // (MessageWindowRole), each looked up once while it stays mapped.
    std::set<std::uint32_t> messageWindows(const std::uint32_t* children, int count);
    // Reads the stacking order and raises the window if another covers it.
    void check();

    QWidget& m_window;
    std::uint32_t m_root = 0;
    std::uint32_t m_watched = 0;  // the native window kept in front
    std::uint32_t m_topLevel = 0; // the root's child that holds it (a window manager's frame, or itself)
    bool m_installed = false;
    bool m_checkPending = false;
    QTimer m_laterCheck; // after the raise limit was reached
    std::function<void()> m_onMinimiseRequest;
    std::function<void()> m_onCloseKeys;

    // Windows covering ours when it was last raised; those still above it once the
    // raise has been answered are out of reach until they change.
    std::set<std::uint32_t> m_raisedOver;
    bool m_raiseAnswered = false;
    std::set<std::uint32_t> m_outOfReach;
    std::deque<qint64> m_recentRaises; // milliseconds, for the limit
    std::map<std::uint32_t, bool> m_isMessage;
    int m_raises = 0;
};

} // namespace shell
