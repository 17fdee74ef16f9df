// The world commands that reach OpenGL themselves: Graphics3D_ prepares the
// GL state and takes the display size, Wireframe_ switches front faces
// between lines and fill.

#include "tests/support/gl_test.h"

#include "api/commands/commands.h"

namespace {

class WorldCommandsTest : public GlTest {};

TEST_F(WorldCommandsTest, Graphics3DPreparesGlAndTakesTheSize) {
  const int width = Global::width;
  const int height = Global::height;
  glDisable(GL_DEPTH_TEST);
  Graphics3D_(1024, 768, 32, 0, 60);
  EXPECT_EQ(Global::width, 1024);
  EXPECT_EQ(Global::height, 768);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));  // one of GraphicsInit's defaults
  // Depth, mode and rate are not used.
  EXPECT_EQ(Global::depth, 0);
  EXPECT_EQ(Global::Mode, 0);
  EXPECT_EQ(Global::rate, 0);
  Global::width = width;
  Global::height = height;
}

TEST_F(WorldCommandsTest, WireframeSwitchesFrontFacesOnly) {
  GLint modes[2] = {0, 0};
  Wireframe_(1);
  glGetIntegerv(GL_POLYGON_MODE, modes);
  EXPECT_EQ(modes[0], GL_LINE);
  EXPECT_EQ(modes[1], GL_FILL);
  Wireframe_(0);
  glGetIntegerv(GL_POLYGON_MODE, modes);
  EXPECT_EQ(modes[0], GL_FILL);
  EXPECT_EQ(modes[1], GL_FILL);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
