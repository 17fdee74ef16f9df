// Booleans far from the origin: what the result's float corners can hold
// must come out closed and as near the exact answer as rounding to float
// allows, and an operand that cannot meet the other never erases it.
//
// The exact answer for convex operands: each operand's triangles clipped,
// in double, by the other's planes give the part of its surface inside the
// other; the intersection's boundary is both parts, and union and
// difference follow from them and the operands. Volumes and areas are
// summed about the operands' middle, so that far coordinates cancel before
// they are multiplied.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/surface.h"
#include "tests/mesh/csg_shapes.h"

namespace {

using namespace csg_shapes;

struct P {
  double x = 0.0, y = 0.0, z = 0.0;
};
P operator-(const P& a, const P& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P operator+(const P& a, const P& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P operator*(const P& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(const P& a, const P& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P Cross(const P& a, const P& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(const P& a) { return std::sqrt(Dot(a, a)); }

using Polygon = std::vector<P>;

// A mesh's triangles in world space, its float matrix applied in double.
std::vector<Polygon> World(Mesh* m) {
  const float(&g)[4][4] = m->mat.grid;
  std::vector<Polygon> out;
  for (int i = 1; i <= m->CountSurfaces(); ++i) {
    const Surface* s = m->GetSurface(i);
    for (int t = 0; t < s->CountTriangles(); ++t) {
      Polygon tri;
      for (int c = 0; c < 3; ++c) {
        const int v = s->TriangleVertex(t, c);
        // The matrix works on z negated, and gives z negated back.
        const double p[4] = {s->VertexX(v), s->VertexY(v), -double{s->VertexZ(v)}, 1.0};
        double r[3];
        for (int k = 0; k < 3; ++k) r[k] = p[0] * g[0][k] + p[1] * g[1][k] + p[2] * g[2][k] + p[3] * g[3][k];
        tri.push_back({r[0], r[1], -r[2]});
      }
      out.push_back(tri);
    }
  }
  return out;
}

// What a boundary encloses and its unsigned area, about `mid`.
struct Measure {
  double volume = 0.0, area = 0.0;
};
Measure MeasureOf(const std::vector<Polygon>& faces, const P& mid) {
  Measure m;
  for (const Polygon& f : faces) {
    for (size_t k = 1; k + 1 < f.size(); ++k) {
      const P a = f[0] - mid, b = f[k] - mid, c = f[k + 1] - mid;
      m.volume += Dot(a, Cross(b, c)) / 6.0;
      m.area += Length(Cross(b - a, c - a)) / 2.0;
    }
  }
  return m;
}

// Edges not used as often one way as the other, equal positions one vertex.
int OpenEdges(const std::vector<Polygon>& tris) {
  std::map<std::tuple<double, double, double>, int> ids;
  auto id = [&](const P& p) { return ids.emplace(std::make_tuple(p.x, p.y, p.z), static_cast<int>(ids.size())).first->second; };
  std::map<std::pair<int, int>, int> uses;
  for (const Polygon& t : tris) {
    const int v[3] = {id(t[0]), id(t[1]), id(t[2])};
    for (int k = 0; k < 3; ++k) ++uses[{v[k], v[(k + 1) % 3]}];
  }
  int open = 0;
  for (const auto& e : uses) {
    const auto back = uses.find({e.first.second, e.first.first});
    if (e.second != (back == uses.end() ? 0 : back->second)) ++open;
  }
  return open;
}

P Middle(const std::vector<Polygon>& a, const std::vector<Polygon>& b) {
  P lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (const std::vector<Polygon>* s : {&a, &b}) {
    for (const Polygon& t : *s) {
      for (const P& p : t) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
      }
    }
  }
  return (lo + hi) * 0.5;
}

const char* const kKind[3] = {"a - b", "a + b", "a & b"};

// Through memory: gcc 12's straight-line vectorizer at -O3 otherwise drops
// the rounding of a double to float and back.
double ToFloat(double v) {
  volatile float f = static_cast<float>(v);
  return f;
}

int Triangles(Mesh* m) {
  int n = 0;
  for (int i = 1; i <= m->CountSurfaces(); ++i) n += m->GetSurface(i)->CountTriangles();
  return n;
}

// A cube at the origin and an equal cube far along x, apart from it: the
// difference is the cube, the intersection nothing, the union both (the far
// one as its float corners hold it). Where the far cube's float corners
// collapse it (past 2^24 of its size), the union still holds the near cube
// whole.
TEST(MeshCSGFar, DisjointCubeFarAlongX) {
  for (double x : {1e3, 1e6, 1e9, 1e12, 2e12, 5e12, 1e13, 1e15}) {
    Mesh* a = Mesh::CreateCube(nullptr);
    Mesh* b = Mesh::CreateCube(nullptr);
    b->PositionEntity(static_cast<float>(x), 0, 0);
    const std::vector<Polygon> wa = World(a), wb = World(b);
    std::vector<Polygon> wb_float = wb;
    for (Polygon& t : wb_float) {
      for (P& p : t) p = {ToFloat(p.x), ToFloat(p.y), ToFloat(p.z)};
    }
    const Measure b_float = MeasureOf(wb_float, Middle(wb_float, wb_float));
    for (int kind = 0; kind < 3; ++kind) {
      Mesh* r = MeshCSG(a, b, kind);
      const std::string what = std::string("far cube at x = ") + std::to_string(x) + ", " + kKind[kind];
      ASSERT_NE(r, nullptr) << what;
      const std::vector<Polygon> wr = World(r);
      EXPECT_EQ(OpenEdges(wr), 0) << what;
      // The near cube's part of the result, and the far one's.
      std::vector<Polygon> near, far;
      for (const Polygon& t : wr) (std::fabs(t[0].x) < x / 2 ? near : far).push_back(t);
      const Measure mn = MeasureOf(near, P{}), mf = MeasureOf(far, Middle(far, far));
      const bool keeps_a = kind != CSG_INTERSECT, keeps_b = kind == CSG_ADD;
      EXPECT_EQ(static_cast<int>(near.size()), keeps_a ? 12 : 0) << what;
      EXPECT_NEAR(mn.volume, keeps_a ? 8.0 : 0.0, 1e-12) << what;
      EXPECT_NEAR(mn.area, keeps_a ? 24.0 : 0.0, 1e-12) << what;
      if (keeps_b) {
        EXPECT_EQ(static_cast<int>(far.size()), 12) << what;
        EXPECT_NEAR(mf.volume, b_float.volume, 1e-9 * std::max(1.0, b_float.volume)) << what;
        EXPECT_NEAR(mf.area, b_float.area, 1e-9 * std::max(1.0, b_float.area)) << what;
      } else {
        EXPECT_EQ(far.size(), 0u) << what;
      }
      r->FreeEntity();
    }
    a->FreeEntity();
    b->FreeEntity();
  }
}

// An operand collapsed to a point by being far away (its corners one double
// there) or by a zero scale: it meets nothing, so the cube stays whole where
// the kind keeps it, and goes where the kind keeps only what meets.
TEST(MeshCSGFar, OperandCollapsedToAPointFarAway) {
  struct Case {
    int shape;
    float at;
    float scale;
  };
  const Case cases[] = {{kCube, 1e30f, 1.0f}, {kCube, 1e38f, 1.0f},   {kSphere, 1e30f, 1.0f},
                        {kSphere, 1e38f, 1.0f}, {kCube, 1e30f, 0.0f}, {kCylinder, 3e38f, 0.0f}};
  for (const Case& c : cases) {
    for (int order = 0; order < 2; ++order) {
      Mesh* cube = Mesh::CreateCube(nullptr);
      Mesh* point = Make(c.shape, 16);
      point->PositionEntity(c.at, -c.at, c.at);
      point->ScaleEntity(c.scale, c.scale, c.scale);
      Mesh* a = order == 0 ? cube : point;
      Mesh* b = order == 0 ? point : cube;
      for (int kind = 0; kind < 3; ++kind) {
        Mesh* r = MeshCSG(a, b, kind);
        const std::string what = std::string(kShapeName[c.shape]) + " scaled " + std::to_string(c.scale) +
                                 " at " + std::to_string(c.at) + (order == 0 ? " as b, " : " as a, ") + kKind[kind];
        ASSERT_NE(r, nullptr) << what;
        const std::vector<Polygon> wr = World(r);
        // The point encloses nothing: a + p and a - p are a, p - a and a & p
        // nothing.
        const bool keeps_cube = kind == CSG_ADD || (kind == CSG_SUBTRACT && order == 0);
        Measure m = MeasureOf(wr, P{});
        EXPECT_EQ(Triangles(r), keeps_cube ? 12 : 0) << what;
        EXPECT_EQ(OpenEdges(wr), 0) << what;
        EXPECT_NEAR(m.volume, keeps_cube ? 8.0 : 0.0, 1e-12) << what;
        EXPECT_NEAR(m.area, keeps_cube ? 24.0 : 0.0, 1e-12) << what;
        r->FreeEntity();
      }
      cube->FreeEntity();
      point->FreeEntity();
    }
  }
}

}  // namespace
