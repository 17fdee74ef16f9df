#pragma once
// One OpenGL context for every GL test of an executable: a hidden window opened
// on first use and kept until the process ends.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>

class GlTest : public ::testing::Test {
 public:
  static constexpr int kWidth = 256;
  static constexpr int kHeight = 256;

 protected:
  void SetUp() override;

  // The colour of one pixel of the back buffer, origin bottom-left, 0–255.
  static std::array<int, 4> ReadPixel(int x, int y);
  // True when every channel is within tolerance of the expected colour.
  static bool Near(const std::array<int, 4>& got, int r, int g, int b, int tolerance = 8);
};
