// The display modes of the caption window and the window operations they use.
#include "engine/DisplayMessages.h"
#include "engine/DisplayModes.h"
#include "shell/DisplayForm.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace shell {

void TDisplayForm::applyLayout(engine::DisplayMode mode)
{
    if (const std::optional<int> position = engine::fullScreenPosition(mode))
        WMFullScreen(*position);
    else if (mode == engine::DisplayMode::Letterbox)
        WMLetterbox();
    else
        WMFullDesktop();
}

void TDisplayForm::WMFullScreen(std::intptr_t position)
{
    m_layout = Layout::FullScreen;
    m_captionPosition = position;
    m_placeOnResize = false;
    engine::DisplayModes(m_engine).WMFullScreen(position);
}

void TDisplayForm::WMLetterbox()
{
    m_layout = Layout::AutoSized;
    m_placeOnResize = false;
    engine::DisplayModes(m_engine).WMLetterbox();
}

void TDisplayForm::WMFullDesktop()
{
    m_layout = Layout::FullDesktop;
    m_placeOnResize = false;
    engine::DisplayModes(m_engine).WMFullDesktop();
    m_desktopArea = geometry();
}

void TDisplayForm::frameByKey(engine::BorderStyle style)
{
    setBorderStyle(style);
    switch (m_layout) {
    case Layout::AutoSized: return; // the window follows the caption surface
    case Layout::FullScreen: setWindowState(engine::WindowState::Maximised); break;
    case Layout::FullDesktop:
        // Framed, the window manager places the frame; unframed, the window spans
        // the monitors again.
        if (unmanaged() && m_desktopArea)
            setGeometry(*m_desktopArea);
        break;
    }
    placeCaptions();
    m_placeOnResize = true;
}

int TDisplayForm::captionRoom(int captionHeight) const
{
    if (m_autoSize)
        return captionHeight; // the window follows the caption surface
    return m_maximisedSize ? m_maximisedSize->height() : height();
}

void TDisplayForm::placeCaptions()
{
    if (m_layout == Layout::AutoSized)
        return;
    const QSize area = m_maximisedSize.value_or(size());
    const int imageWidth = m_engine.captionSize().width();
    const int imageHeight = m_engine.captionSize().height();
    if (m_layout == Layout::FullScreen) {
        if (const auto top = engine::DisplayModes::fullScreenCaptionTop(m_captionPosition, area.height(), imageHeight))
            setCaptionTop(*top);
    } else {
        setCaptionTop(area.height() / 2 - imageHeight / 2);
    }
    setCaptionLeft((area.width() - imageWidth) / 2);
}

void TDisplayForm::setCaptionLeft(int left)
{
    m_view.move(left, m_view.y());
}

Qt::WindowFlags windowFlagsFor(engine::BorderStyle style)
{
    if (style == engine::BorderStyle::None)
        return Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
    return Qt::Window | Qt::WindowStaysOnTopHint;
}

void TDisplayForm::setBorderStyle(engine::BorderStyle style)
{
    const Qt::WindowFlags flags = windowFlagsFor(style);
    if (windowFlags() == flags)
        return;
    // Changing the frame hides the window; it comes back where it was, with the
    // keyboard, so that the operator can take the frame away again. A maximised
    // window is first taken out of that state by the side that maximised it.
    if (isMaximisedAnywhere())
        restoreNormalState();
    const bool visible = isVisible();
    setWindowFlags(flags);
    if (!visible)
        return;
    if (unmanaged())
        m_frontWatch.waitUntilReleased(500);
    show();
    raise();
    activateWindow();
    m_frontWatch.watch();
}

void TDisplayForm::setWindowColour(engine::Colour colour)
{
    m_windowColour = colour;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(engine::toQRgb(colour)));
    setPalette(palette);
    setAutoFillBackground(true);
}

void TDisplayForm::setWindowState(engine::WindowState state)
{
    if (state == engine::WindowState::Maximised && unmanaged()) {
        // No window manager to ask: the window fills the monitor it is on itself,
        // leaving panels free as a window manager's maximise would.
        if (!isMaximisedAnywhere())
            m_normalGeometry = geometry();
        if (const QScreen* monitor = screen())
            setGeometry(monitor->availableGeometry());
        QWidget::setWindowState(Qt::WindowMaximized);
        return;
    }
    if (state == engine::WindowState::Maximised) {
        if (!isMaximisedAnywhere())
            m_normalPosition = pos();
        // The window system answers a maximise request later; until then the
        // window is taken to fill the monitor it is on (panels left free), which is
        // what the answer gives, so that the captions can be laid out at once.
        if (const QScreen* monitor = screen())
            m_maximisedSize = monitor->availableGeometry().size();
        QWidget::setWindowState(Qt::WindowMaximized);
        return;
    }
    restoreNormalState();
}

bool TDisplayForm::isMaximisedAnywhere() const
{
    // The window system may still hold the window maximised when the widget no
    // longer says so (a resize since the maximise request clears the widget's flag).
    return windowState().testFlag(Qt::WindowMaximized)
        || (windowHandle() && windowHandle()->windowStates().testFlag(Qt::WindowMaximized));
}

void TDisplayForm::restoreNormalState()
{
    m_maximisedSize.reset();
    const bool maximised = isMaximisedAnywhere();
    if (!maximised && !windowState().testFlag(Qt::WindowMinimized))
        return;
    if (windowHandle())
        windowHandle()->setWindowStates(Qt::WindowNoState);
    QWidget::setWindowState(Qt::WindowNoState);
    // Back where it was before it was maximised; a window that maximised itself
    // takes its old size back too, as a window manager gives it back.
    if (maximised && unmanaged() && m_normalGeometry) {
        if (m_autoSize)
            move(m_normalGeometry->topLeft());
        else
            setGeometry(*m_normalGeometry);
    } else if (maximised && m_normalPosition) {
        move(*m_normalPosition);
    }
}

void TDisplayForm::setWindowLeft(int left)
{
    m_maximisedSize.reset();
    move(left, y());
}

void TDisplayForm::setWindowTop(int top)
{
    m_maximisedSize.reset();
    move(x(), top);
}

void TDisplayForm::setWindowWidth(int width)
{
    m_maximisedSize.reset();
    const int frameWidth = unmanaged() ? 0 : frameGeometry().width() - this->width();
    resize(width - frameWidth, height());
}

void TDisplayForm::setWindowHeight(int height)
{
    m_maximisedSize.reset();
    const int frameHeight = unmanaged() ? 0 : frameGeometry().height() - this->height();
    resize(width(), height - frameHeight);
}

void TDisplayForm::repaintNow()
{
    repaint();
}

std::vector<engine::Rect> TDisplayForm::monitors() const
{
    std::vector<engine::Rect> screens;
    for (const QScreen* monitor : QGuiApplication::screens()) {
        const QRect area = monitor->geometry();
        screens.push_back({area.left(), area.top(), area.left() + area.width(), area.top() + area.height()});
    }
    return engine::physicalMonitors(screens);
}

} // namespace shell
