/*
 * Checks the Qt side of the caption window: how keys become virtual-key codes, and how posted
 * messages and key presses change a real form. The two key tables call the translation function
 * directly. The form tests run no event loop: layout requests wait in Qt's queue until the test
 * delivers them on its own thread, while key presses are sent and handled at once. The form shares
 * the fixture's settings, caption queue and background window, so tests set those first and
 * inspect them afterwards.
 */
#include "engine/DisplayMessages.h"
#include "shell/BackgroundForm.h"
#include "shell/DisplayForm.h"
#include "shell/VirtualKeys.h"
#include "shell/WindowMessage.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QNetworkProxy>
#include <QScreen>

#include <gtest/gtest.h>

#include <thread>

using namespace shell;

namespace {

// ---- Key table ---------------------------------------------------------------------

struct KeyRow {
    const char* name;
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    // 0 stands for a key that has no code here.
    int virtualKey;
};

class VirtualKeyTest : public ::testing::TestWithParam<KeyRow> { };

// The keypad flag separates keys that share a Qt code. Plus gives 107 on the keypad and 0 on the
// main keyboard, while comma gives 188 on the main keyboard and 0 on the keypad. For the arrow and
// page keys listed, the flag makes no difference; nor do Shift, Ctrl or Alt in these rows.
const KeyRow keyRows[] = {
    {"Page_Up", Qt::Key_PageUp, Qt::NoModifier, 33},
    {"Page_Down", Qt::Key_PageDown, Qt::NoModifier, 34},
    {"End", Qt::Key_End, Qt::NoModifier, 35},
    {"Home", Qt::Key_Home, Qt::NoModifier, 36},
    {"Left", Qt::Key_Left, Qt::NoModifier, 37},
    {"Up", Qt::Key_Up, Qt::NoModifier, 38},
    {"Right", Qt::Key_Right, Qt::NoModifier, 39},
    {"Down", Qt::Key_Down, Qt::NoModifier, 40},
    {"shift_Right", Qt::Key_Right, Qt::ShiftModifier, 39},
    {"ctrl_alt_Left", Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier, 37},
    {"KP_Left_num_lock_off", Qt::Key_Left, Qt::KeypadModifier, 37},
    {"KP_Next_num_lock_off", Qt::Key_PageDown, Qt::KeypadModifier, 34},
    {"KP_Add", Qt::Key_Plus, Qt::KeypadModifier, 107},
    {"shift_KP_Add", Qt::Key_Plus, Qt::KeypadModifier | Qt::ShiftModifier, 107},
    {"KP_Subtract", Qt::Key_Minus, Qt::KeypadModifier, 109},
    {"plus_main_keyboard", Qt::Key_Plus, Qt::ShiftModifier, 0},
    {"minus_main_keyboard", Qt::Key_Minus, Qt::NoModifier, 0},
    {"comma", Qt::Key_Comma, Qt::NoModifier, 188},
    {"ctrl_comma", Qt::Key_Comma, Qt::ControlModifier, 188},
    {"period", Qt::Key_Period, Qt::NoModifier, 190},
    {"KP_Decimal", Qt::Key_Period, Qt::KeypadModifier, 0},
    {"KP_Separator", Qt::Key_Comma, Qt::KeypadModifier, 0},
    {"q", Qt::Key_Q, Qt::NoModifier, 0},
    {"Escape", Qt::Key_Escape, Qt::NoModifier, 0},
};

INSTANTIATE_TEST_SUITE_P(
    Keys, VirtualKeyTest, ::testing::ValuesIn(keyRows), [](const auto& info) { return std::string(info.param.name); });

TEST_P(VirtualKeyTest, MapsToTheVirtualKeyCode)
{
    const KeyRow& row = GetParam();
    // Called without a key symbol, so the Qt key and the modifiers must be enough.
    EXPECT_EQ(virtualKeyCode(row.qtKey, row.modifiers), row.virtualKey);
}

// By the physical key: the key's unshifted symbol decides, whatever character the
// modifiers make of it.
struct SymbolKeyRow {
    const char* name;
    // An X11 key symbol, such as 0xff55 for Prior.
    unsigned keySymbol;
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    int virtualKey;
};

class PhysicalKeyTest : public ::testing::TestWithParam<SymbolKeyRow> { };

// Shift turns comma into Key_Less, yet symbol 0x2c still gives 188. The symbol does not decide
// alone: 0xff96 gives 37 when Qt reports Key_Left, but 0 when num lock makes it Key_4.
const SymbolKeyRow symbolRows[] = {
    {"Prior", 0xff55, Qt::Key_PageUp, Qt::NoModifier, 33},
    {"shift_Next", 0xff56, Qt::Key_PageDown, Qt::ShiftModifier, 34},
    {"ctrl_End", 0xff57, Qt::Key_End, Qt::ControlModifier, 35},
    {"alt_Home", 0xff50, Qt::Key_Home, Qt::AltModifier, 36},
    {"shift_Left", 0xff51, Qt::Key_Left, Qt::ShiftModifier, 37},
    {"ctrl_Up", 0xff52, Qt::Key_Up, Qt::ControlModifier, 38},
    {"alt_Right", 0xff53, Qt::Key_Right, Qt::AltModifier, 39},
    {"shift_Down", 0xff54, Qt::Key_Down, Qt::ShiftModifier, 40},
    {"KP_Left_num_lock_off", 0xff96, Qt::Key_Left, Qt::KeypadModifier, 37},
    {"KP_Left_num_lock_on", 0xff96, Qt::Key_4, Qt::KeypadModifier, 0},
    {"KP_Next_num_lock_off", 0xff9b, Qt::Key_PageDown, Qt::KeypadModifier, 34},
    {"shift_KP_Add", 0xffab, Qt::Key_Plus, Qt::KeypadModifier | Qt::ShiftModifier, 107},
    {"ctrl_KP_Subtract", 0xffad, Qt::Key_Minus, Qt::KeypadModifier | Qt::ControlModifier, 109},
    {"shift_comma_gives_less", 0x2c, Qt::Key_Less, Qt::ShiftModifier, 188},
    {"shift_period_gives_greater", 0x2e, Qt::Key_Greater, Qt::ShiftModifier, 190},
    {"plus_main_keyboard", 0x3d, Qt::Key_Plus, Qt::ShiftModifier, 0},
    {"minus_main_keyboard", 0x2d, Qt::Key_Minus, Qt::NoModifier, 0},
    {"KP_Decimal", 0xff9f, Qt::Key_Period, Qt::KeypadModifier, 0},
    {"q", 0x71, Qt::Key_Q, Qt::NoModifier, 0},
};

INSTANTIATE_TEST_SUITE_P(Keys, PhysicalKeyTest, ::testing::ValuesIn(symbolRows),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(PhysicalKeyTest, MapsByTheKeysOwnSymbol)
{
    const SymbolKeyRow& row = GetParam();
    EXPECT_EQ(virtualKeyCode(row.qtKey, row.modifiers, row.keySymbol), row.virtualKey);
}

// ---- The caption window on the offscreen platform ---------------------------------------

class ModesFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No system proxy look-up for the caption sockets: it runs a thread inside
        // libraries that the thread sanitizer cannot see into.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        // Port 0 asks the system for any free port when a socket is bound, so test runs do not
        // compete for fixed ones. The proxy has to be switched off before this line creates the
        // form.
        form = std::make_unique<TDisplayForm>(Ports{0, 0, 0}, settings, queue, &background);
        // Drops a startup message still waiting for the form; otherwise the first handlePosted
        // would deliver it along with the test's own messages.
        QCoreApplication::removePostedEvents(form.get(), shell::WM_STARTUPINFO);
        // Keeps the animation from changing the captions in the middle of a test.
        form->AnimateTimer().stop();
        // Lines queued while the form was built must not count as a test's result.
        queue.clear();
    }

    // Handles the form's waiting events before returning. Call it on the thread that owns the
    // form, here the test's thread.
    void handlePosted() { QCoreApplication::sendPostedEvents(form.get()); }

    QSize captionSize() const { return {form->engine().CaptionImage.width(), form->engine().CaptionImage.height()}; }

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Built without native key data, so the event carries the Qt key and modifiers but no key
        // symbol.
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(form.get(), &event);
    }

    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    TBackgroundForm background;
    // Declared last so that it is destroyed first, while the settings, queue and background it
    // uses still exist.
    std::unique_ptr<TDisplayForm> form;
};

// Records the display-control messages in the order the caption window handles them.
struct MessageLog : QObject {
    std::vector<int> messages;
    bool eventFilter(QObject*, QEvent* event) override
    {
        const int type = int(event->type());
        // Keeps the 256 types from WM_USER upwards, so Qt's own paint, move and resize events do
        // not get into the log.
        if (type >= shell::WM_USER && type <= shell::WM_USER + 0xFF)
            messages.push_back(type);
        // False passes the event on, so the form still acts on what was logged.
        return false;
    }
};

} // namespace

TEST_F(ModesFormTest, MessagesFromWorkerThreadsAreHandledInTheOrderPosted)
{
    MessageLog log;
    form->installEventFilter(&log);
    std::thread worker([&] {
        form->requestLayout(engine::DisplayMode::FullScreenBottom);
        form->requestLayout(engine::DisplayMode::FullDesktop);
        form->requestLayout(engine::DisplayMode::Letterbox);
    });
    // Joining first guarantees that the three messages are waiting before any is handled, and that
    // the worker no longer touches the form.
    worker.join();
    handlePosted();
    form->removeEventFilter(&log);
    // Three entries also show that a later request does not replace an earlier one still in the
    // queue.
    EXPECT_EQ(log.messages, (std::vector<int>{shell::WM_FULLSCREEN, shell::WM_FULLDESKTOP, shell::WM_LETTERBOX}));
    // The last one won: a window the size of the captions.
    EXPECT_TRUE(form->autoSize());
    EXPECT_EQ(form->size(), captionSize());
}

TEST_F(ModesFormTest, FullScreenBottomLaysOutAgainstTheMonitor)
{
    settings.setCaptionBackColor(0x0000FF);
    form->requestLayout(engine::DisplayMode::FullScreenBottom);
    handlePosted();
    // The area left over by panels and taskbars, which can be smaller than the screen.
    const QRect monitor = form->screen()->availableGeometry();
    // Known at once, before the window system has answered.
    EXPECT_EQ(form->windowWidth(), monitor.width());
    EXPECT_EQ(form->windowHeight(), monitor.height());
    EXPECT_FALSE(form->autoSize());
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(form->windowColour(), 0x0000FFu);
    // Colours here keep red in the lowest byte: 0x0000FF is red 255, green 0, blue 0.
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(255, 0, 0));
    const QPoint captionAt = form->captionView().pos();
    // The caption's position is relative to the form, so the bottom is the form's height less the
    // image's.
    EXPECT_EQ(captionAt.y(), monitor.height() - captionSize().height());
    EXPECT_EQ(captionAt.x(), (monitor.width() - captionSize().width()) / 2);
    EXPECT_FALSE(queue.isEmpty());
}

TEST_F(ModesFormTest, MeaninglessMessagesChangeNothing)
{
    const QRect before = form->geometry();
    // Posted directly, because requestLayout takes a DisplayMode and not a message number.
    for (const int message : {shell::WM_USER + 1, shell::WM_USER + 2, shell::WM_USER + 4})
        shell::postMessage(form.get(), message);
    handlePosted();
    EXPECT_EQ(form->geometry(), before);
    EXPECT_TRUE(queue.isEmpty());
    // Auto size is on from the start; a layout such as full screen would have turned it off.
    EXPECT_TRUE(form->autoSize());
}

TEST_F(ModesFormTest, SizeKeysLeaveNoChangeWhileAutoSized)
{
    const QSize before = form->size();
    press(Qt::Key_Plus, Qt::KeypadModifier);
    press(Qt::Key_Minus, Qt::KeypadModifier);
    press(Qt::Key_Period);
    press(Qt::Key_Comma);
    EXPECT_EQ(form->size(), before);
    // With auto size on, the window's size belongs to the caption image, so both must still agree
    // after the keys.
    EXPECT_EQ(form->size(), captionSize());
}

TEST_F(ModesFormTest, KeysActAfterFullDesktop)
{
    // Full desktop turns auto size off, which lets the size keys take effect.
    form->requestLayout(engine::DisplayMode::FullDesktop);
    handlePosted();
    const QRect desktop = form->frameGeometry();
    press(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(form->frameGeometry().height(), desktop.height() + 2);
    press(Qt::Key_Period, Qt::ShiftModifier);
    EXPECT_EQ(form->frameGeometry().width(), desktop.width() + 2);
    press(Qt::Key_Comma);
    press(Qt::Key_Comma);
    // One step is 2 pixels: period added 2 and the two commas took away 4, leaving the width 2
    // below the start.
    EXPECT_EQ(form->frameGeometry().width(), desktop.width() - 2);
    press(Qt::Key_Right, Qt::ShiftModifier);
    press(Qt::Key_Down, Qt::ControlModifier);
    // Right and Down move the window by 2 pixels each. The sum also shows that the size keys left
    // the top left corner in place.
    EXPECT_EQ(form->pos(), desktop.topLeft() + QPoint(2, 2));
    // Keys that have no effect here.
    press(Qt::Key_Home);
    press(Qt::Key_Plus);
    EXPECT_EQ(form->frameGeometry().size(), QSize(desktop.width() - 2, desktop.height() + 2));
}

TEST_F(ModesFormTest, PageKeysSwitchTheFrameWithoutTouchingTheCaptions)
{
    const QSize captions = captionSize();
    press(Qt::Key_PageDown);
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Qt hides a widget when its window flags change, so the form has to be shown again after
    // switching the frame.
    EXPECT_TRUE(form->isVisible());
    // Changing the frame must not lose the other window flags.
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    press(Qt::Key_PageUp);
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(captionSize(), captions);
    // An empty queue shows that the captions were not drawn again.
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(ModesFormTest, BackgroundSetFromAWorkerThreadTakesEffectBeforeTheMessage)
{
    struct Watch : QObject {
        TBackgroundForm* background = nullptr;
        bool shown = false;
        engine::Colour colour = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // A filter runs before its target handles the event, so this records the background
            // exactly as the letterbox handler would find it.
            if (int(event->type()) == shell::WM_LETTERBOX) {
                shown = background->isVisible();
                colour = background->colour();
            }
            return false;
        }
    } watch;
    watch.background = &background;
    form->installEventFilter(&watch);
    std::thread([&] {
        form->setBackgroundWindow(0x00FFFF, true);
        form->requestLayout(engine::DisplayMode::Letterbox);
    }).join();
    // handlePosted would deliver just the form's own events; this call also covers a change posted
    // to another object, such as the background window.
    QCoreApplication::sendPostedEvents(); // every receiver, in the order posted
    form->removeEventFilter(&watch);
    EXPECT_TRUE(watch.shown);
    EXPECT_EQ(watch.colour, 0x00FFFFu);
    // With red in the lowest byte, 0x00FFFF has red and green at 255 and blue at 0, which is
    // yellow.
    EXPECT_EQ(background.palette().color(QPalette::Window), QColor(255, 255, 0));

    std::thread([&] { form->setBackgroundWindow(0, false); }).join();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(background.isVisible());
}

TEST_F(ModesFormTest, MinimisedWindowIsPutBackToNormal)
{
    form->requestLayout(engine::DisplayMode::FullScreenTop);
    handlePosted();
    // Both flags are set because the window was maximised when it was minimised. Nothing delivers
    // posted events afterwards, so the form has to react within this call, and it must clear both
    // flags rather than return to maximised.
    form->setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);
    EXPECT_FALSE(form->windowState().testFlag(Qt::WindowMinimized));
    EXPECT_FALSE(form->windowState().testFlag(Qt::WindowMaximized));
}
