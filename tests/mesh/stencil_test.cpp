// Stencil masks: which pixels pass for each mesh mode, stencil mode and
// operation, what the paint quad writes, and the masks' meshes beside the
// scene tree.

#include "tests/support/gl_test.h"

#include <algorithm>
#include <vector>

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/stencil.h"

namespace {

constexpr int kView = 64;
constexpr int kCentre = kView / 2;

bool InRootChildren(const Entity* e) {
  const auto& kids = root_ent->child_list;
  return std::find(kids.begin(), kids.end(), e) != kids.end();
}

class StencilTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    GraphicsInit();
    Global::width = kWidth;
    Global::height = kHeight;
    camera = Camera::CreateCamera(nullptr);
    camera->CameraViewport(0, 0, kView, kView);
    camera->CameraClsColor(255, 0, 0);
    stencil = Stencil::CreateStencil();
    stencil->StencilClsColor(0, 255, 0);
  }

  void TearDown() override {
    Stencil::NoStencil();
    if (stencil != nullptr) stencil->FreeStencil();
    for (Entity* e : owned) e->FreeEntity();
    camera->FreeEntity();
    EXPECT_TRUE(Stencil::stencil_list.empty());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // A cube at (0, 0, 5): it covers the centre of the view and not the
  // corners.
  Mesh* Cube() {
    Mesh* m = Mesh::CreateCube(nullptr);
    m->PositionEntity(0, 0, 5);
    owned.push_back(m);
    return m;
  }

  // Clears the view to red, then builds the mask and paints the passing
  // pixels green. The lit quad's colour is its ambient material times the
  // scene ambient, made white here.
  void Use() {
    camera->Update();
    const GLfloat white[4] = {1, 1, 1, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, white);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    stencil->UseStencil();
  }

  bool Passes(int x, int y) { return Near(ReadPixel(x, y), 0, 255, 0); }

  Camera* camera = nullptr;
  Stencil* stencil = nullptr;
  std::vector<Entity*> owned;
};

}  // namespace

TEST_F(StencilTest, NewStencilHasTheDefaults) {
  EXPECT_EQ(Stencil::stencil_mid_value, 5);  // 8 stencil bits: (8 - 1) XOR 2
  Stencil* s = Stencil::CreateStencil();
  EXPECT_EQ(s->cls_r, 0.0f);
  EXPECT_EQ(s->cls_g, 0.0f);
  EXPECT_EQ(s->cls_b, 0.0f);
  EXPECT_EQ(s->cls_color, 1);
  EXPECT_EQ(s->cls_zbuffer, 1);
  EXPECT_EQ(s->alpha, 1.0f);
  EXPECT_EQ(s->mode, 1);
  EXPECT_EQ(s->operation, 1);
  s->StencilClsMode(7, 0);
  EXPECT_EQ(s->cls_color, 1);
  EXPECT_EQ(s->cls_zbuffer, 0);
  s->FreeStencil();
}

// The count starts at 5 everywhere. With back faces culled, a mesh in mode 1
// raises it to 6 where it is visible (the centre), mode -1 lowers it to 4;
// mode 2 on an empty depth buffer lowers and raises it, back to 5. The
// reference is 5 + mode.
TEST_F(StencilTest, MaskPassesByMeshModeStencilModeAndOperation) {
  struct Case {
    const char* name;
    int mesh_mode, mode, operation;
    bool wall;  // a wall through the cube's middle is drawn first
    bool centre, corner;
  } cases[] = {
      {"equal", 1, 1, 1, false, true, false},
      {"not equal", 1, 1, 0, false, false, true},
      {"less or equal", 1, 1, 2, false, true, false},
      {"greater or equal", 1, 1, 3, false, true, true},
      {"equal to the untouched count", 1, 0, 1, false, false, true},
      {"lowering", -1, -1, 1, false, true, false},
      {"unknown operation keeps the build test", 1, 1, 7, false, true, true},
      {"unknown mesh mode draws with the last operation", 5, 1, 1, false, true, false},
      {"both faces", 2, 1, 1, false, false, false},
      {"both faces, back ones hidden by a wall", 2, 1, 1, true, true, false},
      {"both faces reversed, back ones hidden", -2, -1, 1, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stencil->FreeStencil();
    stencil = Stencil::CreateStencil();
    stencil->StencilClsColor(0, 255, 0);
    stencil->StencilMesh(Cube(), c.mesh_mode);
    stencil->StencilMode(c.mode, c.operation);
    Mesh* wall = nullptr;
    if (c.wall) {
      wall = Mesh::CreateQuad(nullptr);
      wall->PositionEntity(0, 0, 5);
      wall->ScaleEntity(10, 10, 1);
      wall->EntityFX(1);
      camera->Update();
      wall->Alpha();
      wall->Render();
      // Drawn by hand: Use would clear it away again.
      const GLfloat white[4] = {1, 1, 1, 1};
      glLightModelfv(GL_LIGHT_MODEL_AMBIENT, white);
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      stencil->UseStencil();
      wall->FreeEntity();
      EXPECT_EQ(Passes(kCentre, kCentre), c.centre);
      EXPECT_EQ(Passes(2, 2), c.corner);
    } else {
      Use();
      EXPECT_EQ(Passes(kCentre, kCentre), c.centre);
      EXPECT_EQ(Passes(2, 2), c.corner);
    }
    // The test stays on for what is drawn next.
    EXPECT_EQ(glIsEnabled(GL_STENCIL_TEST), GL_TRUE);
    Stencil::NoStencil();
    EXPECT_EQ(glIsEnabled(GL_STENCIL_TEST), GL_FALSE);
  }
}

// With the z-buffer mode the quad writes the far depth where it passes and
// leaves the depth function as the renderer wants it.
TEST_F(StencilTest, PaintQuadResetsDepthWhereItPasses) {
  stencil->StencilMesh(Cube(), 1);
  Use();
  float depth = 0.0f;
  glReadPixels(kCentre, kCentre, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  EXPECT_EQ(depth, 1.0f);
  GLint func = 0;
  glGetIntegerv(GL_DEPTH_FUNC, &func);
  EXPECT_EQ(func, GL_LEQUAL);
  GLfloat range[2] = {0, 0};
  glGetFloatv(GL_DEPTH_RANGE, range);
  EXPECT_EQ(range[0], 0.0f);
  EXPECT_EQ(range[1], 1.0f);
}

// Clear mode (0, 0) writes only alpha, with the depth test off for the quad
// and on again afterwards.
TEST_F(StencilTest, ColourlessClearLeavesTheColour) {
  stencil->StencilMesh(Cube(), 1);
  stencil->StencilClsMode(0, 0);
  Use();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));
  GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
  EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_TRUE);
}

// Alpha 0.25 over the red backdrop: 0.25 x green + 0.75 x red = (191, 64, 0).
TEST_F(StencilTest, PaintQuadBlendsWithTheStencilsAlpha) {
  stencil->StencilMesh(Cube(), 1);
  stencil->StencilAlpha(0.25f);
  Use();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 191, 64, 0));
  EXPECT_TRUE(Near(ReadPixel(2, 2), 255, 0, 0));
  EXPECT_EQ(Global::alpha_enable, 1);  // blending is on, and the cache says so
}

TEST_F(StencilTest, MaskMeshesLeaveTheSceneTree) {
  Mesh* loose = Cube();
  Pivot* holder = Pivot::CreatePivot(nullptr);
  owned.push_back(holder);
  Mesh* child = Mesh::CreateCube(holder);
  ASSERT_TRUE(InRootChildren(loose));
  stencil->StencilMesh(loose, 1);
  stencil->StencilMesh(child, -1);
  EXPECT_FALSE(InRootChildren(loose));
  EXPECT_EQ(holder->CountChildren(), 0);
  EXPECT_EQ(child->parent, holder);  // the parent field stays
  EXPECT_EQ(stencil->mesh_list, (std::list<Mesh*>{loose, child}));
  EXPECT_EQ(stencil->mode_list, (std::list<int32_t>{1, -1}));

  // RenderWorld no longer draws it: the view keeps the backdrop.
  RenderWorld();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));

  // Freeing the stencil gives the meshes back.
  stencil->FreeStencil();
  stencil = nullptr;
  EXPECT_TRUE(InRootChildren(loose));
  EXPECT_EQ(holder->GetChild(1), child);
}

// A mask mesh freed while masking leaves the stencil's lists; one whose
// parent was freed meanwhile comes back under the root.
TEST_F(StencilTest, FreedMeshesAndParentsLeaveNothingDangling) {
  Mesh* first = Cube();
  Mesh* freed = Mesh::CreateCube(nullptr);
  Pivot* holder = Pivot::CreatePivot(nullptr);
  Mesh* orphan = Mesh::CreateCube(holder);
  owned.push_back(orphan);
  stencil->StencilMesh(first, 1);
  stencil->StencilMesh(freed, 2);
  stencil->StencilMesh(orphan, -1);
  freed->FreeEntity();
  EXPECT_EQ(stencil->mesh_list, (std::list<Mesh*>{first, orphan}));
  EXPECT_EQ(stencil->mode_list, (std::list<int32_t>{1, -1}));
  holder->FreeEntity();  // orphan is in no child list and survives
  Use();
  stencil->FreeStencil();
  stencil = nullptr;
  EXPECT_EQ(orphan->parent, nullptr);
  EXPECT_TRUE(InRootChildren(orphan));
}
