// Without a current OpenGL context (no display opened in this process),
// drawing and texture uploads do nothing and say so once, instead of
// crashing inside the driver's helpers; a missing texture says where on
// disk it was looked for.

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <string>

#include "engine/core/camera.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/texture.h"
#include "tests/support/empty_world.h"

namespace {

using NoContextTest = EmptyWorldTest;

TEST_F(NoContextTest, DrawingAndUploadsDoNothingAndSaySo) {
  ASSERT_FALSE(GLContextCurrent());
  const std::string png = testing::TempDir() + "no_context.png";
  const unsigned char pixels[4 * 4 * 4] = {};
  ASSERT_NE(stbi_write_png(png.c_str(), 4, 4, 4, pixels, 16), 0);

  testing::internal::CaptureStderr();
  Texture* tex = Texture::LoadTexture(png, 1);
  Camera* cam = Camera::CreateCamera(nullptr);
  Mesh* cube = Mesh::CreateCube(nullptr);
  cube->PositionEntity(0, 0, 5);
  RenderWorld();
  RenderWorld();
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_NE(tex, nullptr);
  EXPECT_NE(said.find("loading a texture: no OpenGL context is current"), std::string::npos) << said;
  // Once per kind of operation, not once per call.
  const size_t first = said.find("RenderWorld: no OpenGL context is current");
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("RenderWorld:", first + 1), std::string::npos) << said;
  tex->FreeTexture();
  cube->FreeEntity();
  cam->FreeEntity();
}

TEST_F(NoContextTest, AMissingTextureSaysWhereItWasLookedFor) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  testing::internal::CaptureStderr();
  Texture* tex = Texture::LoadTexture("art/no_such_texture.png", 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("LoadTexture: no file at '" + std::string(cwd) + "/art/no_such_texture.png'"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("LoadTexture:", said.find("LoadTexture:") + 1), std::string::npos) << said;
  if (tex != nullptr) tex->FreeTexture();
}

}  // namespace
