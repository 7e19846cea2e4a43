#include "shell/DisplayForm.h"

#include "net/HostInfo.h"
#include "shell/AudienceLink.h"
#include "shell/BackgroundForm.h"
#include "shell/Options.h"
#include "shell/Platform.h"
#include "shell/VirtualKeys.h"
#include "shell/WindowMessage.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <exception>

namespace shell {

TDisplayForm::TDisplayForm(
    const Ports& ports, engine::TDisplaySettings& settings, engine::TCaptionQueue& queue, TBackgroundForm* background)
    : QWidget(nullptr, windowFlagsFor(engine::BorderStyle::None))
    , m_ports(ports)
    , m_background(background)
    , m_timer([this] { AnimateTimerTimer(); })
    , m_engine(*this, m_timer, settings, queue)
    , m_network(m_engine)
    , m_view(*this)
{
    setWindowTitle(QStringLiteral("Vexmora Tessival"));
    setFocusPolicy(Qt::StrongFocus);
    // Asked to minimise, the window comes back at once (FormResize); with no window
    // manager looking after it, the request reaches only this program.
    m_frontWatch.setMinimiseRequestHandler([this] { restoreNormalState(); });
    m_frontWatch.setCloseKeysHandler([this] { close(); });
    m_clearTimer.setSingleShot(true);
    connect(&m_clearTimer, &QTimer::timeout, this, [this] { clearAfterSilence(); });
    FormCreate();
}

TDisplayForm::~TDisplayForm()
{
    m_timer.stop();
}

void TDisplayForm::FormCreate()
{
    // Font sizes in points become pixels at the screen's own density.
    const QScreen* monitor = screen();
    engine::CanvasFont::setDotsPerInch(
        monitor ? monitor->logicalDotsPerInch() : engine::CanvasFont::DefaultDotsPerInch);
    m_engine.queue().clear();
    // Painting is double-buffered by the widget system itself.
    m_engine.SetDefault();

    // Each port that cannot be opened is named on standard error: the message box
    // alone does not say which one, and nobody may be at the screen to read it.
    QString error;
    const bool tcpOpen = openTcpServer(&error);
    if (!tcpOpen) {
        reportPortFailure(QStringLiteral("TCP"), m_ports.tcp, error);
        showMessage(QStringLiteral("Unable to open network port - application closing."));
        requestQuit(1);
    }
    if (!openUdpSocket(&error)) {
        reportPortFailure(QStringLiteral("UDP"), m_ports.udp, error);
        // No handler of its own: the error's text is shown (unless the program is
        // closing anyway), the rest of creation is skipped and the window is shown
        // when the event loop starts.
        if (tcpOpen && !isHeadless())
            showMessage(error);
        return;
    }

    m_engine.InitSurfaces();
    move(0, 0); // placed before the first showing, so a window manager keeps it there
    show();
    bringToFront();
    m_frontWatch.watch();
    activateWindow(); // no window manager hands it the keyboard
}

void TDisplayForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}

void TDisplayForm::FormShow()
{
    const int screenWidth = screen() ? screen()->geometry().width() : 1024;
    move(0, 0);
    resize(screenWidth, height()); // auto-size puts the caption surface's size back
    applyAutoSize();

    auto& settings = m_engine.settings();
    settings.setCaptionLines(3);
    settings.setCaptionFontName(engine::DefaultFontName);
    // The estimate lies a few points above the size that spans the screen: the first
    // window takes the largest size no wider than the screen, so that no line is
    // drawn past its edge, with one settings line as before.
    settings.setCaptionFontSize(m_engine.largestSizeForWidth(m_engine.GetFontHeight(screenWidth), screenWidth));

    m_engine.sizeSurfaces(width(), height());
    m_engine.SetDisplay(settings.CaptionFontName(), QString::number(settings.CaptionFontSize()),
        QString::number(settings.CaptionLines()));

    shell::postMessage(this, WM_STARTUPINFO);
}

QStringList TDisplayForm::startupLines(const QString& address) const
{
    return shell::startupLines(m_ports, address);
}

void TDisplayForm::WMStartupInfo()
{
    for (const QString& line : startupLines(pageAddress(m_ports)))
        m_engine.queue().appendSystem(line);
    m_timer.setInterval(100);
    if (!net::isConnected())
        showMessage(QStringLiteral("No LAN/WLAN interface found. Please check configuration."));
    // The ticks come from a timer file the event loop watches; nothing more to request.
    m_timer.setEnabled(true);
}

bool TDisplayForm::FormClose()
{
    if (!askYesNo(QStringLiteral("Are you sure you wish to exit?")))
        return false;
    requestQuit(0);
    return true;
}

void TDisplayForm::closeEvent(QCloseEvent* event)
{
    if (FormClose())
        event->accept();
    else
        event->ignore();
}

void TDisplayForm::FormKeyPress(QChar key)
{
    if (key == u'q' || key == u'Q')
        requestQuit(0);
}

void TDisplayForm::keyPressEvent(QKeyEvent* event)
{
    // The system's close command, which no window manager gives a window it does
    // not look after; where one takes the key for itself, the front watch hears it.
    if (event->key() == Qt::Key_F4 && event->modifiers().testFlag(Qt::AltModifier)
        && windowFlags().testFlag(Qt::X11BypassWindowManagerHint)) {
        close();
        return;
    }
    FormKeyDown(virtualKeyCode(event->key(), event->modifiers(), baseKeySymbol(event->nativeScanCode())));
    const QString text = event->text();
    if (text.size() == 1)
        FormKeyPress(text[0]);
}

void TDisplayForm::AnimateTimerTimer()
{
    // A failing tick is reported like any other error; the caption it was showing
    // is gone already, so the next tick goes on with the following one.
    try {
        // What the wake draws goes to the server in one write, at its end.
        m_view.holdSends();
        m_engine.ScrollCaptionUp();
        // As for a tick of its own, each period counts from the moment the tick
        // before it was done.
        scrollAhead(std::chrono::steady_clock::now());
        m_view.drawAt(std::nullopt);
    } catch (const std::exception& error) {
        m_view.drawAt(std::nullopt);
        showMessage(QString::fromLocal8Bit(error.what()));
    }
}

void TDisplayForm::scrollAhead(std::chrono::steady_clock::time_point tickDone)
{
    // Not while each frame is sent to browsers as it is made, nor while the
    // audience link shares the area: those want every tick in its own time.
    if ((m_liveFrames && m_liveFrames->watched()) || m_audienceLink || !m_timer.enabled())
        return;
    const auto period = std::chrono::milliseconds(engine::AnimateTimer::periodFor(m_timer.interval()));
    const auto most = (m_engine.liveLine() ? AheadAtMostWritingLive : AheadAtMost) / period;
    int ahead = 0;
    while (ahead < most && m_engine.nextTickOnlyMoves() && m_view.canDrawAhead()) {
        ++ahead;
        const auto shownAt = tickDone + ahead * period;
        m_view.drawAt(shownAt);
        m_engine.ScrollCaptionUpShownAt(shownAt);
    }
    m_timer.handledAhead(ahead);
}

bool TDisplayForm::event(QEvent* event)
{
    const int type = int(event->type());
    if (type >= WM_USER && type <= WM_USER + 0xFF) {
        handleWindowMessage(*static_cast<WindowMessage*>(event));
        return true;
    }
    return QWidget::event(event);
}

void TDisplayForm::handleWindowMessage(const WindowMessage& message)
{
    if (const auto* layout = dynamic_cast<const LayoutMessage*>(&message)) {
        applyLayout(layout->mode());
        venueChanged();
    } else if (message.message() == WM_STARTUPINFO) {
        WMStartupInfo();
    }
    // Any other number has no meaning for the caption window.
}

void TDisplayForm::requestLayout(engine::DisplayMode mode)
{
    postLayout(this, mode);
}

void TDisplayForm::setBackgroundWindow(engine::Colour colour, bool shown)
{
    if (!m_background)
        return;
    TBackgroundForm* background = m_background;
    QMetaObject::invokeMethod(
        background,
        [this, background, colour, shown] {
            background->setBackground(colour, shown);
            m_backgroundShown = shown;
            venueChanged();
        },
        Qt::QueuedConnection);
}

void TDisplayForm::bringToFront()
{
    // Every tick asks for this: it must cost nothing while the window is in front.
    // Where the window order can be watched, the watch raises the window as soon as
    // anything covers it; headless there is no window order at all.
    if (!isVisible() || isHeadless() || m_frontWatch.watching())
        return;
    raise();
}

int TDisplayForm::windowWidth() const
{
    if (m_maximisedSize)
        return m_maximisedSize->width();
    // Without a window manager there is no frame, even while the toolkit still
    // remembers the one it had.
    return unmanaged() ? width() : frameGeometry().width();
}

int TDisplayForm::windowHeight() const
{
    if (m_maximisedSize)
        return m_maximisedSize->height();
    return unmanaged() ? height() : frameGeometry().height();
}

void TDisplayForm::showAudienceLink(const QString& address)
{
    m_audienceLink = std::make_unique<AudienceLink>(*this, address);
}

const QImage& TDisplayForm::shownCaptionImage() const
{
    const QImage* link = m_audienceLink ? m_audienceLink->shown() : nullptr;
    return link ? *link : m_engine.captionPixels();
}

void TDisplayForm::captionImageChanged()
{
    if (m_audienceLink)
        m_audienceLink->areaChanged();
    const QSize size = m_engine.captionSize();
    if (m_view.size() != size)
        m_view.resize(size);
    applyAutoSize();
    m_view.update();
    publishLiveFrame();
}

void TDisplayForm::captionRowsMoved(int rows)
{
    if (m_clearAfter > 0) {
        m_lastRowsMoved = std::chrono::steady_clock::now();
        m_clearDue = true;
        if (!m_clearTimer.isActive())
            m_clearTimer.start(std::chrono::seconds(m_clearAfter));
    }
    if (m_audienceLink && m_audienceLink->captionsMoved()) {
        captionImageChanged(); // the captions take the whole area back
        return;
    }
    const QSize size = m_engine.captionSize();
    if (m_view.size() != size || rows >= size.height()) {
        captionImageChanged();
        return;
    }
    // What is on screen moves up; only the rows freed at the bottom are painted.
    if (!m_view.scrollUp(rows))
        m_view.scroll(0, -rows);
    publishLiveFrame();
}

void TDisplayForm::setLiveFrames(engine::FrameSink* frames)
{
    if (m_liveFrames)
        m_liveFrames->setFrameRequest({});
    m_liveFrames = frames;
    if (!frames)
        return;
    // A new viewer asks from its own thread; the frame is handed over on this one.
    frames->setFrameRequest([this] { QMetaObject::invokeMethod(this, [this] { publishLiveFrame(); }); });
}

void TDisplayForm::publishLiveFrame()
{
    if (!m_liveFrames || !m_liveFrames->watched())
        return;
    const auto& settings = m_engine.settings();
    const auto look = settings.snapshot();
    engine::FrameUnderlay underlay{look.OutlineWidth, look.OutlineColor, 0};
    if (look.Shadow)
        underlay.drop = engine::TextUnderlay::shadowOffset(m_engine.ScrollInImage.font().toQFont().pixelSize());
    m_liveFrames->publish(m_engine.captionPixels(), look.CaptionTextColor, look.CaptionBackColor, underlay);
}

void TDisplayForm::setStayOnTop()
{
    if (!(windowFlags() & Qt::WindowStaysOnTopHint)) {
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (visible)
            show();
    }
}

void TDisplayForm::setCaptionTop(int top)
{
    m_view.move(m_view.x(), top);
}

void TDisplayForm::setAutoSize(bool on)
{
    m_autoSize = on;
    // Off, the window keeps whatever size it is given next.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    applyAutoSize();
}

void TDisplayForm::applyAutoSize()
{
    if (!m_autoSize)
        return;
    // A maximised window cannot follow the caption surface: it comes out of that first.
    if (isMaximisedAnywhere())
        restoreNormalState();
    m_view.move(0, 0);
    const QSize size = m_view.size();
    if (size.isEmpty())
        return;
    setFixedSize(size);
}

void TDisplayForm::setClearAfter(int seconds)
{
    m_clearAfter = std::max(0, seconds);
    m_clearAfterSetting = m_clearAfter;
    if (m_clearAfter == 0)
        m_clearTimer.stop();
    else if (m_clearTimer.isActive())
        m_clearTimer.start(0); // the time left is worked out again for the new length
}

void TDisplayForm::setLiveLine(bool on)
{
    m_engine.setLiveLine(on);
    m_liveLineSetting = on;
}

void TDisplayForm::requestClearAfter(int seconds)
{
    m_clearAfterSetting = std::max(0, seconds);
    QMetaObject::invokeMethod(this, [this, seconds] {
        if (seconds == m_clearAfter)
            return;
        setClearAfter(seconds);
        venueChanged();
    });
}

void TDisplayForm::requestLiveLine(bool on)
{
    m_liveLineSetting = on;
    QMetaObject::invokeMethod(this, [this, on] {
        if (on == m_engine.liveLine())
            return;
        setLiveLine(on);
        venueChanged();
    });
}

void TDisplayForm::clearAfterSilence()
{
    if (m_clearAfter <= 0 || !m_clearDue)
        return;
    // The timer runs from the first row after a clear; rows since move the moment on.
    const auto silence = std::chrono::steady_clock::now() - m_lastRowsMoved;
    const std::chrono::milliseconds wanted = std::chrono::seconds(m_clearAfter);
    if (silence < wanted || !m_engine.idle()) {
        m_clearTimer.start(std::max(
            std::chrono::milliseconds(10), wanted - std::chrono::duration_cast<std::chrono::milliseconds>(silence)));
        return;
    }
    // A form feed, as a station sends it: the caption area is blacked out and the
    // captions as text are told of the clear.
    m_clearDue = false;
    m_engine.queueCaption(QByteArrayLiteral("\f"));
}

DisplayMode TDisplayForm::displayMode() const
{
    switch (m_layout) {
    case Layout::FullScreen: return engine::fullScreenMode(int(m_captionPosition)).value_or(DisplayMode::FullScreenTop);
    case Layout::FullDesktop: return DisplayMode::FullDesktop;
    case Layout::AutoSized: break;
    }
    return DisplayMode::Letterbox;
}

std::optional<QPoint> TDisplayForm::placedPosition() const
{
    if (m_layout != Layout::AutoSized)
        return std::nullopt;
    return pos();
}

void TDisplayForm::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    venueChanged();
}

} // namespace shell
