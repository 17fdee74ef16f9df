/*
 * Checks the context's version and fixed-function calls, then that each cleared colour reads back
 * from the window's centre.
 */
#include "tests/support/gl_test.h"

#include <cstdio>

TEST_F(GlTest, ContextIsCompatibilityTwoOneOrLater) {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr);
  int major = 0, minor = 0;
  // Both numbers must parse; whatever follows them is ignored, so "4.6 (Compatibility Profile)"
  // gives 4 and 6.
  ASSERT_EQ(std::sscanf(version, "%d.%d", &major, &minor), 2) << version;
  EXPECT_TRUE(major > 2 || (major == 2 && minor >= 1)) << version;
  // The fixed-function pipeline must be there: a core profile would reject this.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTest, ClearColourReadsBack) {
  // Channels scale by 255: 0.5 gives 127.5, between two byte values, and the grey row expects 128.
  struct Case { float r, g, b; int er, eg, eb; } cases[] = {
      {1, 0, 0, 255, 0, 0}, {0, 1, 0, 0, 255, 0}, {0, 0, 1, 0, 0, 255}, {0.5f, 0.5f, 0.5f, 128, 128, 128}};
  for (const Case& c : cases) {
    glClearColor(c.r, c.g, c.b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    auto px = ReadPixel(kWidth / 2, kHeight / 2);
    EXPECT_TRUE(Near(px, c.er, c.eg, c.eb)) << px[0] << "," << px[1] << "," << px[2];
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
