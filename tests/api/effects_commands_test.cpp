// The flat commands of terrains and effects that do more than forward, the
// arguments they accept as null, and the callbacks they hand to the engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/commands/accessors.h"
#include "api/commands/commands.h"
#include "host/text.h"
#include "tests/support/log_capture.h"

namespace {

// The two field rows write their field and nothing beside it.
TEST(EffectCommands, FieldRowsWriteOnlyTheirField) {
  Geosphere* geosphere = CreateGeosphere_(16, nullptr);
  ASSERT_NE(geosphere, nullptr);
  const float size = geosphere->size;
  const float first_height = geosphere->height[0];
  GeosphereHeight_(geosphere, 0.1f);
  EXPECT_FLOAT_EQ(geosphere->vsize, 0.1f);
  EXPECT_FLOAT_EQ(geosphere->size, size);
  EXPECT_FLOAT_EQ(geosphere->height[0], first_height);

  Fluid* fluid = CreateFluid_();
  Blob* blob = CreateBlob_(fluid, 2.0f, nullptr);
  const FieldFunction field = fluid->field_function;
  const int32_t mode = fluid->mode;
  FluidThreshold_(fluid, 0.25f);
  EXPECT_FLOAT_EQ(fluid->threshold, 0.25f);
  EXPECT_EQ(fluid->field_function, field);
  EXPECT_EQ(fluid->mode, mode);
  EXPECT_EQ(fluid->field_array, nullptr);
  ASSERT_EQ(fluid->blobs.size(), 1u);
  EXPECT_EQ(fluid->blobs.front(), blob);
  EXPECT_EQ(CountSurfaces_(fluid), 1);

  FreeEntity_(blob);
  FreeEntity_(fluid);
  FreeEntity_(geosphere);
}

// Geospheres and octrees are terrains to the accessor layer: the terrain list
// holds every kind the create commands make, and a geosphere's bound height
// scale is the field GeosphereHeight_ writes.
TEST(EffectCommands, TerrainAccessorsServeTheWholeFamily) {
  Terrain* terrain = CreateTerrain_(4, nullptr);
  Geosphere* geosphere = CreateGeosphere_(8, nullptr);
  OcTree* octree = CreateOcTree_(1, 1, 1, nullptr);
  const int count = StaticListSize(51, 1);
  ASSERT_EQ(count, 3);
  std::vector<Terrain*> listed;
  int cursor = 0;
  while (cursor < count) listed.push_back(StaticListTerrain(51, 1, &cursor));
  EXPECT_EQ(listed, (std::vector<Terrain*>{terrain, geosphere, octree}));

  float* vsize = TerrainFloatVar(geosphere, 5);
  GeosphereHeight_(geosphere, 0.3f);
  EXPECT_FLOAT_EQ(*vsize, 0.3f);

  FreeEntity_(octree);
  FreeEntity_(geosphere);
  FreeEntity_(terrain);
  EXPECT_EQ(StaticListSize(51, 1), 0);
}

// A file that cannot be read still gives a terrain or geosphere: the flat one
// of the fallback size. A null name is the empty one.
TEST(EffectCommands, LoadsOfUnreadableFilesGiveTheFlatDefault) {
  struct Case {
    const char* name;
    std::function<Terrain*(const char*)> load;
    float size;
  } cases[] = {
      {"LoadTerrain_", [](const char* f) { return LoadTerrain_(f, nullptr); }, float(Terrain::kFallbackSize)},
      {"LoadGeosphere_", [](const char* f) { return LoadGeosphere_(f, nullptr); },
       float(Geosphere::kFallbackSize) / 2.0f},
  };
  const std::string missing = std::string(TEST_SOURCE_DIR) + "/no such heightmap.png";
  for (const Case& c : cases) {
    for (const char* file : {missing.c_str(), static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(std::string(c.name) + (file ? " missing file" : " null name"));
      Terrain* terrain = c.load(file);
      ASSERT_NE(terrain, nullptr);
      EXPECT_FLOAT_EQ(terrain->size, c.size);
      const int points = int(c.size) + 1;
      float highest = 0.0f;
      for (int i = 0; i < points * points && terrain->height != nullptr; ++i) {
        highest = std::max(highest, terrain->height[i]);
      }
      EXPECT_EQ(highest, 0.0f);
      FreeEntity_(terrain);
    }
  }
}

// Where the engine gives null a meaning the command passes it on without a
// word: a block node with distances only, a blob of no fluid, an emitter of
// nothing, and no callback.
TEST(EffectCommands, AcceptedNullsKeepTheirMeaning) {
  LogCapture log;
  OcTree* octree = CreateOcTree_(4, 4, 4, nullptr);
  OctreeBlock_(octree, nullptr, 0, 0, 0, 0, 2, 3);
  EXPECT_EQ(octree->root.mesh, nullptr);
  EXPECT_FLOAT_EQ(octree->root.near_sq, 4.0f);
  EXPECT_FLOAT_EQ(octree->root.far_sq, 9.0f);

  Blob* blob = CreateBlob_(nullptr, 1.0f, nullptr);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->fluid, nullptr);

  ParticleEmitter* emitter = CreateParticleEmitter_(nullptr, nullptr);
  ASSERT_NE(emitter, nullptr);
  EmitterRate_(emitter, 1);
  EmitterParticleLife_(emitter, 5);
  EmitterParticleFunction_(emitter, nullptr);
  const std::size_t entities = Entity::entity_list.size();
  for (int i = 0; i < 3; ++i) UpdateWorld_(1);
  EXPECT_TRUE(emitter->particles.empty());
  EXPECT_EQ(Entity::entity_list.size(), entities);

  Fluid* fluid = CreateFluid_();
  FluidFunction_(fluid, nullptr);
  EXPECT_EQ(fluid->field_function, nullptr);
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();

  FreeEntity_(fluid);
  FreeEntity_(emitter);
  FreeEntity_(blob);
  FreeEntity_(octree);
}

// Each particle gets the callback with its entity and the updates it has left,
// once per world update.
std::vector<std::pair<void*, int32_t>> particle_calls;
int RecordParticle(void* entity, int32_t life) {
  particle_calls.emplace_back(entity, life);
  return 0;
}
float UnitSphere(float x, float y, float z) { return 1.0f - (x * x + y * y + z * z); }

TEST(EffectCommands, CallbacksAreHandedThroughUnchanged) {
  Fluid* fluid = CreateFluid_();
  FluidFunction_(fluid, UnitSphere);
  EXPECT_EQ(fluid->field_function, &UnitSphere);

  Pivot* templ = CreatePivot_(nullptr);
  ParticleEmitter* emitter = CreateParticleEmitter_(templ, nullptr);
  EmitterRate_(emitter, 1);
  EmitterParticleLife_(emitter, 10);
  EmitterParticleFunction_(emitter, RecordParticle);
  EXPECT_EQ(emitter->particle_function, &RecordParticle);
  particle_calls.clear();
  for (int i = 0; i < 4; ++i) UpdateWorld_(1);
  ASSERT_FALSE(particle_calls.empty());
  ASSERT_FALSE(emitter->particles.empty());
  // The newest call is about a live particle, with the life it had before
  // that update took one away.
  const Particle& last = emitter->particles.back();
  EXPECT_EQ(particle_calls.back().first, static_cast<void*>(last.entity));
  EXPECT_EQ(particle_calls.back().second, last.life + 1);
  EXPECT_NE(particle_calls.back().first, static_cast<void*>(templ));

  FreeEntity_(emitter);
  FreeEntity_(templ);
  FreeEntity_(fluid);
}

// The batch commands address the batch of the entity's texture, blend and
// order: two sprites that differ in order keep separate settings.
TEST(EffectCommands, BatchCommandsReachTheBatchOfTheAppearance) {
  Sprite* first = CreateSprite_(nullptr);
  Sprite* second = CreateSprite_(nullptr);
  SpriteRenderMode_(first, 3);
  SpriteRenderMode_(second, 3);
  EntityOrder_(first, 7);
  EntityOrder_(second, 8);
  ParticleTrail_(first, 4);
  ParticleColor_(first, 255, 0, 51, -1);
  ParticleVector_(first, 0, 0.1f, 0.2f);

  ParticleBatch* batch = ParticleBatch::FindParticleBatch(first);
  EXPECT_EQ(batch->trail, 4);
  EXPECT_FLOAT_EQ(batch->brush.red, 3.0f);
  EXPECT_FLOAT_EQ(batch->brush.green, 2.0f);
  EXPECT_FLOAT_EQ(batch->brush.blue, 2.2f);
  EXPECT_FLOAT_EQ(batch->brush.alpha, 1.0f);
  EXPECT_FLOAT_EQ(batch->px, 0.0f);
  EXPECT_FLOAT_EQ(batch->py, 0.1f);
  EXPECT_FLOAT_EQ(batch->pz, 0.2f);

  ParticleBatch* other = ParticleBatch::FindParticleBatch(second);
  EXPECT_NE(other, batch);
  EXPECT_EQ(other->trail, 1);
  EXPECT_FLOAT_EQ(other->py, 0.0f);

  FreeEntity_(other);
  FreeEntity_(batch);
  FreeEntity_(first);
  FreeEntity_(second);
}

}  // namespace
