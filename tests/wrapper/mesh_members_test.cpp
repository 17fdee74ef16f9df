// Mesh, sprite and surface members: the boolean operators on the demo's two
// cubes, the wrapper-built plane, the surface totals and search, the release
// of surfaces, and the handles of repeats, collapses and loads.

#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "api/commands/internal.h"
#include "api/wrapper/cmd.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_pick.h"
#include "api/wrapper/t_surface.h"
#include "tests/support/log_capture.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace {

using MeshMembersTest = WrapperTest;

TSurface* FirstSurface(TMesh* mesh) { return *mesh->surf_list->Of<TSurface>().begin(); }

// The enclosed volume: the sum over triangles of the signed tetrahedra they
// make with the origin. The sign follows the winding, so its size is taken.
double Volume(TMesh* mesh) {
  double sum = 0;
  for (int s = 1; s <= mesh->CountSurfaces(); ++s) {
    Surface* surf = GetSurface_(static_cast<Mesh*>(mesh->instance), s);
    for (int t = 0; t < CountTriangles_(surf); ++t) {
      double p[3][3];
      for (int k = 0; k < 3; ++k) {
        const int v = TriangleVertex_(surf, t, k);
        p[k][0] = VertexX_(surf, v);
        p[k][1] = VertexY_(surf, v);
        p[k][2] = VertexZ_(surf, v);
      }
      sum += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
             p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    }
  }
  return std::fabs(sum) / 6.0;
}

TEST_F(MeshMembersTest, BooleanOperatorsOnTheDemoCubesGiveThreeNewMeshes) {
  TMesh* a = TMesh::CreateCube(nullptr);
  TMesh* b = TMesh::CreateCube(nullptr);
  PositionEntity_(a->instance, -0.5f, -0.5f, 5.0f, false);
  PositionEntity_(b->instance, 0.5f, 0.5f, 4.5f, false);
  // The cubes overlap in a box of 1 x 1 x 1.5 (x and y from -0.5 to 0.5, z
  // from 4 to 5.5): each cube holds 8, so the union holds 16 - 1.5, a less b
  // 8 - 1.5, and the intersection 1.5.
  struct Case {
    TMesh* result;
    double volume;
  };
  const Case cases[] = {{*a + *b, 14.5}, {*a - *b, 6.5}, {*a & *b, 1.5}};
  std::set<TMesh*> distinct;
  for (const Case& c : cases) {
    ASSERT_NE(c.result, nullptr);
    distinct.insert(c.result);
    EXPECT_NE(c.result, a);
    EXPECT_NE(c.result, b);
    EXPECT_EQ(TEntity::GetObject(c.result->instance), c.result);
    EXPECT_TRUE(TEntity::entity_list->Contains(c.result));
    EXPECT_GT(c.result->CountTriangles(), 0);
    EXPECT_NEAR(Volume(c.result), c.volume, 1e-5);
  }
  EXPECT_EQ(distinct.size(), 3u);
  for (TMesh* cube : {a, b}) {
    EXPECT_EQ(cube->CountTriangles(), 12);
    EXPECT_EQ(cube->CountVertices(), 24);
    EXPECT_NEAR(Volume(cube), 8.0, 1e-4);
  }
  EXPECT_FLOAT_EQ(EntityX_(a->instance, true), -0.5f);
  EXPECT_FLOAT_EQ(EntityZ_(b->instance, true), 4.5f);
  // A Null operand reaches no engine code.
  EXPECT_EQ(TMesh::MeshCSG(nullptr, b, TMesh::CSG_ADD), nullptr);
  EXPECT_EQ(TMesh::MeshCSG(a, nullptr, TMesh::CSG_SUBTRACT), nullptr);
}

struct PlaneCase {
  int divisions;
  int vertices;
  int triangles;
  std::set<std::pair<float, float>> corners_xz;  // every vertex's (x, z)
  std::vector<std::array<int, 3>> first_triangles;
};

TEST_F(MeshMembersTest, PlaneVerticesAndTriangles) {
  // Cell 50000 / d; vertex k = i (d + 1) + j sits at (cell j - half, cell i -
  // half) before a quarter turn, which keeps the grid's set of points; its
  // coordinates are (10 i, 10 j); each cell a = r (d + 1) + c, b = a + d + 1
  // gives (a, b, b + 1) and (b + 1, a + 1, a).
  const PlaneCase cases[] = {
      {1, 4, 2, {{-25000, -25000}, {-25000, 25000}, {25000, -25000}, {25000, 25000}}, {{0, 2, 3}, {3, 1, 0}}},
      {2,
       9,
       8,
       {{-25000, -25000}, {-25000, 0}, {-25000, 25000}, {0, -25000}, {0, 0}, {0, 25000}, {25000, -25000},
        {25000, 0}, {25000, 25000}},
       {{0, 3, 4}, {4, 1, 0}}},
  };
  for (const PlaneCase& c : cases) {
    SCOPED_TRACE(c.divisions);
    TMesh* plane = TMesh::CreatePlane(c.divisions, nullptr);
    ASSERT_NE(plane, nullptr);
    ASSERT_EQ(plane->CountSurfaces(), 1);
    TSurface* surf = plane->GetSurface(1);
    ASSERT_NE(surf, nullptr);
    EXPECT_EQ(surf->CountVertices(), c.vertices);
    EXPECT_EQ(surf->CountTriangles(), c.triangles);
    std::set<std::pair<float, float>> seen;
    for (int k = 0; k < c.vertices; ++k) {
      seen.insert({std::round(surf->VertexX(k)), std::round(surf->VertexZ(k))});
      EXPECT_FLOAT_EQ(surf->VertexY(k), 0.0f);
      EXPECT_NEAR(surf->VertexNY(k), 1.0f, 1e-5);
      const int i = k / (c.divisions + 1), j = k % (c.divisions + 1);
      EXPECT_FLOAT_EQ(surf->VertexU(k, 0), 10.0f * i);
      EXPECT_FLOAT_EQ(surf->VertexV(k, 0), 10.0f * j);
    }
    EXPECT_EQ(seen, c.corners_xz);
    for (size_t t = 0; t < c.first_triangles.size(); ++t) {
      for (int corner = 0; corner < 3; ++corner) {
        EXPECT_EQ(surf->TriangleVertex(static_cast<int>(t), corner), c.first_triangles[t][corner]);
      }
    }
  }
}

TEST_F(MeshMembersTest, PlaneWidthsAndRefusedDivisions) {
  // 3 divisions: cell 16666 (the quotient's fraction dropped), half 24999.
  TMesh* three = TMesh::CreatePlane(3, nullptr);
  ASSERT_NE(three, nullptr);
  EXPECT_NEAR(three->MeshWidth(), 49998.0f, 0.5f);
  // No cells, or more vertices than 16-bit indices reach (257 x 257).
  for (int divisions : {0, -1, 256}) EXPECT_EQ(TMesh::CreatePlane(divisions, nullptr), nullptr) << divisions;
}

TEST_F(MeshMembersTest, TotalsCountSurfacesWithoutHandles) {
  TMesh* cube = TMesh::CreateCube(nullptr);
  // A surface made straight through the engine has no handle.
  Surface* extra = CreateSurface_(static_cast<Mesh*>(cube->instance), nullptr);
  for (int v = 0; v < 8; ++v) AddVertex_(extra, 0, 0, 0, 0, 0, 0);
  AddTriangle_(extra, 0, 1, 2);
  ASSERT_EQ(cube->GetSurface(2), nullptr);
  EXPECT_EQ(cube->CountVertices(), 24 + 8);
  EXPECT_EQ(cube->CountTriangles(), 12 + 1);
}

TEST_F(MeshMembersTest, FindSurfaceComparesBrushes) {
  TMesh* mesh = TMesh::CreateMesh(nullptr);
  TBrush* red = TBrush::CreateBrush(255, 0, 0);
  mesh->CreateSurface(nullptr);
  mesh->CreateSurface(red);
  mesh->CopyList(mesh->surf_list);
  ASSERT_EQ(mesh->surf_list->Count(), 2);
  EXPECT_EQ(mesh->FindSurface(red), mesh->GetSurface(2));
  TBrush* blue = TBrush::CreateBrush(0, 0, 255);
  EXPECT_EQ(mesh->FindSurface(blue), nullptr);
  red->FreeBrush();
  blue->FreeBrush();
}

TEST_F(MeshMembersTest, FreeingASurfaceLeavesNoHandleBehind) {
  TMesh* cube = TMesh::CreateCube(nullptr);
  TSurface* surf = FirstSurface(cube);
  TSurface* copy = surf->Copy();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->CountVertices(), 24);
  Surface* copy_address = copy->instance;
  copy->FreeSurface();
  EXPECT_EQ(TSurface::GetObject(copy_address), nullptr);
  // A listed surface leaves the mesh and its mirror before it goes.
  Brush* brush_address = TBrush::GetInstance(surf->brush);
  surf->FreeSurface();
  EXPECT_EQ(cube->CountSurfaces(), 0);
  EXPECT_TRUE(cube->surf_list->IsEmpty());
  EXPECT_EQ(TBrush::GetObject(brush_address), nullptr);
  EXPECT_EQ(cube->CountVertices(), 0);
}

TEST_F(MeshMembersTest, CopiesGetHandlesOfTheirOwnType) {
  TMesh* cube = TMesh::CreateCube(nullptr);
  TMesh* copy = cube->CopyEntity(nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, cube);
  EXPECT_EQ(copy->CountTriangles(), 12);
  TSprite* sprite = TSprite::CreateSprite(nullptr);
  ASSERT_NE(sprite, nullptr);
  TSprite* sprite_copy = sprite->CopyEntity(nullptr);
  ASSERT_NE(sprite_copy, nullptr);
  EXPECT_NE(sprite_copy, sprite);
  // Pitch is handed over negated: a turn of 90 about x takes (0, 1, 0) to
  // (0, 0, 1) the engine's way, so the script's 90 lands it at z = -1.
  TMesh* quad = TMesh::CreateMesh(nullptr);
  TSurface* surf = quad->CreateSurface(nullptr);
  surf->AddVertex(0, 1, 0, 0, 0, 0);
  quad->RotateMesh(90, 0, 0);
  TMesh* ref = TMesh::CreateMesh(nullptr);
  TSurface* ref_surf = ref->CreateSurface(nullptr);
  ref_surf->AddVertex(0, 1, 0, 0, 0, 0);
  RotateMesh_(static_cast<Mesh*>(ref->instance), -90, 0, 0);
  EXPECT_NEAR(surf->VertexZ(0), ref_surf->VertexZ(0), 1e-5);
  EXPECT_NEAR(std::fabs(surf->VertexZ(0)), 1.0f, 1e-5);
}

TEST_F(MeshMembersTest, RepeatsCollapsesAndLoadsGetTheirHandles) {
  TMesh* cube = TMesh::CreateCube(nullptr);
  cube->EntityPickMode(2, 0);
  Mesh* engine_cube = static_cast<Mesh*>(cube->instance);
  // A repeat is a new handle on a new engine mesh drawing the cube's
  // surfaces; being pickable, it joins the pick mirror at once. The global
  // command takes the receiver first.
  for (TMesh* repeat : {cube->RepeatMesh(nullptr), Cmd::RepeatMesh(cube, nullptr)}) {
    ASSERT_NE(repeat, nullptr);
    EXPECT_NE(repeat, cube);
    EXPECT_EQ(TEntity::GetObject(repeat->instance), repeat);
    EXPECT_EQ(static_cast<Mesh*>(repeat->instance)->surf_list, engine_cube->surf_list);
    EXPECT_TRUE(TPick::ent_list->Contains(repeat));
  }

  // Collapsing into a target that has a handle gives that handle back; with
  // no target, the engine's new mesh gets a new one.
  TMesh* target = TMesh::CreateMesh(nullptr);
  EXPECT_EQ(cube->CollapseAnimMesh(target), target);
  EXPECT_EQ(target->CountVertices(), 24);
  TMesh* bare = cube->CollapseAnimMesh(nullptr);
  ASSERT_NE(bare, nullptr);
  EXPECT_NE(bare, target);
  EXPECT_EQ(TEntity::GetObject(bare->instance), bare);
  EXPECT_EQ(bare->CountVertices(), 24);
  // In no engine registry, so nothing frees it but its handle.
  bare->FreeEntity();

  // A file that reads as nothing is Null at the member and the global level.
  EXPECT_EQ(TMesh::LoadMesh("missing.b3d", nullptr), nullptr);
  EXPECT_EQ(Cmd::LoadMesh("missing.x", nullptr), nullptr);
  EXPECT_EQ(TMesh::LoadAnimMesh("missing.md2", nullptr), nullptr);
  EXPECT_EQ(Cmd::LoadAnimMesh("missing.3ds", cube), nullptr);
}


TEST_F(MeshMembersTest, ACornerThatNamesNoVertexIsRefusedBeforeItIsCutTo16Bits) {
  struct Case {
    const char* what;
    int v0, v1, v2;
    int answer;  // 0: refused
  } cases[] = {
      {"all three name vertices", 0, 1, 2, 1},
      {"65536 and 65537 would cut to 0 and 1", 65536, 65537, 2, 0},
      {"-65536 would cut to 0", -65536, 1, 2, 0},
      {"-1 would cut to 65535", 0, -1, 2, 0},
      {"one past the last vertex", 0, 1, 3, 0},
      {"the last corner too large", 0, 1, 65538, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMesh* mesh = TMesh::CreateMesh(nullptr);
    TSurface* surf = TSurface::CreateSurface(mesh, nullptr);
    for (int i = 0; i < 3; ++i) surf->AddVertex(static_cast<float>(i), 0, 0, 0, 0, 0);
    LogCapture log;
    EXPECT_EQ(Cmd::AddTriangle(surf, c.v0, c.v1, c.v2), c.answer);
    EXPECT_EQ(surf->CountTriangles(), c.answer == 0 ? 0 : 1);
    ASSERT_EQ(log.lines.size(), c.answer == 0 ? 1u : 0u);
    if (c.answer == 0) {
      EXPECT_NE(log.lines[0].find("AddTriangle"), std::string::npos) << log.lines[0];
    }
    mesh->FreeEntity();
  }
}

}  // namespace
