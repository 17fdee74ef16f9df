// What the camera's walk and the mesh draws rely on from the terrain family
// and the effect classes: terrains drawn during the walk for the camera that
// reaches them, the engine-wide GL state caches left saying what GL holds,
// and the material new terrains and batches start with.

#include "tests/support/scene_gl_test.h"

#include <functional>
#include <vector>

#include "engine/content/fluid.h"
#include "engine/content/geosphere.h"
#include "engine/content/particles.h"
#include "engine/content/terrain.h"
#include "engine/content/voxel_sprite.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/draw_state.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"

namespace {

constexpr int kCentre = GlTest::kWidth / 2;

int mesh_draws = 0;
void CountDraw(const Mesh*, const Surface*) { ++mesh_draws; }

// A terrain without a grid whose draws are recorded: the camera it was drawn
// for, and how many mesh surfaces had been drawn by then.
class RecordingTerrain : public Terrain {
 public:
  struct Call {
    Camera* eyepoint;
    int draws_before;
  };
  std::vector<Call> calls;
  void UpdateTerrain() override {
    calls.push_back({eyepoint, mesh_draws});
    Terrain::UpdateTerrain();
  }
};

class ServicesGl : public SceneGlTest {
 protected:
  void TearDown() override {
    draw_watch = nullptr;
    ClearWorld(1, 1, 1);
    EXPECT_TRUE(Terrain::terrain_list.empty());
    EXPECT_TRUE(ParticleBatch::particle_batch_list.empty());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // Puts GL and the four caches into one agreed state.
  struct Preset {
    bool blend_on;
    int blend_mode;  // 2 multiply or 3 add
    bool normal_array;
    bool colour_array;
  };
  static void Apply(const Preset& p) {
    if (p.blend_on) {
      glEnable(GL_BLEND);
    } else {
      glDisable(GL_BLEND);
    }
    Global::alpha_enable = p.blend_on ? 1 : 0;
    if (p.blend_mode == 2) {
      glBlendFunc(GL_DST_COLOR, GL_ZERO);
    } else {
      glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    }
    Global::blend_mode = p.blend_mode;
    if (p.normal_array) {
      glEnableClientState(GL_NORMAL_ARRAY);
    } else {
      glDisableClientState(GL_NORMAL_ARRAY);
    }
    Global::fx1 = p.normal_array ? 0 : 1;
    if (p.colour_array) {
      glEnableClientState(GL_COLOR_ARRAY);
      glEnable(GL_COLOR_MATERIAL);
    } else {
      glDisableClientState(GL_COLOR_ARRAY);
      glDisable(GL_COLOR_MATERIAL);
    }
    Global::fx2 = p.colour_array ? 1 : 0;
  }

  // The next draw trusts the caches: each must say what GL holds.
  static void ExpectCachesTruthful() {
    EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, Global::alpha_enable == 1) << "alpha_enable " << Global::alpha_enable;
    GLint src = 0, dst = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    GLint want_src = GL_SRC_ALPHA, want_dst = GL_ONE_MINUS_SRC_ALPHA;
    if (Global::blend_mode == 2) want_src = GL_DST_COLOR, want_dst = GL_ZERO;
    if (Global::blend_mode == 3) want_dst = GL_ONE;
    EXPECT_EQ(src, want_src) << "blend_mode " << Global::blend_mode;
    EXPECT_EQ(dst, want_dst) << "blend_mode " << Global::blend_mode;
    EXPECT_EQ(glIsEnabled(GL_NORMAL_ARRAY) == GL_TRUE, Global::fx1 == 0) << "fx1 " << Global::fx1;
    EXPECT_EQ(glIsEnabled(GL_COLOR_ARRAY) == GL_TRUE, Global::fx2 == 1) << "fx2 " << Global::fx2;
    EXPECT_EQ(glIsEnabled(GL_COLOR_MATERIAL) == GL_TRUE, Global::fx2 == 1) << "fx2 " << Global::fx2;
  }

};

// Each render function of the subsystem, from states that differ from what
// it sets in every cached respect: whatever it changes it records, so the
// mesh drawn next sets its own blend function, blending and arrays.
TEST_F(ServicesGl, RenderFunctionsLeaveTheStateCachesSayingWhatGlHolds) {
  camera->PositionEntity(0, 0, -10);
  struct Case {
    const char* name;
    std::function<Entity*()> make;
    std::function<void(Entity*, Camera*)> draw;
  };
  const auto terrain_draw = [](Entity* e, Camera* cam) {
    Terrain* t = static_cast<Terrain*>(e);
    t->eyepoint = cam;
    t->UpdateTerrain();
  };
  const Case cases[] = {
      {"terrain",
       [] {
         Terrain* t = Terrain::CreateTerrain(16, nullptr);
         t->PositionEntity(-8, -2, 8);
         return t;
       },
       terrain_draw},
      {"geosphere", [] { return Geosphere::CreateGeosphere(16, nullptr); }, terrain_draw},
      {"fluid",
       [] {
         Fluid* fluid = Fluid::CreateFluid();
         Blob::CreateBlob(fluid, 1.0f, nullptr);
         return fluid;
       },
       [](Entity* e, Camera*) { e->Render(); }},
      {"particle batch",
       [] {
         Pivot* look = Pivot::CreatePivot(nullptr);
         ParticleBatch* batch = ParticleBatch::FindParticleBatch(look);
         look->FreeEntity();
         return batch;
       },
       [](Entity* e, Camera*) {
         Surface* s = static_cast<ParticleBatch*>(e)->surf_list.front();
         s->vert_coords.insert(s->vert_coords.end(), {0.0f, 0.0f, 0.0f});
         s->vert_col.insert(s->vert_col.end(), {1.0f, 1.0f, 1.0f, 1.0f});
         ++s->no_verts;
         e->Render();
       }},
      {"voxel sprite", [] { return VoxelSprite::CreateVoxelSprite(2, nullptr); },
       [](Entity* e, Camera*) { e->Render(); }},
  };
  const Preset presets[] = {{true, 3, false, true}, {false, 2, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entity* e = c.make();
    e->EntityBlend(1);
    RenderWorld();  // the camera in use, its planes and its modelview
    for (const Preset& p : presets) {
      SCOPED_TRACE(p.blend_mode);
      Apply(p);
      c.draw(e, camera);
      ExpectCachesTruthful();
    }
    e->FreeEntity();
  }
}

// The visible side of the rule: an additive cube in front of a terrain adds
// its red to the terrain's blue in every frame, not only in the first, when
// nothing had set the blend function before it.
TEST_F(ServicesGl, AnAdditiveMeshStillAddsOverATerrainFrameAfterFrame) {
  struct Case {
    const char* name;
    std::function<Terrain*()> make;
    float pitch;  // of the camera at the origin: the terrain fills the view
  };
  const Case cases[] = {
      {"terrain",
       [] {
         Terrain* t = Terrain::CreateTerrain(64, nullptr);
         t->PositionEntity(-32, -20, 32);
         return t;
       },
       -90.0f},
      {"geosphere",
       [] {
         Geosphere* g = Geosphere::CreateGeosphere(64, nullptr);
         g->PositionEntity(0, 0, 40);
         return static_cast<Terrain*>(g);
       },
       0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terrain* t = c.make();
    t->EntityFX(1);
    t->EntityColor(0, 0, 255);
    camera->RotateEntity(c.pitch, 0, 0);
    Mesh* cube = Mesh::CreateCube(nullptr);
    cube->EntityFX(1);
    cube->EntityColor(255, 0, 0);
    cube->EntityBlend(3);
    Entity::TFormVector(0, 0, 5, camera, nullptr);
    cube->PositionEntity(tformed_x, tformed_y, tformed_z);
    for (int frame = 1; frame <= 3; ++frame) {
      RenderWorld();
      EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 255)) << "frame " << frame;
    }
    EXPECT_TRUE(Near(ReadPixel(2, kCentre), 0, 0, 255)) << "the terrain beside the cube";
    t->FreeEntity();
    cube->FreeEntity();
  }
}

// The walk draws every shown terrain with a non-zero alpha for the camera
// that reaches it, once per pass and before any mesh of that pass's list is
// drawn; hidden ones, ones under a hidden parent and invisible ones are
// passed over.
TEST_F(ServicesGl, TheWalkDrawsEachShownTerrainForItsCameraBeforeTheList) {
  Camera* second = Camera::CreateCamera(nullptr);
  second->CameraClsMode(0, 0);
  Mesh* cube = Mesh::CreateCube(nullptr);  // in front of both cameras
  cube->PositionEntity(0, 0, 5);
  draw_watch = CountDraw;
  struct Case {
    const char* name;
    std::function<void(Terrain*)> set;
    bool drawn;
  };
  const Case cases[] = {
      {"shown", [](Terrain*) {}, true},
      {"half transparent", [](Terrain* t) { t->EntityAlpha(0.5f); }, true},
      {"transparent", [](Terrain* t) { t->EntityAlpha(0.0f); }, false},
      {"hidden", [](Terrain* t) { t->HideEntity(); }, false},
      {"under a hidden parent",
       [](Terrain* t) {
         Pivot* holder = Pivot::CreatePivot(nullptr);
         t->EntityParent(holder, 0);
         holder->HideEntity();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTerrain* t = new RecordingTerrain();
    t->AttachNew(nullptr);
    Terrain::terrain_list.push_back(t);
    c.set(t);
    mesh_draws = 0;
    RenderWorld();
    if (!c.drawn) {
      EXPECT_TRUE(t->calls.empty());
    } else {
      ASSERT_EQ(t->calls.size(), 2u);
      const int cube_draws = mesh_draws / 2;  // each camera draws the cube
      EXPECT_GT(cube_draws, 0);
      EXPECT_EQ(t->calls[0].eyepoint, camera);
      EXPECT_EQ(t->calls[0].draws_before, 0);
      EXPECT_EQ(t->calls[1].eyepoint, second);
      EXPECT_EQ(t->calls[1].draws_before, cube_draws) << "only the first camera's list was drawn";
    }
    Entity* top = t->GetParent() != nullptr ? t->GetParent() : t;
    top->FreeEntity();
  }
}

// The material in force when a terrain, geosphere or particle batch is made
// is the one it is drawn with; a terrain's copy keeps its own.
TEST_F(ServicesGl, NewTerrainsAndBatchesTakeTheAmbientMaterial) {
  Shader* ambient = Shader::CreateShaderMaterial("ambient");
  Shader* own = Shader::CreateShaderMaterial("own");
  ambient_shader = ambient;
  Terrain* made[] = {Terrain::CreateTerrain(4, nullptr), Geosphere::CreateGeosphere(4, nullptr)};
  Pivot* look = Pivot::CreatePivot(nullptr);
  ParticleBatch* batch = ParticleBatch::FindParticleBatch(look);
  ambient_shader = nullptr;
  for (Terrain* t : made) {
    EXPECT_EQ(t->ShaderMat, ambient);
    t->ShaderMat = own;
    Terrain* copy = t->CopyEntity(nullptr);
    EXPECT_EQ(copy->ShaderMat, own);
  }
  EXPECT_EQ(batch->surf_list.front()->ShaderMat, ambient);
  EXPECT_EQ(Terrain::CreateTerrain(4, nullptr)->ShaderMat, nullptr);
  // Materials are not owned: freeing one takes it off whatever holds it.
  ambient->FreeShader();
  own->FreeShader();
  for (Terrain* t : Terrain::terrain_list) EXPECT_EQ(t->ShaderMat, nullptr);
  EXPECT_EQ(batch->surf_list.front()->ShaderMat, nullptr);
}

}  // namespace
