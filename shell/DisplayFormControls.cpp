// The operator's controls at the display machine: keys frame, move and resize the
// caption window, the left button drags it, and a minimised window comes back.
#include "shell/DisplayForm.h"
#include "shell/VirtualKeys.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <iterator>

namespace shell {

namespace {

enum class KeyPlace { Anywhere, Keypad, MainKeyboard };

struct KeyRow {
    int qtKey;
    KeyPlace place;
    int virtualKey;
};

// Arrows and page keys count from the keypad too (with Num Lock off); + and - only
// from the keypad, comma and period only from the main keyboard.
constexpr KeyRow KeyTable[] = {
    {Qt::Key_PageUp, KeyPlace::Anywhere, VK_PRIOR},
    {Qt::Key_PageDown, KeyPlace::Anywhere, VK_NEXT},
    {Qt::Key_End, KeyPlace::Anywhere, VK_END},
    {Qt::Key_Home, KeyPlace::Anywhere, VK_HOME},
    {Qt::Key_Left, KeyPlace::Anywhere, VK_LEFT},
    {Qt::Key_Up, KeyPlace::Anywhere, VK_UP},
    {Qt::Key_Right, KeyPlace::Anywhere, VK_RIGHT},
    {Qt::Key_Down, KeyPlace::Anywhere, VK_DOWN},
    {Qt::Key_Plus, KeyPlace::Keypad, VK_ADD},
    {Qt::Key_Minus, KeyPlace::Keypad, VK_SUBTRACT},
    {Qt::Key_Comma, KeyPlace::MainKeyboard, VK_OEM_COMMA},
    {Qt::Key_Period, KeyPlace::MainKeyboard, VK_OEM_PERIOD},
};

struct SymbolRow {
    unsigned keySymbol;
    int virtualKey;
    bool keypadMove; // a keypad key that moves only with Num Lock off
};

// The keys by their unshifted X11 symbol.
constexpr SymbolRow SymbolTable[] = {
    {0xff55, VK_PRIOR, false},
    {0xff9a, VK_PRIOR, true},
    {0xff56, VK_NEXT, false},
    {0xff9b, VK_NEXT, true},
    {0xff57, VK_END, false},
    {0xff9c, VK_END, true},
    {0xff50, VK_HOME, false},
    {0xff95, VK_HOME, true},
    {0xff51, VK_LEFT, false},
    {0xff96, VK_LEFT, true},
    {0xff52, VK_UP, false},
    {0xff97, VK_UP, true},
    {0xff53, VK_RIGHT, false},
    {0xff98, VK_RIGHT, true},
    {0xff54, VK_DOWN, false},
    {0xff99, VK_DOWN, true},
    {0xffab, VK_ADD, false},
    {0xffad, VK_SUBTRACT, false},
    {0x2c, VK_OEM_COMMA, false},
    {0x2e, VK_OEM_PERIOD, false},
};

} // namespace

unsigned baseKeySymbol(unsigned keyCode)
{
    if (keyCode == 0 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return 0;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || keyCode < xcb_get_setup(connection)->min_keycode
        || keyCode > xcb_get_setup(connection)->max_keycode)
        return 0;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, xcb_keycode_t(keyCode), 1), nullptr);
    if (!reply)
        return 0;
    const unsigned symbol
        = xcb_get_keyboard_mapping_keysyms_length(reply) > 0 ? xcb_get_keyboard_mapping_keysyms(reply)[0] : 0;
    std::free(reply);
    return symbol;
}

int virtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers, unsigned keySymbol)
{
    if (keySymbol != 0) {
        for (const SymbolRow& row : SymbolTable) {
            if (row.keySymbol != keySymbol)
                continue;
            // With Num Lock on the keypad's arrows are digits.
            if (row.keypadMove && qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
                return 0;
            return row.virtualKey;
        }
        return 0;
    }
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    for (const KeyRow& row : KeyTable) {
        if (row.qtKey != qtKey)
            continue;
        if ((row.place == KeyPlace::Keypad && !keypad) || (row.place == KeyPlace::MainKeyboard && keypad))
            continue;
        return row.virtualKey;
    }
    return 0;
}

void TDisplayForm::FormKeyDown(int key)
{
    // Relative to the current outer position and size. While auto-size is on the
    // size keys are undone at once: the window keeps the caption surface's size.
    // A move or size key: the operator places the window from here on.
    for (const int placing : {VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN, VK_ADD, VK_SUBTRACT, VK_OEM_COMMA, VK_OEM_PERIOD})
        if (key == placing)
            m_placeOnResize = false;
    switch (key) {
    case VK_PRIOR: frameByKey(engine::BorderStyle::None); break;
    case VK_NEXT: frameByKey(engine::BorderStyle::Sizeable); break;
    case VK_LEFT: setWindowLeft(x() - 2); break;
    case VK_UP: setWindowTop(y() - 2); break;
    case VK_RIGHT: setWindowLeft(x() + 2); break;
    case VK_DOWN: setWindowTop(y() + 2); break;
    case VK_ADD: setWindowHeight(windowHeight() + 2); break;
    case VK_SUBTRACT: setWindowHeight(windowHeight() - 2); break;
    case VK_OEM_COMMA: setWindowWidth(windowWidth() - 2); break;
    case VK_OEM_PERIOD: setWindowWidth(windowWidth() + 2); break;
    default: break;
    }
}

void TDisplayForm::takeKeyboardOnClick()
{
    if (unmanaged() && !isActiveWindow())
        activateWindow();
}

void TDisplayForm::mousePressEvent(QMouseEvent* event)
{
    // The area around the captions does nothing else with the mouse.
    takeKeyboardOnClick();
    QWidget::mousePressEvent(event);
}

void TDisplayForm::CaptionImageMouseDown(Qt::MouseButton button, QPoint globalPosition)
{
    takeKeyboardOnClick();
    if (button != Qt::LeftButton)
        return;
    // As if the title bar had been grabbed: the window moves with the mouse until
    // the button is released. A window manager does that for a window it looks
    // after; a window without one follows the mouse itself, which it holds while
    // the button is down.
    if (unmanaged()) {
        m_dragOffset = globalPosition - pos();
        return;
    }
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    if (QWindow* window = windowHandle())
        window->startSystemMove();
}

void TDisplayForm::CaptionImageMouseMove(QPoint globalPosition)
{
    if (!m_dragOffset)
        return;
    m_maximisedSize.reset();
    move(globalPosition - *m_dragOffset);
}

void TDisplayForm::CaptionImageMouseUp()
{
    m_dragOffset.reset();
}

void TDisplayForm::FormResize()
{
    // A minimised window comes back at once, normal, also when it was maximised.
    if (windowState().testFlag(Qt::WindowMinimized))
        QWidget::setWindowState(Qt::WindowNoState);
}

void TDisplayForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        FormResize();
}

void TDisplayForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The window system has answered a maximise request (or the size changed since,
    // as when a monitor changes): the window's own size holds from now on. The
    // captions were laid out before any answer could come.
    m_maximisedSize.reset();
    FormResize();
    if (m_placeOnResize)
        placeCaptions();
}

} // namespace shell
