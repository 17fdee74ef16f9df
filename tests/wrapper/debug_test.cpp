// The debug overlay driven by injected keypad hits: what it writes where,
// how the selection steps and clamps, the highlights it keeps in the scene,
// and the colour the selection gets back. Drawn on the shared display
// reopened by Graphics3D at 1024x768.

#include <cmath>
#include <string>
#include <vector>

#include "api/commands/accessors.h"
#include "api/commands/commands.h"
#include "api/wrapper/t_bone.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_debug.h"
#include "api/wrapper/t_global.h"
#include "api/wrapper/t_kravo2d.h"
#include "api/wrapper/t_light.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_pivot.h"
#include "api/wrapper/t_surface.h"
#include "api/wrapper/t_texture.h"
#include "host/keys.h"
#include "tests/wrapper/wrapper_gl_fixture.h"

namespace {

constexpr int kPlus = 107, kMinus = 109, kDivide = 111, kMultiply = 106, kPad0 = 96;

struct Line {
  int x, y;
  std::string text;
};

class DebugOverlay : public WrapperGlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    host::FlushKeys();
    TDebug::cno = 0;
    TDebug::surf_no = 0;
    TDebug::info = 1;
    TDebug::show_ents = 1;
    TKravo2D::SetTextHook([this](int x, int y, const std::string& text) { lines_.push_back({x, y, text}); });
  }
  void TearDown() override {
    TKravo2D::SetTextHook(nullptr);
    WrapperGlTest::TearDown();
    EXPECT_EQ(StaticListSize(12, 1), 0) << "a test left engine entities behind";
  }

  // One frame of the inspector after the keys were hit; the texts of the
  // frame alone are kept.
  TEntity* Frame(TEntity* entity, TCamera* camera, std::vector<int> keys = {}) {
    lines_.clear();
    for (int key : keys) host::InjectKeyHit(key);
    return TDebug::DebugEntity(entity, camera);
  }
  // Every text written at (x, y) in the last frame, joined by "|".
  std::string At(int x, int y) const {
    std::string out;
    for (const Line& line : lines_) {
      if (line.x != x || line.y != y) continue;
      if (!out.empty()) out += "|";
      out += line.text;
    }
    return out;
  }
  bool Wrote(const std::string& text) const {
    for (const Line& line : lines_) {
      if (line.text == text) return true;
    }
    return false;
  }

  std::vector<Line> lines_;
};

// The number after the label, for values whose last digits belong to the
// trigonometry rather than to the overlay.
float NumberAfter(const std::string& text, const std::string& label) {
  EXPECT_EQ(text.compare(0, label.size(), label), 0) << text;
  return std::stof(text.substr(label.size()));
}

TEST_F(DebugOverlay, PositionPageShowsGlobalLocalAndTheWorldMatrixByColumn) {
  TPivot* parent = TPivot::CreatePivot(nullptr);
  parent->PositionEntity(1, 0, 0, 0);
  TMesh* box = TMesh::CreateCube(parent);
  box->NameEntity("box");
  box->PositionEntity(2.5f, -1, 4, 0);
  box->RotateEntity(0, 90, 0, 0);

  EXPECT_EQ(Frame(parent, nullptr, {kPlus}), box);
  EXPECT_EQ(At(0, 0), "Entity: 1/1. Name: box. Class: Mesh");

  struct Row {
    int x, y;
    const char* text;
  };
  // The parent moves the box by 1 in x and turns nothing. A yaw of 90 puts
  // sin 90 = 1 in row 2, column 0 and -1 in row 0, column 2; cos 90 is
  // rounding noise that shows as 0, and so does the -0 that pitch comes out
  // as. Row 3 is the translation with z negated.
  const Row rows[] = {
      {0, 40, "1. Entity Position Info"},
      {0, 80, "Global:"},
      {0, 100, "X: 3.50000000"},
      {0, 120, "Y: -1.00000000"},
      {0, 140, "Z: 4.00000000"},
      {0, 160, "Pitch: 0.00000000"},
      {0, 200, "Roll: 0.00000000"},
      {0, 240, "Local:"},
      {0, 260, "X: 2.50000000"},
      {0, 280, "Y: -1.00000000"},
      {0, 300, "Z: 4.00000000"},
      {0, 320, "Pitch: 0.00000000"},
      {0, 360, "Roll: 0.00000000"},
      {0, 400, "0.00000000"},
      {100, 400, "0.00000000"},
      {200, 400, "1.00000000"},
      {300, 400, "3.50000000"},
      {0, 420, "0.00000000"},
      {100, 420, "1.00000000"},
      {200, 420, "0.00000000"},
      {300, 420, "-1.00000000"},
      {0, 440, "-1.00000000"},
      {100, 440, "0.00000000"},
      {200, 440, "0.00000000"},
      {300, 440, "-4.00000000"},
      {0, 460, "0.00000000"},
      {100, 460, "0.00000000"},
      {200, 460, "0.00000000"},
      {300, 460, "1.00000000"},
  };
  for (const Row& row : rows) EXPECT_EQ(At(row.x, row.y), row.text) << row.x << ", " << row.y;
  EXPECT_NEAR(NumberAfter(At(0, 180), "Yaw: "), 90.0f, 1e-3f);
  EXPECT_NEAR(NumberAfter(At(0, 340), "Yaw: "), 90.0f, 1e-3f);
  // Nothing but the header, the page and no marker without a camera.
  EXPECT_EQ(lines_.size(), 1u + std::size(rows) + 2u);
}

TEST_F(DebugOverlay, SelectionStepsDepthFirstAndStaysWithinTheDescendants) {
  // top: a (a1 below it), b; depth first: 1 a, 2 a1, 3 b.
  TPivot* top = TPivot::CreatePivot(nullptr);
  TPivot* a = TPivot::CreatePivot(top);
  TPivot* a1 = TPivot::CreatePivot(a);
  TPivot* b = TPivot::CreatePivot(top);
  top->NameEntity("top");
  a->NameEntity("a");
  a1->NameEntity("a1");
  b->NameEntity("b");
  TPivot* lone = TPivot::CreatePivot(nullptr);
  lone->NameEntity("lone");

  struct Step {
    TEntity* inspected;
    std::vector<int> keys;
    int cno;
    TEntity* selected;
    const char* header;
  };
  const Step steps[] = {
      {lone, {kPlus}, 0, lone, "Entity: 0/0. Name: lone. Class: Pivot"},
      {top, {kMinus}, 0, top, "Entity: 0/3. Name: top. Class: Pivot"},
      {top, {kPlus}, 1, a, "Entity: 1/3. Name: a. Class: Pivot"},
      {top, {kPlus}, 2, a1, "Entity: 2/3. Name: a1. Class: Pivot"},
      {top, {kPlus}, 3, b, "Entity: 3/3. Name: b. Class: Pivot"},
      {top, {kPlus}, 3, b, "Entity: 3/3. Name: b. Class: Pivot"},
      {top, {kMinus}, 2, a1, "Entity: 2/3. Name: a1. Class: Pivot"},
      // cno is kept across inspected entities and clamped to the new one's
      // descendants.
      {a, {}, 1, a1, "Entity: 1/1. Name: a1. Class: Pivot"},
      {lone, {}, 0, lone, "Entity: 0/0. Name: lone. Class: Pivot"},
  };
  int n = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(Frame(step.inspected, nullptr, step.keys), step.selected) << "step " << n;
    EXPECT_EQ(TDebug::cno, step.cno) << "step " << n;
    EXPECT_EQ(At(0, 0), step.header) << "step " << n;
    ++n;
  }
  EXPECT_EQ(TDebug::DebugEntity(nullptr, nullptr), nullptr);
}

TEST_F(DebugOverlay, MeshSelectionHighlightsBoundsAndSurfaceInWorldSpace) {
  TCamera* cam = TCamera::CreateCamera(nullptr);
  TMesh* cube = TMesh::CreateCube(nullptr);
  cube->PositionEntity(2.7f, 1.2f, 10, 0);
  cube->ScaleEntity(1, 2, 1, 0);
  cube->GetBounds();
  Frame(cube, cam);

  ASSERT_NE(TDebug::bounding_sphere, nullptr);
  ASSERT_NE(TDebug::debug_mesh, nullptr);
  EXPECT_EQ(TDebug::bounding_sphere->Hidden(), 0);
  EXPECT_EQ(TDebug::debug_mesh->Hidden(), 0);
  // The sphere sits on the box's centre with the radius of the sphere around
  // the unit cube (sqrt 3) times the largest scale, 2.
  EXPECT_NEAR(TDebug::bounding_sphere->EntityX(1), 2.7f, 1e-5f);
  EXPECT_NEAR(TDebug::bounding_sphere->EntityY(1), 1.2f, 1e-5f);
  EXPECT_NEAR(TDebug::bounding_sphere->EntityZ(1), 10.0f, 1e-5f);
  for (float scale : {TDebug::bounding_sphere->EntityScaleX(0), TDebug::bounding_sphere->EntityScaleY(0),
                      TDebug::bounding_sphere->EntityScaleZ(0)}) {
    EXPECT_NEAR(scale, 2.0f * std::sqrt(3.0f), 1e-5f);
  }
  // The highlight: three corners of its own for each of the cube's 12
  // triangles, placed in world space: x 1.7 to 3.7, y -0.8 to 3.2, z 9 to 11.
  EXPECT_EQ(TDebug::debug_surf->CountVertices(), 36);
  EXPECT_EQ(TDebug::debug_surf->CountTriangles(), 12);
  TDebug::debug_mesh->GetBounds();
  EXPECT_NEAR(*TDebug::debug_mesh->min_x, 1.7f, 1e-5f);
  EXPECT_NEAR(*TDebug::debug_mesh->max_x, 3.7f, 1e-5f);
  EXPECT_NEAR(*TDebug::debug_mesh->min_y, -0.8f, 1e-5f);
  EXPECT_NEAR(*TDebug::debug_mesh->max_y, 3.2f, 1e-5f);
  EXPECT_NEAR(*TDebug::debug_mesh->min_z, 9.0f, 1e-5f);
  EXPECT_NEAR(*TDebug::debug_mesh->max_z, 11.0f, 1e-5f);

  // The next frame starts the highlight afresh rather than adding to it.
  Frame(cube, cam);
  EXPECT_EQ(TDebug::debug_surf->CountVertices(), 36);
}

TEST_F(DebugOverlay, MarkersShowWhereTheCameraProjectsTheMesh) {
  TCamera* cam = TCamera::CreateCamera(nullptr);
  cam->CameraViewport(0, 0, kW, kH);
  TMesh* cube = TMesh::CreateCube(nullptr);
  cube->PositionEntity(2.7f, 1.2f, 10, 0);
  cube->ScaleEntity(1, 2, 1, 0);
  TGlobal::RenderWorld();  // the camera's matrices and the cube's bounds

  Frame(cube, cam);
  // Zoom 1 on 1024x768: x = 512 + 512 x/z, y = 384 - 512 y/z (y from the
  // top). "X" marks the centre (2.7, 1.2, 10): 650.24, 322.56. "O" marks the
  // global position truncated to (2, 1, 10) taken in the cube's own space:
  // world (4.7, 3.2, 20) after the scale of 2 in y, at 632.32, 302.08.
  EXPECT_EQ(At(650, 322), "X");
  EXPECT_EQ(At(632, 302), "O");

  // No camera, or no mesh: no marker.
  Frame(cube, nullptr);
  EXPECT_FALSE(Wrote("X"));
  EXPECT_FALSE(Wrote("O"));
  TPivot* pivot = TPivot::CreatePivot(nullptr);
  pivot->PositionEntity(0, 0, 10, 0);
  Frame(pivot, cam);
  EXPECT_FALSE(Wrote("X"));
  EXPECT_FALSE(Wrote("O"));
}

TEST_F(DebugOverlay, PivotSelectedHasNoSurfaceAndHidesTheHighlights) {
  TCamera* cam = TCamera::CreateCamera(nullptr);
  TMesh* cube = TMesh::CreateCube(nullptr);
  TPivot* pivot = TPivot::CreatePivot(cube);
  cube->GetBounds();
  Frame(cube, cam, {TDebug::kKeyPad1 + 1});
  ASSERT_EQ(TDebug::surf_no, 1);
  ASSERT_EQ(TDebug::bounding_sphere->Hidden(), 0);
  ASSERT_EQ(TDebug::debug_mesh->Hidden(), 0);

  EXPECT_EQ(Frame(cube, cam, {kPlus}), pivot);
  EXPECT_EQ(TDebug::surf_no, 0);
  EXPECT_EQ(TDebug::bounding_sphere->Hidden(), 1);
  EXPECT_EQ(TDebug::debug_mesh->Hidden(), 1);
  EXPECT_EQ(At(0, 80), "Entity is not a mesh!");
  EXPECT_EQ(At(0, 40), "");

  // The brush page of a pivot: no surface, but the pivot's own brush.
  Frame(cube, cam, {TDebug::kKeyPad1 + 2});
  EXPECT_EQ(At(0, 100), "No surface");
  EXPECT_EQ(At(200, 80), "Entity Brush:");
}

TEST_F(DebugOverlay, SurfaceNumberStaysWithinTheMeshSurfaces) {
  TMesh* mesh = TMesh::CreateCube(nullptr);
  TSurface* second = mesh->CreateSurface(nullptr);
  second->AddVertex(0, 0, 0, 0, 0, 0);
  second->AddVertex(1, 0, 0, 0, 0, 0);
  second->AddVertex(0, 1, 0, 0, 0, 0);
  second->AddTriangle(0, 1, 2);
  *second->alpha_enable = 1;
  *second->vmin = 5;
  *second->vmax = 7;

  struct Step {
    std::vector<int> keys;
    int surf_no;
  };
  // From 0 a mesh selection starts at surface 1; * and / stop at 2 and 1.
  const Step steps[] = {{{}, 1}, {{kMultiply}, 2}, {{kMultiply}, 2}, {{kDivide}, 1}, {{kDivide}, 1}};
  for (const Step& step : steps) {
    Frame(mesh, nullptr, step.keys);
    EXPECT_EQ(TDebug::surf_no, step.surf_no);
  }

  // The surface page of the second surface: its counts against the mesh's
  // (24 vertices and 12 triangles of the cube plus its own 3 and 1).
  Frame(mesh, nullptr, {kMultiply, TDebug::kKeyPad1 + 1});
  const struct {
    int y;
    const char* text;
  } rows[] = {
      {40, "2. Surface Info"},  {80, "Surface 2/2"},        {100, "Vertices: 3/27"}, {120, "Triangles: 1/13"},
      {160, "Alpha Enabled: 1"}, {200, "Surf Vmin: 5"}, {220, "Surf Vmax: 7"},
  };
  for (const auto& row : rows) EXPECT_EQ(At(0, row.y), row.text) << row.y;

  // A mesh without surfaces has none to show.
  TMesh* empty = TMesh::CreateMesh(nullptr);
  Frame(empty, nullptr);
  EXPECT_EQ(TDebug::surf_no, 0);
  EXPECT_EQ(At(0, 80), "No surface");
  EXPECT_EQ(TDebug::debug_mesh->Hidden(), 1);
}

TEST_F(DebugOverlay, BrushPageShowsBothBrushesAndOnlyTheFilledTextureSlots) {
  TMesh* cube = TMesh::CreateCube(nullptr);
  cube->EntityColor(255, 0, 127.5f);
  cube->EntityAlpha(0.25f);
  cube->EntityBlend(3);
  cube->EntityFX(4);
  TTexture* tex = TTexture::CreateTexture(4, 4, 1, 1);
  *tex->flags = 5;
  *tex->blend = 3;
  cube->EntityTexture(tex, 0, 1);

  Frame(cube, nullptr, {TDebug::kKeyPad1 + 2});
  const struct {
    int x, y;
    const char* text;
  } rows[] = {
      {0, 40, "3. Brush Info"},
      {0, 80, "Surface 1/1 Brush:"},
      // The cube's surface keeps the default brush.
      {0, 100, "Name: "},
      {0, 120, "Red: 1.00000000"},
      {0, 180, "Alpha: 1.00000000"},
      {200, 80, "Entity Brush:"},
      {200, 100, "Name: "},
      {200, 120, "Red: 1.00000000"},
      {200, 140, "Green: 0.00000000"},
      {200, 160, "Blue: 0.500000000"},
      {200, 180, "Alpha: 0.250000000"},
      {200, 200, "Blend: 3"},
      {200, 220, "FX: 4"},
      // Slot 0 is empty and leaves its lines out; slot 1 is 60 further down.
      {200, 240, ""},
      {200, 300, "Tex1 Name: "},
      {200, 320, "Tex1 Flags: 5"},
      {200, 340, "Tex1 Blend: 3"},
      {0, 240, ""},
      {0, 300, ""},
  };
  for (const auto& row : rows) EXPECT_EQ(At(row.x, row.y), row.text) << row.x << ", " << row.y;
  cube->FreeEntity();
  tex->FreeTexture();
}

TEST_F(DebugOverlay, CameraPageForKeypadFourAndFive) {
  TCamera* cam = TCamera::CreateCamera(nullptr);
  TMesh* ahead = TMesh::CreateCube(nullptr);
  ahead->PositionEntity(0, 0, 10, 0);
  TMesh* behind = TMesh::CreateCube(nullptr);
  behind->PositionEntity(0, 0, -10, 0);
  TGlobal::RenderWorld();  // the camera's frustum

  // In view, the answer is the distance of the bounding sphere's far side
  // from the near plane: 10 - 1 + sqrt 3 = 10.73, shown as an Int.
  const struct {
    int key;
    TEntity* entity;
    TCamera* camera;
    const char* line;
  } cases[] = {
      {TDebug::kKeyPad1 + 3, ahead, cam, "EntityInView: 10"},
      {TDebug::kKeyPad1 + 4, ahead, cam, "EntityInView: 10"},
      {TDebug::kKeyPad1 + 4, behind, cam, "EntityInView: 0"},
      {TDebug::kKeyPad1 + 3, ahead, nullptr, "Camera entity not specified!"},
  };
  for (const auto& c : cases) {
    Frame(c.entity, c.camera, {c.key});
    EXPECT_EQ(TDebug::info, c.key - TDebug::kKeyPad1 + 1);
    EXPECT_EQ(At(0, 40), "3. Camera Info") << c.key;
    EXPECT_EQ(At(0, 80), c.line) << c.key;
  }
}

TEST_F(DebugOverlay, HiddenHighlightsLeaveMarkersAndPagesInPlace) {
  TCamera* cam = TCamera::CreateCamera(nullptr);
  TMesh* cube = TMesh::CreateCube(nullptr);
  cube->PositionEntity(0, 0, 10, 0);
  TGlobal::RenderWorld();

  Frame(cube, cam, {kPad0});
  EXPECT_EQ(TDebug::show_ents, 0);
  EXPECT_EQ(TDebug::bounding_sphere->Hidden(), 1);
  EXPECT_EQ(TDebug::debug_mesh->Hidden(), 1);
  EXPECT_TRUE(Wrote("X"));
  EXPECT_TRUE(Wrote("O"));
  EXPECT_EQ(At(0, 40), "1. Entity Position Info");

  Frame(cube, cam, {kPad0});
  EXPECT_EQ(TDebug::show_ents, 1);
  EXPECT_EQ(TDebug::bounding_sphere->Hidden(), 0);
  EXPECT_EQ(TDebug::debug_mesh->Hidden(), 0);
}

TEST_F(DebugOverlay, WorldCountsEveryEntityAndEachKindItIs) {
  TCamera::CreateCamera(nullptr);
  TLight::CreateLight(1, nullptr);
  TPivot* pivot = TPivot::CreatePivot(nullptr);
  TPivot::CreatePivot(pivot);
  TMesh* cube = TMesh::CreateCube(nullptr);
  TSprite::CreateSprite(nullptr);
  TBone::CreateBone(cube, nullptr);

  lines_.clear();
  TDebug::DebugWorld();
  // A sprite is a mesh too; the bone is no mesh.
  const struct {
    int y;
    const char* text;
  } rows[] = {{120, "Entities: 7"}, {140, "Cameras: 1"}, {160, "Lights: 1"}, {180, "Pivots: 2"},
              {200, "Meshes: 2"},   {220, "Sprites: 1"}, {240, "Bones: 1"}};
  for (const auto& row : rows) EXPECT_EQ(At(0, row.y), row.text) << row.y;
  EXPECT_EQ(lines_.size(), std::size(rows));
}

TEST_F(DebugOverlay, SelectionIsWhiteOnlyWhileSelected) {
  TPivot* top = TPivot::CreatePivot(nullptr);
  TMesh* a = TMesh::CreateCube(top);
  TMesh* b = TMesh::CreateCube(top);
  TPivot* other = TPivot::CreatePivot(nullptr);
  TMesh* c = TMesh::CreateCube(other);
  a->EntityColor(10, 20, 30);
  b->EntityColor(40, 50, 60);
  c->EntityColor(70, 80, 90);

  auto colour = [](TEntity* ent) {
    return std::vector<float>{*ent->brush->red, *ent->brush->green, *ent->brush->blue};
  };
  const std::vector<float> white{1, 1, 1};
  const std::vector<float> a_own{10 / 255.0f, 20 / 255.0f, 30 / 255.0f};
  const std::vector<float> b_own{40 / 255.0f, 50 / 255.0f, 60 / 255.0f};
  const std::vector<float> c_own{70 / 255.0f, 80 / 255.0f, 90 / 255.0f};

  Frame(top, nullptr, {kPlus});  // a selected; whitened from the next frame
  EXPECT_EQ(colour(a), a_own);
  Frame(top, nullptr);
  EXPECT_EQ(colour(a), white);
  Frame(top, nullptr);
  EXPECT_EQ(colour(a), white);
  Frame(top, nullptr, {kPlus});  // on to b: a gets its colour back
  EXPECT_EQ(colour(a), a_own);
  Frame(top, nullptr);
  EXPECT_EQ(colour(b), white);
  // Another inspected entity with the same cno selects another entity.
  Frame(other, nullptr);
  EXPECT_EQ(colour(b), b_own);
  Frame(other, nullptr);
  EXPECT_EQ(colour(c), white);
  // Back to top with the entity itself selected: nothing stays white.
  Frame(top, nullptr, {kMinus, kMinus});
  EXPECT_EQ(TDebug::cno, 0);
  EXPECT_EQ(colour(a), a_own);
  EXPECT_EQ(colour(b), b_own);
  EXPECT_EQ(colour(c), c_own);
}

TEST_F(DebugOverlay, WorldClearedUnderTheOverlayIsNotUsedAgain) {
  TCamera* cam = TCamera::CreateCamera(nullptr);
  TPivot* top = TPivot::CreatePivot(nullptr);
  TMesh::CreateCube(top);
  Frame(top, cam, {kPlus});
  Frame(top, cam);  // the cube is white now, and the highlights exist
  TMesh* old_sphere = TDebug::bounding_sphere;
  TMesh* old_highlight = TDebug::debug_mesh;

  TGlobal::ClearWorld(1, 0, 0);
  TGlobal::camera_in_use = nullptr;
  TMesh* cube = TMesh::CreateCube(nullptr);
  cube->GetBounds();
  // The whitened cube is gone: nothing of it is touched. The highlights
  // went with the scene and are made again.
  EXPECT_EQ(Frame(cube, nullptr), cube);
  ASSERT_NE(TDebug::bounding_sphere, old_sphere);
  ASSERT_NE(TDebug::debug_mesh, old_highlight);
  EXPECT_EQ(TDebug::bounding_sphere->exists, 1);
  EXPECT_EQ(TDebug::bounding_sphere->Hidden(), 0);
  EXPECT_EQ(TDebug::debug_mesh->Hidden(), 0);
  EXPECT_EQ(TDebug::debug_surf->CountTriangles(), 12);
}

}  // namespace
