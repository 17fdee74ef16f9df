// The commands that reach OpenGL themselves or need a context: Graphics3D_
// prepares the GL state and takes the display size, Wireframe_ switches front
// faces between lines and fill, the stencil commands' null rows, and the
// shader commands that make a material and load it in one call.

#include "tests/support/gl_test.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "api/commands/commands.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/stencil.h"

namespace {

class GlCommandsTest : public GlTest {};

TEST_F(GlCommandsTest, Graphics3DPreparesGlAndTakesTheSize) {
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

TEST_F(GlCommandsTest, WireframeSwitchesFrontFacesOnly) {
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

TEST_F(GlCommandsTest, StencilNullRows) {
  Mesh* mesh = CreateCube_(nullptr);
  Stencil* stencil = CreateStencil_();
  StencilMesh_(stencil, mesh, 1);
  UseStencil_(stencil);
  EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
  // Null is how masking is switched off.
  UseStencil_(nullptr);
  EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
  FreeStencil_(nullptr);  // nothing
  // Freeing the stencil gives its mesh back to the scene, unfreed.
  FreeStencil_(stencil);
  bool listed = false;
  for (Entity* child : root_ent->child_list) listed = listed || child == mesh;
  EXPECT_TRUE(listed);
  FreeEntity_(mesh);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The name makes the material; the vertex text goes to the vertex stage and
// the fragment text to the fragment stage (swapped, neither would compile).
TEST_F(GlCommandsTest, ShaderCommandsMakeAndLoadInOneCall) {
  const char* vertex = "void main() { gl_Position = ftransform(); }";
  const char* fragment = "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }";
  Shader* made = CreateShader_("glow", vertex, fragment);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name, "glow");
  EXPECT_EQ(made->program->vertex_shaders.size(), 1u);
  EXPECT_EQ(made->program->fragment_shaders.size(), 1u);
  FreeShader_(made);

  // A null name is the empty one ("NoName"); an empty file name skips the
  // vertex stage.
  const std::string path = testing::TempDir() + std::to_string(getpid()) + "_red.frag";
  std::ofstream(path, std::ios::binary) << fragment;
  Shader* loaded = LoadShader_(nullptr, "", path.c_str());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->name, "NoName");
  EXPECT_TRUE(loaded->program->vertex_shaders.empty());
  EXPECT_EQ(loaded->program->fragment_shaders.size(), 1u);
  FreeShader_(loaded);
  std::remove(path.c_str());

  // Sources that do not compile still give a shader.
  Shader* broken = CreateShader_("broken", "not glsl at all, not at all", "");
  ASSERT_NE(broken, nullptr);
  EXPECT_TRUE(broken->program->vertex_shaders.empty());
  FreeShader_(broken);
  glUseProgram(0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
