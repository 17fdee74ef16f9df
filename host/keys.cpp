/*
 * Turns GLFW key presses into counters indexed by virtual-key code. A press goes from GlfwKeyEvent
 * through VirtualKeyFromGlfw to InjectKeyHit, which raises the counter that KeyHit later hands out
 * and clears. The counters are plain ints without a lock, so events and readings belong on one
 * thread.
 */
#include "host/keys.h"

#include <GLFW/glfw3.h>

#include <climits>

namespace host {
namespace {

int hits[kKeyCodes] = {};

// Several GLFW keys may share one code: both Enter keys give 13 and both equals keys 187, so their
// presses add up in one counter.
struct KeyPair {
  int glfw;
  int vk;
};

// GLFW names keys by their place on a US keyboard; Windows names the same
// places with these codes. Letters and digits share their ASCII codes in both.
constexpr KeyPair kKeys[] = {
    {GLFW_KEY_BACKSPACE, 8},      {GLFW_KEY_TAB, 9},           {GLFW_KEY_ENTER, 13},
    {GLFW_KEY_PAUSE, 19},         {GLFW_KEY_CAPS_LOCK, 20},    {GLFW_KEY_ESCAPE, 27},
    {GLFW_KEY_SPACE, 32},         {GLFW_KEY_PAGE_UP, 33},      {GLFW_KEY_PAGE_DOWN, 34},
    {GLFW_KEY_END, 35},           {GLFW_KEY_HOME, 36},         {GLFW_KEY_LEFT, 37},
    {GLFW_KEY_UP, 38},            {GLFW_KEY_RIGHT, 39},        {GLFW_KEY_DOWN, 40},
    {GLFW_KEY_PRINT_SCREEN, 44},  {GLFW_KEY_INSERT, 45},       {GLFW_KEY_DELETE, 46},
    {GLFW_KEY_LEFT_SUPER, 91},    {GLFW_KEY_RIGHT_SUPER, 92},  {GLFW_KEY_MENU, 93},
    {GLFW_KEY_KP_0, 96},          {GLFW_KEY_KP_1, 97},         {GLFW_KEY_KP_2, 98},
    {GLFW_KEY_KP_3, 99},          {GLFW_KEY_KP_4, 100},        {GLFW_KEY_KP_5, 101},
    {GLFW_KEY_KP_6, 102},         {GLFW_KEY_KP_7, 103},        {GLFW_KEY_KP_8, 104},
    {GLFW_KEY_KP_9, 105},         {GLFW_KEY_KP_MULTIPLY, 106}, {GLFW_KEY_KP_ADD, 107},
    {GLFW_KEY_KP_SUBTRACT, 109},  {GLFW_KEY_KP_DECIMAL, 110},  {GLFW_KEY_KP_DIVIDE, 111},
    {GLFW_KEY_KP_ENTER, 13},      {GLFW_KEY_KP_EQUAL, 187},    {GLFW_KEY_F1, 112},
    {GLFW_KEY_F2, 113},           {GLFW_KEY_F3, 114},          {GLFW_KEY_F4, 115},
    {GLFW_KEY_F5, 116},           {GLFW_KEY_F6, 117},          {GLFW_KEY_F7, 118},
    {GLFW_KEY_F8, 119},           {GLFW_KEY_F9, 120},          {GLFW_KEY_F10, 121},
    {GLFW_KEY_F11, 122},          {GLFW_KEY_F12, 123},         {GLFW_KEY_NUM_LOCK, 144},
    {GLFW_KEY_SCROLL_LOCK, 145},  {GLFW_KEY_LEFT_SHIFT, 160},  {GLFW_KEY_RIGHT_SHIFT, 161},
    {GLFW_KEY_LEFT_CONTROL, 162}, {GLFW_KEY_RIGHT_CONTROL, 163}, {GLFW_KEY_LEFT_ALT, 164},
    {GLFW_KEY_RIGHT_ALT, 165},    {GLFW_KEY_SEMICOLON, 186},   {GLFW_KEY_EQUAL, 187},
    {GLFW_KEY_COMMA, 188},        {GLFW_KEY_MINUS, 189},       {GLFW_KEY_PERIOD, 190},
    {GLFW_KEY_SLASH, 191},        {GLFW_KEY_GRAVE_ACCENT, 192}, {GLFW_KEY_LEFT_BRACKET, 219},
    {GLFW_KEY_BACKSLASH, 220},    {GLFW_KEY_RIGHT_BRACKET, 221}, {GLFW_KEY_APOSTROPHE, 222},
    {GLFW_KEY_WORLD_1, 226},
};

}  // namespace

int KeyHit(int vk) {
  // Code 0 passes this test, but its counter stays 0 because InjectKeyHit refuses that code.
  if (vk < 0 || vk >= kKeyCodes) return 0;
  const int n = hits[vk];
  hits[vk] = 0;
  return n;
}

void FlushKeys() {
  for (int& n : hits) n = 0;
}

void InjectKeyHit(int vk, int count) {
  // VirtualKeyFromGlfw answers 0 for a key without a code, so refusing 0 here drops such presses
  // without a test in GlfwKeyEvent.
  if (vk <= 0 || vk >= kKeyCodes || count <= 0) return;
  // Compares count with the room left instead of adding first, since signed overflow is undefined:
  // at INT_MAX - 2 a count of 5 exceeds the room of 2, and the counter stops at INT_MAX.
  hits[vk] = count > INT_MAX - hits[vk] ? INT_MAX : hits[vk] + count;
}

int VirtualKeyFromGlfw(int glfw_key) {
  if ((glfw_key >= GLFW_KEY_0 && glfw_key <= GLFW_KEY_9) || (glfw_key >= GLFW_KEY_A && glfw_key <= GLFW_KEY_Z))
    return glfw_key;
  for (const KeyPair& pair : kKeys)
    if (pair.glfw == glfw_key) return pair.vk;
  return 0;
}

void GlfwKeyEvent(int glfw_key, int action) {
  if (action == GLFW_PRESS) InjectKeyHit(VirtualKeyFromGlfw(glfw_key));
}

}  // namespace host
