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
#include "tests/mesh/csg_oracle.h"
#include "tests/mesh/csg_shapes.h"

namespace {

using namespace csg_shapes;

using P = oracle::P3;
using oracle::Cross;
using oracle::Dot;
double Length(const P& a) { return std::sqrt(Dot(a, a)); }

using Polygon = std::vector<P>;

// A mesh's triangles in world space, its float matrix applied in double.
std::vector<Polygon> World(Mesh* m) {
  std::vector<Polygon> out;
  for (const oracle::Tri& t : oracle::WorldTriangles(m)) out.push_back({t.p[0], t.p[1], t.p[2]});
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

// Edges not used as often one way as the other, equal positions one vertex
// (a triangle with two corners at one place, which the floats make of a
// sliver far out, counts its edge between them as open).
int OpenEdges(const std::vector<Polygon>& tris) {
  std::vector<oracle::Tri> as_tris;
  for (const Polygon& t : tris) as_tris.push_back({{t[0], t[1], t[2]}});
  return oracle::OpenEdges(as_tris);
}

// The part of `solid`'s triangles inside the convex `other` (behind every
// one of its triangles' planes).
std::vector<Polygon> Inside(const std::vector<Polygon>& solid, const std::vector<Polygon>& other, const P& mid) {
  struct Plane {
    P n;
    double d;
  };
  std::vector<Plane> planes;
  for (const Polygon& t : other) {
    const P a = t[0] - mid;
    const P n = Cross(t[1] - t[0], t[2] - t[0]);
    const double len = Length(n);
    if (len > 0.0) planes.push_back({n * (1.0 / len), Dot(n, a) / len});
  }
  std::vector<Polygon> out;
  Polygon poly, next;
  for (const Polygon& t : solid) {
    poly.clear();
    for (const P& p : t) poly.push_back(p - mid);
    for (const Plane& pl : planes) {
      bool all_in = true;
      for (const P& p : poly) all_in = all_in && Dot(pl.n, p) - pl.d <= 0.0;
      if (all_in) continue;
      next.clear();
      for (size_t i = 0; i < poly.size(); ++i) {
        const P& p = poly[i];
        const P& q = poly[(i + 1) % poly.size()];
        const double dp = Dot(pl.n, p) - pl.d, dq = Dot(pl.n, q) - pl.d;
        if (dp <= 0.0) next.push_back(p);
        if ((dp < 0.0 && dq > 0.0) || (dp > 0.0 && dq < 0.0)) next.push_back(p + (q - p) * (dp / (dp - dq)));
      }
      poly.swap(next);
      if (poly.size() < 3) break;
    }
    if (poly.size() >= 3) {
      for (P& p : poly) p = p + mid;
      out.push_back(poly);
    }
  }
  return out;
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

// The exact answers for convex a and b, per kind (CSG_SUBTRACT 0, CSG_ADD 1,
// CSG_INTERSECT 2), and the perimeters of the operands' triangles and of
// the pieces inside the other summed (what bounds the result's faces).
struct Exact {
  Measure kind[3];
  double perimeter = 0.0;
};
Exact ExactOf(const std::vector<Polygon>& a, const std::vector<Polygon>& b, const P& mid) {
  const Measure ma = MeasureOf(a, mid), mb = MeasureOf(b, mid);
  const std::vector<Polygon> a_in = Inside(a, b, mid), b_in = Inside(b, a, mid);
  const Measure ai = MeasureOf(a_in, mid), bi = MeasureOf(b_in, mid);
  Exact e;
  e.kind[CSG_INTERSECT] = {ai.volume + bi.volume, ai.area + bi.area};
  e.kind[CSG_ADD] = {ma.volume + mb.volume - (ai.volume + bi.volume), ma.area - ai.area + mb.area - bi.area};
  e.kind[CSG_SUBTRACT] = {ma.volume - (ai.volume + bi.volume), ma.area - ai.area + bi.area};
  for (const std::vector<Polygon>* s : {&a, &b, &a_in, &b_in}) {
    for (const Polygon& f : *s) {
      for (size_t i = 0; i < f.size(); ++i) e.perimeter += Length(f[(i + 1) % f.size()] - f[i]);
    }
  }
  return e;
}

const char* const kKind[3] = {"a - b", "a + b", "a & b"};

double Largest(const std::vector<Polygon>& a) {
  double m = 0.0;
  for (const Polygon& t : a) {
    for (const P& p : t) m = std::max({m, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  }
  return m;
}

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
// one as its float corners hold it: where they collapse it, past 2^24 of
// its size, the triangles left with two corners at one place are left
// out). The union still holds the near cube whole.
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
    int b_float_tris = 0;
    for (const Polygon& t : wb_float) {
      auto same = [](const P& u, const P& v) { return u.x == v.x && u.y == v.y && u.z == v.z; };
      b_float_tris += !(same(t[0], t[1]) || same(t[1], t[2]) || same(t[2], t[0]));
    }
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
        EXPECT_EQ(static_cast<int>(far.size()), b_float_tris) << what;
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

// Random convex pairs that meet, moved whole to about 1e5 and 1e6, where a
// float step is 1/128 and 1/16 of their unit size: closed, and off the
// exact answer by no more than moving every corner by the float spacing
// there can change it.
TEST(MeshCSGFar, PairsMovedWholeFarAway) {
  struct Tally {
    int calls = 0, open = 0, off = 0;
    double worst_volume = 0.0, worst_area = 0.0;  // of the allowance
  };
  for (double at : {1e5, 1e6}) {
    Tally tally;
    std::mt19937 rng(6501);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * unit(rng); };
    for (int rep = 0; rep < 12; ++rep) {
      const Shape sa = static_cast<Shape>(rep % 4), sb = static_cast<Shape>((rep / 4 + rep + 1) % 4);
      Placement pa = DrawPlacement(uniform, 0.0f), pb = DrawPlacement(uniform, 0.6f);
      const float shift[3] = {static_cast<float>(at), static_cast<float>(-0.7 * at), static_cast<float>(0.4 * at)};
      for (int k = 0; k < 3; ++k) {
        pa.pos[k] += shift[k];
        pb.pos[k] += shift[k];
      }
      const int na = 10 + 2 * rep, nb = 16 + rep;
      Mesh* a = Place(Make(sa, na), pa);
      Mesh* b = Place(Make(sb, nb), pb);
      const std::vector<Polygon> wa = World(a), wb = World(b);
      const P mid = Middle(wa, wb);
      const Exact exact = ExactOf(wa, wb, mid);
      // Each corner written in float lies within half a step per axis of
      // where it belongs: a face moves by at most sqrt(3) half-steps, and
      // a face's area changes by at most half that over its perimeter.
      const double half_step = std::ldexp(std::max(Largest(wa), Largest(wb)), -24);
      const double reach = std::sqrt(3.0) * half_step;
      for (int kind = 0; kind < 3; ++kind) {
        Mesh* r = MeshCSG(a, b, kind);
        const std::string what = std::string(kShapeName[sa]) + " " + std::to_string(na) + " " + kKind[kind] + " " +
                                 kShapeName[sb] + " " + std::to_string(nb) + " (pair " + std::to_string(rep) +
                                 ") at " + std::to_string(at);
        const std::vector<Polygon> wr = World(r);
        const Measure m = MeasureOf(wr, mid);
        const Measure& e = exact.kind[kind];
        const double allow_volume = reach * e.area;
        const double allow_area = reach * exact.perimeter + 1e-9 * e.area;
        ++tally.calls;
        const int open = OpenEdges(wr);
        tally.open += open != 0;
        const double dv = std::fabs(m.volume - e.volume), da = std::fabs(m.area - e.area);
        tally.worst_volume = std::max(tally.worst_volume, dv / allow_volume);
        tally.worst_area = std::max(tally.worst_area, da / std::max(allow_area, 1e-300));
        const bool off = !(dv <= allow_volume) || !(da <= allow_area);
        tally.off += off;
        EXPECT_EQ(open, 0) << what;
        EXPECT_LE(dv, allow_volume) << what << ": encloses " << m.volume << ", exact " << e.volume;
        EXPECT_LE(da, allow_area) << what << ": area " << m.area << ", exact " << e.area;
        r->FreeEntity();
      }
      a->FreeEntity();
      b->FreeEntity();
    }
    std::printf("pairs at %g: %d calls, %d open, %d off; worst %.3f of the volume's allowance, %.3f of the area's\n",
                at, tally.calls, tally.open, tally.off, tally.worst_volume, tally.worst_area);
  }
}

// An operand whose seams lie open by 3e-5 of its size (every vertex that
// repeats another's position moved off it), beside an operand a
// thousandth its size crossing its surface: its seams are its own, so
// they close within its own reach whichever side it is on and however
// small the other; closed, and the small cube's volume held.
TEST(MeshCSGFar, OpenSeamsCloseByTheirOwnOperandsSize) {
  for (int shape : {kSphere, kCylinder, kCube}) {
    for (int order = 0; order < 2; ++order) {
      Mesh* open = Make(shape, 24);
      for (int i = 1; i <= open->CountSurfaces(); ++i) {
        Surface* sf = open->GetSurface(i);
        std::map<std::tuple<float, float, float>, int> first;
        for (int v = 0; v < sf->CountVertices(); ++v) {
          const auto key = std::make_tuple(sf->VertexX(v), sf->VertexY(v), sf->VertexZ(v));
          if (!first.emplace(key, v).second) {
            sf->VertexCoords(v, sf->VertexX(v) + 6e-5f, sf->VertexY(v) - 3e-5f, sf->VertexZ(v));
          }
        }
      }
      Mesh* small = Mesh::CreateCube(nullptr);
      small->ScaleEntity(1e-3f, 1e-3f, 1e-3f);
      small->PositionEntity(0.3f, 0.4f, shape == kCube ? 1.0f : 0.8f);
      small->TurnEntity(10, 20, 30);
      Mesh* a = order == 0 ? open : small;
      Mesh* b = order == 0 ? small : open;
      const double va = MeasureOf(World(a), P{}).volume, vb = MeasureOf(World(b), P{}).volume;
      double v[3];
      for (int kind = 0; kind < 3; ++kind) {
        Mesh* r = MeshCSG(a, b, kind);
        const std::vector<Polygon> wr = World(r);
        v[kind] = MeasureOf(wr, P{}).volume;
        EXPECT_EQ(OpenEdges(wr), 0) << kShapeName[shape] << " with open seams as " << (order == 0 ? "a" : "b")
                                    << ", " << kKind[kind];
        r->FreeEntity();
      }
      // The open operand's volume moves as its seams close; the small
      // cube's is exact: the union less the difference (a open), or the
      // difference and the intersection (b open), hold it.
      const double v_small = order == 0 ? vb : va;
      const double held = order == 0 ? v[CSG_ADD] - v[CSG_SUBTRACT] : v[CSG_SUBTRACT] + v[CSG_INTERSECT];
      EXPECT_NEAR(held, v_small, 1e-3 * v_small) << kShapeName[shape] << " with open seams as " << (order == 0 ? "a" : "b");
      a->FreeEntity();
      b->FreeEntity();
    }
  }
}

// Pairs far out whose cut leaves two crossings closer than a float step
// there, the result's triangles between them slivers: written as floats,
// such a triangle has two corners at one place, and is left out.
TEST(MeshCSGFar, SliversTheFloatsCloseAreLeftOut) {
  struct Case {
    const char* what;
    int kind, shape, segments;
    float at;
    Placement b;
  };
  const Case cases[] = {
      {"cube - cone at 1e5", CSG_SUBTRACT, kCone, 18, 1e5f,
       {{99999.6484f, 99999.4531f, 100000.586f}, {115.642487f, -46.7606201f, 34.21875f},
        {0.564254582f, 0.607656658f, 0.599471688f}}},
      {"cube + cylinder at 3e5", CSG_ADD, kCylinder, 15, 3e5f,
       {{299999.594f, 300000.25f, 300000.125f}, {170.166382f, 39.2528229f, -102.207779f},
        {1.35562086f, 1.19772887f, 0.641464174f}}},
  };
  for (const Case& c : cases) {
    Mesh* a = Mesh::CreateCube(nullptr);
    a->PositionEntity(c.at, c.at, c.at);
    Mesh* b = Place(Make(c.shape, c.segments), c.b);
    Mesh* r = MeshCSG(a, b, c.kind);
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(OpenEdges(World(r)), 0) << c.what;
    r->FreeEntity();
    a->FreeEntity();
    b->FreeEntity();
  }
}

// Chains moved whole to 1e5, each result the next left operand: an earlier
// result's corners are floats there, so the clean-up's reach spans several
// of the crossings and the operand's own corners round one, and a face's
// outline pinched between points that only lie together is split there
// without the clean-up joining them; each step must still come out closed.
TEST(MeshCSGFar, ChainsMovedWholeFarAway) {
  const double at = 1e5;
  for (unsigned seed = 0; seed < 10; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * unit(rng); };
    const float shift[3] = {static_cast<float>(at), static_cast<float>(-0.7 * at), static_cast<float>(0.4 * at)};
    Mesh* a = Mesh::CreateCube(nullptr);
    a->PositionEntity(shift[0], shift[1], shift[2]);
    for (int step = 0; step < 6; ++step) {
      Placement p = DrawPlacement(uniform, 0.7f);
      for (int k = 0; k < 3; ++k) p.pos[k] += shift[k];
      Mesh* b = Place(Make(step % 3 + 1, 16 + 2 * step), p);
      const int kind = rng() % 3 == 0 ? CSG_SUBTRACT : CSG_ADD;
      Mesh* r = MeshCSG(a, b, kind);
      EXPECT_EQ(OpenEdges(World(r)), 0) << "seed " << seed << " step " << step << " " << kKind[kind];
      b->FreeEntity();
      a->FreeEntity();
      a = r;
    }
    a->FreeEntity();
  }
}

}  // namespace
