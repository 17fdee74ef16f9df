/*
 * Checks the translation from GLFW key codes to Windows virtual-key codes, the press counters kept
 * under those codes, and the millisecond clock. A press reaches a counter either through
 * InjectKeyHit, which takes the virtual-key code itself, or through GlfwKeyEvent, which takes a
 * GLFW code and translates it first. KeyHit hands back the count and zeroes it, so the order of
 * reads matters. Counters and clock are shared by the whole process, so a test has to leave them
 * as it found them.
 */
#include "host/keys.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "host/runtime.h"

namespace {

TEST(HostKeys, GlfwKeysMapToWindowsVirtualKeyCodes) {
  struct Case {
    int glfw, vk;
  } cases[] = {
      {GLFW_KEY_ESCAPE, 27},   {GLFW_KEY_KP_0, 96},        {GLFW_KEY_KP_1, 97},
      {GLFW_KEY_KP_2, 98},     {GLFW_KEY_KP_3, 99},        {GLFW_KEY_KP_4, 100},
      {GLFW_KEY_KP_5, 101},    {GLFW_KEY_KP_MULTIPLY, 106}, {GLFW_KEY_KP_ADD, 107},
      {GLFW_KEY_KP_SUBTRACT, 109}, {GLFW_KEY_KP_DIVIDE, 111}, {GLFW_KEY_EQUAL, 187},
      {GLFW_KEY_MINUS, 189},   {GLFW_KEY_SLASH, 191},      {GLFW_KEY_A, 65},
      {GLFW_KEY_Z, 90},        {GLFW_KEY_0, 48},           {GLFW_KEY_9, 57},
      {GLFW_KEY_SPACE, 32},    {GLFW_KEY_ENTER, 13},       {GLFW_KEY_F1, 112},
      {GLFW_KEY_LEFT, 37},     {GLFW_KEY_UNKNOWN, 0},      {GLFW_KEY_F25, 0},  // no Windows code
  };
  for (const Case& c : cases) EXPECT_EQ(host::VirtualKeyFromGlfw(c.glfw), c.vk) << c.glfw;
}

// Each named code is the one its key's press counts under.
TEST(HostKeys, NamedCodesAreThoseTheirKeysGive) {
  // The mapping is many to one: both Enter keys give KEY_ENTER, so a hit count cannot tell them
  // apart.
  struct Case {
    int glfw, named;
  } cases[] = {
      {GLFW_KEY_BACKSPACE, host::KEY_BACKSPACE},
      {GLFW_KEY_TAB, host::KEY_TAB},
      {GLFW_KEY_ENTER, host::KEY_ENTER},
      {GLFW_KEY_KP_ENTER, host::KEY_ENTER},
      {GLFW_KEY_ESCAPE, host::KEY_ESCAPE},
      {GLFW_KEY_SPACE, host::KEY_SPACE},
      {GLFW_KEY_PAGE_UP, host::KEY_PAGE_UP},
      {GLFW_KEY_PAGE_DOWN, host::KEY_PAGE_DOWN},
      {GLFW_KEY_LEFT, host::KEY_LEFT},
      {GLFW_KEY_UP, host::KEY_UP},
      {GLFW_KEY_RIGHT, host::KEY_RIGHT},
      {GLFW_KEY_DOWN, host::KEY_DOWN},
      {GLFW_KEY_KP_MULTIPLY, host::KEY_PAD_MULTIPLY},
      {GLFW_KEY_KP_ADD, host::KEY_PAD_ADD},
      {GLFW_KEY_KP_SUBTRACT, host::KEY_PAD_SUBTRACT},
      {GLFW_KEY_KP_DIVIDE, host::KEY_PAD_DIVIDE},
      {GLFW_KEY_EQUAL, host::KEY_EQUALS},
      {GLFW_KEY_MINUS, host::KEY_MINUS},
      {GLFW_KEY_SLASH, host::KEY_SLASH},
      {GLFW_KEY_A, 'A'},
      {GLFW_KEY_0, '0'},
  };
  for (const Case& c : cases) EXPECT_EQ(host::VirtualKeyFromGlfw(c.glfw), c.named) << c.glfw;
}

TEST(HostKeys, HitsCountUntilReadThenReset) {
  // Presses left by earlier code would add to the exact counts expected below.
  host::FlushKeys();
  host::InjectKeyHit(107);
  host::InjectKeyHit(107);
  // The second argument is a number of presses, so one call raises the count for 27 by 3.
  host::InjectKeyHit(27, 3);
  EXPECT_EQ(host::KeyHit(107), 2);
  EXPECT_EQ(host::KeyHit(107), 0);  // reading resets
  EXPECT_EQ(host::KeyHit(187), 0);  // another key is not touched
  EXPECT_EQ(host::KeyHit(27), 3);

  // The window's key callback counts presses, not repeats or releases.
  host::GlfwKeyEvent(GLFW_KEY_KP_ADD, GLFW_PRESS);
  host::GlfwKeyEvent(GLFW_KEY_KP_ADD, GLFW_REPEAT);
  host::GlfwKeyEvent(GLFW_KEY_KP_ADD, GLFW_RELEASE);
  host::GlfwKeyEvent(GLFW_KEY_KP_ADD, GLFW_PRESS);
  // An unknown key translates to 0, which is itself inside 0-255, so the press must be dropped
  // rather than counted under code 0.
  host::GlfwKeyEvent(GLFW_KEY_UNKNOWN, GLFW_PRESS);
  EXPECT_EQ(host::KeyHit(107), 2);
  EXPECT_EQ(host::KeyHit(0), 0);

  // Codes outside 0-255 have no count.
  host::InjectKeyHit(300);
  EXPECT_EQ(host::KeyHit(300), 0);
  EXPECT_EQ(host::KeyHit(-1), 0);

  host::InjectKeyHit(65);
  host::FlushKeys();
  EXPECT_EQ(host::KeyHit(65), 0);
}

TEST(HostClock, MillisecondsSinceStartAndATestClock) {
  const int a = host::Millisecs();
  const int b = host::Millisecs();
  EXPECT_GE(a, 0);
  EXPECT_GE(b, a);  // never runs backwards

  int now = 1000;
  // The lambda holds a reference to now, so assigning to now moves the clock. It must be removed
  // before now goes out of scope.
  host::SetTestClock([&] { return now; });
  EXPECT_EQ(host::Millisecs(), 1000);
  now = 4001;
  EXPECT_EQ(host::Millisecs(), 4001);
  host::SetTestClock(nullptr);
  // The earlier real reading b is still a lower bound, because the test clock must not disturb the
  // real one.
  EXPECT_GE(host::Millisecs(), b);
  EXPECT_LT(host::Millisecs(), 1000 * 60 * 60);  // the real clock again, counted from the start
}

}  // namespace
