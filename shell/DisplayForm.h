#pragma once

#include "engine/AnimateTimer.h"
#include "engine/DisplayEngine.h"
#include "engine/DisplayMessages.h"
#include "engine/FrameSink.h"
#include "net/NetworkInput.h"
#include "shell/CaptionImageView.h"
#include "shell/FrontWatch.h"
#include "shell/Options.h"
#include "shell/Ports.h"

#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace shell {

class WindowMessage;

class TDisplayForm;
class TBackgroundForm;
class AudienceLink;

// The caption window's flags for a border style. Borderless, it is a window that
// no window manager looks after (override-redirect on X11), so that none can stack a
// full-screen or another stay-on-top window over it; framed, the window manager
// gives it its frame and keeps it above ordinary windows.
Qt::WindowFlags windowFlagsFor(engine::BorderStyle style);

// The caption window: borderless, on top of all others, the program's main window.
// It owns the drawing surfaces (through the engine), the animation timer and the
// network inputs, and hands their events to the engine on the main thread.
class TDisplayForm : public QWidget, public engine::DisplayHost, public engine::DisplayControl {
public:
    // Creating the window runs FormCreate, which also shows it. The settings and
    // the queue are the program's own (made in main); they outlive the window.
    TDisplayForm(const Ports& ports, engine::TDisplaySettings& settings, engine::TCaptionQueue& queue,
        TBackgroundForm* background = nullptr);
    ~TDisplayForm() override;

    engine::DisplayEngine& engine() { return m_engine; }
    engine::AnimateTimer& AnimateTimer() { return m_timer; }
    net::NetworkInput& network() { return m_network; }
    // The ports asked for; once open, the ports opened (a port of 0 asks for any).
    const Ports& ports() const { return m_ports; }
    // The web server opens its port after the window; the start-up lines name it.
    void setWebPort(int port) { m_ports.web = port; }
    CaptionImageView& captionView() { return m_view; }
    // While no caption is shown for a while, the caption area shows this address
    // and its QR code (AudienceLink).
    void showAudienceLink(const QString& address);
    // What the caption area shows: the captions, or the audience link.
    const QImage& shownCaptionImage() const;

    // Handlers.
    void FormCreate();
    void FormShow();
    void WMStartupInfo();
    bool FormClose();
    void FormKeyPress(QChar key);
    void CaptionImageMouseDown(Qt::MouseButton button, QPoint globalPosition = {});
    // The window follows the mouse while a drag that it moves itself goes on.
    void CaptionImageMouseMove(QPoint globalPosition);
    void CaptionImageMouseUp();
    void AnimateTimerTimer();
    // A tick shows its rows at once; where the view can have the X server show rows
    // at a later moment, the ticks after it that only move rows are run at once too,
    // none due later than AheadAtMost, each shown at its own time: one wake for
    // several ticks (a tick comes at most every 10 ms, so at most 20 ahead). The
    // status stations pace on counts those rows as waiting until their moment.
    // Whatever is drawn meanwhile (a new look, a repaint) is shown after them: with
    // the live line, whose words are drawn as they come, the bound is the shorter.
    static constexpr std::chrono::milliseconds AheadAtMost{200};
    static constexpr std::chrono::milliseconds AheadAtMostWritingLive{70};
    // Display modes (DisplayFormModes.cpp) and local controls (DisplayFormControls.cpp).
    // The layout asked for, at once: one of the three below.
    void applyLayout(engine::DisplayMode mode);
    // Maximised, captions at the top (0), middle (1) or bottom (2); any other
    // position keeps the captions' top where it was.
    void WMFullScreen(std::intptr_t position);
    void WMLetterbox();
    void WMFullDesktop();
    void FormKeyDown(int key);
    void FormResize();

    // engine::DisplayHost
    void bringToFront() override;
    int windowWidth() const override;
    int windowHeight() const override;
    void captionImageChanged() override;
    void captionRowsMoved(int rows) override;

    // The background window, created after this one; none until then.
    void setBackgroundForm(TBackgroundForm* background) { m_background = background; }

    // Browsers watching the live view get every changed frame from here on.
    void setLiveFrames(engine::FrameSink* frames);
    void setStayOnTop() override;
    void setCaptionTop(int top) override;
    void setAutoSize(bool on) override;
    int captionRoom(int captionHeight) const override;
    void captionSurfaceResized() override { placeCaptions(); }
    bool autoSize() const { return m_autoSize; }
    void setCaptionLeft(int left) override;
    void setBorderStyle(engine::BorderStyle style) override;
    void setWindowColour(engine::Colour colour) override;
    engine::Colour windowColour() const { return m_windowColour; }
    void setWindowState(engine::WindowState state) override;
    using QWidget::setWindowState;
    void setWindowLeft(int left) override;
    void setWindowTop(int top) override;
    void setWindowWidth(int width) override;
    void setWindowHeight(int height) override;
    void repaintNow() override;
    std::vector<engine::Rect> monitors() const override;

    // engine::DisplayControl, for the web pages' worker threads: the layout is
    // queued as its window message.
    void requestLayout(engine::DisplayMode mode) override;
    void setBackgroundWindow(engine::Colour colour, bool shown) override;
    void requestClearAfter(int seconds) override;
    int clearAfterSetting() const override { return m_clearAfterSetting.load(); }
    void requestLiveLine(bool on) override;
    bool liveLineSetting() const override { return m_liveLineSetting.load(); }

    // The start-up information lines, each closed by CR.
    QStringList startupLines(const QString& address) const;

    // What the operator chose, as the settings file keeps it: the last mode (the
    // start-up layout is letterbox's), where the window was placed while it follows
    // the caption surface (none while a mode places it) and the background window.
    DisplayMode displayMode() const;
    std::optional<QPoint> placedPosition() const;
    bool backgroundShown() const { return m_backgroundShown; }
    // Called on this thread after a mode, a move of the window or the background
    // window changed.
    void setVenueChangeHandler(std::function<void()> handler) { m_onVenueChange = std::move(handler); }
    // After this many seconds without a new caption row coming into view, the caption
    // area is cleared as a form feed from a station clears it; 0: never.
    void setClearAfter(int seconds);
    int clearAfter() const { return m_clearAfter; }
    // The line being written drawn at the bottom as it grows.
    void setLiveLine(bool on);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void venueChanged()
    {
        if (m_onVenueChange)
            m_onVenueChange();
    }
    void clearAfterSilence();
    // Network inputs; false (with the reason) when the port cannot be opened.
    bool openTcpServer(QString* error);
    bool openUdpSocket(QString* error);
    void applyAutoSize();
    bool isMaximisedAnywhere() const;
    // Borderless, the window is one no window manager looks after (so that none can
    // put a full-screen or stay-on-top window over it): it takes the keyboard, moves
    // and maximises itself.
    bool unmanaged() const { return windowFlags().testFlag(Qt::X11BypassWindowManagerHint); }
    // A click gives the window the keyboard, as a window manager would.
    void takeKeyboardOnClick();
    // Out of the maximised (or minimised) state, back to the position it had before.
    void restoreNormalState();
    void handleWindowMessage(const WindowMessage& message);
    // Page Down and Page Up: the frame changes, the window stays where the last mode
    // put it (a full-screen window is maximised again) and so do the captions in it.
    void frameByKey(engine::BorderStyle style);
    // The captions where the last mode puts them in the window's client area as it
    // is now; nothing while the window follows the caption surface.
    void placeCaptions();

    Ports m_ports;
    TBackgroundForm* m_background = nullptr;
    engine::FrameSink* m_liveFrames = nullptr;
    // Runs the ticks after this one that may be shown later (see TicksAWake).
    void scrollAhead(std::chrono::steady_clock::time_point tickDone);
    void publishLiveFrame();
    engine::AnimateTimer m_timer;
    engine::DisplayEngine m_engine;
    net::NetworkInput m_network; // WSocketServer1, WSocketUDP
    CaptionImageView m_view;
    std::unique_ptr<AudienceLink> m_audienceLink;
    FrontWatch m_frontWatch{*this};
    bool m_autoSize = false;
    bool m_shownOnce = false;
    engine::Colour m_windowColour = 0;
    // The size a maximise request will give, until the window system has answered.
    std::optional<QSize> m_maximisedSize;
    std::optional<QPoint> m_normalPosition;
    std::optional<QRect> m_normalGeometry; // before an unmanaged window maximised itself
    std::optional<QPoint> m_dragOffset;    // mouse position in the window while it follows the mouse
    // The layout the last display-mode message gave, so that the frame keys keep it.
    enum class Layout { AutoSized, FullScreen, FullDesktop };
    Layout m_layout = Layout::AutoSized;
    std::intptr_t m_captionPosition = 0; // full screen: top, middle or bottom
    std::optional<QRect> m_desktopArea;  // full desktop: the window's area
    // After a frame key the window system's answers resize the window: the captions
    // follow until the next mode, move or size key.
    bool m_placeOnResize = false;

    bool m_backgroundShown = false;
    std::function<void()> m_onVenueChange;
    int m_clearAfter = 0;
    // The two settings as other threads read them.
    std::atomic<int> m_clearAfterSetting{0};
    std::atomic<bool> m_liveLineSetting{false};
    QTimer m_clearTimer;
    std::chrono::steady_clock::time_point m_lastRowsMoved;
    bool m_clearDue = false; // rows came into view since the last clear after silence
};

} // namespace shell
