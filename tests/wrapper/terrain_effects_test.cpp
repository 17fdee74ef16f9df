// The terrain and effect handle types through their members and the global
// commands: new handles of the right type for created and copied objects,
// the terrain mirror holding every kind of terrain, the handles found again
// for engine objects that have one, the bodies that a member and a global
// command share, arrays and callbacks handed through unchanged, and
// particles that never get a handle.

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "api/commands/internal.h"
#include "api/wrapper/cmd.h"
#include "api/wrapper/t_effects.h"
#include "api/wrapper/t_terrain.h"
#include "engine/content/fluid.h"
#include "engine/content/geosphere.h"
#include "engine/content/octree.h"
#include "engine/content/particles.h"
#include "engine/content/terrain.h"
#include "engine/core/collision_tree.h"
#include "tests/wrapper/wrapper_fixture.h"

// A global command of the same signature for each type function.
static_assert(std::is_same_v<decltype(&Cmd::CreateFluid), decltype(&TFluid::CreateFluid)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateTerrain), decltype(&TTerrain::CreateTerrain)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateGeosphere), decltype(&TGeosphere::CreateGeosphere)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateParticleEmitter), decltype(&TParticleEmitter::CreateParticleEmitter)>);

namespace {

// Terrains are in no entity registry: the fixture frees them here.
class TerrainEffectsTest : public WrapperTest {
 protected:
  void TearDown() override {
    std::vector<TTerrain*> terrains;
    for (TTerrain* terrain : TTerrain::terrain_list->Of<TTerrain>()) terrains.push_back(terrain);
    for (TTerrain* terrain : terrains) terrain->FreeEntity();
    EXPECT_EQ(TTerrain::terrain_list->Count(), 0);
    EXPECT_TRUE(Terrain::terrain_list.empty());
    WrapperTest::TearDown();
  }
};

std::vector<host::Object*> Items(const host::List* list) {
  std::vector<host::Object*> items;
  for (host::Object* item : *list) items.push_back(item);
  return items;
}

TEST_F(TerrainEffectsTest, CreatesAndCopiesGiveHandlesOfTheirOwnTypeInTheTerrainMirror) {
  TTerrain* terrain = TTerrain::CreateTerrain(32, nullptr);
  TGeosphere* geosphere = Cmd::CreateGeosphere(16, nullptr);
  TOcTree* octree = Cmd::CreateOcTree(4, 4, 4, nullptr);
  ASSERT_NE(terrain, nullptr);
  ASSERT_NE(geosphere, nullptr);
  ASSERT_NE(octree, nullptr);
  EXPECT_EQ(host::Cast<TGeosphere>(terrain), nullptr);
  EXPECT_EQ(host::Cast<TOcTree>(geosphere), nullptr);
  EXPECT_EQ(Items(TTerrain::terrain_list), (std::vector<host::Object*>{terrain, geosphere, octree}));
  EXPECT_EQ(TTerrain::terrain_list_id, 3);
  EXPECT_FLOAT_EQ(*terrain->size, 32.0f) << "the bound fields read the engine terrain";

  // A copy is a new handle of the receiver's own type, listed after the rest.
  struct Copy {
    TTerrain* source;
    bool (*own_type)(host::Object*);
  };
  const Copy copies[] = {
      {terrain,
       [](host::Object* h) {
         return host::Cast<TTerrain>(h) && !host::Cast<TGeosphere>(h) && !host::Cast<TOcTree>(h);
       }},
      {geosphere, [](host::Object* h) { return host::Cast<TGeosphere>(h) != nullptr; }},
      {octree, [](host::Object* h) { return host::Cast<TOcTree>(h) != nullptr; }},
  };
  for (const Copy& c : copies) {
    TEntity* copy = Cmd::CopyEntity(c.source, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, c.source);
    EXPECT_TRUE(c.own_type(copy));
    EXPECT_EQ(Items(TTerrain::terrain_list).back(), copy);
  }
  EXPECT_EQ(TTerrain::terrain_list->Count(), 6);
  EXPECT_EQ(TTerrain::terrain_list_id, 6);

  // The engine object of a handle finds that handle, not a new one.
  EXPECT_EQ(TEntity::GetObject(terrain->instance), terrain);
  EXPECT_EQ(TEntity::GetObject(octree->instance), octree);

  // A terrain handle's update does nothing (it used to end the program).
  EXPECT_EQ(terrain->Update(), 0);
  EXPECT_EQ(geosphere->Update(), 0);
  EXPECT_EQ(octree->Update(), 0);

  // A freed terrain leaves the mirror and its cursor.
  Cmd::FreeEntity(geosphere);
  EXPECT_EQ(TTerrain::terrain_list->Count(), 5);
  EXPECT_EQ(TTerrain::terrain_list_id, 5);
  EXPECT_FALSE(TTerrain::terrain_list->Contains(geosphere));
}

TEST_F(TerrainEffectsTest, TerrainMembersReachTheEngineTerrain) {
  TTerrain* terrain = Cmd::CreateTerrain(8, nullptr);
  Cmd::ModifyTerrain(terrain, 2, 3, 0.75f);
  EXPECT_FLOAT_EQ(Cmd::TerrainHeight(terrain, 2, 3), 0.75f);
  EXPECT_FLOAT_EQ(terrain->TerrainHeight(2, 3), 0.75f);
  Cmd::PositionEntity(terrain, 10, 0, 0, 0);
  EXPECT_FLOAT_EQ(Cmd::TerrainX(terrain, 12, 0, 0), TerrainX_(static_cast<Terrain*>(terrain->instance), 12, 0, 0));

  // The corners of one split triangle are read from the caller's arrays:
  // a leaf (depth -1 splits nothing) emits them as they lie, the render
  // split into terrain_vertices, the collision split (z flipped back to the
  // terrain's space) into mesh_info.
  Terrain* engine = static_cast<Terrain*>(terrain->instance);
  Camera* eye = CreateCamera_(nullptr);
  engine->eyepoint = eye;
  MeshInfo* const kept_info = Terrain::mesh_info;
  Terrain::mesh_info = NewMeshInfo();
  float left[3] = {0, 0.25f, 0}, apex[3] = {4, 0.5f, 4}, right[3] = {8, 0.75f, 0};
  const float* corners[] = {left, apex, right};
  struct Split {
    const char* name;
    int (TTerrain::*member)(int, float (&)[3], float (&)[3], float (&)[3]);
    // Corner c of emitted vertex v.
    std::function<float(int v, int c)> emitted;
    std::function<size_t()> vertices;
  };
  const Split splits[] = {
      {"drawsub", &TTerrain::drawsub,
       [](int v, int c) { return Terrain::terrain_vertices[v * Terrain::kVertexFloats + c]; },
       [] { return Terrain::terrain_vertices.size() / Terrain::kVertexFloats; }},
      {"col_tree_sub", &TTerrain::col_tree_sub,
       [](int v, int c) {
         const CollisionVector& p = Terrain::mesh_info->vertices[v];
         return c == 0 ? p.x : c == 1 ? p.y : -p.z;
       },
       [] { return Terrain::mesh_info->vertices.size(); }},
  };
  for (const Split& split : splits) {
    SCOPED_TRACE(split.name);
    Terrain::terrain_vertices.clear();
    const int before = *TTerrain::triangleindex;
    EXPECT_EQ((terrain->*split.member)(-1, left, apex, right), 0);
    EXPECT_EQ(*TTerrain::triangleindex, before + 1);
    ASSERT_EQ(split.vertices(), 3u);
    for (int v = 0; v < 3; ++v) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(split.emitted(v, c), corners[v][c]) << v << "," << c;
    }
  }
  DeleteMeshInfo(Terrain::mesh_info);
  Terrain::mesh_info = kept_info;
  engine->eyepoint = nullptr;
  FreeEntity_(eye);
}

// A member and the global command of the same word leave the same value in
// the engine object.
TEST_F(TerrainEffectsTest, AMemberAndItsGlobalCommandSetTheSameField) {
  TGeosphere* geosphere = Cmd::CreateGeosphere(16, nullptr);
  TFluid* fluid = Cmd::CreateFluid();
  struct Case {
    const char* name;
    float* field;
    std::function<void()> member, global;
  };
  const Case cases[] = {
      {"GeosphereHeight", &static_cast<Geosphere*>(geosphere->instance)->vsize,
       [&] { geosphere->GeosphereHeight(0.3f); }, [&] { Cmd::GeosphereHeight(geosphere, 0.3f); }},
      {"FluidThreshold", &static_cast<Fluid*>(fluid->instance)->threshold, [&] { fluid->FluidThreshold(0.3f); },
       [&] { Cmd::FluidThreshold(fluid, 0.3f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.member();
    const float by_member = *c.field;
    *c.field = 0.0f;
    c.global();
    EXPECT_EQ(*c.field, by_member);
    EXPECT_FLOAT_EQ(by_member, 0.3f);
  }
}

TEST_F(TerrainEffectsTest, OctreeMembers) {
  TOcTree* octree = TOcTree::CreateOcTree(8, 8, 8, nullptr);
  OcTree* tree = static_cast<OcTree*>(octree->instance);
  // A Null block stores only the distances, in the node that holds the point.
  EXPECT_EQ(Cmd::OctreeBlock(octree, nullptr, 1, 2, 2, 2, 3, 50), 0);
  ASSERT_TRUE(tree->root.HasChildren());
  const OcTreeNode* const* kids = tree->root.child;
  const auto node = std::find_if(kids, kids + 8, [](const OcTreeNode* n) { return n->Contains(2, 2, 2); });
  ASSERT_NE(node, kids + 8);
  EXPECT_EQ((*node)->mesh, nullptr);
  EXPECT_FLOAT_EQ((*node)->far_sq, 2500.0f);
  // An ordinary mesh becomes a hidden child of the octree.
  TMesh* cube = Cmd::CreateCube(nullptr);
  EXPECT_EQ(octree->OctreeMesh(cube, 1, -2, -2, -2, 0, 100), 0);
  EXPECT_EQ(cube->instance->parent, octree->instance);
}

int particle_calls = 0;
void* last_particle = nullptr;
int CountParticle(void* entity, int32_t) {
  ++particle_calls;
  last_particle = entity;
  return 0;
}
float Ball(float x, float y, float z) { return 1.0f - (x * x + y * y + z * z); }

TEST_F(TerrainEffectsTest, FluidsTakeTheirSettingsAndCallbacksUnchanged) {
  TFluid* fluid = Cmd::CreateFluid();
  ASSERT_NE(fluid, nullptr);
  Fluid* engine = static_cast<Fluid*>(fluid->instance);

  Cmd::FluidFunction(fluid, Ball);
  EXPECT_EQ(engine->field_function, &Ball);
  // The samples stay where the caller keeps them.
  std::vector<float> samples(2 * 3 * 4, 1.0f);
  Cmd::FluidArray(fluid, samples[0], 2, 3, 4);
  ASSERT_NE(engine->field_array, nullptr);
  EXPECT_EQ(engine->field_array->data, samples.data());

  TBlob* blob = Cmd::CreateBlob(fluid, 2.0f, nullptr);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->Update(), 0);
  TEntity* copy = Cmd::CopyEntity(blob, nullptr);
  EXPECT_NE(host::Cast<TBlob>(copy), nullptr);
  EXPECT_NE(copy, blob);
  // The engine copies a fluid as a plain mesh, and its handle says so.
  TEntity* fluid_copy = Cmd::CopyEntity(fluid, nullptr);
  EXPECT_NE(host::Cast<TMesh>(fluid_copy), nullptr);
  EXPECT_EQ(host::Cast<TFluid>(fluid_copy), nullptr);
}

TEST_F(TerrainEffectsTest, EmitterParticlesCallTheCallbackAndGetNoHandles) {
  TMesh* templ = Cmd::CreateCube(nullptr);
  Cmd::EntityPickMode(templ, 2, 1);
  Cmd::HideEntity(templ);
  TParticleEmitter* emitter = Cmd::CreateParticleEmitter(templ, nullptr);
  ASSERT_NE(emitter, nullptr);
  Cmd::PositionEntity(emitter, 0, 0, 10, 0);
  Cmd::EmitterRate(emitter, 1);
  Cmd::EmitterParticleLife(emitter, 50);
  Cmd::EmitterParticleSpeed(emitter, 0);
  Cmd::EmitterVariance(emitter, 0);
  Cmd::EmitterVector(emitter, 0, 0, 0);
  emitter->EmitterParticleFunction(CountParticle);
  particle_calls = 0;
  for (int i = 0; i < 4; ++i) Cmd::UpdateWorld(1);
  ParticleEmitter* engine = static_cast<ParticleEmitter*>(emitter->instance);
  ASSERT_FALSE(engine->particles.empty());
  EXPECT_GT(particle_calls, 0);
  EXPECT_EQ(last_particle, engine->particles.back().entity);

  // A pick that meets a particle (a pickable copy of the template, in the
  // open) finds no handle for it.
  Entity* picked = LinePick_(0, 0, 0, 0, 0, 20, 0);
  const auto& all = engine->particles;
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto& p) { return p.entity == picked; }))
      << "the engine's pick meets a particle";
  EXPECT_EQ(TEntity::GetObject(picked), nullptr);
  EXPECT_EQ(Cmd::LinePick(0, 0, 0, 0, 0, 20, 0), nullptr);

  EXPECT_EQ(emitter->Update(), 0);
  TEntity* copy = Cmd::CopyEntity(emitter, nullptr);
  EXPECT_NE(host::Cast<TParticleEmitter>(copy), nullptr);
}

TEST_F(TerrainEffectsTest, NullReceiversGiveZeroOrNull) {
  EXPECT_EQ(Cmd::TerrainHeight(nullptr, 1, 1), 0.0f);
  EXPECT_EQ(Cmd::TerrainY(nullptr, 0, 0, 0), 0.0f);
  EXPECT_EQ(Cmd::ModifyTerrain(nullptr, 1, 1, 0.5f), 0);
  EXPECT_EQ(Cmd::GeosphereHeight(nullptr, 0.5f), 0);
  EXPECT_EQ(Cmd::OctreeBlock(nullptr, nullptr, 0, 0, 0, 0, 0, 1), 0);
  EXPECT_EQ(Cmd::FluidThreshold(nullptr, 0.5f), 0);
  EXPECT_EQ(Cmd::FluidFunction(nullptr, Ball), 0);
  EXPECT_EQ(Cmd::VoxelSpriteMaterial(nullptr, nullptr), 0);
  EXPECT_EQ(Cmd::EmitterRate(nullptr, 1), 0);
  EXPECT_EQ(Cmd::ParticleColor(nullptr, 1, 1, 1, 1), 0);
  EXPECT_EQ(Cmd::ParticleTrail(nullptr, 4), 0);
  EXPECT_EQ(Cmd::ParticleVector(nullptr, 0, 1, 0), 0);
  // A Null template or fluid reaches the engine, which accepts it.
  TParticleEmitter* idle = Cmd::CreateParticleEmitter(nullptr, nullptr);
  ASSERT_NE(idle, nullptr);
  Cmd::UpdateWorld(1);
  EXPECT_TRUE(static_cast<ParticleEmitter*>(idle->instance)->particles.empty());
  EXPECT_NE(Cmd::CreateBlob(nullptr, 1.0f, nullptr), nullptr);
}

TEST_F(TerrainEffectsTest, ParticleSettingsReachTheBatchOfTheSpritesLook) {
  TSprite* spark = Cmd::CreateSprite(nullptr);
  Cmd::SpriteRenderMode(spark, 3);
  Cmd::ParticleTrail(spark, 4);
  ParticleBatch* batch = ParticleBatch::FindParticleBatch(spark->instance);
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->trail, 4);
  Cmd::ParticleVector(spark, 0, 1, 0);
  EXPECT_FLOAT_EQ(batch->py, 1.0f);
  EXPECT_EQ(ParticleBatch::FindParticleBatch(spark->instance), batch) << "one batch per look";
  FreeEntity_(batch);  // a batch has no handle
}

}  // namespace
