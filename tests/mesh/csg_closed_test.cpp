// The booleans of closed operands are closed solids: after welding equal
// positions every edge is used by exactly two triangles, once each way, and
// their volumes add up as the sets do. Each piece's side of the other
// operand, decided region by region, is the one a ray from the piece
// itself gives wherever that ray does not graze an edge or a vertex.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/mesh_compare.h"
#include "engine/core/entity.h"
#include "engine/mesh/csg_fast.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/surface.h"

namespace {

using Tri = std::array<double, 9>;

// m's triangles in world space, corners in their order.
std::vector<Tri> WorldTriangles(Mesh* m) {
  std::vector<Tri> out;
  for (int i = 1; i <= m->CountSurfaces(); ++i) {
    const Surface* s = m->GetSurface(i);
    for (int t = 0; t < s->CountTriangles(); ++t) {
      Tri q;
      for (int c = 0; c < 3; ++c) {
        const int v = s->TriangleVertex(t, c);
        Entity::TFormPoint(s->VertexX(v), s->VertexY(v), s->VertexZ(v), m, nullptr);
        q[c * 3] = tformed_x;
        q[c * 3 + 1] = tformed_y;
        q[c * 3 + 2] = tformed_z;
      }
      out.push_back(q);
    }
  }
  return out;
}

struct Measure {
  double volume = 0, area = 0;
};

Measure Measures(Mesh* m) {
  Measure r;
  for (const Tri& q : WorldTriangles(m)) {
    const double u[3] = {q[3] - q[0], q[4] - q[1], q[5] - q[2]};
    const double v[3] = {q[6] - q[0], q[7] - q[1], q[8] - q[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    r.area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    r.volume += (q[0] * (q[4] * q[8] - q[5] * q[7]) + q[1] * (q[5] * q[6] - q[3] * q[8]) +
                 q[2] * (q[3] * q[7] - q[4] * q[6])) /
                6.0;
  }
  return r;
}

struct Placed {
  const char* what;
  int shape_a, shape_b;  // 0 cube, else a sphere of that many segments
  float pos[3], turn[3], scale;
};

Mesh* Make(int shape) { return shape == 0 ? Mesh::CreateCube(nullptr) : Mesh::CreateSphere(shape, nullptr); }

}  // namespace

TEST(MeshCSGClosed, ResultsOfClosedOperandsAreClosed) {
  // a stays where it is made; b is turned, scaled and moved.
  const Placed cases[] = {
      {"cube minus scaled, offset 24-segment sphere", 0, 24, {0.4f, 0.3f, 0.2f}, {0, 0, 0}, 1.3f},
      {"16-segment spheres, along x", 16, 16, {0.5f, 0, 0}, {0, 0, 0}, 1},
      {"16-segment spheres, askew", 16, 16, {0.3f, 0.4f, -0.2f}, {17, 29, 0}, 1},
      {"16-segment spheres, far askew", 16, 16, {0.71f, 0.13f, 0.37f}, {34, 58, 0}, 1},
      {"32-segment spheres, along x", 32, 32, {0.5f, 0, 0}, {0, 0, 0}, 1},
      {"32-segment spheres, askew", 32, 32, {0.3f, 0.4f, -0.2f}, {17, 29, 0}, 1},
      {"32-segment spheres, far askew", 32, 32, {0.71f, 0.13f, 0.37f}, {34, 58, 0}, 1},
  };
  for (const Placed& c : cases) {
    Mesh* a = Make(c.shape_a);
    Mesh* b = Make(c.shape_b);
    b->PositionEntity(c.pos[0], c.pos[1], c.pos[2]);
    b->RotateEntity(c.turn[0], c.turn[1], c.turn[2]);
    b->ScaleEntity(c.scale, c.scale, c.scale);
    Measure m[3];
    for (int kind : {CSG_SUBTRACT, CSG_ADD, CSG_INTERSECT}) {
      Mesh* r = MeshCSG(a, b, kind);
      EXPECT_EQ(OpenEdges(r), 0) << c.what << ", kind " << kind;
      m[kind] = Measures(r);
      r->FreeEntity();
    }
    // The volumes add up as the sets do: a u b and a n b together hold a
    // and b, and a - b is a less a n b.
    const double va = Measures(a).volume, vb = Measures(b).volume;
    EXPECT_NEAR(m[CSG_ADD].volume + m[CSG_INTERSECT].volume, va + vb, 2e-5 * (va + vb)) << c.what;
    EXPECT_NEAR(m[CSG_SUBTRACT].volume, va - m[CSG_INTERSECT].volume, 2e-5 * va) << c.what;
    a->FreeEntity();
    b->FreeEntity();
  }
}

// The demo's cubes: the cuts meet exactly, so the seal only splits
// triangles at the corners on their edges, leaving area and volume as the
// cut pieces had them.
TEST(MeshCSGClosed, DemoCubesAreClosedWithTheirAreaAndVolume) {
  const struct {
    int kind;
    double volume, area;
  } cases[] = {{CSG_ADD, 14.5, 40}, {CSG_SUBTRACT, 6.5, 24}, {CSG_INTERSECT, 1.5, 8}};
  for (const auto& c : cases) {
    Mesh* a = Mesh::CreateCube(nullptr);
    a->PositionEntity(-0.5f, -0.5f, 5.0f);
    Mesh* b = Mesh::CreateCube(nullptr);
    b->PositionEntity(0.5f, 0.5f, 4.5f);
    Mesh* r = MeshCSG(a, b, c.kind);
    EXPECT_EQ(OpenEdges(r), 0) << "kind " << c.kind;
    const Measure m = Measures(r);
    EXPECT_NEAR(m.volume, c.volume, 1e-5 * c.volume) << "kind " << c.kind;
    EXPECT_NEAR(m.area, c.area, 1e-5 * c.area) << "kind " << c.kind;
    for (Mesh* x : {r, a, b}) x->FreeEntity();
  }
}

namespace {

// Whether the ray a piece casts (from its centre along the reverse of its
// normal) comes within `tol` of an edge or corner of a triangle of the
// other operand that it meets or nearly meets, or runs along one, or meets
// one at about the distance that makes a piece lie on the other's face:
// where rounding can send the cast either way. The feature is named.
bool Grazes(const CSGTriangle& t, const std::vector<Tri>& other, double tol, std::string& feature) {
  const double c[3] = {(static_cast<double>(t.x0) + t.x1 + t.x2) / 3, (static_cast<double>(t.y0) + t.y1 + t.y2) / 3,
                       (static_cast<double>(t.z0) + t.z1 + t.z2) / 3};
  const double d[3] = {-t.nx, -t.ny, -t.nz};
  for (const Tri& q : other) {
    const double e1[3] = {q[3] - q[0], q[4] - q[1], q[5] - q[2]};
    const double e2[3] = {q[6] - q[0], q[7] - q[1], q[8] - q[2]};
    const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    const double len = std::sqrt((e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]) * (e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]));
    const double s[3] = {c[0] - q[0], c[1] - q[1], c[2] - q[2]};
    if (std::fabs(det) < 1e-3 * len) {
      // Along the triangle's plane: grazing if the ray runs near it.
      const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      if (nl > 0 && std::fabs(s[0] * n[0] + s[1] * n[1] + s[2] * n[2]) / nl < tol) {
        feature = "runs along a face";
        return true;
      }
      continue;
    }
    const double inv = 1.0 / det;
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
    const double qv[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * qv[0] + d[1] * qv[1] + d[2] * qv[2]) * inv;
    const double dist = (e2[0] * qv[0] + e2[1] * qv[1] + e2[2] * qv[2]) * inv;
    if (dist < -tol) continue;
    const double w = 1.0 - u - v;
    const double lo = std::min({u, v, w});
    if (lo < -tol || lo > tol) {
      if (lo >= 0 && std::fabs(dist - 0.001) < tol) {
        feature = "meets a face at the on-face distance";
        return true;
      }
      continue;
    }
    const int near_edges = (std::fabs(u) <= tol) + (std::fabs(v) <= tol) + (std::fabs(w) <= tol);
    feature = near_edges >= 2 ? "passes a corner" : "passes an edge";
    return true;
  }
  return false;
}

}  // namespace

TEST(MeshCSGClosed, RegionSidesAgreeWithEachPiecesOwnRay) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> offset(-0.8f, 0.8f), angle(-180, 180), scale(0.6f, 1.4f);
  std::uniform_int_distribution<int> shape(0, 4);
  auto make = [](int s) -> Mesh* {
    switch (s) {
      case 0: return Mesh::CreateCube(nullptr);
      case 1: return Mesh::CreateSphere(12, nullptr);
      case 2: return Mesh::CreateSphere(20, nullptr);
      case 3: return Mesh::CreateCylinder(14, 1, nullptr);
      default: return Mesh::CreateCone(11, 1, nullptr);
    }
  };
  int pieces = 0, by_region = 0, grazing = 0, wrong = 0;
  for (int placement = 0; placement < 24; ++placement) {
    Mesh* a = make(shape(rng));
    Mesh* b = make(shape(rng));
    a->RotateEntity(angle(rng), angle(rng), angle(rng));
    b->PositionEntity(offset(rng), offset(rng), offset(rng));
    b->RotateEntity(angle(rng), angle(rng), angle(rng));
    b->ScaleEntity(scale(rng), scale(rng), scale(rng));
    const std::vector<Tri> world[2] = {WorldTriangles(b), WorldTriangles(a)};
    for (int kind : {CSG_SUBTRACT, CSG_ADD, CSG_INTERSECT}) {
      csg::SideCheck check;
      Mesh* r = csg::CheckSides(a, b, kind, check);
      ASSERT_EQ(check.fast.size(), check.pieces.size());
      for (size_t i = 0; i < check.pieces.size(); ++i) {
        ++pieces;
        if (check.fast[i] == check.cast[i]) continue;
        std::string feature;
        const bool in_a = static_cast<int32_t>(i) < check.pieces_a;
        if (Grazes(check.pieces[i], world[in_a ? 0 : 1], 1e-4, feature)) {
          ++grazing;
          std::printf("placement %d kind %d: %s piece %zu: its ray %s\n", placement, kind, in_a ? "a's" : "b's", i,
                      feature.c_str());
        } else {
          ++wrong;
          ADD_FAILURE() << "placement " << placement << " kind " << kind << ": piece " << i
                        << " takes a side its own ray does not give, and the ray grazes nothing";
        }
      }
      r->FreeEntity();
    }
    a->FreeEntity();
    b->FreeEntity();
  }
  (void)by_region;
  std::printf("%d pieces, %d whose own ray grazes and decides otherwise\n", pieces, grazing);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(pieces, 10000);
}
