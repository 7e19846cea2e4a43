#pragma once

#include <Qt>

namespace shell {

// The virtual key codes the caption window's key handler acts on.
constexpr int VK_PRIOR = 33; // Page Up
constexpr int VK_NEXT = 34;  // Page Down
constexpr int VK_END = 35;
constexpr int VK_HOME = 36;
constexpr int VK_LEFT = 37;
constexpr int VK_UP = 38;
constexpr int VK_RIGHT = 39;
constexpr int VK_DOWN = 40;
constexpr int VK_ADD = 107;      // + on the numeric keypad
constexpr int VK_SUBTRACT = 109; // - on the numeric keypad
constexpr int VK_OEM_COMMA = 188;
constexpr int VK_OEM_PERIOD = 190;

// The virtual key code of a key press, or 0 for a key without one here. Keys are
// told apart by the physical key: `keySymbol` is the first symbol the keyboard map
// gives the key (an X11 keysym, the same whatever Shift, Ctrl or Alt do to the
// character), so Shift+comma is still the comma key. Where it is unknown (0, as on
// a screen without a keyboard map), the toolkit's key stands in, with the keypad
// flag telling keypad + and - from the others.
int virtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers, unsigned keySymbol = 0);

// The first symbol the X11 keyboard map gives a key code; 0 without X11.
unsigned baseKeySymbol(unsigned keyCode);

} // namespace shell
