// The built-in shapes: exact counts, chosen vertices, and properties every
// shape must have (finite unit normals, triangles facing the way their
// normals say). CPU only: no GL context exists in this executable.

#include <gtest/gtest.h>

#include <array>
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
struct UV {
  float u, v;
};

constexpr float kNoNormal = NAN;  // probe does not check the normal

struct SurfaceCounts {
  int verts, tris;
};

// One vertex whose data the shape fixes exactly.
struct Probe {
  int surface;  // from 1
  int vertex;
  Vec3 pos;
  UV uv0, uv1;
  Vec3 normal;  // x NaN: not checked
};

using Corners = std::array<int, 3>;

struct PrimitiveCase {
  const char* name;
  std::function<Mesh*()> make;
  std::vector<SurfaceCounts> surfaces;
  std::vector<Probe> probes;
  std::vector<Corners> tris = {};  // surface 1's triangles in order; empty: not checked
};

// The quad's and the plane's two triangles, facing -z and +y.
const std::vector<Corners> kQuadTris = {{0, 1, 2}, {0, 2, 3}};

std::vector<PrimitiveCase> Cases() {
  const float s3u = 1.0f - 1.0f / 12.0f;  // middle u of a 3-segment sphere's first step
  return {
      {"cube",
       [] { return Mesh::CreateCube(nullptr); },
       {{24, 12}},
       {{1, 0, {-1, -1, -1}, {0, 1}, {0, 1}, {0, 0, -1}},
        {1, 9, {-1, 1, 1}, {0, 0}, {0, 0}, {0, 1, 0}},
        {1, 23, {1, -1, -1}, {0, 1}, {0, 1}, {1, 0, 0}}},
       // Faces z = -1, z = 1, y = 1, y = -1, x = 1, x = -1, two triangles each.
       {{0, 1, 2}, {0, 2, 3}, {6, 5, 4}, {7, 6, 4}, {14, 13, 9}, {10, 14, 9},
        {8, 12, 15}, {8, 15, 11}, {22, 18, 19}, {23, 22, 19}, {16, 17, 21}, {16, 21, 20}}},
      {"quad",
       [] { return Mesh::CreateQuad(nullptr); },
       {{4, 2}},
       {{1, 0, {-1, -1, 0}, {0, 1}, {0, 0}, {0, 0, -1}},
        {1, 1, {-1, 1, 0}, {0, 0}, {0, 0}, {0, 0, -1}},
        {1, 2, {1, 1, 0}, {1, 0}, {0, 0}, {0, 0, -1}},
        {1, 3, {1, -1, 0}, {1, 1}, {0, 0}, {0, 0, -1}}},
       kQuadTris},
      {"plane 7",
       [] { return Mesh::CreatePlane(7, nullptr); },
       {{4, 2}},
       {{1, 0, {-50000, 0, -50000}, {0, 1}, {0, 0}, {0, 1, 0}},
        {1, 1, {-50000, 0, 50000}, {0, 0}, {0, 0}, {0, 1, 0}},
        {1, 2, {50000, 0, 50000}, {1, 0}, {0, 0}, {0, 1, 0}},
        {1, 3, {50000, 0, -50000}, {1, 1}, {0, 0}, {0, 1, 0}}},
       kQuadTris},
      {"plane 0",
       [] { return Mesh::CreatePlane(0, nullptr); },
       {{4, 2}},
       {{1, 0, {-50000, 0, -50000}, {0, 1}, {0, 0}, {0, 1, 0}}}},
      {"sphere 3",
       [] { return Mesh::CreateSphere(3, nullptr); },
       {{60, 24}},
       {{1, 0, {0, 1, 0}, {s3u, 0}, {0, 0}, {0, 1, 0}},
        {1, 1, {0, -1, 0}, {s3u, 1}, {0, 0}, {0, -1, 0}},
        // First band vertex: longitude 90, 60 degrees down from the top.
        {1, 36, {0, 0.5f, 0.8660254f}, {1, 1.0f / 3}, {1, 1.0f / 3}, {kNoNormal, 0, 0}}}},
      {"sphere 8",
       [] { return Mesh::CreateSphere(8, nullptr); },
       {{480, 224}},
       {{1, 0, {0, 1, 0}, {1.0f - 1.0f / 32, 0}, {0, 0}, {0, 1, 0}}}},
      {"sphere 16",
       [] { return Mesh::CreateSphere(16, nullptr); },
       {{1984, 960}},
       {{1, 1, {0, -1, 0}, {1.0f - 1.0f / 64, 1}, {0, 0}, {0, -1, 0}}}},
      // The most segments whose vertices one surface can still address.
      {"sphere 90",
       [] { return Mesh::CreateSphere(90, nullptr); },
       {{64440, 32040}},
       {{1, 0, {0, 1, 0}, {1.0f - 1.0f / 360, 0}, {0, 0}, {kNoNormal, 0, 0}}}},
      {"cylinder 8 solid",
       [] { return Mesh::CreateCylinder(8, 1, nullptr); },
       {{18, 16}, {16, 12}},
       // Side normals lean toward the segment whose two triangles both touch a
       // rim vertex, so only the flat caps' normals are fixed.
       {{1, 0, {0, 1, 1}, {1, 0}, {1, 0}, {kNoNormal, 0, 0}},
        {1, 9, {0, -1, 1}, {1, 1}, {1, 1}, {kNoNormal, 0, 0}},
        {1, 8, {0, 1, 1}, {0, 0}, {0, 0}, {kNoNormal, 0, 0}},  // seam: the ring closes at u 0
        {2, 0, {0, 1, 1}, {0.5f, 1}, {0.5f, 1}, {0, 1, 0}},
        {2, 1, {0, -1, 1}, {0.5f, 1}, {0.5f, 1}, {0, -1, 0}}}},
      {"cylinder 4 solid",
       [] { return Mesh::CreateCylinder(4, 1, nullptr); },
       {{10, 8}, {8, 4}},
       {{1, 1, {1, 1, 0}, {0.75f, 0}, {0.75f, 0}, {kNoNormal, 0, 0}}}},
      {"cylinder 8 open",
       [] { return Mesh::CreateCylinder(8, 2, nullptr); },
       {{18, 16}},
       {{1, 0, {0, 1, 1}, {1, 0}, {1, 0}, {kNoNormal, 0, 0}}}},
      {"cone 4 solid",
       [] { return Mesh::CreateCone(4, 1, nullptr); },
       {{9, 4}, {5, 3}},
       {{1, 0, {0, 1, 0}, {0.875f, 0}, {0.875f, 0}, {0, 1, 0}},
        {1, 1, {0, -1, 1}, {1, 1}, {1, 1}, {kNoNormal, 0, 0}},
        {1, 2, {1, -1, 0}, {0.75f, 1}, {0.75f, 1}, {kNoNormal, 0, 0}},
        {1, 3, {0, 1, 0}, {0.625f, 0}, {0.625f, 0}, {0, 1, 0}},
        {2, 0, {0, -1, 1}, {0.5f, 1}, {0.5f, 1}, {0, -1, 0}},
        {2, 1, {1, -1, 0}, {1, 0.5f}, {1, 0.5f}, {0, -1, 0}},
        {2, 4, {0, -1, 1}, {0.5f, 1}, {0.5f, 1}, {0, -1, 0}}}},
      {"cone 8 open",
       [] { return Mesh::CreateCone(8, 0, nullptr); },
       {{17, 8}},
       {{1, 0, {0, 1, 0}, {1.0f - 1.0f / 16, 0}, {1.0f - 1.0f / 16, 0}, {0, 1, 0}}}},
  };
}

class MeshPrimitivesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_ent->child_list.empty() && Entity::entity_list.empty()); }
  void TearDown() override { EXPECT_TRUE(root_ent->child_list.empty() && Entity::entity_list.empty()); }
};

TEST_F(MeshPrimitivesTest, CountsAndFixedVertices) {
  for (const PrimitiveCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Mesh* mesh = c.make();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->class_name, "Mesh");
    EXPECT_EQ(mesh->parent, nullptr);
    EXPECT_EQ(root_ent->child_list.back(), mesh);

    ASSERT_EQ(mesh->CountSurfaces(), static_cast<int>(c.surfaces.size()));
    for (size_t i = 0; i < c.surfaces.size(); ++i) {
      const Surface* surf = mesh->GetSurface(static_cast<int>(i) + 1);
      EXPECT_EQ(surf->CountVertices(), c.surfaces[i].verts) << "surface " << i + 1;
      EXPECT_EQ(surf->CountTriangles(), c.surfaces[i].tris) << "surface " << i + 1;
    }

    for (const Probe& p : c.probes) {
      SCOPED_TRACE(::testing::Message() << "surface " << p.surface << " vertex " << p.vertex);
      const Surface* s = mesh->GetSurface(p.surface);
      constexpr float kTol = 1e-4f;
      EXPECT_NEAR(s->VertexX(p.vertex), p.pos.x, kTol);
      EXPECT_NEAR(s->VertexY(p.vertex), p.pos.y, kTol);
      EXPECT_NEAR(s->VertexZ(p.vertex), p.pos.z, kTol);
      EXPECT_NEAR(s->VertexU(p.vertex, 0), p.uv0.u, kTol);
      EXPECT_NEAR(s->VertexV(p.vertex, 0), p.uv0.v, kTol);
      EXPECT_NEAR(s->VertexU(p.vertex, 1), p.uv1.u, kTol);
      EXPECT_NEAR(s->VertexV(p.vertex, 1), p.uv1.v, kTol);
      if (!std::isnan(p.normal.x)) {
        EXPECT_NEAR(s->VertexNX(p.vertex), p.normal.x, 1e-3f);
        EXPECT_NEAR(s->VertexNY(p.vertex), p.normal.y, 1e-3f);
        EXPECT_NEAR(s->VertexNZ(p.vertex), p.normal.z, 1e-3f);
      }
    }
    if (!c.tris.empty()) {
      const Surface* s = mesh->GetSurface(1);
      ASSERT_EQ(s->CountTriangles(), static_cast<int>(c.tris.size()));
      for (int t = 0; t < s->CountTriangles(); ++t) {
        const Corners got = {s->TriangleVertex(t, 0), s->TriangleVertex(t, 1), s->TriangleVertex(t, 2)};
        EXPECT_EQ(got, c.tris[static_cast<size_t>(t)]) << "triangle " << t;
      }
    }
    mesh->FreeEntity();
  }
}

// Every vertex has a finite unit normal, every corner names a vertex, and
// every triangle with an area faces the side its corners' normals point to
// (clockwise corners, seen from the front).
TEST_F(MeshPrimitivesTest, NormalsAreUnitAndAgreeWithWinding) {
  for (const PrimitiveCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Mesh* mesh = c.make();
    ASSERT_NE(mesh, nullptr);
    for (int n = 1; n <= mesh->CountSurfaces(); ++n) {
      const Surface* s = mesh->GetSurface(n);
      for (int v = 0; v < s->CountVertices(); ++v) {
        const float len = std::sqrt(s->VertexNX(v) * s->VertexNX(v) + s->VertexNY(v) * s->VertexNY(v) +
                                    s->VertexNZ(v) * s->VertexNZ(v));
        ASSERT_NEAR(len, 1.0f, 1e-3f) << "surface " << n << " vertex " << v;
      }
      for (int t = 0; t < s->CountTriangles(); ++t) {
        const int a = s->TriangleVertex(t, 0);
        for (int corner = 0; corner < 3; ++corner) {
          ASSERT_GE(s->TriangleVertex(t, corner), 0);
          ASSERT_LT(s->TriangleVertex(t, corner), s->CountVertices());
        }
        const float fx = s->TriangleNX(t), fy = s->TriangleNY(t), fz = s->TriangleNZ(t);
        const float area2 = std::sqrt(fx * fx + fy * fy + fz * fz);
        if (area2 == 0.0f) continue;  // the cone base's closing triangle
        const float facing = (fx * s->VertexNX(a) + fy * s->VertexNY(a) + fz * s->VertexNZ(a)) / area2;
        ASSERT_GT(facing, 0.0f) << "surface " << n << " triangle " << t;
      }
    }
    mesh->FreeEntity();
  }
}

TEST_F(MeshPrimitivesTest, CountsOutsideTheRangeMakeNothing) {
  const struct {
    const char* name;
    std::function<Mesh*()> make;
  } cases[] = {
      {"sphere 2", [] { return Mesh::CreateSphere(2, nullptr); }},
      {"sphere -1", [] { return Mesh::CreateSphere(-1, nullptr); }},
      {"sphere 101", [] { return Mesh::CreateSphere(101, nullptr); }},
      // 91 segments need 65,884 vertices: more than 16-bit corners reach.
      {"sphere 91", [] { return Mesh::CreateSphere(91, nullptr); }},
      {"sphere 100", [] { return Mesh::CreateSphere(100, nullptr); }},
      {"cylinder 2", [] { return Mesh::CreateCylinder(2, 1, nullptr); }},
      {"cylinder 101", [] { return Mesh::CreateCylinder(101, 0, nullptr); }},
      {"cone 2", [] { return Mesh::CreateCone(2, 1, nullptr); }},
      {"cone 101", [] { return Mesh::CreateCone(101, 1, nullptr); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.make(), nullptr) << c.name;
    EXPECT_TRUE(Entity::entity_list.empty()) << c.name;
    EXPECT_TRUE(root_ent->child_list.empty()) << c.name;
  }
  // The upper limits of the other shapes are still made.
  for (Mesh* m : {Mesh::CreateCylinder(100, 1, nullptr), Mesh::CreateCone(100, 1, nullptr)}) {
    ASSERT_NE(m, nullptr);
    m->FreeEntity();
  }
}

TEST_F(MeshPrimitivesTest, ShapesAttachToTheGivenParent) {
  Mesh* holder = Mesh::CreateMesh(nullptr);
  holder->PositionEntity(3, 0, 0);
  Mesh* cube = Mesh::CreateCube(holder);
  Mesh* sphere = Mesh::CreateSphere(4, holder);
  EXPECT_EQ(cube->parent, holder);
  EXPECT_EQ(sphere->parent, holder);
  EXPECT_EQ(holder->CountChildren(), 2);
  EXPECT_FLOAT_EQ(cube->EntityX(1), 3.0f);
  // The shape's own geometry stays in its local space.
  EXPECT_FLOAT_EQ(cube->MeshWidth(), 2.0f);
  EXPECT_FLOAT_EQ(cube->min_x, -1.0f);
  holder->FreeEntity();
}

}  // namespace
