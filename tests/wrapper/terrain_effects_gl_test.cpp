// One scene of every terrain and effect kind made through the global
// commands, updated and drawn for 100 frames with no GL error, then cleared
// with every handle released and nothing left in the engine's registries.

#include <cstdio>
#include <string>
#include <vector>

#include "api/commands/commands.h"
#include "api/wrapper/cmd.h"
#include "engine/content/particles.h"
#include "engine/content/terrain.h"
#include "engine/content/voxel_sprite.h"
#include "engine/core/entity.h"
#include "tests/support/effects_scene.h"
#include "tests/wrapper/wrapper_gl_fixture.h"

namespace {

using effects_scene::CountingBall;
using effects_scene::CountParticle;
using effects_scene::field_calls;
using effects_scene::particle_calls;

using TerrainEffectsGlTest = WrapperGlTest;

// Nothing made here is freed one by one except the two textures at the end: the single ClearWorld
// call has to take down every entity, so the checks after it cover the objects whose handles were
// not kept as well.
TEST_F(TerrainEffectsGlTest, EveryKindInOneSceneThroughTheGlobalCommands) {
  TCamera* camera = Cmd::CreateCamera(nullptr);
  Cmd::CameraRange(camera, 0.5f, 300.0f);
  // Pitched 20 degrees down from height 6, the view axis meets y 0 about 16.5 units ahead, near z
  // 4.5, in the midst of the effects.
  Cmd::PositionEntity(camera, 0, 6, -12, 0);
  Cmd::RotateEntity(camera, 20, 0, 0, 0);

  TTerrain* terrain = Cmd::CreateTerrain(32, nullptr);
  Cmd::PositionEntity(terrain, -16, -2, -16, 0);
  // Moving the terrain by -16 on x and z puts its grid point 16,16 at world 0,0, so the raised
  // point is in the middle.
  Cmd::ModifyTerrain(terrain, 16, 16, 0.2f);
  TGeosphere* geosphere = Cmd::CreateGeosphere(32, nullptr);
  Cmd::GeosphereHeight(geosphere, 0.1f);
  Cmd::ScaleEntity(geosphere, 0.2f, 0.2f, 0.2f, 0);
  Cmd::PositionEntity(geosphere, -6, 2, 10, 0);
  TOcTree* octree = Cmd::CreateOcTree(8, 8, 8, nullptr);
  TMesh* block = Cmd::CreateCube(nullptr);
  Cmd::OctreeBlock(octree, block, 1, 2, 2, 2, 0, 100);
  // Lies in the octant opposite the cube's, so this block without a mesh gets a node of its own
  // and covers the distances-only path.
  Cmd::OctreeBlock(octree, nullptr, 1, -2, -2, -2, 0, 50);
  Cmd::OctreeMesh(octree, Cmd::CreateSphere(8, nullptr), 2, -2, 2, 2, 0, 100);

  TFluid* blobs = Cmd::CreateFluid();
  TBlob* first = Cmd::CreateBlob(blobs, 1.0f, nullptr);
  TBlob* second = Cmd::CreateBlob(blobs, 1.0f, nullptr);
  Cmd::PositionEntity(first, -1, 1, 6, 0);
  Cmd::PositionEntity(second, 0.5f, 1, 6, 0);
  Cmd::FluidThreshold(blobs, 0.4f);
  TFluid* custom = Cmd::CreateFluid();
  // This fluid gets no blobs, so a surface counted on it later can come from the callback alone.
  Cmd::FluidFunction(custom, CountingBall);

  TTexture* dot = Cmd::CreateTexture(4, 4, 1, 1);
  TSprite* spark = Cmd::CreateSprite(nullptr);
  Cmd::EntityTexture(spark, dot, 0, 0);
  Cmd::SpriteRenderMode(spark, 3);
  Cmd::HideEntity(spark);
  TParticleEmitter* emitter = Cmd::CreateParticleEmitter(spark, nullptr);
  Cmd::PositionEntity(emitter, 0, 0, 8, 0);
  Cmd::RotateEntity(emitter, -90, 0, 0, 0);
  Cmd::EmitterRate(emitter, 1);
  Cmd::EmitterParticleLife(emitter, 20);
  Cmd::EmitterParticleSpeed(emitter, 0.1f);
  Cmd::EmitterVariance(emitter, 0.05f);
  Cmd::EmitterVector(emitter, 0, -0.002f, 0);
  Cmd::EmitterParticleFunction(emitter, CountParticle);
  // Particle settings go to the batch matching the sprite's look, so the texture and render mode
  // have to be set before these three calls.
  Cmd::ParticleTrail(spark, 3);
  Cmd::ParticleColor(spark, 0, 0, 0, -1);
  Cmd::ParticleVector(spark, 0, 0.01f, 0);

  // The voxel sprite is handed the loaded material's own engine texture.
  const std::string image = effects_scene::WriteMaterialImage("wrapper");
  TMaterial* material = Cmd::LoadMaterial(image, 1, 2, 2, 0, 2);
  ASSERT_NE(material, nullptr);
  TVoxelSprite* voxels = Cmd::CreateVoxelSprite(4, nullptr);
  Cmd::VoxelSpriteMaterial(voxels, material);
  const VoxelSprite* engine_voxels = static_cast<VoxelSprite*>(voxels->instance);
  // Fatal on failure, because the next line reads the first entry.
  ASSERT_EQ(engine_voxels->material_count, 1);
  EXPECT_EQ(engine_voxels->materials[0], material->instance);
  Cmd::PositionEntity(voxels, 3, 1, 4, 0);

  // Both counters are shared globals; zeroing them after the set-up makes the later counts belong
  // to this loop.
  field_calls = 0;
  particle_calls = 0;
  for (int frame = 0; frame < 100; ++frame) {
    Cmd::UpdateWorld(1);
    Cmd::RenderWorld();
    // Checked in each frame, so that a failure names the frame that raised the error.
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "frame " << frame;
  }
  EXPECT_GT(field_calls, 0) << "the field callback runs while the fluid is drawn";
  EXPECT_GT(particle_calls, 0) << "the particle callback runs in the world update";
  EXPECT_GT(Cmd::CountSurfaces(blobs), 0) << "two blobs make a surface";
  EXPECT_GT(Cmd::CountSurfaces(custom), 0) << "the callback's ball makes one";
  // Has to come before ClearWorld, which frees the engine emitter read here.
  EXPECT_FALSE(static_cast<ParticleEmitter*>(emitter->instance)->particles.empty());

  Cmd::ClearWorld(1, 1, 1);
  for (TEntity* handle : std::vector<TEntity*>{terrain, geosphere, octree, blobs, first, emitter, voxels, spark}) {
    EXPECT_EQ(handle->exists, 0) << "every handle is released";
  }
  EXPECT_EQ(TTerrain::terrain_list->Count(), 0);
  EXPECT_EQ(TTerrain::terrain_list_id, 0);
  EXPECT_EQ(TEntity::entity_list->Count(), 0);
  // Terrains are kept outside the entity registry and batches have no handles, so each engine list
  // needs its own check.
  EXPECT_TRUE(Terrain::terrain_list.empty());
  EXPECT_TRUE(Entity::entity_list.empty());
  EXPECT_TRUE(ParticleEmitter::emitter_list.empty());
  EXPECT_TRUE(ParticleBatch::particle_batch_list.empty());
  // Neither a material nor a created texture is among the loaded textures;
  // a material handle's own free does nothing, so it goes at the flat level.
  FreeTexture_(material->instance);
  Cmd::FreeTexture(dot);
  std::remove(image.c_str());
  // Covers the clearing and the texture frees, which come after the loop's last check.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
