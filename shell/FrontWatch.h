#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>

class QWidget;

namespace shell {

// Tells whether a top-level window is in front, so that raising it on every
// animation tick costs nothing while nothing covers it. On X11 the server reports
// each change of a window's visibility (unobscured, partly or fully obscured); a
// window that nothing covers is already in front. Where that cannot be known the
// answer is "no", and the caller raises.
class FrontWatch : public QAbstractNativeEventFilter {
public:
    explicit FrontWatch(QWidget& window);
    ~FrontWatch() override;

    // Whether the window is known to be unobscured right now.
    bool inFront();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Asks even an unobscured window to be raised once in this many calls of inFront,
    // in case the server's reports stopped (a window manager that composites reports
    // every window as unobscured).
    static constexpr int RecheckEvery = 100;

private:
    // Starts watching the window's current native window; false where that is impossible.
    bool watch();

    QWidget& m_window;
    std::uint32_t m_watched = 0; // the native window whose reports are read
    int m_state = -1; // its last reported visibility; -1 unknown
    int m_calls = 0;
    bool m_installed = false;
};

} // namespace shell
