// Triangle-against-triangle tests and whether two meshes touch.

#include "engine/mesh/mesh_intersect.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

// Checks triangle overlap at three levels: single triangle pairs, pairs already known to share a
// plane, and whole meshes. The triangle tests feed hand-placed corners whose answer can be worked
// out on paper, and run most pairs in both orders. The mesh tests build fresh entities for each
// case, compare MeshesIntersect with the expected answer and with MeshesIntersect_AllPairs, then
// free them. A last randomised test drops hand-made answers and takes the all-pairs walk as the
// reference.
struct Tri {
  float p[3][3];
};

int Both(const Tri& v, const Tri& u) { return TriTriIntersect(v.p[0], v.p[1], v.p[2], u.p[0], u.p[1], u.p[2]); }

// A mesh of one quad (two triangles) in the plane z = z0, spanning x0..x1
// and y0..y1.
Mesh* Quad(float x0, float x1, float y0, float y1, float z0) {
  Mesh* m = Mesh::CreateMesh(nullptr);
  Surface* s = m->CreateSurface(nullptr);
  s->AddVertex(x0, y0, z0);
  s->AddVertex(x0, y1, z0);
  s->AddVertex(x1, y1, z0);
  s->AddVertex(x1, y0, z0);
  // Both triangles share the diagonal from vertex 0 to vertex 2, so together they cover the quad
  // without a gap or an overlap.
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(0, 2, 3);
  return m;
}

}  // namespace

TEST(TriTriIntersect, Cases) {
  // The edges from the first corner are (2, 0, 0) and (0, 2, 0), so their cross product is (0, 0,
  // 4): the plane is z = 0 and the unnormalised normal has length 4.
  const Tri base{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}};
  struct Case {
    const char* what;
    Tri other;
    int hit;
  } cases[] = {
      {"pierces", {{{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {1.5f, 0.2f, 1}}}, 1},
      {"parallel plane above", {{{0, 0, 1}, {2, 0, 1}, {0, 2, 1}}}, 0},
      {"crosses the plane beside it", {{{3, 3, -1}, {3, 3, 1}, {4, 3, 1}}}, 0},
      {"touches at a corner", {{{2, 0, 0}, {3, 0, 1}, {3, 0, -1}}}, 1},
      {"coplanar, overlapping", {{{0.5f, 0.5f, 0}, {3, 0.5f, 0}, {0.5f, 3, 0}}}, 1},
      {"coplanar, inside", {{{0.2f, 0.2f, 0}, {0.5f, 0.2f, 0}, {0.2f, 0.5f, 0}}}, 1},
      {"coplanar, apart", {{{3, 3, 0}, {4, 3, 0}, {3, 4, 0}}}, 0},
      // Distances are scaled by the normal's length (4 here): 2e-7 gives 8e-7.
      {"within the epsilon of the plane counts as on it", {{{0.2f, 0.2f, 2e-7f}, {0.5f, 0.2f, 2e-7f}, {0.2f, 0.5f, 2e-7f}}}, 1},
      {"just beyond it does not", {{{0.2f, 0.2f, 5e-7f}, {0.5f, 0.2f, 5e-7f}, {0.2f, 0.5f, 5e-7f}}}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Both(base, c.other), c.hit) << c.what;
    // The answer must not depend on which triangle supplies the first plane, so every case is run
    // again with the arguments exchanged.
    EXPECT_EQ(Both(c.other, base), c.hit) << c.what << " (swapped)";
  }
}

TEST(CoplanarTriTri, ProjectsOnTheLargestNormalAxis) {
  // Triangles in the plane x = 1: the projection drops x.
  const float n[3] = {1, 0, 0};
  // Every corner has x = 1, so dropping y or z instead would flatten each triangle to a line
  // segment. In (y, z), u0 = (0.2, 0.2) lies inside v, while the w triangle starts at (5, 5), well
  // clear of it.
  const float v0[3] = {1, 0, 0}, v1[3] = {1, 1, 0}, v2[3] = {1, 0, 1};
  const float u0[3] = {1, 0.2f, 0.2f}, u1[3] = {1, 2, 0.2f}, u2[3] = {1, 0.2f, 2};
  const float w0[3] = {1, 5, 5}, w1[3] = {1, 6, 5}, w2[3] = {1, 5, 6};
  EXPECT_EQ(CoplanarTriTri(n, v0, v1, v2, u0, u1, u2), 1);
  EXPECT_EQ(CoplanarTriTri(n, v0, v1, v2, w0, w1, w2), 0);
}

TEST(MeshesIntersect, Cases) {
  struct Case {
    const char* what;
    // Factories rather than ready meshes: each case gets its own pair, built when it runs and
    // freed at the end of its pass.
    Mesh* (*make_a)();
    Mesh* (*make_b)();
    int hit;
  } cases[] = {
      {"overlapping cubes",
       [] { return Mesh::CreateCube(nullptr); },
       [] {
         Mesh* m = Mesh::CreateCube(nullptr);
         m->PositionEntity(1, 1, 1);
         return m;
       },
       1},
      {"a cube inside a bigger one (surfaces apart)",
       [] { return Mesh::CreateCube(nullptr); },
       [] {
         Mesh* m = Mesh::CreateCube(nullptr);
         // Scaling by 3 puts the faces at -3 and 3, around the small cube's -1 to 1. No triangles
         // meet, so the answer is 0: containment alone is not an intersection.
         m->ScaleEntity(3, 3, 3);
         return m;
       },
       0},
      {"far apart",
       [] { return Mesh::CreateSphere(12, nullptr); },
       [] {
         Mesh* m = Mesh::CreateSphere(12, nullptr);
         m->PositionEntity(5, 0, 0);
         return m;
       },
       0},
      {"spheres touching", [] { return Mesh::CreateSphere(12, nullptr); },
       [] {
         Mesh* m = Mesh::CreateSphere(12, nullptr);
         m->PositionEntity(1.5f, 0, 0);
         return m;
       },
       1},
      {"coplanar quads overlapping", [] { return Quad(0, 2, 0, 2, 0); }, [] { return Quad(1, 3, 1, 3, 0); }, 1},
      {"coplanar quads with a gap", [] { return Quad(0, 2, 0, 2, 0); }, [] { return Quad(2.5f, 4, 0, 2, 0); }, 0},
      {"no triangles", [] { return Mesh::CreateMesh(nullptr); }, [] { return Mesh::CreateCube(nullptr); }, 0},
  };
  for (const Case& c : cases) {
    Mesh* a = c.make_a();
    Mesh* b = c.make_b();
    EXPECT_EQ(a->MeshesIntersect(b), c.hit) << c.what;
    EXPECT_EQ(b->MeshesIntersect(a), c.hit) << c.what << " (swapped)";
    EXPECT_EQ(MeshesIntersect_AllPairs(a, b), c.hit) << c.what;
    a->FreeEntity();
    b->FreeEntity();
  }
  Mesh* cube = Mesh::CreateCube(nullptr);
  // A null mesh is a valid argument and counts as no hit.
  EXPECT_EQ(cube->MeshesIntersect(nullptr), 0);
  cube->FreeEntity();
}

// The culled walk answers as the walk over every pair, on seeded placements
// that often just touch or just miss.
TEST(MeshesIntersect, MatchesAllPairs) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> angle(-180.0f, 180.0f), unit(-1.0f, 1.0f);
  int hits = 0, misses = 0;
  for (int i = 0; i < 40; ++i) {
    // The two remainders step through a cycle of six, covering cube with cube, sphere with
    // cylinder, cube with cylinder and sphere with cube.
    Mesh* a = i % 2 ? Mesh::CreateSphere(10, nullptr) : Mesh::CreateCube(nullptr);
    Mesh* b = i % 3 ? Mesh::CreateCylinder(8, 1, nullptr) : Mesh::CreateCube(nullptr);
    a->RotateEntity(angle(rng), angle(rng), angle(rng));
    b->RotateEntity(angle(rng), angle(rng), angle(rng));
    // Centres 1.5 to 3.5 apart: around where the shapes start to touch.
    float d[3] = {unit(rng), unit(rng), unit(rng)};
    // The small addend keeps the divisions below defined even if all three components come out as
    // 0.
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-6f;
    const float dist = 1.5f + (unit(rng) + 1.0f);
    b->PositionEntity(d[0] / len * dist, d[1] / len * dist, d[2] / len * dist);
    const int want = MeshesIntersect_AllPairs(a, b);
    EXPECT_EQ(a->MeshesIntersect(b), want) << "placement " << i;
    (want ? hits : misses)++;
    a->FreeEntity();
    b->FreeEntity();
  }
  // Agreement would prove little if nearly all placements gave the same answer, so at least six of
  // the 40 must hit and at least six must miss. Changing the seed, shapes or distances can upset
  // this balance.
  EXPECT_GT(hits, 5);
  EXPECT_GT(misses, 5);
}
