#pragma once

#include <Qt>

namespace shell {

// The virtual key codes the caption window's key handler acts on.
constexpr int VK_PRIOR = 33; // Page Up
constexpr int VK_NEXT = 34; // Page Down
constexpr int VK_END = 35;
constexpr int VK_HOME = 36;
constexpr int VK_LEFT = 37;
constexpr int VK_UP = 38;
constexpr int VK_RIGHT = 39;
constexpr int VK_DOWN = 40;
constexpr int VK_ADD = 107; // + on the numeric keypad
constexpr int VK_SUBTRACT = 109; // - on the numeric keypad
constexpr int VK_OEM_COMMA = 188;
constexpr int VK_OEM_PERIOD = 190;

// The virtual key code of a key press, or 0 for a key without one here. Shift, Ctrl
// and Alt play no part; only the keypad flag tells keypad + and - from the others.
int virtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers);

} // namespace shell
