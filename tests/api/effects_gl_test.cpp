// One scene of every terrain and effect kind made through the flat commands,
// drawn and updated frame after frame, then cleared: the field callback is
// called while the fluid is drawn, the voxel sprite holds the material
// loaded from an image, GL reports no error, and the clear leaves nothing behind.

#include "tests/support/gl_test.h"

#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/commands/commands.h"
#include "engine/core/global.h"
#include "engine/core/world.h"

namespace {

int field_calls = 0;
float CountingBall(float x, float y, float z) {
  ++field_calls;
  // A ball of radius about 2 in front of the camera, the default threshold
  // 0.5 crossed where this is 0.5.
  const float dx = x - 3.0f, dy = y - 1.0f, dz = z - 2.0f;
  return 4.5f - (dx * dx + dy * dy + dz * dz);
}

int particle_calls = 0;
int CountParticle(void*, int32_t) { return ++particle_calls; }

// An image of two 2 x 2 frames side by side, for a two-layer material.
std::string WriteMaterialImage() {
  const std::string path = testing::TempDir() + std::to_string(getpid()) + "_layers.png";
  std::vector<unsigned char> pixels(4 * 2 * 4, 255);
  for (int i = 0; i < 8; ++i) pixels[i * 4 + 1] = static_cast<unsigned char>(i < 4 ? 0 : 255);
  stbi_write_png(path.c_str(), 4, 2, 4, pixels.data(), 4 * 4);
  return path;
}

class EffectsGlTest : public GlTest {};

TEST_F(EffectsGlTest, EveryKindInOneSceneDrawsUpdatesAndClears) {
  GraphicsInit();
  Global::width = kWidth;
  Global::height = kHeight;
  Camera* camera = CreateCamera_(nullptr);
  CameraRange_(camera, 0.5f, 300.0f);
  PositionEntity_(camera, 0, 6, -12, false);
  RotateEntity_(camera, 20, 0, 0, false);

  Terrain* terrain = CreateTerrain_(32, nullptr);
  PositionEntity_(terrain, -16, -2, -16, false);
  ModifyTerrain_(terrain, 16, 16, 0.2f);
  Geosphere* geosphere = CreateGeosphere_(32, nullptr);
  GeosphereHeight_(geosphere, 0.1f);
  ScaleEntity_(geosphere, 0.2f, 0.2f, 0.2f, false);
  PositionEntity_(geosphere, -6, 2, 10, false);
  OcTree* octree = CreateOcTree_(8, 8, 8, nullptr);
  Mesh* block = CreateCube_(nullptr);
  OctreeBlock_(octree, block, 1, 2, 2, 2, 0, 100);
  Mesh* ordinary = CreateSphere_(8, nullptr);
  OctreeMesh_(octree, ordinary, 2, -2, 2, 2, 0, 100);

  Fluid* blobs = CreateFluid_();
  Blob* first = CreateBlob_(blobs, 1.0f, nullptr);
  Blob* second = CreateBlob_(blobs, 1.0f, nullptr);
  PositionEntity_(first, -1, 1, 6, false);
  PositionEntity_(second, 0.5f, 1, 6, false);
  FluidThreshold_(blobs, 0.4f);
  Fluid* custom = CreateFluid_();
  FluidFunction_(custom, CountingBall);

  Texture* dot = CreateTexture_(4, 4, 1, 1);
  Sprite* spark = CreateSprite_(nullptr);
  EntityTexture_(spark, dot, 0, 0);
  SpriteRenderMode_(spark, 3);
  HideEntity_(spark);
  ParticleEmitter* emitter = CreateParticleEmitter_(spark, nullptr);
  PositionEntity_(emitter, 0, 0, 8, false);
  RotateEntity_(emitter, -90, 0, 0, false);
  EmitterRate_(emitter, 1);
  EmitterParticleLife_(emitter, 20);
  EmitterParticleSpeed_(emitter, 0.1f);
  EmitterVariance_(emitter, 0.05f);
  EmitterVector_(emitter, 0, -0.002f, 0);
  EmitterParticleFunction_(emitter, CountParticle);
  ParticleTrail_(spark, 3);
  ParticleColor_(spark, 0, 0, 0, -1);
  ParticleVector_(spark, 0, 0.01f, 0);

  const std::string image = WriteMaterialImage();
  Texture* material = LoadMaterial_(image.c_str(), 1, 2, 2, 0, 2);
  VoxelSprite* voxels = CreateVoxelSprite_(4, nullptr);
  VoxelSpriteMaterial_(voxels, material);
  ASSERT_EQ(voxels->material_count, 1);
  EXPECT_EQ(voxels->materials[0], material);
  EXPECT_NE(material->texture, 0u);
  PositionEntity_(voxels, 3, 1, 4, false);

  field_calls = 0;
  particle_calls = 0;
  for (int frame = 0; frame < 100; ++frame) {
    UpdateWorld_(1);
    RenderWorld_();
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "frame " << frame;
  }
  EXPECT_GT(field_calls, 0);
  EXPECT_GT(particle_calls, 0);
  EXPECT_GT(CountSurfaces_(blobs), 0);
  EXPECT_GT(GetSurface_(blobs, 1)->no_verts, 0) << "two blobs make a surface";
  EXPECT_GT(GetSurface_(custom, 1)->no_verts, 0) << "the callback's ball makes one";
  EXPECT_FALSE(emitter->particles.empty());
  EXPECT_FALSE(ParticleBatch::particle_batch_list.empty());

  ClearWorld_(true, true, true);
  EXPECT_TRUE(root_ent->child_list.empty());
  EXPECT_TRUE(Entity::entity_list.empty());
  EXPECT_TRUE(Terrain::terrain_list.empty());
  EXPECT_TRUE(ParticleEmitter::emitter_list.empty());
  EXPECT_TRUE(ParticleBatch::particle_batch_list.empty());
  FreeTexture_(material);  // neither is listed among the loaded textures
  FreeTexture_(dot);
  std::remove(image.c_str());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
