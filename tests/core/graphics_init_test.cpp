/*
 * Checks how ambient light and the GL version string are turned into numbers, and what state
 * GraphicsInit leaves behind. The two conversions are run from tables without the GL fixture. The
 * GlTest cases call GraphicsInit, then ask GL itself for the resulting state, and the last one
 * goes on to draw a small scene. The filter list, vbo_enabled and the GL state are shared beyond a
 * single call, so the GL cases empty the filter list when done and finish by checking that no GL
 * error is pending.
 */
#include "engine/core/world.h"

#include <string>

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/texture.h"
#include "tests/support/gl_test.h"

namespace {

TEST(AmbientLightTest, ComponentsOnTheZeroToOneScale) {
  struct Case {
    float r, g, b;
    float want_r, want_g, want_b;
  };
  // Each wanted value is the input divided by 255: 51 / 255 = 0.2, and 127.5 / 255 = 0.5.
  const Case cases[] = {
      {255, 0, 127.5f, 1.0f, 0.0f, 0.5f},
      {51, 102, 204, 0.2f, 0.4f, 0.8f},
  };
  for (const Case& c : cases) {
    AmbientLight(c.r, c.g, c.b);
    EXPECT_FLOAT_EQ(ambient_red, c.want_r);
    EXPECT_FLOAT_EQ(ambient_green, c.want_g);
    EXPECT_FLOAT_EQ(ambient_blue, c.want_b);
  }
}

TEST(GlVersionNumberTest, LeadingNumberOfTheVersionString) {
  struct Case {
    const char* version;
    double want;
  };
  // Only the leading major and minor count, so "1.5.0" gives 1.5. Text that doesn't start with a
  // number gives 0, as do empty and null strings, and so compares below every real version.
  const Case cases[] = {
      {"1.4 Mesa 5.0", 1.4},
      {"1.5.0", 1.5},
      {"2.1 Mesa 23.2.1", 2.1},
      {"4.5 (Compatibility Profile) Mesa 24.0", 4.5},
      {"3", 3.0},
      {"OpenGL ES 3.2", 0.0},
      {"", 0.0},
      {nullptr, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(GlVersionNumber(c.version), c.want) << (c.version ? c.version : "(null)");
  }
  // Buffer objects joined core OpenGL in 1.5, so that version itself must pass the comparison.
  EXPECT_LT(GlVersionNumber("1.4"), 1.5);
  EXPECT_GE(GlVersionNumber("1.5"), 1.5);
}

TEST_F(GlTest, GraphicsInitSetsTheEngineDefaults) {
  // Emptied first, so that the count of one below comes from this call alone.
  Texture::ClearTextureFilters();
  vbo_enabled = 1;
  GraphicsInit();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  auto integer = [](GLenum name) {
    // Starting values here and below are ones the checks reject, so a query that writes nothing
    // fails the test.
    GLint v = -1;
    glGetIntegerv(name, &v);
    return v;
  };
  EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_LEQUAL);
  EXPECT_EQ(integer(GL_PERSPECTIVE_CORRECTION_HINT), GL_NICEST);
  EXPECT_EQ(integer(GL_ALPHA_TEST_FUNC), GL_GEQUAL);
  GLfloat alpha_ref = -1;
  glGetFloatv(GL_ALPHA_TEST_REF, &alpha_ref);
  EXPECT_FLOAT_EQ(alpha_ref, 0.5f);
  GLboolean depth_mask = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
  EXPECT_EQ(depth_mask, GL_TRUE);

  struct Cap {
    GLenum cap;
    const char* name;
  };
  const Cap enabled[] = {
      {GL_LIGHTING, "lighting"},         {GL_DEPTH_TEST, "depth test"},
      {GL_FOG, "fog"},                   {GL_CULL_FACE, "cull face"},
      {GL_SCISSOR_TEST, "scissor test"}, {GL_NORMALIZE, "normalize"},
      {GL_VERTEX_ARRAY, "vertex array"}, {GL_COLOR_ARRAY, "colour array"},
      {GL_NORMAL_ARRAY, "normal array"},
  };
  for (const Cap& c : enabled) EXPECT_TRUE(glIsEnabled(c.cap)) << c.name;
  // Left as OpenGL starts: the alpha test and blending are per-draw choices.
  EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
  // This answers for the active client texture unit only.
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));

  GLfloat ambient[4] = {-1, -1, -1, -1};
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
  EXPECT_FLOAT_EQ(ambient[0], 0.5f);
  EXPECT_FLOAT_EQ(ambient[1], 0.5f);
  EXPECT_FLOAT_EQ(ambient[2], 0.5f);
  EXPECT_FLOAT_EQ(ambient[3], 1.0f);
  GLboolean two_side = GL_TRUE;
  glGetBooleanv(GL_LIGHT_MODEL_TWO_SIDE, &two_side);
  EXPECT_EQ(two_side, GL_FALSE);

  ASSERT_EQ(Texture::filter_list.size(), 1u);
  EXPECT_EQ(Texture::filter_list.front().Text, "");
  EXPECT_EQ(Texture::filter_list.front().flags, 9);

  // Any context of this test fixture is at least 2.1, so buffer objects stay on.
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_GE(GlVersionNumber(version), 1.5) << version;
  EXPECT_EQ(vbo_enabled, 1);

  // A second call repeats the settings and adds another filter.
  GraphicsInit();
  EXPECT_EQ(Texture::filter_list.size(), 2u);
  EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_LEQUAL);
  Texture::ClearTextureFilters();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// GraphicsInit turns the normal and colour arrays on whatever the last draw
// left. A draw after it that does not use one must still turn it off: left
// on, GL reads that array through whatever pointer it was last given.
TEST_F(GlTest, ADrawAfterGraphicsInitTurnsOffTheArraysItDoesNotUse) {
  struct Case {
    const char* what;
    int fx;
    GLenum array;
  } cases[] = {
      {"full-bright, without normals", 1, GL_NORMAL_ARRAY},
      {"lit, without vertex colours", 0, GL_COLOR_ARRAY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GraphicsInit();
    Camera* camera = Camera::CreateCamera(nullptr);
    camera->CameraViewport(0, 0, kWidth, kHeight);
    Mesh* cube = Mesh::CreateCube(nullptr);
    cube->PositionEntity(0, 0, 5);
    cube->EntityFX(c.fx);
    // These draws leave the array off. GraphicsInit then turns it on again, so a draw relying on a
    // remembered "off" would skip the disable and fail the last check.
    RenderWorld();
    RenderWorld();
    ASSERT_FALSE(glIsEnabled(c.array));
    GraphicsInit();
    RenderWorld();
    EXPECT_FALSE(glIsEnabled(c.array));
    // Freed on each pass, or the full-bright cube would also be drawn in the lit case.
    cube->FreeEntity();
    camera->FreeEntity();
  }
  // Two calls in each of two cases have added four filters.
  Texture::ClearTextureFilters();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
