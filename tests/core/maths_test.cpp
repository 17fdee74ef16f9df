// The degree functions.
#include "engine/core/maths.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Runs tables of known angles and ratios through the degree versions of the trigonometric
// functions, then compares the conversion constants exactly.
struct UnaryCase {
  const char* name;
  double (*fn)(double);
  double arg;
  double expected;
};

const UnaryCase kUnaryCases[] = {
    {"cos 0", CosDeg, 0.0, 1.0},
    {"cos 60", CosDeg, 60.0, 0.5},
    {"cos 90", CosDeg, 90.0, 0.0},
    {"cos 180", CosDeg, 180.0, -1.0},
    {"cos -60", CosDeg, -60.0, 0.5},
    {"sin 0", SinDeg, 0.0, 0.0},
    {"sin 30", SinDeg, 30.0, 0.5},
    {"sin 90", SinDeg, 90.0, 1.0},
    {"sin -90", SinDeg, -90.0, -1.0},
    {"sin 270", SinDeg, 270.0, -1.0},
    {"tan 45", TanDeg, 45.0, 1.0},
    {"tan -45", TanDeg, -45.0, -1.0},
    {"tan 0", TanDeg, 0.0, 0.0},
    {"acos 1", AcosDeg, 1.0, 0.0},
    {"acos 0.5", AcosDeg, 0.5, 60.0},
    {"acos -1", AcosDeg, -1.0, 180.0},
    {"asin 0.5", AsinDeg, 0.5, 30.0},
    {"asin -1", AsinDeg, -1.0, -90.0},
    {"atan 1", AtanDeg, 1.0, 45.0},
    {"atan -1", AtanDeg, -1.0, -45.0},
};

TEST(DegreeMaths, UnaryFunctions) {
  for (const UnaryCase& c : kUnaryCases) {
    // The tolerance is needed because pi has no exact double: the cosine of 90 degrees comes out
    // near 6e-17, not 0.
    EXPECT_NEAR(c.fn(c.arg), c.expected, 1e-12) << c.name;
  }
}

struct Atan2Case {
  double y, x, expected;
};

// First argument is the numerator, as in the standard atan2.
const Atan2Case kAtan2Cases[] = {
    {0.0, 1.0, 0.0},   {1.0, 0.0, 90.0},    {0.0, -1.0, 180.0}, {-1.0, 0.0, -90.0},
    {1.0, 1.0, 45.0},  {1.0, -1.0, 135.0},  {-1.0, -1.0, -135.0}, {0.0, 0.0, 0.0},
};

// The signs of both arguments choose the quadrant: y = 1, x = -1 must give 135, where the plain
// quotient -1 would give -45. Zero for both gives 0.
TEST(DegreeMaths, Atan2TakesNumeratorFirst) {
  for (const Atan2Case& c : kAtan2Cases) {
    EXPECT_NEAR(Atan2Deg(c.y, c.x), c.expected, 1e-12) << "y=" << c.y << " x=" << c.x;
  }
}

TEST(DegreeMaths, ConversionConstantsAreTheExactLiterals) {
  EXPECT_EQ(kDegToRad, 0.017453292519943295);
  EXPECT_EQ(kRadToDeg, 57.29577951308232);
  // sin 33 degrees and acos 0.3 in degrees, from tables to 16 digits.
  EXPECT_NEAR(SinDeg(33.0), 0.5446390350150271, 1e-15);
  // Doubles near 72 lie about 1.4e-14 apart, so this bound is wider than the one for the sine.
  EXPECT_NEAR(AcosDeg(0.3), 72.54239687627792, 1e-13);
}

}  // namespace
