// The demo program ends at the end of the frame in which Esc is pressed,
// with 0; a second run gives 0 at once. Needs a display, as every GlTest.

#include <gtest/gtest.h>

#include "demo/boolean_demo.h"
#include "host/keys.h"

namespace {

TEST(DemoExit, EscEndsTheRunWithZero) {
  host::InjectKeyHit(27);
  EXPECT_EQ(RunDemo(), 0);
  EXPECT_EQ(RunDemo(), 0);
}

}  // namespace
