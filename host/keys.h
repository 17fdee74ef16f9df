#pragma once
// Key hits by Windows virtual-key code (27 Esc, 48-57 digits, 65-90 letters,
// 96-105 keypad digits, 106 keypad *, 107 keypad +, 109 keypad -, 111 keypad /,
// 187 the "=+" key, 189 "-", 191 "/", ...). The window's key callback counts
// every press; KeyHit reads a key's count and resets it.

namespace host {

constexpr int kKeyCodes = 256;  // codes 0 to 255

// Names of the codes the examples and the demo read. A letter or digit key
// is its upper-case character's code: KeyHit('A'), KeyHit('0').

constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_TAB = 9;
constexpr int KEY_ENTER = 13;  // either Enter key
constexpr int KEY_ESCAPE = 27;
constexpr int KEY_SPACE = 32;
constexpr int KEY_PAGE_UP = 33;
constexpr int KEY_PAGE_DOWN = 34;
constexpr int KEY_LEFT = 37;  // the arrow keys
constexpr int KEY_UP = 38;
constexpr int KEY_RIGHT = 39;
constexpr int KEY_DOWN = 40;
constexpr int KEY_PAD_MULTIPLY = 106;  // the keypad's * + - /
constexpr int KEY_PAD_ADD = 107;
constexpr int KEY_PAD_SUBTRACT = 109;
constexpr int KEY_PAD_DIVIDE = 111;
constexpr int KEY_EQUALS = 187;  // the main keyboard's "=+" key
constexpr int KEY_MINUS = 189;   // "-"
constexpr int KEY_SLASH = 191;   // "/"

// The presses of the key since its previous KeyHit; 0 for codes outside
// 0-255.
int KeyHit(int vk);
// Every count back to 0.
void FlushKeys();
// Counts hits as if the key had been pressed (for tests).
void InjectKeyHit(int vk, int count = 1);

// The virtual-key code of a GLFW key, or 0 when the key has none.
int VirtualKeyFromGlfw(int glfw_key);
// What the window's key callback does with GLFW's key and action: a press
// counts one hit; repeats and releases count nothing.
void GlfwKeyEvent(int glfw_key, int action);

}  // namespace host
