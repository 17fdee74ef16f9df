#include "host/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/maths.h"

namespace {

TEST(HostText, NumbersToText) {
  struct Case {
    float value;
    const char* text;
  } floats[] = {
      {1.0f, "1.00000000"},       // nine significant digits, point and zeros kept
      {0.5f, "0.500000000"},
      {-2.25f, "-2.25000000"},
      {0.1f, "0.100000001"},      // 0.1f is 0.100000001490116...
      {1e10f, "1.00000000e+10"},  // beyond nine digits %g turns to an exponent
      {0.0f, "0.00000000"},
  };
  for (const Case& c : floats) EXPECT_EQ(host::FloatToText(c.value), c.text) << c.text;
  EXPECT_EQ(host::IntToText(0), "0");
  EXPECT_EQ(host::IntToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(host::LongToText(int64_t(1) << 40), "1099511627776");
  // An address is keyed by its value in decimal: 0x1000 is 4096.
  EXPECT_EQ(host::AddressKey(reinterpret_cast<const void*>(uintptr_t(0x1000))), "4096");
  EXPECT_EQ(host::AddressKey(nullptr), "0");
}

TEST(HostText, TextToNumbers) {
  struct Case {
    const char* text;
    int i;
    float f;
  } cases[] = {
      {"12", 12, 12.0f},
      {"  -7xyz", -7, -7.0f},  // leading blanks and a sign, trailing text ignored
      {"+3", 3, 3.0f},
      {"2.5", 2, 2.5f},
      {"1e3", 1, 1000.0f},
      {"abc", 0, 0.0f},  // no number: 0
      {"", 0, 0.0f},
      {"99999999999", 2147483647, 99999999999.0f},  // beyond the int range: its limit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::TextToInt(c.text), c.i) << '"' << c.text << '"';
    EXPECT_FLOAT_EQ(host::TextToFloat(c.text), c.f) << '"' << c.text << '"';
  }
}

TEST(HostText, ExtensionRules) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"wall.JPG", "JPG"},        // case kept; callers lower it
      {"wall.jpeg", "jpeg"},
      {"wall", ""},               // no "."
      {"art.old/wall", ""},       // a "/" after the last "."
      {"art.old\\wall", ""},      // a "\" too
      {"art.old/wall.png", "png"},
      {"a.b.c", "c"},             // the last "." counts
      {"name.", ""},
      {".hidden", "hidden"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(host::ExtractExt(c.path), c.ext) << c.path;
  EXPECT_EQ(host::ToLower("Wall.JPG-Z@[`"), "wall.jpg-z@[`");  // only A-Z change
}

TEST(HostText, PrintAddsALineEndAndTheDebugLogDiscardsUnlessHooked) {
  testing::internal::CaptureStdout();
  host::Print("Loading vertex file a.vert");
  host::Print("");
  host::DebugLog("ERROR: Cannot find texture: a.png");  // discarded: not on standard output
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Loading vertex file a.vert\n\n");

  std::vector<std::string> lines;
  host::SetDebugLogHook([&](const std::string& line) { lines.push_back(line); });
  host::DebugLog("one");
  host::DebugLog("two");
  host::SetDebugLogHook(nullptr);
  host::DebugLog("three");
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
}

TEST(HostMaths, DegreeFunctions) {
  struct Case {
    const char* name;
    double got, want;
  } cases[] = {
      {"Sin 30", host::Sin(30), 0.5},
      {"Cos 60", host::Cos(60), 0.5},
      {"Tan 45", host::Tan(45), 1.0},
      {"Sin -90", host::Sin(-90), -1.0},
      {"ASin 1", host::ASin(1), 90.0},
      {"ACos 0", host::ACos(0), 90.0},
      {"ATan 1", host::ATan(1), 45.0},
      {"ATan2 1 0", host::ATan2(1, 0), 90.0},     // numerator first: straight up
      {"ATan2 0 -1", host::ATan2(0, -1), 180.0},
      {"ATan2 -1 -1", host::ATan2(-1, -1), -135.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 1e-12) << c.name;
}

}  // namespace
