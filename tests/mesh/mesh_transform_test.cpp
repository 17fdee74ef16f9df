// Operations that rewrite a mesh's vertices: FitMesh, ScaleMesh,
// PositionMesh, RotateMesh, TransformMesh. CPU only: no GL context exists in
// this executable.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

struct Vec3 {
  float x, y, z;
};

Vec3 Position(const Surface* s, int v) { return {s->VertexX(v), s->VertexY(v), s->VertexZ(v)}; }
Vec3 Normal(const Surface* s, int v) { return {s->VertexNX(v), s->VertexNY(v), s->VertexNZ(v)}; }

void ExpectNear(const Vec3& got, const Vec3& want, const char* what, float tol = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// One surface with one vertex per point; every normal (1, 1, 1), so the
// normal afterwards shows the factors applied to it.
Mesh* PointsMesh(const std::vector<Vec3>& points) {
  Mesh* m = Mesh::CreateMesh(nullptr);
  Surface* s = m->CreateSurface(nullptr);
  for (const Vec3& p : points) {
    const int v = s->AddVertex(p.x, p.y, p.z, 0, 0, 0);
    s->VertexNormal(v, 1, 1, 1);
  }
  if (points.size() >= 3) s->AddTriangle(0, 1, 2);
  return m;
}

class MeshTransformTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_ent->child_list.empty() && Entity::entity_list.empty()); }
  void TearDown() override { EXPECT_TRUE(root_ent->child_list.empty() && Entity::entity_list.empty()); }
};

TEST_F(MeshTransformTest, FitMeshPlacesTheVerticesInTheBox) {
  const std::vector<Vec3> points = {{-1, -2, -3}, {3, 2, 1}, {0, 0, 0}};
  const struct {
    const char* name;
    float x, y, z, w, h, d;
    int uniform;
    Vec3 expected[3];
    Vec3 normal;
  } cases[] = {
      {"plain", 0, 0, 0, 10, 10, 10, 0, {{0, 0, 0}, {10, 10, 10}, {2.5f, 5, 7.5f}}, {0.4f, 0.4f, 0.4f}},
      // x needs the most shrinking, so the box becomes 2 x 2 x 2, centred.
      {"uniform", 5, 6, 7, 2, 8, 4, 1, {{5, 9, 8}, {7, 11, 10}, {5.5f, 10, 9.5f}}, {2, 2, 2}},
      {"stretched", 5, 6, 7, 2, 8, 4, 0, {{5, 6, 7}, {7, 14, 11}, {5.5f, 10, 10}}, {2, 0.5f, 1}},
      // Only the value 1 keeps the proportions.
      {"uniform 2 stretches", 5, 6, 7, 2, 8, 4, 2, {{5, 6, 7}, {7, 14, 11}, {5.5f, 10, 10}}, {2, 0.5f, 1}},
      // y dominant, then z dominant.
      {"uniform tall", 0, 0, 0, 8, 2, 8, 1, {{3, 0, 3}, {5, 2, 5}, {3.5f, 1, 4.5f}}, {2, 2, 2}},
      {"uniform deep", 0, 0, 0, 8, 8, 1, 1, {{3.5f, 3.5f, 0}, {4.5f, 4.5f, 1}, {3.75f, 4, 0.75f}}, {4, 4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh* m = PointsMesh(points);
    m->FitMesh(c.x, c.y, c.z, c.w, c.h, c.d, c.uniform);
    const Surface* s = m->GetSurface(1);
    for (int v = 0; v < 3; ++v) {
      ExpectNear(Position(s, v), c.expected[v], "position");
      ExpectNear(Normal(s, v), c.normal, "normal");
    }
    m->FreeEntity();
  }
}

// Flat or collapsed geometry, and boxes with no size, give finite results:
// an axis without extent goes to the box's corner, and a box without room
// squeezes the mesh onto it.
TEST_F(MeshTransformTest, FitMeshWithoutExtentStaysFinite) {
  constexpr float kFree = NAN;  // that axis is not fixed
  const struct {
    const char* name;
    std::function<Mesh*()> make;
    float x, y, z, w, h, d;
    int uniform;
    Vec3 fixed;  // the value every vertex takes on each fixed axis
  } cases[] = {
      {"flat quad", [] { return Mesh::CreateQuad(nullptr); }, 0, 0, 3, 10, 10, 10, 0, {kFree, kFree, 3}},
      // Uniform fitting centres the flat axis in its range.
      {"flat quad uniform", [] { return Mesh::CreateQuad(nullptr); }, 0, 0, 3, 10, 10, 10, 1, {kFree, kFree, 8}},
      {"one point", [] { return PointsMesh({{1, 2, 3}}); }, 4, 5, 6, 1, 1, 1, 1, {4, 5, 6}},
      {"one point stretched", [] { return PointsMesh({{1, 2, 3}}); }, 4, 5, 6, 1, 1, 1, 0, {4, 5, 6}},
      {"no width", [] { return Mesh::CreateCube(nullptr); }, 2, 0, 0, 0, 1, 1, 0, {2, kFree, kFree}},
      {"no width uniform", [] { return Mesh::CreateCube(nullptr); }, 2, 0, 0, 0, 1, 1, 1, {2, 0.5f, 0.5f}},
      {"empty box", [] { return Mesh::CreateCube(nullptr); }, 1, 2, 3, 0, 0, 0, 1, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh* m = c.make();
    m->FitMesh(c.x, c.y, c.z, c.w, c.h, c.d, c.uniform);
    const Surface* s = m->GetSurface(1);
    const float fixed[3] = {c.fixed.x, c.fixed.y, c.fixed.z};
    for (int v = 0; v < s->CountVertices(); ++v) {
      const Vec3 p = Position(s, v);
      ASSERT_TRUE(Finite(p)) << "vertex " << v;
      ASSERT_TRUE(Finite(Normal(s, v))) << "vertex " << v;
      const float got[3] = {p.x, p.y, p.z};
      for (int axis = 0; axis < 3; ++axis) {
        if (!std::isnan(fixed[axis])) {
          EXPECT_FLOAT_EQ(got[axis], fixed[axis]) << "axis " << axis;
        }
      }
    }
    m->FreeEntity();
  }

  // A flat quad keeps facing the way it faced.
  Mesh* quad = Mesh::CreateQuad(nullptr);
  quad->FitMesh(0, 0, 0, 4, 4, 4, 0);
  ExpectNear(Normal(quad->GetSurface(1), 0), {0, 0, -1}, "quad normal");
  // And so do its 3D texture coordinates: the flat axis maps to 0.
  Surface* s = quad->GetSurface(1);
  s->UpdateTexCoords();
  for (int v = 0; v < 4; ++v) EXPECT_EQ(s->VertexW(v, 2), 0.0f);
  quad->FreeEntity();
}

TEST_F(MeshTransformTest, RotateMeshTurnsPositionsAndNormals) {
  const struct {
    float pitch, yaw, roll;
    Vec3 from, to;
  } cases[] = {
      {0, 90, 0, {1, 0, 0}, {0, 0, 1}},  {0, 90, 0, {0, 0, 1}, {-1, 0, 0}},
      {90, 0, 0, {0, 0, 1}, {0, 1, 0}},  {0, 0, 90, {1, 0, 0}, {0, 1, 0}},
      {0, 0, 0, {1, 2, 3}, {1, 2, 3}},   {0, 180, 0, {1, 2, 3}, {-1, 2, -3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pitch << "," << c.yaw << "," << c.roll);
    Mesh* m = Mesh::CreateMesh(nullptr);
    Surface* s = m->CreateSurface(nullptr);
    s->AddVertex(c.from.x, c.from.y, c.from.z, 0, 0, 0);
    s->VertexNormal(0, c.from.x, c.from.y, c.from.z);
    m->RotateMesh(c.pitch, c.yaw, c.roll);
    ExpectNear(Position(s, 0), c.to, "position");
    ExpectNear(Normal(s, 0), c.to, "normal");
    m->FreeEntity();
  }
}

TEST_F(MeshTransformTest, ScaleAndPositionLeaveNormalsAlone) {
  Mesh* m = PointsMesh({{1, 2, 3}, {-1, 0, 4}, {0, 0, 0}});
  Surface* s = m->GetSurface(1);
  m->ScaleMesh(2, 3, -1);
  ExpectNear(Position(s, 0), {2, 6, -3}, "scaled");
  ExpectNear(Normal(s, 0), {1, 1, 1}, "normal after scale");
  m->PositionMesh(0, 0, 5);
  ExpectNear(Position(s, 0), {2, 6, 2}, "moved");
  EXPECT_FLOAT_EQ(s->vert_coords[2], -2.0f);  // stored z drops by 5
  ExpectNear(Normal(s, 0), {1, 1, 1}, "normal after move");
  m->FreeEntity();
}

TEST_F(MeshTransformTest, TransformMeshCarriesStoredValuesThroughTheMatrix) {
  Mesh* m = PointsMesh({{0, 0, 1}, {1, 0, 0}, {0, 1, 0}});
  Surface* s = m->GetSurface(1);
  s->VertexNormal(0, 0, 0, 1);
  Matrix mat;
  mat.Scale(2, 2, 2);
  mat.SetTranslate(1, 2, -3);  // world matrices hold z negated
  m->TransformMesh(mat);
  ExpectNear(Position(s, 0), {1, 2, 5}, "position");
  ExpectNear(Normal(s, 0), {0, 0, 2}, "normal, not renormalised");

  // With an entity's world matrix the vertices land where the entity shows them.
  Pivot* p = Pivot::CreatePivot(nullptr);
  p->PositionEntity(3, -1, 2);
  p->TurnEntity(0, 90, 0);
  // Turned left by 90 degrees, the pivot's +x points along world +z.
  const Vec3 world = {3, -1, 3};
  Mesh* unit = PointsMesh({{1, 0, 0}});
  unit->TransformMesh(p->mat);
  ExpectNear(Position(unit->GetSurface(1), 0), world, "world point", 1e-4f);
  unit->FreeEntity();
  p->FreeEntity();
  m->FreeEntity();
}

TEST_F(MeshTransformTest, EveryOperationMarksWhatItChanged) {
  const struct {
    const char* name;
    std::function<void(Mesh*)> apply;
    int bits;
    float width;  // MeshWidth afterwards (the cylinder starts 2 wide)
  } cases[] = {
      {"FitMesh", [](Mesh* m) { m->FitMesh(0, 0, 0, 5, 5, 5, 0); }, Surface::kVboCoords | Surface::kVboNormals, 5},
      {"ScaleMesh", [](Mesh* m) { m->ScaleMesh(3, 1, 1); }, Surface::kVboCoords, 6},
      {"PositionMesh", [](Mesh* m) { m->PositionMesh(7, 0, 0); }, Surface::kVboCoords, 2},
      // An octagon turned half a segment: its corners leave the x axis.
      {"RotateMesh", [](Mesh* m) { m->RotateMesh(0, 22.5f, 0); }, Surface::kVboCoords | Surface::kVboNormals,
       2.0f * 0.9238795f},
      {"TransformMesh",
       [](Mesh* m) {
         Matrix mat;
         mat.Scale(0.5f, 1, 1);
         m->TransformMesh(mat);
       },
       Surface::kVboCoords | Surface::kVboNormals, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh* m = Mesh::CreateCylinder(8, 1, nullptr);
    m->GetBounds();
    for (int n = 1; n <= 2; ++n) m->GetSurface(n)->reset_vbo = 0;
    Surface* empty = m->CreateSurface(nullptr);  // marked even without vertices
    empty->reset_vbo = 0;
    m->reset_bounds = 0;
    m->reset_col_tree = 0;
    c.apply(m);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(m->GetSurface(n)->reset_vbo, c.bits) << "surface " << n;
    EXPECT_EQ(m->reset_bounds, 1);
    EXPECT_EQ(m->reset_col_tree, 1);
    EXPECT_NEAR(m->MeshWidth(), c.width, 1e-4f);
    // The entity itself has not moved.
    EXPECT_FLOAT_EQ(m->px, 0.0f);
    EXPECT_FLOAT_EQ(m->sx, 1.0f);
    m->FreeEntity();
  }
}

}  // namespace
