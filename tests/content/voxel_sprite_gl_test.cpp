// Voxel sprites drawn: a 3D texture's texels on the slices facing the eye,
// from buffers and from client arrays, and nothing drawn without slices.

#include "tests/support/scene_gl_test.h"

#include "engine/content/voxel_sprite.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/world.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

constexpr int kCentre = GlTest::kWidth / 2;

class VoxelSpriteGlTest : public SceneGlTest {
 protected:
  void TearDown() override {
    ClearWorld(1, 1, 1);
    if (material != nullptr) material->FreeTexture();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // 2 x 2 x 2 texels, replacing the colour, nearest texel: the front layer
  // (r = 0) red on the left, green on the right; the back layer blue and
  // yellow.
  static Texture* Material() {
    Texture* t = new Texture();
    t->blend = 0;
    const unsigned char texels[32] = {
        255, 0, 0,   255, 0,   255, 0, 255, 255, 0, 0,   255, 0,   255, 0, 255,
        0,   0, 255, 255, 255, 255, 0, 255, 0,   0, 255, 255, 255, 255, 0, 255,
    };
    glGenTextures(1, &t->texture);
    glBindTexture(GL_TEXTURE_3D, t->texture);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA, 2, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glBindTexture(GL_TEXTURE_3D, 0);
    t->width = t->height = 2;
    return t;
  }

  Texture* material = nullptr;
};

TEST_F(VoxelSpriteGlTest, TheFrontSliceShowsItsTexels) {
  material = Material();
  for (int buffers : {1, 0}) {
    VoxelSprite* v = VoxelSprite::CreateVoxelSprite(4, nullptr);
    for (int axis = 1; axis <= 3; ++axis) v->GetSurface(axis)->vbo_enabled = buffers;
    v->PositionEntity(0, 0, 6);
    v->VoxelSpriteMaterial(material);
    camera->Render();
    EXPECT_TRUE(Near(ReadPixel(kCentre - 20, kCentre), 255, 0, 0)) << "buffers " << buffers;
    EXPECT_TRUE(Near(ReadPixel(kCentre + 20, kCentre), 0, 255, 0)) << "buffers " << buffers;
    EXPECT_TRUE(Near(ReadPixel(5, 5), 0, 0, 0)) << "outside the cube";
    v->FreeEntity();
  }
}

// Turned a quarter about y, the sprite shows the eye its local x axis: the
// x slices face it (the z slices would be seen edge on), their front one at
// one end of the texture's s, with the two layers side by side across r.
TEST_F(VoxelSpriteGlTest, ATurnedSpriteShowsTheSlicesFacingTheEye) {
  material = Material();
  VoxelSprite* v = VoxelSprite::CreateVoxelSprite(4, nullptr);
  v->PositionEntity(0, 0, 6);
  v->TurnEntity(0, 90, 0);
  v->VoxelSpriteMaterial(material);
  camera->Render();
  const auto left = ReadPixel(kCentre - 20, kCentre);
  const auto right = ReadPixel(kCentre + 20, kCentre);
  const bool s0 = (Near(left, 255, 0, 0) && Near(right, 0, 0, 255)) || (Near(left, 0, 0, 255) && Near(right, 255, 0, 0));
  const bool s1 =
      (Near(left, 0, 255, 0) && Near(right, 255, 255, 0)) || (Near(left, 255, 255, 0) && Near(right, 0, 255, 0));
  EXPECT_TRUE(s0 || s1) << left[0] << "," << left[1] << "," << left[2] << " | " << right[0] << "," << right[1] << ","
                        << right[2];
}

TEST_F(VoxelSpriteGlTest, NoSlicesNoMaterialsNoTrouble) {
  VoxelSprite* empty = VoxelSprite::CreateVoxelSprite(0, nullptr);
  empty->PositionEntity(0, 0, 6);
  camera->Render();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 0, 0));
  empty->FreeEntity();

  // Without a material the slices are drawn untextured.
  VoxelSprite* plain = VoxelSprite::CreateVoxelSprite(1, nullptr);
  plain->PositionEntity(0, 0, 6);
  plain->EntityFX(1);
  camera->Render();
  const auto px = ReadPixel(kCentre, kCentre);
  EXPECT_GT(px[0] + px[1] + px[2], 30);
}

}  // namespace
