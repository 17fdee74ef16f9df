// Drawing geospheres: what a camera looking at one shows, the side a light
// falls on, and a material freed while a geosphere uses it.

#include "tests/support/scene_gl_test.h"

#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/content/geosphere.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/shader.h"

namespace {

constexpr int kCentre = GlTest::kWidth / 2;

class GeosphereGl : public SceneGlTest {
 protected:
  void SetUp() override {
    SceneGlTest::SetUp();
    camera->PositionEntity(0, 0, -100);
  }
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    EXPECT_TRUE(Terrain::terrain_list.empty());
    AmbientLight(127, 127, 127);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // The pixel a world point lands on, origin bottom-left as ReadPixel takes it.
  std::array<int, 4> PixelOf(float x, float y, float z) {
    camera->CameraProject(x, y, z);
    return ReadPixel(static_cast<int>(Camera::ProjectedX()), kHeight - 1 - static_cast<int>(Camera::projected_y));
  }

};

TEST_F(GeosphereGl, GeosphereShowsItsColourWhereItLies) {
  // Radius 32 at the origin, 100 in front of the camera: about a third of
  // the view across.
  Geosphere* g = Geosphere::CreateGeosphere(64, nullptr);
  g->EntityFX(1);
  g->EntityColor(255, 0, 0);
  RenderWorld();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));
  EXPECT_TRUE(Near(ReadPixel(kCentre + 100, kCentre), 0, 0, 0));
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre - 100), 0, 0, 0));
  EXPECT_GT(Terrain::triangleindex, 8) << "split for the near camera";

  // Moved aside, it shows there instead.
  g->PositionEntity(60, 0, 0);
  RenderWorld();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 0, 0));
  EXPECT_TRUE(Near(PixelOf(60, 0, 0), 255, 0, 0));
  // Hidden, it is not drawn.
  g->HideEntity();
  RenderWorld();
  EXPECT_TRUE(Near(PixelOf(60, 0, 0), 0, 0, 0));
}

TEST_F(GeosphereGl, ALightFallsOnTheSideFacingIt) {
  // A level white planet loaded from a uniform map, so it has normals; no
  // ambient light, one directional light shining toward -x.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("geosphere_gl_" + std::to_string(getpid()) + ".png")).string();
  std::vector<unsigned char> px(64 * 33, 128);
  ASSERT_NE(stbi_write_png(path.c_str(), 64, 33, 1, px.data(), 64), 0);
  Geosphere* g = Geosphere::LoadGeosphere(path, nullptr);
  std::filesystem::remove(path);
  ASSERT_EQ(g->size, 32.0f);
  AmbientLight(0, 0, 0);
  Light* light = Light::CreateLight(1, nullptr);
  light->TurnEntity(0, 90, 0);
  Entity::TFormVector(0, 0, 1, light, nullptr);
  const float toward_x = tformed_x;
  ASSERT_GT(std::fabs(toward_x), 0.99f) << "the light shines along x";
  RenderWorld();
  // The +x and -x sides as the camera sees them, halfway to the limb.
  const std::array<int, 4> plus = PixelOf(20, 0, -20), minus = PixelOf(-20, 0, -20);
  const std::array<int, 4>& lit = toward_x < 0 ? plus : minus;
  const std::array<int, 4>& dark = toward_x < 0 ? minus : plus;
  EXPECT_GT(lit[0], 100);
  EXPECT_LT(dark[0], 20);
}

TEST_F(GeosphereGl, MaterialFreedUnderItIsNoLongerUsed) {
  Geosphere* g = Geosphere::CreateGeosphere(64, nullptr);
  g->EntityFX(1);
  g->EntityColor(255, 0, 0);
  Shader* shader = Shader::CreateShaderMaterial("green planet");
  shader->CreateShader("void main() { gl_Position = ftransform(); }",
                       "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }");
  g->ShaderMat = shader;
  RenderWorld();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 255, 0));

  shader->FreeShader();
  EXPECT_EQ(g->ShaderMat, nullptr);
  RenderWorld();  // the fixed-function brush again
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));
}

}  // namespace
