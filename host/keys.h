#pragma once
// Key hits by Windows virtual-key code (27 Esc, 48-57 digits, 65-90 letters,
// 96-105 keypad digits, 106 keypad *, 107 keypad +, 109 keypad -, 111 keypad /,
// 187 the "=+" key, 189 "-", 191 "/", ...). The window's key callback counts
// every press; KeyHit reads a key's count and resets it.

namespace host {

constexpr int kKeyCodes = 256;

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
