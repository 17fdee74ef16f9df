// What the scene graph relies on from the terrain family, the particle
// classes, fluids and voxel sprites: a mesh copied with children of every
// class, where each class records a missing parent, the particle batch the
// camera's walk builds for an appearance, and the tree rebuilt for a pick.
// CPU only.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/content/fluid.h"
#include "engine/content/geosphere.h"
#include "engine/content/octree.h"
#include "engine/content/particles.h"
#include "engine/content/terrain.h"
#include "engine/content/voxel_sprite.h"
#include "engine/core/collision.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_tree.h"
#include "engine/core/global.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"
#include "tests/support/empty_world.h"

namespace {

class ServicesTest : public EmptyWorldTest {
 protected:
  void TearDown() override {
    EmptyWorldTest::TearDown();
    EXPECT_TRUE(Terrain::terrain_list.empty());
    EXPECT_TRUE(ParticleEmitter::emitter_list.empty());
    EXPECT_TRUE(ParticleBatch::particle_batch_list.empty());
  }

  template <typename T>
  static size_t Count(const std::list<T*>& list, const Entity* e) {
    return static_cast<size_t>(std::count(list.begin(), list.end(), e));
  }
  static size_t InEntityList(const Entity* e) { return Count(Entity::entity_list, e); }
  static size_t UnderRoot(const Entity* e) { return Count(root_ent->child_list, e); }

  // Registries whose sizes a copy and its free must leave as they were.
  struct Sizes {
    size_t entities, terrains, emitters, batches;
    bool operator==(const Sizes& o) const {
      return entities == o.entities && terrains == o.terrains && emitters == o.emitters && batches == o.batches;
    }
  };
  static Sizes Now() {
    return {Entity::entity_list.size(), Terrain::terrain_list.size(), ParticleEmitter::emitter_list.size(),
            ParticleBatch::particle_batch_list.size()};
  }
};

// Each class made under `parent` (null: however the class places itself).
struct Kind {
  const char* name;
  std::function<Entity*(Entity* parent, Fluid* fluid)> make;
  bool copies_as_mesh;  // copied through Mesh::CopyEntity
};

const Kind kKinds[] = {
    {"terrain", [](Entity* p, Fluid*) { return Terrain::CreateTerrain(8, p); }, false},
    {"geosphere", [](Entity* p, Fluid*) { return Geosphere::CreateGeosphere(8, p); }, false},
    {"octree", [](Entity* p, Fluid*) { return OcTree::CreateOcTree(4, 4, 4, p); }, false},
    {"emitter",
     [](Entity* p, Fluid*) { return ParticleEmitter::CreateParticleEmitter(Pivot::CreatePivot(nullptr), p); },
     false},
    {"blob", [](Entity* p, Fluid* f) { return Blob::CreateBlob(f, 1.0f, p); }, false},
    {"fluid",
     [](Entity* p, Fluid*) {
       Fluid* fluid = Fluid::CreateFluid();
       if (p != nullptr) fluid->EntityParent(p, 0);
       return fluid;
     },
     true},
    {"voxel sprite", [](Entity* p, Fluid*) { return VoxelSprite::CreateVoxelSprite(2, p); }, true},
    {"particle batch",
     [](Entity* p, Fluid*) {
       // Keyed by order 7, which no other appearance here has.
       Pivot* look = Pivot::CreatePivot(nullptr);
       look->order = 7;
       ParticleBatch* batch = ParticleBatch::FindParticleBatch(look);
       look->FreeEntity();
       if (p != nullptr) batch->EntityParent(p, 0);
       return batch;
     },
     true},
};

// A mesh copied with a child of each class, the child with a pivot of its
// own: each child is copied under the new mesh through its own CopyEntity,
// descendants and all, keeping its class or becoming a plain mesh; freeing
// the copy, and then each original child alone, leaves every registry as it
// was.
TEST_F(ServicesTest, AMeshCopiesEachChildThroughItsOwnClass) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    Fluid* fluid = Fluid::CreateFluid();
    Mesh* mesh = Mesh::CreateMesh(nullptr);
    Entity* child = k.make(mesh, fluid);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->GetParent(), mesh);
    Pivot* grandchild = Pivot::CreatePivot(child);
    grandchild->name = "grandchild";
    const Sizes before = Now();
    const size_t blobs = fluid->blobs.size();

    Mesh* copy = mesh->CopyEntity(nullptr);
    ASSERT_EQ(copy->CountChildren(), 1);
    Entity* copied = copy->GetChild(1);
    EXPECT_EQ(copied->GetParent(), copy);
    EXPECT_NE(copied, child);
    if (k.copies_as_mesh) {
      EXPECT_EQ(typeid(*copied), typeid(Mesh));
    } else {
      EXPECT_EQ(typeid(*copied), typeid(*child));
    }
    ASSERT_EQ(copied->CountChildren(), 1);
    EXPECT_EQ(copied->GetChild(1)->name, "grandchild");
    EXPECT_EQ(copied->GetChild(1)->GetParent(), copied);
    EXPECT_EQ(InEntityList(copied), 1u);

    // The class's own registry holds the copy; a plain mesh joins none.
    const Sizes after = Now();
    EXPECT_EQ(after.terrains, before.terrains + (dynamic_cast<Terrain*>(copied) != nullptr ? 1 : 0));
    EXPECT_EQ(after.emitters, before.emitters + (dynamic_cast<ParticleEmitter*>(copied) != nullptr ? 1 : 0));
    EXPECT_EQ(after.batches, before.batches);
    EXPECT_EQ(fluid->blobs.size(), blobs + (dynamic_cast<Blob*>(copied) != nullptr ? 1 : 0));
    if (Blob* b = dynamic_cast<Blob*>(copied)) {
      EXPECT_EQ(b->fluid, fluid);
    }

    copy->FreeEntity();
    EXPECT_TRUE(Now() == before);
    EXPECT_EQ(fluid->blobs.size(), blobs);

    // The original child freed on its own leaves its parent, entity_list and
    // its class's registry.
    child->FreeEntity();
    EXPECT_EQ(mesh->CountChildren(), 0);
    EXPECT_EQ(Terrain::terrain_list.size(), 0u);
    EXPECT_TRUE(ParticleEmitter::emitter_list.empty());
    EXPECT_TRUE(ParticleBatch::particle_batch_list.empty());
    EXPECT_TRUE(fluid->blobs.empty());
    mesh->FreeEntity();
    fluid->FreeEntity();
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();  // templates
  }
}

// Made or copied without a parent, emitters and blobs record the root as
// their parent; every other class sits in the root's child list with no
// recorded parent.
TEST_F(ServicesTest, WithoutAParentEachClassGoesUnderTheRoot) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    Entity* made = k.make(nullptr, nullptr);
    const bool records_root = dynamic_cast<ParticleEmitter*>(made) != nullptr || dynamic_cast<Blob*>(made) != nullptr;
    Entity* want = records_root ? root_ent : nullptr;
    EXPECT_EQ(made->GetParent(), want);
    EXPECT_EQ(UnderRoot(made), 1u);
    Entity* copy = made->CopyEntity(nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetParent(), want);
    EXPECT_EQ(UnderRoot(copy), 1u);
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
  }
}

// The batch the walk makes for an appearance, and which appearances share
// one: the key is the brush's first texture, its blend and the order, and
// nothing else.
TEST_F(ServicesTest, ParticleBatchesAreMadeOncePerTextureBlendAndOrder) {
  Sprite* first = Sprite::CreateSprite(nullptr);
  first->brush.blend = 3;
  first->order = 2;
  ParticleBatch* batch = ParticleBatch::FindParticleBatch(first);
  ASSERT_NE(batch, nullptr);

  EXPECT_EQ(batch->class_name, "");
  EXPECT_EQ(batch->trail, 1);
  EXPECT_EQ(batch->hide, 0);
  EXPECT_EQ(batch->reset_bounds, 1);
  for (float lo : {batch->min_x, batch->min_y, batch->min_z}) EXPECT_EQ(lo, -1e9f);
  for (float hi : {batch->max_x, batch->max_y, batch->max_z}) EXPECT_EQ(hi, 1e9f);
  EXPECT_EQ(batch->CountSurfaces(), 1);
  ASSERT_EQ(batch->surf_list.size(), 1u);
  const Surface* s = batch->surf_list.front();
  EXPECT_EQ(s->vbo_enabled, 0);
  EXPECT_EQ(s->alpha_enable, 0);
  EXPECT_EQ(s->ShaderMat, ambient_shader);
  EXPECT_EQ(s->no_verts, 0);
  EXPECT_EQ(batch->brush.tex[0], first->brush.tex[0]);
  EXPECT_EQ(batch->brush.blend, 3);
  EXPECT_EQ(batch->order, 2);
  EXPECT_EQ(batch->GetParent(), nullptr);
  EXPECT_EQ(UnderRoot(batch), 1u);
  EXPECT_EQ(InEntityList(batch), 1u);
  EXPECT_EQ(Count(ParticleBatch::particle_batch_list, batch), 1u);

  // The texture pointer is only compared, never followed.
  Texture* other_texture = reinterpret_cast<Texture*>(&first->brush);
  struct Case {
    const char* change;
    std::function<void(Sprite*)> apply;
    bool same_batch;
  };
  const Case cases[] = {
      {"nothing", [](Sprite*) {}, true},
      {"colour, alpha, fx and shine", [](Sprite* e) {
         e->brush.red = 0.25f;
         e->brush.alpha = 0.5f;
         e->brush.fx = 1;
         e->brush.shine = 0.5f;
       }, true},
      {"a second texture slot", [other_texture](Sprite* e) { e->brush.tex[1] = other_texture; }, true},
      {"the first texture slot", [other_texture](Sprite* e) { e->brush.tex[0] = other_texture; }, false},
      {"blend", [](Sprite* e) { e->brush.blend = 1; }, false},
      {"order", [](Sprite* e) { e->order = 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Sprite* e = Sprite::CreateSprite(nullptr);
    e->brush.blend = 3;
    e->order = 2;
    c.apply(e);
    const size_t batches = ParticleBatch::particle_batch_list.size();
    ParticleBatch* found = ParticleBatch::FindParticleBatch(e);
    if (c.same_batch) {
      EXPECT_EQ(found, batch);
      EXPECT_EQ(ParticleBatch::particle_batch_list.size(), batches);
    } else {
      EXPECT_NE(found, batch);
      EXPECT_EQ(ParticleBatch::particle_batch_list.back(), found) << "new batches are appended";
      EXPECT_EQ(found->brush.tex[0], e->brush.tex[0]);
      EXPECT_EQ(found->brush.blend, e->brush.blend);
      EXPECT_EQ(found->order, e->order);
      EXPECT_EQ(ParticleBatch::FindParticleBatch(e), found) << "and found again";
    }
    e->brush.tex[0] = e->brush.tex[1] = nullptr;
    e->FreeEntity();
  }
  // A batch whose key changes no longer matches its appearance, which gets
  // a batch of its own; of two matching batches the first listed wins.
  batch->order = 5;
  ParticleBatch* second = ParticleBatch::FindParticleBatch(first);
  EXPECT_NE(second, batch);
  batch->order = 2;
  EXPECT_EQ(ParticleBatch::FindParticleBatch(first), batch);
  second->FreeEntity();
}

// A terrain whose tree checks are counted.
class CountingTerrain : public Terrain {
 public:
  int checks = 0;
  CollisionInfo* last_info = nullptr;
  void TreeCheck(CollisionInfo* info) override {
    ++checks;
    last_info = info;
    Terrain::TreeCheck(info);
  }
};

// Every pickable, visible terrain is asked to rebuild its tree around the
// pick's line before its tree is tested, a geosphere or octree as much as a
// terrain; a hidden or unpickable one is not asked.
TEST_F(ServicesTest, PicksRebuildTheTreeOfEachPickableShownTerrain) {
  struct Case {
    const char* name;
    int pick_mode;
    bool hidden;
    int checks;
  };
  const Case cases[] = {
      {"polygon picking", kCollisionMethodPolygon, false, 1},
      {"hidden", kCollisionMethodPolygon, true, 0},
      {"not pickable", 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingTerrain* t = new CountingTerrain();
    t->AttachNew(nullptr);
    Terrain::terrain_list.push_back(t);
    if (c.pick_mode != 0) t->EntityPickMode(c.pick_mode);
    if (c.hidden) t->HideEntity();
    LinePick(0, 10, 0, 0, -20, 0);
    EXPECT_EQ(t->checks, c.checks);
    if (c.checks > 0) {
      EXPECT_NE(t->last_info, nullptr);
      ASSERT_NE(t->col_tree, nullptr) << "a new tree in place of none";
      EXPECT_TRUE(t->col_tree->triangles.empty()) << "a terrain without a grid offers no triangles";
    }
    t->FreeEntity();
  }
}


// The world update moves the particles of every emitter in emitter_list
// order: creation and copy order, less the emitters freed.
std::vector<std::string> moved;
int RecordMove(void* ent, int32_t) {
  moved.push_back(static_cast<Entity*>(ent)->name);
  return 0;
}

TEST_F(ServicesTest, TheWorldUpdateRunsEmittersInListOrder) {
  const auto emitter = [](const char* name) {
    Pivot* templ = Pivot::CreatePivot(nullptr);
    templ->name = name;
    templ->HideEntity();
    ParticleEmitter* e = ParticleEmitter::CreateParticleEmitter(templ, nullptr);
    e->EmitterRate(1);
    e->EmitterParticleLife(100);
    e->EmitterParticleFunction(RecordMove);
    return e;
  };
  ParticleEmitter* a = emitter("a");
  ParticleEmitter* b = emitter("b");
  ParticleEmitter* c = a->CopyEntity(nullptr);
  Pivot* templ_c = Pivot::CreatePivot(nullptr);
  templ_c->name = "c";
  c->template_entity = templ_c;
  ParticleEmitter* d = emitter("d");
  EXPECT_EQ(ParticleEmitter::emitter_list, (std::list<ParticleEmitter*>{a, b, c, d}));

  // One particle each: emitted in the second update, moved from then on.
  moved.clear();
  UpdateWorld(1.0f);
  UpdateWorld(1.0f);
  EXPECT_EQ(moved, (std::vector<std::string>{"a", "b", "c", "d"}));
  b->FreeEntity();
  moved.clear();
  UpdateWorld(1.0f);
  EXPECT_EQ(moved, (std::vector<std::string>{"a", "c", "d"}));
}

}  // namespace
