// Mesh boolean operations: the geometric steps, and the results on the
// demo's cubes and the edge cases (their format: surfaces, vertices of their
// own, normals, bounds). Volumes of every family of placements are judged by
// the exact oracle in csg_oracle_test.cpp.

#include "engine/mesh/mesh_csg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/mesh/brush.h"
#include "engine/mesh/csg/all_pairs.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"
#include "tests/mesh/csg_oracle.h"

namespace {

struct V3 {
  double x, y, z;
};

V3 Corner(const Surface* s, int t, int c) {
  const int v = s->TriangleVertex(t, c);
  return {s->VertexX(v), s->VertexY(v), s->VertexZ(v)};
}

V3 Sub(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Cross(const V3& a, const V3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

int CountTriangles(Mesh* m) {
  int n = 0;
  for (int i = 1; i <= m->CountSurfaces(); ++i) n += m->GetSurface(i)->CountTriangles();
  return n;
}

// Enclosed volume by the divergence theorem: positive for a closed mesh
// whose faces point outwards.
double Volume(Mesh* m) {
  double v = 0.0;
  for (int i = 1; i <= m->CountSurfaces(); ++i) {
    const Surface* s = m->GetSurface(i);
    for (int t = 0; t < s->CountTriangles(); ++t) {
      v += Dot(Corner(s, t, 0), Cross(Corner(s, t, 1), Corner(s, t, 2))) / 6.0;
    }
  }
  return v;
}

// Every triangle has three vertices of its own, each carrying the unit
// normal of the triangle as stored (its float corners), to within the
// normal's own rounding: the normal of the unrounded crossings would differ
// by more where a cut leaves small triangles.
void ExpectFlatShaded(Mesh* m) {
  for (int i = 1; i <= m->CountSurfaces(); ++i) {
    const Surface* s = m->GetSurface(i);
    ASSERT_EQ(s->CountVertices(), s->CountTriangles() * 3);
    for (int t = 0; t < s->CountTriangles(); ++t) {
      const V3 p0 = Corner(s, t, 0), p1 = Corner(s, t, 1), p2 = Corner(s, t, 2);
      V3 n = Cross(Sub(p1, p0), Sub(p2, p1));
      const double len = std::sqrt(Dot(n, n));
      ASSERT_GT(len, 0.0);
      n = {n.x / len, n.y / len, n.z / len};
      int corners = 0;
      for (int c = 0; c < 3; ++c) corners |= 1 << (s->TriangleVertex(t, c) - t * 3);
      EXPECT_EQ(corners, 7) << "triangle " << t << " shares vertices";
      for (int c = 0; c < 3; ++c) {
        const int v = s->TriangleVertex(t, c);
        EXPECT_NEAR(s->VertexNX(v), n.x, 1e-6);
        EXPECT_NEAR(s->VertexNY(v), n.y, 1e-6);
        EXPECT_NEAR(s->VertexNZ(v), n.z, 1e-6);
      }
    }
  }
}

struct Box {
  float lo[3], hi[3];
};

Box Bounds(Mesh* m) {
  m->RecalcBounds();
  return {{m->min_x, m->min_y, m->min_z}, {m->max_x, m->max_y, m->max_z}};
}

void ExpectBounds(Mesh* m, const Box& want) {
  const Box got = Bounds(m);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(got.lo[a], want.lo[a], 1e-5) << "axis " << a;
    EXPECT_NEAR(got.hi[a], want.hi[a], 1e-5) << "axis " << a;
  }
}

// A mesh's geometry as raw arrays, for before/after and bit-exact checks.
struct Snapshot {
  std::vector<std::vector<float>> coords, norms, tex0, tex1, cols;
  std::vector<std::vector<uint16_t>> tris;
  std::vector<Brush> brushes;
};

Snapshot Take(Mesh* m) {
  Snapshot s;
  for (int i = 1; i <= m->CountSurfaces(); ++i) {
    const Surface* surf = m->GetSurface(i);
    s.coords.push_back(surf->vert_coords);
    s.norms.push_back(surf->vert_norm);
    s.tex0.push_back(surf->vert_tex_coords0);
    s.tex1.push_back(surf->vert_tex_coords1);
    s.cols.push_back(surf->vert_col);
    s.tris.push_back(surf->tris);
    s.brushes.push_back(*surf->brush);
  }
  return s;
}

template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

void ExpectIdentical(Mesh* got, Mesh* want, const std::string& what) {
  const Snapshot g = Take(got), w = Take(want);
  ASSERT_EQ(g.coords.size(), w.coords.size()) << what;
  for (size_t i = 0; i < g.coords.size(); ++i) {
    EXPECT_TRUE(SameBits(g.coords[i], w.coords[i])) << what << " surface " << i + 1 << " positions";
    EXPECT_TRUE(SameBits(g.norms[i], w.norms[i])) << what << " surface " << i + 1 << " normals";
    EXPECT_TRUE(SameBits(g.tex0[i], w.tex0[i])) << what << " surface " << i + 1 << " texture set 0";
    EXPECT_TRUE(SameBits(g.tex1[i], w.tex1[i])) << what << " surface " << i + 1 << " texture set 1";
    EXPECT_TRUE(SameBits(g.cols[i], w.cols[i])) << what << " surface " << i + 1 << " colours";
    EXPECT_TRUE(SameBits(g.tris[i], w.tris[i])) << what << " surface " << i + 1 << " triangles";
    EXPECT_EQ(Brush::CompareBrushes(&g.brushes[i], &w.brushes[i]), 1) << what << " surface " << i + 1;
  }
}

void ExpectUnchanged(Mesh* m, const Snapshot& before, const std::string& what) {
  const Snapshot now = Take(m);
  ASSERT_EQ(now.coords.size(), before.coords.size()) << what;
  for (size_t i = 0; i < now.coords.size(); ++i) {
    EXPECT_TRUE(SameBits(now.coords[i], before.coords[i])) << what;
    EXPECT_TRUE(SameBits(now.norms[i], before.norms[i])) << what;
    EXPECT_TRUE(SameBits(now.tris[i], before.tris[i])) << what;
  }
}

Mesh* Cube(float x, float y, float z) {
  Mesh* m = Mesh::CreateCube(nullptr);
  m->PositionEntity(x, y, z);
  return m;
}

bool InsideBox(const V3& p, const Box& b, double margin) {
  return p.x > b.lo[0] + margin && p.x < b.hi[0] - margin && p.y > b.lo[1] + margin && p.y < b.hi[1] - margin &&
         p.z > b.lo[2] + margin && p.z < b.hi[2] - margin;
}

bool OutsideBox(const V3& p, const Box& b, double margin) {
  return p.x < b.lo[0] + margin || p.x > b.hi[0] - margin || p.y < b.lo[1] + margin || p.y > b.hi[1] - margin ||
         p.z < b.lo[2] + margin || p.z > b.hi[2] - margin;
}

V3 Centre(const Surface* s, int t) {
  const V3 a = Corner(s, t, 0), b = Corner(s, t, 1), c = Corner(s, t, 2);
  return {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
}

// A triangle record as the working list holds it.
CSGTriangle Record(const float p[3][3], float split_id = 0) {
  csg_tri_list.clear();
  AddCSGTriangle(nullptr, nullptr, p[0][0], p[0][1], p[0][2], 0, 0, p[1][0], p[1][1], p[1][2], 1, 0, p[2][0],
                 p[2][1], p[2][2], 0, 1, static_cast<int32_t>(split_id));
  EXPECT_EQ(csg_tri_list.size(), 1u);
  CSGTriangle t = *csg_tri_list.front();
  ClearCSGTriangles();
  return t;
}

}  // namespace

// --- the geometric steps ---------------------------------------------------------

TEST(MeshCSGSteps, TriangleHeightIsOverTheFirstEdge) {
  const float p0[3] = {0, 0, 0}, p1[3] = {2, 0, 0}, p2[3] = {0.5f, 3, 0};
  EXPECT_NEAR(TriangleHeight(p0, p1, p2), 3.0f, 1e-5);
  const float q[3] = {1, 0, 0};
  EXPECT_FALSE(TriangleHeight(p0, p1, q) > 0.0f);  // collinear: no height (0 or NaN)
  // A needle over a 200-unit base whose apex stands 1e-6 above it: the
  // height is that 1e-6. Heron's formula in single precision made it 0.046,
  // so such pieces passed the 0.01 test and were re-cut without end.
  const float n0[3] = {0, 0, 0}, n1[3] = {200, 0, 0}, n2[3] = {44.8756905f, 1e-6f, 0};
  EXPECT_NEAR(TriangleHeight(n0, n1, n2), 1e-6, 1e-9);
  AddCSGTriangle(nullptr, nullptr, n0[0], n0[1], n0[2], 0, 0, n1[0], n1[1], n1[2], 0, 0, n2[0], n2[1], n2[2], 0, 0,
                 1);
  EXPECT_TRUE(csg_tri_list.empty());
  ClearCSGTriangles();
}

TEST(MeshCSGSteps, SegmentPlaneIntersect) {
  const float n[3] = {0, 0, 1};
  struct Case {
    float s0[3], s1[3], d;
    int crosses;
    bool point;
    float px, py, pz;
  } cases[] = {
      {{0, 0, -1}, {0, 0, 1}, 0.0f, 1, true, 0, 0, 0},        // through the middle
      {{1, 2, 0}, {1, 2, 4}, 0.0f, 1, true, 1, 2, 0},         // starts on the plane
      {{0, 0, 1}, {0, 0, 3}, 0.0f, 0, true, 0, 0, 0},         // the plane lies behind: point still given
      {{0, 0, 1}, {4, 0, 1}, 0.0f, 0, false, 0, 0, 0},        // parallel: no point
      {{0, 0, 0}, {0, 0, 0.00005f}, 0.0f, 0, false, 0, 0, 0}, // too short to tell
      {{0, 0, 0}, {0, 0, 2}, -1.0f, 1, true, 0, 0, 1},        // plane z = 1
  };
  for (const Case& c : cases) {
    float point[3] = {99, 99, 99};
    EXPECT_EQ(SegmentPlaneIntersect(c.s0, c.s1, n, c.d, point), c.crosses);
    if (c.point) {
      EXPECT_FLOAT_EQ(point[0], c.px);
      EXPECT_FLOAT_EQ(point[1], c.py);
      EXPECT_FLOAT_EQ(point[2], c.pz);
    } else {
      EXPECT_EQ(point[0], 99.0f);
    }
  }
}

TEST(MeshCSGSteps, AddCSGTriangleKeepsMeshTrianglesAndDropsSmallPieces) {
  struct Case {
    float p[3][3];
    int32_t split_id;
    bool added;
  } cases[] = {
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0, true},
      {{{0, 0, 0}, {0.001f, 0, 0}, {0, 0.001f, 0}}, 0, true},   // small, but the operand's own
      {{{0, 0, 0}, {0.001f, 0, 0}, {0, 0.001f, 0}}, 3, false},  // a sliver left by a cut
      {{{0, 0, 0}, {1, 0, 0}, {0, 0.005f, 0}}, 1, false},       // piece too low
      {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0, false},            // no area
      {{{0, 0, 0}, {1, 1, 1}, {1, 1, 1}}, 0, false},            // two corners together
      {{{0, 0, 0}, {NAN, 0, 0}, {0, 1, 0}}, 0, false},
      {{{0, 0, 0}, {INFINITY, 0, 0}, {0, 1, 0}}, 0, false},
  };
  for (const Case& c : cases) {
    AddCSGTriangle(nullptr, nullptr, c.p[0][0], c.p[0][1], c.p[0][2], 0, 0, c.p[1][0], c.p[1][1], c.p[1][2], 0, 0,
                   c.p[2][0], c.p[2][1], c.p[2][2], 0, 0, c.split_id);
    EXPECT_EQ(csg_tri_list.size(), c.added ? 1u : 0u) << c.p[1][0] << " split " << c.split_id;
    if (c.added) {
      const CSGTriangle* t = csg_tri_list.front();
      EXPECT_NEAR(std::sqrt(t->nx * t->nx + t->ny * t->ny + t->nz * t->nz), 1.0, 1e-6);
      EXPECT_NEAR(t->nx * t->x0 + t->ny * t->y0 + t->nz * t->z0 + t->d, 0.0, 1e-6);
      EXPECT_EQ(t->split_id, c.split_id);
    }
    ClearCSGTriangles();
  }
}

TEST(MeshCSGSteps, TriangleBoxesOverlapPadsFlatBoxes) {
  const float flat[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  struct Case {
    float dz, dx;
    int overlap;
  } cases[] = {{0.0f, 0.0f, 1}, {0.0099f, 0.0f, 1}, {0.0101f, 0.0f, 0}, {0.0f, 1.0f, 1}, {0.0f, 1.001f, 0},
               {-0.0099f, 0.0f, 1}};
  const CSGTriangle a = Record(flat);
  for (const Case& c : cases) {
    const float moved[3][3] = {{c.dx, 0, c.dz}, {1 + c.dx, 0, c.dz}, {c.dx, 1, c.dz}};
    const CSGTriangle b = Record(moved);
    EXPECT_EQ(TriangleBoxesOverlap(&a, &b), c.overlap) << c.dz << " " << c.dx;
    EXPECT_EQ(TriangleBoxesOverlap(&b, &a), c.overlap) << c.dz << " " << c.dx;
  }
}

TEST(MeshCSGSteps, RayTriangleIntersect) {
  // Face normal (q1 - q0) x (q2 - q0) = +z.
  const float q0[3] = {-1, -1, 0}, q1[3] = {1, -1, 0}, q2[3] = {0, 1, 0};
  struct Case {
    float s0[3], s1[3];
    int ray, front_only, reversed, hit;
  } cases[] = {
      {{0, 0, 2}, {0, 0, 1}, 1, 1, 0, 1},    // from the front, a ray reaches it
      {{0, 0, 2}, {0, 0, 1}, 0, 1, 0, 0},    // the segment stops short
      {{0, 0, 2}, {0, 0, 3}, 1, 1, 0, 0},    // pointing away
      {{0, 0, 2}, {0, 0, 3}, 1, 0, 0, 0},    // behind the origin, either side
      {{0, 0, -2}, {0, 0, 0}, 0, 1, 0, 0},   // from behind: not a front face
      {{0, 0, -2}, {0, 0, 0}, 0, 1, 1, 1},   // reversed: met from behind
      {{0, 0, -2}, {0, 0, 0}, 0, 0, 0, 1},   // either side
      {{5, 0, 2}, {5, 0, 1}, 1, 1, 0, 0},    // beside it
      {{0, 0, 1}, {1, 0, 1}, 1, 0, 0, 0},    // parallel
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RayTriangleIntersect(c.s0, c.s1, q0, q1, q2, c.ray, c.front_only, c.reversed), c.hit)
        << c.s0[2] << " ray " << c.ray << " front " << c.front_only << " rev " << c.reversed;
    if (c.hit) {
      EXPECT_NEAR(csg_ray_hit_x, c.s0[0], 1e-6);
      EXPECT_NEAR(csg_ray_hit_z, 0.0f, 1e-6);
    }
  }
}

TEST(MeshCSGSteps, SplitTrianglePieces) {
  // T: corners (0,0,0), (2,0,0), (0,2,0) with u along x, v along y.
  const float t[3][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  struct Case {
    const char* what;
    float r[3][3];  // cutter, whose plane does the cutting
    int crossed;
    size_t pieces;
  } cases[] = {
      {"plane x = 1 crosses two edges", {{1, -5, -5}, {1, 5, -5}, {1, 0, 5}}, 1, 3},
      {"plane x = 5 misses", {{5, -5, -5}, {5, 5, -5}, {5, 0, 5}}, 0, 0},
      // Through corner p2 = (0, 2) and the middle of edge p0-p1: two pieces,
      // the third (with two corners at p2) is dropped as degenerate.
      {"corner through", {{1, 0, -5}, {0, 2, -5}, {0.5f, 1, 5}}, 1, 2},
  };
  const CSGTriangle T = Record(t);
  for (const Case& c : cases) {
    const CSGTriangle R = Record(c.r);
    EXPECT_EQ(SplitTriangle(&T, &R, 0, 1), c.crossed) << c.what;
    EXPECT_TRUE(csg_tri_list.empty()) << c.what;
    EXPECT_EQ(SplitTriangle(&T, &R, 1, 7), c.crossed) << c.what;
    ASSERT_EQ(csg_tri_list.size(), c.pieces) << c.what;
    double area = 0.0;
    for (const CSGTriangle* p : csg_tri_list) {
      EXPECT_EQ(p->split_id, 7);
      EXPECT_NEAR(p->nz, 1.0f, 1e-6) << c.what;  // same orientation as T
      const V3 a{p->x0, p->y0, p->z0}, b{p->x1, p->y1, p->z1}, d{p->x2, p->y2, p->z2};
      area += Cross(Sub(b, a), Sub(d, a)).z / 2;
      // Texture coordinates follow the position: u = x/2, v = y/2 on T.
      EXPECT_NEAR(p->tu0, p->x0 / 2, 1e-6);
      EXPECT_NEAR(p->tv1, p->y1 / 2, 1e-6);
      EXPECT_NEAR(p->tu2, p->x2 / 2, 1e-6);
    }
    if (c.pieces > 0) {
      EXPECT_NEAR(area, 2.0, 1e-5) << c.what;
    }
    ClearCSGTriangles();
  }
}

TEST(MeshCSGSteps, NearestRayHitNearestAndCount) {
  Mesh* cube = Mesh::CreateCube(nullptr);
  // Off the faces' diagonals, so each face is met in one triangle.
  const float origin[3] = {0.3f, 0.1f, 0};
  const float dir[3] = {0, 0, 1};
  // From the centre the ray leaves through the face z = 1: a back hit.
  EXPECT_NEAR(NearestRayHit(cube, origin, dir, 1, 1, 1, 1), 1.0f, 1e-6);
  EXPECT_EQ(NearestRayHit(cube, origin, dir, 1, 1, 0, 1), 65536.0f);
  EXPECT_EQ(NearestRayHit(cube, origin, dir, 1, 0, 0, 0), 1.0f);
  const float outside[3] = {0.3f, 0.1f, -3};
  EXPECT_NEAR(NearestRayHit(cube, outside, dir, 1, 1, 0, 1), 2.0f, 1e-6);
  EXPECT_EQ(NearestRayHit(cube, outside, dir, 1, 0, 0, 0), 2.0f);
  cube->FreeEntity();
}

// --- the operation on the demo's cubes and the edge cases ---------------------------

TEST(MeshCSG, DemoCubes) {
  struct Case {
    int kind;
    int triangles;
    double volume;
    Box bounds;
    bool centres_inside_other;  // intersection: every centre lies inside the other cube
  } cases[] = {
      {CSG_ADD, 36, 14.5, {{-1.5f, -1.5f, 3.5f}, {1.5f, 1.5f, 6.0f}}, false},
      {CSG_SUBTRACT, 24, 6.5, {{-1.5f, -1.5f, 4.0f}, {0.5f, 0.5f, 6.0f}}, false},
      {CSG_INTERSECT, 12, 1.5, {{-0.5f, -0.5f, 4.0f}, {0.5f, 0.5f, 5.5f}}, true},
  };
  const Box box_a{{-1.5f, -1.5f, 4.0f}, {0.5f, 0.5f, 6.0f}};
  const Box box_b{{-0.5f, -0.5f, 3.5f}, {1.5f, 1.5f, 5.5f}};
  for (const Case& c : cases) {
    Mesh* a = Cube(-0.5f, -0.5f, 5.0f);
    Mesh* b = Cube(0.5f, 0.5f, 4.5f);
    const Snapshot before_a = Take(a), before_b = Take(b);
    Mesh* r = MeshCSG(a, b, c.kind);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(csg_tri_list.empty());
    EXPECT_EQ(r->parent, nullptr);
    EXPECT_EQ(r->px, 0.0f);
    EXPECT_EQ(r->reset_bounds, 1);
    // At least two triangles per flat face the solid has; closed.
    EXPECT_GE(CountTriangles(r), c.triangles) << "kind " << c.kind;
    EXPECT_EQ(oracle::OpenEdges(r), 0) << "kind " << c.kind;
    EXPECT_NEAR(Volume(r), c.volume, 1e-5) << "kind " << c.kind;
    ExpectBounds(r, c.bounds);
    ExpectFlatShaded(r);
    for (int i = 1; i <= r->CountSurfaces(); ++i) {
      const Surface* s = r->GetSurface(i);
      for (int t = 0; t < s->CountTriangles(); ++t) {
        const V3 p = Centre(s, t);
        const bool in_a = InsideBox(p, box_a, -1e-4), in_b = InsideBox(p, box_b, -1e-4);
        if (c.centres_inside_other) {
          EXPECT_TRUE(in_a && in_b) << "kind " << c.kind;
        } else if (c.kind == CSG_ADD) {
          // No centre lies strictly inside the other cube.
          EXPECT_FALSE(InsideBox(p, box_a, 1e-4) && InsideBox(p, box_b, 1e-4));
          EXPECT_TRUE(OutsideBox(p, box_a, 1e-4) || OutsideBox(p, box_b, 1e-4));
        }
      }
    }
    ExpectUnchanged(a, before_a, "a");
    ExpectUnchanged(b, before_b, "b");
    EXPECT_FLOAT_EQ(a->EntityZ(), 5.0f);

    Mesh* member = a->MeshCSG(b, c.kind);
    ExpectIdentical(member, r, "member");
    member->FreeEntity();
    r->FreeEntity();
    a->FreeEntity();
    b->FreeEntity();
  }
}

TEST(MeshCSG, NullOperandGivesNoMesh) {
  Mesh* cube = Mesh::CreateCube(nullptr);
  const size_t entities = Entity::entity_list.size();
  for (int kind : {CSG_SUBTRACT, CSG_ADD, CSG_INTERSECT}) {
    EXPECT_EQ(MeshCSG(cube, nullptr, kind), nullptr);
    EXPECT_EQ(MeshCSG(nullptr, cube, kind), nullptr);
    EXPECT_EQ(MeshCSG(nullptr, nullptr, kind), nullptr);
    EXPECT_EQ(MeshCSG_AllPairs(cube, nullptr, kind), nullptr);
    EXPECT_EQ(cube->MeshCSG(nullptr, kind), nullptr);
  }
  EXPECT_EQ(Entity::entity_list.size(), entities);
  cube->FreeEntity();
}

TEST(MeshCSG, ApartMeshes) {
  struct Case {
    int kind;
    int triangles;
    double volume;
  } cases[] = {{CSG_ADD, 24, 16.0}, {CSG_SUBTRACT, 12, 8.0}, {CSG_INTERSECT, 0, 0.0}, {3, 12, 8.0}};
  for (const Case& c : cases) {
    Mesh* a = Cube(0, 0, 0);
    Mesh* b = Cube(10, 0, 0);
    Mesh* r = MeshCSG(a, b, c.kind);
    // Equal brushes: b's triangles join a's surface, after a's.
    ASSERT_EQ(r->CountSurfaces(), 1) << c.kind;
    const Surface* s = r->GetSurface(1);
    EXPECT_EQ(s->CountTriangles(), c.triangles) << c.kind;
    EXPECT_NEAR(Volume(r), c.volume, 1e-4) << c.kind;
    if (c.kind == CSG_ADD) {
      for (int t = 0; t < 12; ++t) EXPECT_LT(Centre(s, t).x, 5.0);
      for (int t = 12; t < 24; ++t) EXPECT_GT(Centre(s, t).x, 5.0);
    }
    for (Mesh* m : {r, a, b}) m->FreeEntity();
  }
}

TEST(MeshCSG, KindThreeKeepsAOutsideAndBInsideUnflipped) {
  Mesh* a = Cube(-0.5f, -0.5f, 5.0f);
  Mesh* b = Cube(0.5f, 0.5f, 4.5f);
  Mesh* r = MeshCSG(a, b, 3);
  Mesh* sub = MeshCSG(a, b, CSG_SUBTRACT);
  ExpectFlatShaded(r);
  // Both keep a's pieces outside b and b's inside a (those whose centres
  // lie inside a's box); the subtraction turns b's round to face into the
  // hole, kind 3 leaves them facing out of b.
  const Box box_a{{-1.5f, -1.5f, 4.0f}, {0.5f, 0.5f, 6.0f}};
  const V3 centre_b{0.5, 0.5, 4.5};
  for (Mesh* m : {r, sub}) {
    int from_b = 0;
    for (int i = 1; i <= m->CountSurfaces(); ++i) {
      const Surface* s = m->GetSurface(i);
      for (int t = 0; t < s->CountTriangles(); ++t) {
        const V3 c = Centre(s, t);
        if (OutsideBox(c, box_a, 1e-4)) continue;  // on a face of a
        ++from_b;
        const V3 n = Cross(Sub(Corner(s, t, 1), Corner(s, t, 0)), Sub(Corner(s, t, 2), Corner(s, t, 1)));
        const double out_of_b = Dot(n, Sub(c, centre_b));
        if (m == r) {
          EXPECT_GT(out_of_b, 0.0) << "kind 3, triangle " << t;
        } else {
          EXPECT_LT(out_of_b, 0.0) << "subtraction, triangle " << t;
        }
      }
    }
    EXPECT_GT(from_b, 0);
  }
  for (Mesh* m : {sub, r, a, b}) m->FreeEntity();
}

// A face that both operands share: union and intersection hold it once
// (from a), so the result is closed; subtraction removes it.
TEST(MeshCSG, SharedFaces) {
  struct Case {
    const char* what;
    float bx;  // b's x; a is at the origin
    int kind;
    double volume;
  } cases[] = {
      {"itself, union", 0, CSG_ADD, 8},
      {"itself, intersection", 0, CSG_INTERSECT, 8},
      {"itself, subtraction", 0, CSG_SUBTRACT, 0},
      {"half over, union", 1, CSG_ADD, 12},
      {"half over, intersection", 1, CSG_INTERSECT, 4},
      {"half over, subtraction", 1, CSG_SUBTRACT, 4},
  };
  for (const Case& c : cases) {
    Mesh* a = Cube(0, 0, 0);
    Mesh* b = Cube(c.bx, 0, 0);
    Mesh* r = MeshCSG(a, b, c.kind);
    EXPECT_NEAR(Volume(r), c.volume, 1e-4) << c.what;
    if (c.volume > 0) {
      Box want{{-1, -1, -1}, {1, 1, 1}};
      if (c.kind == CSG_ADD) want.hi[0] = 1 + c.bx;
      if (c.kind == CSG_INTERSECT) want.lo[0] = c.bx - 1;
      if (c.kind == CSG_SUBTRACT) want.hi[0] = c.bx - 1;
      ExpectBounds(r, want);
    } else {
      EXPECT_EQ(CountTriangles(r), 0) << c.what;
    }
    for (Mesh* m : {r, a, b}) m->FreeEntity();
  }
}

// Cubes side by side, touching at x = 1 (a at the origin, b at x = 2). The
// touching faces face opposite ways: union drops both (a closed box from -1
// to 3, 5 faces of each cube: 20 triangles, volume 16); subtraction keeps
// a's and none of b (a's cube: 12 triangles, volume 8); the intersection is
// empty (it used to be the two touching faces, a sheet enclosing nothing).
TEST(MeshCSG, AdjacentCubes) {
  struct Case {
    int kind;
    int triangles;
    double volume;
  } cases[] = {{CSG_ADD, 20, 16.0}, {CSG_SUBTRACT, 12, 8.0}, {CSG_INTERSECT, 0, 0.0}};
  for (const Case& c : cases) {
    Mesh* a = Cube(0, 0, 0);
    Mesh* b = Cube(2, 0, 0);
    Mesh* r = MeshCSG(a, b, c.kind);
    EXPECT_EQ(CountTriangles(r), c.triangles) << c.kind;
    EXPECT_NEAR(Volume(r), c.volume, 1e-4) << c.kind;
    for (Mesh* m : {r, a, b}) m->FreeEntity();
  }
}

// An operand's own small triangles stay (a sphere's near its poles); only
// those with no area at the call's tolerance go.
TEST(MeshCSG, SmallTrianglesOfAnOperandAreKept) {
  Mesh* sphere = Mesh::CreateSphere(32, nullptr);
  Mesh* far = Cube(10, 0, 0);
  const int sphere_tris = CountTriangles(sphere);
  Mesh* add = MeshCSG(sphere, far, CSG_ADD);
  Mesh* sub = MeshCSG(sphere, far, CSG_SUBTRACT);
  EXPECT_EQ(CountTriangles(add), CountTriangles(sub) + 12);
  EXPECT_LE(CountTriangles(sub), sphere_tris);
  EXPECT_GE(CountTriangles(sub), sphere_tris - 2 * 32);
  EXPECT_NEAR(Volume(sub), Volume(sphere), 1e-4);
  for (Mesh* m : {sub, add, sphere, far}) m->FreeEntity();
}

// More kept pieces than 16-bit corners can address in one surface: they go
// on in a further surface with the same brush, and every triangle still
// points at its own vertices.
TEST(MeshCSG, LargeResultsSpreadOverSurfaces) {
  Mesh* sphere = Mesh::CreateSphere(90, nullptr);
  ASSERT_NE(sphere, nullptr);
  Mesh* far = Cube(10, 0, 0);
  const int sphere_tris = CountTriangles(sphere);
  ASSERT_GT(sphere_tris * 3, 65536);
  Mesh* r = MeshCSG(sphere, far, CSG_ADD);
  const int total = CountTriangles(r);
  EXPECT_LE(total, sphere_tris + 12);
  EXPECT_GE(total, sphere_tris + 12 - 2 * 90);
  EXPECT_GE(r->CountSurfaces(), 2);
  for (int i = 1; i <= r->CountSurfaces(); ++i) {
    const Surface* s = r->GetSurface(i);
    EXPECT_LE(s->CountVertices(), 65536);
    EXPECT_EQ(Brush::CompareBrushes(s->brush, r->GetSurface(1)->brush), 1);
  }
  // The sphere's pieces fill the first surface while it can take three more
  // vertices (21,845 pieces, 65,535 vertices) and go on in a second; the
  // cube's, added after them, fit only beside the second's and come last.
  ASSERT_EQ(r->CountSurfaces(), 2);
  EXPECT_EQ(r->GetSurface(1)->CountVertices(), 65535);
  const Surface* rest = r->GetSurface(2);
  ASSERT_EQ(rest->CountTriangles(), total - 21845);
  for (int t = 0; t < rest->CountTriangles(); ++t) {
    const bool cube_piece = rest->VertexX(rest->TriangleVertex(t, 0)) > 5.0f;
    EXPECT_EQ(cube_piece, t >= rest->CountTriangles() - 12) << "triangle " << t;
  }
  ExpectFlatShaded(r);
  EXPECT_NEAR(Volume(r), Volume(sphere) + 8.0, 1e-3);
  for (Mesh* m : {r, sphere, far}) m->FreeEntity();
}

// The work is shared among threads; how many must not show in the result.
// Spheres of 10 segments give each half several hundred pieces, so every
// count below really splits the casts.
TEST(MeshCSG, ResultDoesNotDependOnTheThreadCount) {
  Mesh* a = Mesh::CreateSphere(10, nullptr);
  Mesh* b = Mesh::CreateSphere(10, nullptr);
  b->PositionEntity(0.5f, 0.2f, -0.1f);
  b->RotateEntity(10.0f, 20.0f, 30.0f);
  const int threads[] = {1, 2, 3, 7, 16};
  for (int kind = 0; kind < 4; ++kind) {
    SetMeshCSGThreads(1);
    Mesh* plain = MeshCSG(a, b, kind);
    ASSERT_GT(CountTriangles(plain), 300);
    ExpectFlatShaded(plain);
    for (int n : threads) {
      SetMeshCSGThreads(n);
      EXPECT_EQ(MeshCSGThreads(), n);
      Mesh* r = MeshCSG(a, b, kind);
      ExpectIdentical(r, plain, "kind " + std::to_string(kind) + " on " + std::to_string(n) + " threads");
      r->FreeEntity();
    }
    plain->FreeEntity();
  }
  // Larger operands split every shared step (listing, look-ups, cutting,
  // casts, writing the result) into many more items than threads, in counts
  // no thread count divides; each count must give what one thread gives.
  // With threads each weld takes only the first corner of each vertex
  // (a sphere's seams and poles repeat positions over several vertices);
  // where b's corners lie on a's vertices (the same mesh, a copy moved by
  // less than the weld distance) b takes a's positions, as on one thread.
  Mesh* c = Mesh::CreateSphere(26, nullptr);
  Mesh* d = Mesh::CreateCylinder(23, 1, nullptr);
  d->PositionEntity(0.3f, -0.4f, 0.2f);
  d->RotateEntity(35.0f, 10.0f, 50.0f);
  d->ScaleEntity(0.7f, 1.3f, 0.7f);
  Mesh* near_copy = Mesh::CreateSphere(26, nullptr);
  near_copy->PositionEntity(2e-7f, 0.0f, -1e-7f);
  const struct {
    Mesh* b;
    const char* what;
    int32_t least;  // triangles of the result, at least
  } pairs[] = {{d, "a cylinder across", 500}, {c, "itself", 1000}, {near_copy, "a near copy", 1000}};
  for (const auto& pair : pairs) {
    for (int kind = 0; kind < 3; ++kind) {
      SetMeshCSGThreads(1);
      Mesh* one = MeshCSG(c, pair.b, kind);
      if (kind != CSG_SUBTRACT) {
        ASSERT_GT(CountTriangles(one), pair.least) << pair.what;
      }
      for (int n : {2, 5, 8, 13}) {
        SetMeshCSGThreads(n);
        Mesh* r = MeshCSG(c, pair.b, kind);
        ExpectIdentical(r, one, std::string(pair.what) + ", kind " + std::to_string(kind) + " on " + std::to_string(n) + " threads");
        r->FreeEntity();
      }
      one->FreeEntity();
    }
  }
  for (Mesh* m : {c, d, near_copy}) m->FreeEntity();

  // 0 goes back to one thread per core (at least one); more than 16 is 16.
  SetMeshCSGThreads(0);
  EXPECT_GE(MeshCSGThreads(), 1);
  SetMeshCSGThreads(40);
  EXPECT_EQ(MeshCSGThreads(), 16);
  SetMeshCSGThreads(0);
  a->FreeEntity();
  b->FreeEntity();
}

// Every operation ends, whatever the placement: seeded random boxes at small,
// medium and large scales (where slivers measured in single precision used
// to be cut into copies of themselves every pass until memory ran out), the
// placement found by review, and two one-triangle meshes holding the same
// thin triangle with opposite windings, one corner 50,000 units out.
TEST(MeshCSG, EveryOperationEnds) {
  struct Placement {
    float sa, ax, ay, az;              // a: uniform scale and position
    float bsx, bsy, bsz, bx, by, bz;  // b: scale and position
    float pitch, yaw, roll;           // b's rotation
  };
  std::vector<Placement> placements = {
      {100, 10, -10, 5, 76.64f, 100, 100, -19.37f, 11.47f, -78.60f, 177.85f, 31.06f, 30.74f}};
  std::mt19937 rng(9);
  for (float scale : {1.0f, 100.0f, 1000.0f}) {
    std::uniform_real_distribution<float> pos(-scale, scale), size(0.5f * scale, scale), angle(-180, 180);
    for (int i = 0; i < 30; ++i) {
      placements.push_back({scale, pos(rng), pos(rng), pos(rng), size(rng), size(rng), size(rng), pos(rng), pos(rng),
                            pos(rng), angle(rng), angle(rng), angle(rng)});
    }
  }
  int checked = 0;
  for (size_t i = 0; i < placements.size(); ++i) {
    const Placement& p = placements[i];
    Mesh* a = Cube(p.ax, p.ay, p.az);
    a->ScaleEntity(p.sa, p.sa, p.sa);
    Mesh* b = Cube(p.bx, p.by, p.bz);
    b->ScaleEntity(p.bsx, p.bsy, p.bsz);
    b->RotateEntity(p.pitch, p.yaw, p.roll);
    for (int kind : {CSG_SUBTRACT, CSG_ADD, CSG_INTERSECT}) {
      Mesh* r = MeshCSG(a, b, kind);
      ASSERT_NE(r, nullptr);
      EXPECT_TRUE(csg_tri_list.empty());
      ++checked;
      r->FreeEntity();
    }
    a->FreeEntity();
    b->FreeEntity();
  }
  EXPECT_GT(checked, 0);

  auto one_triangle = [](const float q[3][3], bool reversed) {
    Mesh* m = Mesh::CreateMesh(nullptr);
    Surface* s = m->CreateSurface(nullptr);
    for (int c = 0; c < 3; ++c) s->AddVertex(q[c][0], q[c][1], q[c][2], 0, 0, 0);
    if (reversed) {
      s->AddTriangle(0, 2, 1);
    } else {
      s->AddTriangle(0, 1, 2);
    }
    return m;
  };
  // Found by a search: each made the union grow until memory ran out.
  const float thin[][3][3] = {
      {{-47.500843f, -16.1775532f, -15.4931993f},
       {25685.8301f, 30721.7051f, -29898.2344f},
       {-47.0174713f, -17.1924114f, -15.5790882f}},
      {{-6.52573681f, -27.3748398f, -32.3453331f},
       {10539.8115f, -35880.0117f, -33249.2539f},
       {9259.26074f, -31526.7344f, -29216.0117f}},
  };
  for (const auto& q : thin) {
    Mesh* a = one_triangle(q, false);
    Mesh* b = one_triangle(q, true);
    for (int kind : {CSG_SUBTRACT, CSG_ADD, CSG_INTERSECT}) {
      Mesh* r = MeshCSG(a, b, kind);
      ASSERT_NE(r, nullptr);
      EXPECT_TRUE(csg_tri_list.empty());
      r->FreeEntity();
    }
    a->FreeEntity();
    b->FreeEntity();
  }
}
