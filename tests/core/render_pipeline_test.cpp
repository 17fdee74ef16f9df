// One camera pass, judged by what it draws and what it lists: culling and
// hiding, the render-list order, transparent sorting, sprite batches,
// particle points, terrains drawn during the walk, and the collision start
// points the walk records.

#include "tests/support/scene_gl_test.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/content/particles.h"
#include "engine/content/terrain.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/pivot.h"
#include "engine/core/sprite_batch.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"

namespace {

constexpr int kCentre = GlTest::kWidth / 2;

class RenderPipelineTest : public SceneGlTest {
 protected:
  void TearDown() override {
    // Everything made hangs under the root: cameras, meshes, particle batches.
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    EXPECT_TRUE(ParticleBatch::particle_batch_list.empty()) << "freed batches leave their list";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // A full-bright cube of one colour at (x, y, z).
  static Mesh* Cube(int r, int g, int b, float x, float y, float z) {
    Mesh* m = Mesh::CreateCube(nullptr);
    m->PositionEntity(x, y, z);
    m->EntityFX(1);
    m->EntityColor(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
    return m;
  }

  static bool Listed(const Mesh* m) {
    return std::find(Camera::render_list.begin(), Camera::render_list.end(), m) != Camera::render_list.end();
  }

  // The walk alone, without drawing, so a test can look at the batches the
  // pass builds before the pass releases them.
  void WalkOnly() {
    camera->Update();
    Camera::render_list.clear();
    root_ent->WalkVisibleTree(
        [](Entity* e, void* cam) { Camera::UpdateEntityRender(e, static_cast<Camera*>(cam)); }, camera);
  }

};

// A terrain that counts its draws and remembers the camera it drew for.
class CountingTerrain : public Terrain {
 public:
  static CountingTerrain* Create() {
    CountingTerrain* t = new CountingTerrain();
    t->AttachNew(nullptr);
    terrain_list.push_back(t);
    return t;
  }
  void UpdateTerrain() override {
    ++draws;
    drawn_for = eyepoint;
  }
  int draws = 0;
  Camera* drawn_for = nullptr;
};

}  // namespace

TEST_F(RenderPipelineTest, ClearColourFillsAnEmptyView) {
  camera->CameraClsColor(0, 128, 255);
  camera->Render();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 128, 255));
  EXPECT_TRUE(Near(ReadPixel(3, kHeight - 3), 0, 128, 255));
  EXPECT_TRUE(Camera::render_list.empty());
  EXPECT_TRUE(sprite_batch_list.empty());
}

TEST_F(RenderPipelineTest, CubeStraightAheadCoversTheCentre) {
  Mesh* cube = Cube(255, 0, 0, 0, 0, 5);
  camera->Render();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));
  EXPECT_TRUE(Near(ReadPixel(3, 3), 0, 0, 0)) << "the corner stays clear";
  EXPECT_TRUE(Listed(cube));
}

TEST_F(RenderPipelineTest, WhatIsNotShownIsNeitherListedNorDrawn) {
  struct Case {
    const char* name;
    void (*prepare)(Mesh* m, Pivot* holder);
  } cases[] = {
      {"hidden", [](Mesh* m, Pivot*) { m->HideEntity(); }},
      {"under a hidden pivot", [](Mesh* m, Pivot* holder) {
         m->EntityParent(holder);
         holder->HideEntity();
       }},
      {"alpha 0", [](Mesh* m, Pivot*) { m->EntityAlpha(0); }},
      {"behind the camera", [](Mesh* m, Pivot*) { m->PositionEntity(0, 0, -5); }},
      {"far off to the side", [](Mesh* m, Pivot*) { m->PositionEntity(50, 0, 5); }},
      {"beyond the far range", [](Mesh* m, Pivot*) { m->PositionEntity(0, 0, 2000); }},
  };
  for (const Case& c : cases) {
    Mesh* m = Cube(255, 0, 0, 0, 0, 5);
    Pivot* holder = Pivot::CreatePivot(nullptr);
    c.prepare(m, holder);
    camera->Render();
    EXPECT_FALSE(Listed(m)) << c.name;
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 0, 0)) << c.name;
    const bool goes_with_holder = m->parent == holder;
    holder->FreeEntity();
    if (!goes_with_holder) m->FreeEntity();
  }

  Mesh* empty = Mesh::CreateMesh(nullptr);
  camera->Render();
  EXPECT_FALSE(Listed(empty)) << "a mesh without surfaces";
}

// A mirrored, stretched mesh whose centre is out of view but which reaches
// into it: the culling sphere grows with the largest scale, sign or not.
TEST_F(RenderPipelineTest, MirroredStretchedMeshIsNotCulled) {
  Mesh* bar = Cube(0, 255, 0, 12, 0, 5);
  bar->ScaleEntity(-10, 1, 1);
  camera->Render();
  EXPECT_TRUE(Listed(bar));
  EXPECT_TRUE(Near(ReadPixel(kWidth - 20, kCentre), 0, 255, 0));
}

TEST_F(RenderPipelineTest, LightsAreProgrammedBeforeDrawing) {
  Mesh* cube = Cube(255, 0, 0, 0, 0, 5);
  cube->EntityFX(0);
  camera->Render();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 128, 0, 0)) << "ambient only";

  Light* light = Light::CreateLight(1, nullptr);  // shines along +z, at the cube's face
  camera->Render();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));
  light->HideEntity();
  camera->Render();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 128, 0, 0));
}

TEST_F(RenderPipelineTest, RenderListAddOrdersByOrderThenDistance) {
  struct Item {
    int order;
    float alpha_order;
  };
  struct Case {
    const char* name;
    std::vector<Item> inserted;
    std::vector<int> expected;  // indices into inserted, front first
  } cases[] = {
      {"orders", {{0, 0}, {0, 0}, {2, 0}, {-1, 0}, {2, 0}}, {4, 2, 1, 0, 3}},
      {"transparent far to near after opaque", {{0, 0}, {0, 4}, {0, 9}, {0, 1}}, {0, 2, 1, 3}},
      {"transparent before an ordered transparent nearer", {{5, 10}, {0, 20}}, {1, 0}},
      {"equal distances keep insertion order", {{0, 3}, {0, 3}}, {0, 1}},
      {"negative orders: -1 before -2, older first", {{-2, 0}, {-1, 0}, {-1, 0}}, {1, 2, 0}},
  };
  for (const Case& c : cases) {
    std::vector<Mesh*> meshes;
    Camera::render_list.clear();
    for (const Item& it : c.inserted) {
      Mesh* m = Mesh::CreateMesh(nullptr);
      m->order = it.order;
      m->alpha_order = it.alpha_order;
      meshes.push_back(m);
      Camera::RenderListAdd(m);
    }
    std::vector<int> got;
    for (Mesh* m : Camera::render_list) {
      got.push_back(static_cast<int>(std::find(meshes.begin(), meshes.end(), m) - meshes.begin()));
    }
    EXPECT_EQ(got, c.expected) << c.name;
    Camera::render_list.clear();
    for (Mesh* m : meshes) m->FreeEntity();
  }
}

// The pass puts what its walk reaches in the order RenderListAdd would have
// given it mesh by mesh, including RenderListAdd's one irregular case: with
// no opaque mesh between them, a transparent mesh goes in front of a
// positive-ordered transparent one that is nearer. Cubes straight ahead at
// distance z, made (and walked) in table order.
TEST_F(RenderPipelineTest, PassListsMeshesInRenderListAddOrder) {
  struct Item {
    int order;
    bool transparent;
    float z;
  };
  struct Case {
    const char* name;
    std::vector<Item> made;
    std::vector<int> expected;  // indices into made, front first
  } cases[] = {
      // Order 2 newest first (6, 2), opaque newest first (5, 0), transparent
      // far to near with the older of equal distances first (3, 1, 7), then
      // order -1 (4).
      {"mixed",
       {{0, false, 5}, {0, true, 10}, {2, false, 5}, {0, true, 20}, {-1, false, 5}, {0, false, 6}, {2, false, 7},
        {0, true, 10}},
       {6, 2, 5, 0, 3, 1, 7, 4}},
      // Larger orders first, down to the extremes; of equal positive orders
      // the newer first, of equal negative ones the older.
      {"orders of both signs",
       {{1, false, 5}, {-2, false, 5}, {7, false, 5}, {-1, false, 5}, {1, false, 5}, {-1, false, 5},
        {std::numeric_limits<int>::max(), false, 5}, {std::numeric_limits<int>::min(), false, 5}},
       {6, 2, 4, 0, 3, 5, 1, 7}},
      {"transparent before a nearer ordered transparent", {{5, true, 4}, {0, true, 8}}, {1, 0}},
      {"not past an opaque mesh", {{5, true, 4}, {0, false, 6}, {0, true, 8}}, {0, 1, 2}},
      // After the first two the list is 1, 0; the opaque one goes before the
      // first mesh of order 0 or less, which is 1.
      {"an opaque mesh after the irregular case", {{5, true, 4}, {0, true, 8}, {0, false, 6}}, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    std::vector<Mesh*> meshes;
    for (const Item& it : c.made) {
      Mesh* m = Cube(255, 255, 255, 0, 0, it.z);
      m->EntityOrder(it.order);
      if (it.transparent) m->EntityAlpha(0.5f);
      meshes.push_back(m);
    }
    const auto listed = [&meshes] {
      std::vector<int> got;
      for (Mesh* m : Camera::render_list) {
        got.push_back(static_cast<int>(std::find(meshes.begin(), meshes.end(), m) - meshes.begin()));
      }
      return got;
    };
    camera->Render();
    EXPECT_EQ(listed(), c.expected) << c.name;
    camera->Render();
    EXPECT_EQ(listed(), c.expected) << c.name << ": a second pass";
    // Whatever else changed the list between passes, the next pass lists
    // its own meshes again.
    Camera::render_list.clear();
    camera->Render();
    EXPECT_EQ(listed(), c.expected) << c.name << ": after the list was cleared";
    Camera::RenderListAdd(meshes.front());
    camera->Render();
    EXPECT_EQ(listed(), c.expected) << c.name << ": after a mesh was added by hand";
    meshes.front()->HideEntity();
    camera->Render();
    EXPECT_EQ(listed().size(), c.expected.size() - 1) << c.name << ": a hidden mesh leaves the list";
    for (Mesh* m : meshes) m->FreeEntity();
  }
  camera->Render();
  EXPECT_TRUE(Camera::render_list.empty());
}

// After a pass render_list still names its meshes; one freed since must be
// gone before RenderListAdd reads the orders of what is listed, however many
// other frees came in between.
TEST_F(RenderPipelineTest, AMeshFreedAfterItsPassLeavesTheListBeforeItIsRead) {
  struct Case {
    const char* name;
    std::vector<int> freed;  // cubes freed after the pass, by index
    int pivots_freed;        // other entities freed after them
  } cases[] = {
      {"one listed mesh", {1}, 0},
      {"two, then more frees than the list holds", {0, 2}, 200},
  };
  for (const Case& c : cases) {
    std::vector<Mesh*> cubes;
    for (int i = 0; i < 3; ++i) cubes.push_back(Cube(255, 255, 255, 0, 0, 5.0f + static_cast<float>(i)));
    camera->Render();
    ASSERT_EQ(Camera::render_list.size(), 3u) << c.name;
    std::vector<Mesh*> expected = {nullptr};  // the added mesh goes in front: opaque, newest
    for (Mesh* m : Camera::render_list) {
      if (std::find(c.freed.begin(), c.freed.end(), std::find(cubes.begin(), cubes.end(), m) - cubes.begin()) ==
          c.freed.end()) {
        expected.push_back(m);
      }
    }
    for (int i : c.freed) cubes[static_cast<size_t>(i)]->FreeEntity();
    for (int i = 0; i < c.pivots_freed; ++i) Pivot::CreatePivot(nullptr)->FreeEntity();
    Mesh* added = Mesh::CreateMesh(nullptr);
    expected.front() = added;
    Camera::RenderListAdd(added);
    EXPECT_EQ(std::vector<Mesh*>(Camera::render_list.begin(), Camera::render_list.end()), expected) << c.name;
    Camera::render_list.clear();
    added->FreeEntity();
    for (size_t i = 0; i < cubes.size(); ++i) {
      if (std::find(c.freed.begin(), c.freed.end(), static_cast<int>(i)) == c.freed.end()) cubes[i]->FreeEntity();
    }
  }
}

// Two see-through cubes in line: the far one must be drawn first, whichever
// was made first, or the mix comes out the other way round.
TEST_F(RenderPipelineTest, TransparentMeshesAreDrawnFarToNear) {
  for (bool near_first : {true, false}) {
    Mesh* a = nullptr;
    Mesh* b = nullptr;
    if (near_first) {
      a = Cube(255, 0, 0, 0, 0, 5);
      b = Cube(0, 255, 0, 0, 0, 10);
    } else {
      b = Cube(0, 255, 0, 0, 0, 10);
      a = Cube(255, 0, 0, 0, 0, 5);
    }
    a->EntityAlpha(0.5f);
    b->EntityAlpha(0.5f);
    camera->Render();
    // Green over black, then red over that.
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 128, 64, 0)) << (near_first ? "near made first" : "far made first");
    a->FreeEntity();
    b->FreeEntity();
  }
}

TEST_F(RenderPipelineTest, OrderDecidesWhatEndsOnTop) {
  struct Case {
    const char* name;
    int near_order, far_order;
    int r, g, b;
  } cases[] = {
      {"depth decides without order", 0, 0, 255, 0, 0},
      {"negative order drawn last, over everything", 0, -1, 0, 255, 0},
      {"positive orders: the smaller is drawn later", 2, 1, 0, 255, 0},
      {"positive orders, the other way", 1, 2, 255, 0, 0},
  };
  for (const Case& c : cases) {
    Mesh* near_red = Cube(255, 0, 0, 0, 0, 4);
    Mesh* far_green = Cube(0, 255, 0, 0, 0, 8);
    near_red->EntityOrder(c.near_order);
    far_green->EntityOrder(c.far_order);
    camera->Render();
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), c.r, c.g, c.b)) << c.name;
    near_red->FreeEntity();
    far_green->FreeEntity();
  }
}

TEST_F(RenderPipelineTest, WalkRecordsCollisionStartPoints) {
  Pivot* shown = Pivot::CreatePivot(nullptr);
  shown->PositionEntity(1, 2, 3);
  Mesh* hidden = Cube(255, 0, 0, 4, 5, 6);
  hidden->HideEntity();
  Pivot* below_hidden = Pivot::CreatePivot(hidden);
  below_hidden->PositionEntity(1, 1, 1);

  camera->Render();
  EXPECT_FLOAT_EQ(shown->old_x, 1);
  EXPECT_FLOAT_EQ(shown->old_y, 2);
  EXPECT_FLOAT_EQ(shown->old_z, 3);
  EXPECT_FLOAT_EQ(hidden->old_x, 4) << "a hidden entity under a visible parent is recorded";
  EXPECT_FLOAT_EQ(hidden->old_z, 6);
  EXPECT_EQ(hidden->old_mat.grid[3][2], hidden->mat.grid[3][2]);
  EXPECT_FLOAT_EQ(below_hidden->old_x, 0) << "nothing below a hidden entity";
}

TEST_F(RenderPipelineTest, BatchedSpritesShareOneSurfacePerKey) {
  Sprite* a = Sprite::CreateSprite(nullptr);
  Sprite* b = Sprite::CreateSprite(nullptr);
  Sprite* c = Sprite::CreateSprite(nullptr);
  for (Sprite* s : {a, b, c}) {
    s->SpriteRenderMode(Sprite::kRenderBatch);
    s->PositionEntity(0, 0, 5);
  }
  c->EntityOrder(1);

  WalkOnly();
  ASSERT_EQ(sprite_batch_list.size(), 2u) << "same key, one batch; another order, another";
  EXPECT_EQ(sprite_batch_list.front()->surface->no_verts, 8);
  EXPECT_EQ(sprite_batch_list.front()->surface->no_tris, 4);
  EXPECT_EQ(sprite_batch_list.back()->surface->no_verts, 4);
  EXPECT_TRUE(Camera::render_list.empty()) << "batched sprites are not listed themselves";
  SpriteBatch::ClearSpriteBatches();

  camera->Render();
  EXPECT_EQ(Camera::render_list.size(), 2u) << "one mesh per batch";
  EXPECT_TRUE(sprite_batch_list.empty());
}

// Drawn through its batch, a sprite is full-bright and blended whatever its
// own fx, and needs no texture.
TEST_F(RenderPipelineTest, BatchedSpriteIsFullBrightAndBlended) {
  Sprite* s = Sprite::CreateSprite(nullptr);
  s->SpriteRenderMode(Sprite::kRenderBatch);
  s->PositionEntity(0, 0, 5);
  s->EntityFX(0);
  s->EntityColor(255, 0, 0);
  camera->CameraClsColor(0, 0, 255);

  camera->Render();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0)) << "not darkened by lighting";

  s->EntityAlpha(0.5f);
  camera->Render();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 128, 0, 128)) << "mixed with the backdrop";

  // Many passes reuse the same records.
  for (int i = 0; i < 5; ++i) camera->Render();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 128, 0, 128));
}

TEST_F(RenderPipelineTest, SpriteRenderModesDecideTheBillboard) {
  struct Case {
    int mode;
    int pixel_x;  // where the red quad must show
  } cases[] = {
      {Sprite::kRenderMesh, kCentre},  // turned to face the camera at its own position
      {0, kCentre - 77},               // drawn under the mat_sp it was left with
  };
  for (const Case& c : cases) {
    Sprite* s = Sprite::CreateSprite(nullptr);
    s->SpriteRenderMode(c.mode);
    s->PositionEntity(0, 0, 5);
    s->EntityColor(255, 0, 0);
    s->mat_sp.LoadIdentity();
    s->mat_sp.SetTranslate(-3, 0, -5);
    camera->Render();
    EXPECT_TRUE(Listed(s)) << c.mode;
    EXPECT_TRUE(Near(ReadPixel(c.pixel_x, kCentre), 255, 0, 0)) << "mode " << c.mode;
    s->FreeEntity();
  }
}

TEST_F(RenderPipelineTest, ParticleSpritesBecomePointsOfOneBatch) {
  Sprite* s = Sprite::CreateSprite(nullptr);
  s->SpriteRenderMode(Sprite::kRenderParticle);
  s->PositionEntity(0, 0, 5);
  s->EntityColor(0, 255, 0);

  WalkOnly();
  ASSERT_EQ(ParticleBatch::particle_batch_list.size(), 1u);
  ParticleBatch* batch = ParticleBatch::particle_batch_list.front();
  Surface* points = batch->GetSurface(1);
  EXPECT_EQ(points->no_verts, 1);
  EXPECT_FLOAT_EQ(points->vert_coords[2], -5.0f) << "stored z";
  EXPECT_FALSE(Listed(s));
  EXPECT_TRUE(Listed(batch)) << "the batch is reached later in the same walk";
  SpriteBatch::ClearSpriteBatches();

  camera->Render();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 255, 0));
  EXPECT_EQ(points->no_verts, 0) << "trail 1: each pass shows only its own points";

  // The camera turns away from where the batch first saw its points and the
  // sprite follows into the new view: the batch's first bounds must not cull
  // it.
  camera->TurnEntity(0, 90, 0);
  Entity::TFormPoint(-3, 0, 5, camera, nullptr);
  s->PositionEntity(tformed_x, tformed_y, tformed_z);
  camera->Render();
  EXPECT_TRUE(Near(ReadPixel(kCentre - 77, kCentre), 0, 255, 0));
  EXPECT_EQ(ParticleBatch::particle_batch_list.size(), 1u);

  batch->FreeEntity();
  EXPECT_TRUE(ParticleBatch::particle_batch_list.empty());
  camera->Render();  // a new batch, not the freed one
  EXPECT_EQ(ParticleBatch::particle_batch_list.size(), 1u);
}

TEST_F(RenderPipelineTest, EmittedParticlesAreDrawn) {
  Sprite* templ = Sprite::CreateSprite(nullptr);
  templ->SpriteRenderMode(Sprite::kRenderParticle);
  templ->EntityColor(255, 255, 0);
  templ->HideEntity();
  ParticleEmitter* emitter = ParticleEmitter::CreateParticleEmitter(templ, nullptr);
  emitter->PositionEntity(0, 0, 5);
  emitter->EmitterParticleLife(10);
  emitter->EmitterParticleSpeed(0);
  EXPECT_EQ(ParticleEmitter::emitter_list.size(), 1u);

  emitter->Update();
  emitter->Update();  // the default interval emits on every second update
  ASSERT_EQ(emitter->particles.size(), 1u);
  camera->Render();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 255, 0));

  emitter->FreeEntity();
  EXPECT_TRUE(ParticleEmitter::emitter_list.empty());
}

TEST_F(RenderPipelineTest, VisibleTerrainsAreDrawnDuringTheWalk) {
  CountingTerrain* shown = CountingTerrain::Create();
  CountingTerrain* hidden = CountingTerrain::Create();
  hidden->HideEntity();
  CountingTerrain* clear = CountingTerrain::Create();
  clear->EntityAlpha(0);

  camera->Render();
  EXPECT_EQ(shown->draws, 1);
  EXPECT_EQ(shown->drawn_for, camera);
  EXPECT_EQ(hidden->draws, 0);
  EXPECT_EQ(clear->draws, 0);
  EXPECT_EQ(Terrain::terrain_list.size(), 3u);

  shown->FreeEntity();
  EXPECT_EQ(Terrain::terrain_list.size(), 2u);
}
