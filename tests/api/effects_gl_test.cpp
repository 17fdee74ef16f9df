// One scene of every terrain and effect kind made through the flat commands,
// drawn and updated frame after frame, then cleared: the field callback is
// called while the fluid is drawn, the voxel sprite holds the material
// loaded from an image, GL reports no error, and the clear leaves nothing behind.

#include "tests/support/gl_test.h"

#include <cstdio>
#include <string>
#include <vector>

#include "api/commands/commands.h"
#include "engine/core/global.h"
#include "engine/core/world.h"
#include "tests/support/effects_scene.h"

namespace {

using effects_scene::CountingBall;
using effects_scene::CountParticle;
using effects_scene::field_calls;
using effects_scene::particle_calls;

class EffectsGlTest : public GlTest {};

// The scene is built in full first, then run for 100 frames, and only after that checked and
// cleared, so the checks need the objects to be still alive.
TEST_F(EffectsGlTest, EveryKindInOneSceneDrawsUpdatesAndClears) {
  GraphicsInit();
  Global::width = kWidth;
  Global::height = kHeight;
  Camera* camera = CreateCamera_(nullptr);
  CameraRange_(camera, 0.5f, 300.0f);
  // From height 6, pitched 20 degrees down, the view axis meets height 0 about 16.5 ahead (6 / tan
  // 20), near z 4.5, amid the objects.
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
  // The last two arguments are the near and far distances of the node, here 0 and 100.
  OctreeBlock_(octree, block, 1, 2, 2, 2, 0, 100);
  Mesh* ordinary = CreateSphere_(8, nullptr);
  OctreeMesh_(octree, ordinary, 2, -2, 2, 2, 0, 100);

  Fluid* blobs = CreateFluid_();
  Blob* first = CreateBlob_(blobs, 1.0f, nullptr);
  Blob* second = CreateBlob_(blobs, 1.0f, nullptr);
  PositionEntity_(first, -1, 1, 6, false);
  PositionEntity_(second, 0.5f, 1, 6, false);
  FluidThreshold_(blobs, 0.4f);
  // This fluid gets no blobs, so the vertices checked after the loop can come only from its
  // callback.
  Fluid* custom = CreateFluid_();
  FluidFunction_(custom, CountingBall);

  Texture* dot = CreateTexture_(4, 4, 1, 1);
  Sprite* spark = CreateSprite_(nullptr);
  EntityTexture_(spark, dot, 0, 0);
  SpriteRenderMode_(spark, 3);
  // Only the template is hidden; the emitter makes separate entities for its particles.
  HideEntity_(spark);
  ParticleEmitter* emitter = CreateParticleEmitter_(spark, nullptr);
  PositionEntity_(emitter, 0, 0, 8, false);
  RotateEntity_(emitter, -90, 0, 0, false);
  EmitterRate_(emitter, 1);
  // A life of 20 updates within 100 frames makes particles expire and be replaced during the run.
  EmitterParticleLife_(emitter, 20);
  EmitterParticleSpeed_(emitter, 0.1f);
  EmitterVariance_(emitter, 0.05f);
  EmitterVector_(emitter, 0, -0.002f, 0);
  EmitterParticleFunction_(emitter, CountParticle);
  // These three settings go to the batch found by the sprite's texture, blend and order, so the
  // texture and render mode must be set before them.
  ParticleTrail_(spark, 3);
  ParticleColor_(spark, 0, 0, 0, -1);
  ParticleVector_(spark, 0, 0.01f, 0);

  const std::string image = effects_scene::WriteMaterialImage("flat");
  Texture* material = LoadMaterial_(image.c_str(), 1, 2, 2, 0, 2);
  VoxelSprite* voxels = CreateVoxelSprite_(4, nullptr);
  VoxelSpriteMaterial_(voxels, material);
  // An assertion, because the next line reads the first entry of the array.
  ASSERT_EQ(voxels->material_count, 1);
  EXPECT_EQ(voxels->materials[0], material);
  EXPECT_NE(material->texture, 0u);
  PositionEntity_(voxels, 3, 1, 4, false);

  // The counters are shared globals; zeroing them here makes the later checks count only calls
  // from the loop.
  field_calls = 0;
  particle_calls = 0;
  for (int frame = 0; frame < 100; ++frame) {
    UpdateWorld_(1);
    RenderWorld_();
    // Checked each frame and fatal, so the message names the first frame that fails.
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "frame " << frame;
  }
  EXPECT_GT(field_calls, 0);
  EXPECT_GT(particle_calls, 0);
  EXPECT_GT(CountSurfaces_(blobs), 0);
  // Surfaces are numbered from 1.
  EXPECT_GT(GetSurface_(blobs, 1)->no_verts, 0) << "two blobs make a surface";
  EXPECT_GT(GetSurface_(custom, 1)->no_verts, 0) << "the callback's ball makes one";
  EXPECT_FALSE(emitter->particles.empty());
  EXPECT_FALSE(ParticleBatch::particle_batch_list.empty());

  // From here on the entity pointers above are dead; only the two textures are still used.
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
