#pragma once
// What a boolean's result must be, worked out independently of MeshCSG.
//
// For convex operands the intersection is one operand clipped by the planes
// of the other's triangles, in double precision: each face clipped
// (Sutherland-Hodgman), the cut closed by a cap in the plane. The union
// then encloses vA + vB - vI and the difference vA - vI. A result is closed
// when, after equal positions are welded, every edge is used by exactly two
// triangles, once each way.
//
// Below the oracle, what a result must not hold beyond being closed: edges
// or heights far under its operands' size that the operands did not bring
// (needles), and corners so near each other that a small weld of them opens
// the result. Both are measured against the size of the operands (the
// largest side of the box round both, their degenerate triangles, which a
// boolean drops, left out).
//
// Then what a user sees of a result, which its volume and its edges cannot
// show: its surface area (the clipping gives the exact area of A and B
// inside each other, and so of every kind, where the operands are in
// general position), triangles of one face covering each other (a face
// folded over a hole: closed, of the right volume, drawn covered), and twin
// triangles (the same corners turned opposite ways: a sheet of no volume).
// Where the build has Manifold (CSG_TEST_HAVE_MANIFOLD), it is a second
// oracle: its results' volume, area and triangle count.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/entity.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

#ifdef CSG_TEST_HAVE_MANIFOLD
#include "manifold/manifold.h"
#endif

namespace oracle {

struct P3 {
  double x = 0.0, y = 0.0, z = 0.0;
};
inline P3 operator-(const P3& a, const P3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline P3 operator+(const P3& a, const P3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline P3 operator*(const P3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(const P3& a, const P3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline P3 Cross(const P3& a, const P3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

struct Tri {
  P3 p[3];
};

// A mesh's triangles in world space, as the caller's coordinates give them:
// its matrix applied in double, as TFormPoint applies it in float. Rounded
// to float, a turned fan of thin triangles (a fine cone's base) is no
// longer flat: its triangles' planes tilt by some 1e-5 near the seam, and
// clipping by them would cut slivers off a solid lying that close.
inline std::vector<Tri> WorldTriangles(Mesh* m) {
  const float(&g)[4][4] = m->mat.grid;
  const double div = double{g[0][3]} + g[1][3] + g[2][3] + g[3][3];
  auto world = [&](double x, double y, double z) {
    // The matrix works on z negated, and gives z negated back.
    const double v[4] = {x, y, -z, 1.0};
    double r[3];
    for (int c = 0; c < 3; ++c) r[c] = v[0] * g[0][c] + v[1] * g[1][c] + v[2] * g[2][c] + v[3] * g[3][c];
    return P3{r[0] / div, r[1] / div, -(r[2] / div)};
  };
  std::vector<Tri> out;
  for (int i = 1; i <= m->CountSurfaces(); ++i) {
    const Surface* s = m->GetSurface(i);
    for (int t = 0; t < s->CountTriangles(); ++t) {
      Tri tri;
      for (int c = 0; c < 3; ++c) {
        const int v = s->TriangleVertex(t, c);
        tri.p[c] = world(s->VertexX(v), s->VertexY(v), s->VertexZ(v));
      }
      out.push_back(tri);
    }
  }
  return out;
}

inline double Volume(const std::vector<Tri>& tris) {
  double v = 0.0;
  for (const Tri& t : tris) v += Dot(t.p[0], Cross(t.p[1], t.p[2])) / 6.0;
  return v;
}

inline double Volume(Mesh* m) { return Volume(WorldTriangles(m)); }

// Area of the triangles (what a result's rounding to float corners is
// measured over).
inline double Area(const std::vector<Tri>& tris) {
  double a = 0.0;
  for (const Tri& t : tris) {
    const P3 n = Cross(t.p[1] - t.p[0], t.p[2] - t.p[0]);
    a += std::sqrt(Dot(n, n)) / 2.0;
  }
  return a;
}

// The unsigned surface area: what a user sees drawn. Triangles folded over
// each other count each time, so a face that covers a hole it should leave
// open has more area than the face.
inline double SurfaceArea(const std::vector<Tri>& tris) { return Area(tris); }
inline double SurfaceArea(Mesh* m) { return Area(WorldTriangles(m)); }

// Edges of m that are not used as often one way as the other, after equal
// positions are welded, and edges of no length: 0 for a closed solid (each
// edge then used once each way, or, where two solids meet along an edge
// only, twice each way).
inline int OpenEdges(const std::vector<Tri>& tris) {
  std::map<std::tuple<double, double, double>, int> ids;
  auto id = [&](const P3& p) {
    const auto key = std::make_tuple(p.x, p.y, p.z);
    const auto it = ids.find(key);
    if (it != ids.end()) return it->second;
    const int n = static_cast<int>(ids.size());
    ids.emplace(key, n);
    return n;
  };
  std::map<std::pair<int, int>, int> uses;  // directed
  for (const Tri& t : tris) {
    const int v[3] = {id(t.p[0]), id(t.p[1]), id(t.p[2])};
    for (int k = 0; k < 3; ++k) ++uses[{v[k], v[(k + 1) % 3]}];
  }
  int open = 0;
  for (const auto& e : uses) {
    // An edge from a point to itself (a triangle with two corners at one
    // place) pairs with itself, yet bounds nothing.
    const auto back = uses.find({e.first.second, e.first.first});
    const int other = back == uses.end() ? 0 : back->second;
    if (e.second != other || e.first.first == e.first.second) ++open;
  }
  return open;
}

inline int OpenEdges(Mesh* m) { return OpenEdges(WorldTriangles(m)); }

using Polygon = std::vector<P3>;

// The convex solid bounded by `solid` clipped by the planes of `planes`
// (each triangle's plane, keeping the side its normal points away from):
// its volume, and its surface's area in two parts, what is left of
// `solid`'s faces (the part of its surface inside the other solid) and the
// caps the planes cut (the part of the other's surface inside this one). A
// face of `solid` lying in one of the planes is counted with the caps.
struct Clipped {
  double volume = 0.0;
  double solid_area = 0.0, cap_area = 0.0;
};

// The area of a flat polygon.
inline double PolygonArea(const Polygon& f) {
  P3 n{};
  for (size_t k = 1; k + 1 < f.size(); ++k) n = n + Cross(f[k] - f[0], f[k + 1] - f[0]);
  return std::sqrt(Dot(n, n)) / 2.0;
}

inline Clipped Clip(const std::vector<Tri>& solid, const std::vector<Tri>& planes) {
  std::vector<Polygon> faces;
  std::vector<uint8_t> of_solid;  // per face: what is left of one of solid's
  double largest = 0.0;
  for (const Tri& t : solid) {
    faces.push_back({t.p[0], t.p[1], t.p[2]});
    of_solid.push_back(1);
    for (const P3& p : t.p) largest = std::max({largest, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  }
  // Distances below this are rounding: such a corner lies on the plane, and
  // a face all of whose corners do is replaced by the cap.
  const double tol = 1e-11 * largest;
  // Two ends of the cut's edges this close are one point made twice.
  const double snap = 1e-9 * largest;
  // A sphere round the solid: a plane it lies wholly inside of cuts nothing.
  P3 lo = faces.empty() ? P3{} : faces[0][0], hi = lo;
  for (const Polygon& f : faces) {
    for (const P3& p : f) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
  }
  const P3 centre = (lo + hi) * 0.5;
  const double radius = std::sqrt(Dot(hi - centre, hi - centre));
  for (const Tri& t : planes) {
    P3 n = Cross(t.p[1] - t.p[0], t.p[2] - t.p[1]);
    const double len = std::sqrt(Dot(n, n));
    if (!(len > 0.0)) continue;
    n = n * (1.0 / len);
    const double d = -Dot(n, t.p[0]);
    if (Dot(n, centre) + d < -radius - tol) continue;
    bool any_out = false;
    for (const Polygon& f : faces) {
      for (const P3& p : f) any_out = any_out || Dot(n, p) + d > tol;
    }
    if (!any_out) continue;
    // Nothing strictly on the kept side: the solid lies beyond the plane,
    // touching it at most, and nothing of it stays.
    bool any_in = false;
    for (const Polygon& f : faces) {
      for (const P3& p : f) any_in = any_in || Dot(n, p) + d < -tol;
    }
    if (!any_in) return Clipped{};
    auto dist = [&](const P3& p) {
      const double x = Dot(n, p) + d;
      return std::fabs(x) <= tol ? 0.0 : x;
    };
    // Each face keeps its part on the inner side; the edge it leaves in the
    // plane, taken the other way round, is an edge of the cap. Crossing
    // points are worked out from the lower of the edge's two ends, so that
    // both faces at an edge give the same bits and the cap's edges chain
    // exactly into its outline, however nearly the plane grazes the solid.
    std::vector<Polygon> kept;
    std::vector<uint8_t> kept_of_solid;
    std::vector<std::pair<P3, P3>> cap_edges;
    auto lower = [](const P3& a, const P3& b) {
      return std::make_tuple(a.x, a.y, a.z) < std::make_tuple(b.x, b.y, b.z);
    };
    auto cross_at = [&](const P3& p, const P3& q, double dp, double dq) {
      if (lower(q, p)) return q + (p - q) * (dq / (dq - dp));
      return p + (q - p) * (dp / (dp - dq));
    };
    for (size_t fi = 0; fi < faces.size(); ++fi) {
      const Polygon& f = faces[fi];
      bool in_plane = true;
      for (const P3& p : f) in_plane = in_plane && dist(p) == 0.0;
      if (in_plane) continue;
      Polygon out;
      std::vector<uint8_t> on;  // per corner of out: lies in the plane
      for (size_t k = 0; k < f.size(); ++k) {
        const P3& p = f[k];
        const P3& q = f[(k + 1) % f.size()];
        const double dp = dist(p), dq = dist(q);
        if (dp <= 0.0) {
          out.push_back(p);
          on.push_back(dp == 0.0);
        }
        if ((dp < 0.0 && dq > 0.0) || (dp > 0.0 && dq < 0.0)) {
          out.push_back(cross_at(p, q, dp, dq));
          on.push_back(1);
        }
      }
      if (out.size() < 3) continue;
      // Its corners in the plane follow each other: the edge between them
      // (made by this cut, or one of f's lying in the plane, whose other
      // face is cut away or lies in the plane) borders the cap.
      for (size_t k = 0; k < out.size(); ++k) {
        const size_t j = (k + 1) % out.size();
        const P3 d = out[j] - out[k];
        if (on[k] && on[j] && Dot(d, d) != 0.0) cap_edges.push_back({out[j], out[k]});
      }
      kept.push_back(out);
      kept_of_solid.push_back(of_solid[fi]);
    }
    if (!cap_edges.empty()) {
      // An edge given both ways borders two kept faces (slivers lying
      // within the tolerance of the plane on both sides): it is no edge of
      // the cap, and the two cancel. The rest chain from one to the next by
      // their exact ends into one outline or more.
      using Key = std::tuple<double, double, double>;
      auto key = [](const P3& p) { return Key{p.x, p.y, p.z}; };
      std::multimap<std::pair<Key, Key>, size_t> by_ends;
      for (size_t e = 0; e < cap_edges.size(); ++e) by_ends.emplace(std::make_pair(key(cap_edges[e].first), key(cap_edges[e].second)), e);
      std::vector<uint8_t> used(cap_edges.size(), 0);
      for (size_t e = 0; e < cap_edges.size(); ++e) {
        if (used[e]) continue;
        auto range = by_ends.equal_range({key(cap_edges[e].second), key(cap_edges[e].first)});
        for (auto it = range.first; it != range.second; ++it) {
          if (!used[it->second]) {
            used[e] = used[it->second] = 1;
            break;
          }
        }
      }
      std::multimap<Key, size_t> from;
      for (size_t e = 0; e < cap_edges.size(); ++e) {
        if (!used[e]) from.emplace(key(cap_edges[e].first), e);
      }
      std::vector<Polygon> outlines;
      bool broken = false;
      for (size_t start = 0; start < cap_edges.size() && !broken; ++start) {
        if (used[start]) continue;
        used[start] = 1;
        Polygon outline{cap_edges[start].first};
        P3 at = cap_edges[start].second;
        while (key(at) != key(outline[0])) {
          size_t next = cap_edges.size();
          auto range = from.equal_range(key(at));
          for (auto it = range.first; it != range.second; ++it) {
            if (!used[it->second]) {
              next = it->second;
              break;
            }
          }
          if (next == cap_edges.size()) {
            // A point several cuts made, each from another edge (a pole
            // many planes pass through), differs from itself by rounding:
            // go on from the nearest end within it, or close the outline.
            const P3 home = at - outline[0];
            double best = Dot(home, home);
            for (size_t e = 0; e < cap_edges.size(); ++e) {
              const P3 gap = cap_edges[e].first - at;
              if (!used[e] && Dot(gap, gap) < best) {
                best = Dot(gap, gap);
                next = e;
              }
            }
            if (best > snap * snap) {
              broken = true;
              break;
            }
            if (next == cap_edges.size()) break;
          }
          used[next] = 1;
          outline.push_back(at);
          at = cap_edges[next].second;
        }
        if (outline.size() >= 3) outlines.push_back(outline);
      }
      if (broken) {
        // Nearly parallel planes (the triangles of one flat face) can leave
        // a cut whose ends do not meet: then its corners, taken in order
        // round their centre, make the cap, as the cut of a convex solid
        // is convex.
        outlines.assign(1, Polygon{});
        Polygon& cap = outlines[0];
        for (const auto& e : cap_edges) cap.push_back(e.first);
        P3 c{};
        for (const P3& p : cap) c = c + p;
        c = c * (1.0 / static_cast<double>(cap.size()));
        P3 u = Cross(n, std::fabs(n.x) < 0.6 ? P3{1, 0, 0} : P3{0, 1, 0});
        u = u * (1.0 / std::sqrt(Dot(u, u)));
        const P3 v = Cross(n, u);
        std::sort(cap.begin(), cap.end(), [&](const P3& a, const P3& b) {
          return std::atan2(Dot(a - c, v), Dot(a - c, u)) < std::atan2(Dot(b - c, v), Dot(b - c, u));
        });
      }
      for (Polygon& outline : outlines) {
        if (outline.size() >= 3) {
          kept.push_back(std::move(outline));
          kept_of_solid.push_back(0);
        }
      }
    }
    faces.swap(kept);
    of_solid.swap(kept_of_solid);
    if (faces.empty()) return Clipped{};
  }
  Clipped c;
  for (size_t fi = 0; fi < faces.size(); ++fi) {
    const Polygon& f = faces[fi];
    for (size_t k = 1; k + 1 < f.size(); ++k) c.volume += Dot(f[0], Cross(f[k], f[k + 1])) / 6.0;
    (of_solid[fi] ? c.solid_area : c.cap_area) += PolygonArea(f);
  }
  return c;
}

inline double ClippedVolume(const std::vector<Tri>& solid, const std::vector<Tri>& planes) {
  return Clip(solid, planes).volume;
}

// The exact figures of a convex pair: the volumes of a, b and their
// intersection, and the areas of a, b and of each one's surface inside the
// other (ia of a's inside b, ib of b's inside a). For(kind) is a result's
// volume; AreaFor(kind) its area where the operands are in general
// position: no face of one lying in a face of the other (two faces in one
// plane are one face in a result, or none, where these sums count them
// apart). The intersection's area holds whatever the placement.
struct Exact {
  double va, vb, vi;
  double aa = 0.0, ab = 0.0, ia = 0.0, ib = 0.0;
  double For(int kind) const {
    switch (kind) {
      case 0: return va - vi;  // difference
      case 1: return va + vb - vi;  // union
      default: return vi;  // intersection
    }
  }
  double AreaFor(int kind) const {
    switch (kind) {
      case 0: return aa - ia + ib;  // a's surface outside b, b's inside a
      case 1: return aa - ia + ab - ib;
      default: return ia + ib;
    }
  }
  double AreaOfBMinusA() const { return ab - ib + ia; }
};

// How much clipping `solid` by the planes of `planes` costs: its faces
// times the planes that reach its bounding sphere.
inline double CutsOf(const std::vector<Tri>& solid, const std::vector<Tri>& planes) {
  if (solid.empty()) return 0.0;
  P3 lo = solid[0].p[0], hi = lo;
  for (const Tri& t : solid) {
    for (const P3& p : t.p) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
  }
  const P3 centre = (lo + hi) * 0.5;
  const double radius = std::sqrt(Dot(hi - centre, hi - centre));
  double cuts = 0.0;
  for (const Tri& t : planes) {
    P3 n = Cross(t.p[1] - t.p[0], t.p[2] - t.p[1]);
    const double len = std::sqrt(Dot(n, n));
    if (!(len > 0.0)) continue;
    n = n * (1.0 / len);
    if (Dot(n, centre) - Dot(n, t.p[0]) >= -radius) cuts += 1.0;
  }
  return cuts * static_cast<double>(solid.size());
}

// The exact volumes and areas of convex a and b and of their intersection.
inline Exact ConvexVolumes(Mesh* a, Mesh* b) {
  const std::vector<Tri> ta = WorldTriangles(a), tb = WorldTriangles(b);
  Exact e{Volume(ta), Volume(tb), 0.0};
  e.aa = SurfaceArea(ta);
  e.ab = SurfaceArea(tb);
  // Clipping the solid with more faces by the planes of the one with fewer.
  if (CutsOf(tb, ta) <= CutsOf(ta, tb)) {
    const Clipped c = Clip(ta, tb);
    e.vi = c.volume;
    e.ia = c.solid_area;
    e.ib = c.cap_area;
  } else {
    const Clipped c = Clip(tb, ta);
    e.vi = c.volume;
    e.ia = c.cap_area;
    e.ib = c.solid_area;
  }
  return e;
}

// --- needles, and what a small weld does ------------------------------------

// A triangle of no area: two corners at one place, three on a line, or a
// coordinate that is not finite. A boolean drops these from its operands.
inline bool Degenerate(const Tri& t) {
  for (const P3& p : t.p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return true;
  }
  const P3 n = Cross(t.p[1] - t.p[0], t.p[2] - t.p[0]);
  return !(Dot(n, n) > 0.0);
}

// The largest side of the box round the triangles of both sets that are not
// degenerate (0 when there are none).
inline double Size(const std::vector<Tri>& a, const std::vector<Tri>& b = {}) {
  P3 lo{}, hi{};
  bool any = false;
  for (const std::vector<Tri>* set : {&a, &b}) {
    for (const Tri& t : *set) {
      if (Degenerate(t)) continue;
      for (const P3& p : t.p) {
        if (!any) {
          lo = hi = p;
          any = true;
        }
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
      }
    }
  }
  return any ? std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}) : 0.0;
}

// The shortest edge and the smallest height (twice the area over the
// longest edge) of a set of triangles; with skip_degenerate, triangles of no
// area are left out (an operand's, which the boolean drops). Infinite for an
// empty set.
struct Thinnest {
  double edge = std::numeric_limits<double>::infinity();
  double height = std::numeric_limits<double>::infinity();
};
inline Thinnest ThinnestOf(const std::vector<Tri>& tris, bool skip_degenerate) {
  Thinnest th;
  for (const Tri& t : tris) {
    if (skip_degenerate && Degenerate(t)) continue;
    double longest = 0.0;
    for (int k = 0; k < 3; ++k) {
      const P3 e = t.p[(k + 1) % 3] - t.p[k];
      const double len = std::sqrt(Dot(e, e));
      th.edge = std::min(th.edge, len);
      longest = std::max(longest, len);
    }
    const P3 n = Cross(t.p[1] - t.p[0], t.p[2] - t.p[0]);
    th.height = std::min(th.height, longest > 0.0 ? std::sqrt(Dot(n, n)) / longest : 0.0);
  }
  return th;
}

// Whether a result holds an edge or a height under `fraction` of `size`
// that its operands (their triangles of some area) did not hold already.
inline bool HasNewNeedle(const std::vector<Tri>& result, const std::vector<Tri>& a, const std::vector<Tri>& b,
                         double size, double fraction = 1e-5) {
  const double limit = fraction * size;
  const Thinnest r = ThinnestOf(result, false);
  const Thinnest ta = ThinnestOf(a, true), tb = ThinnestOf(b, true);
  const bool edges_had = std::min(ta.edge, tb.edge) < limit;
  const bool heights_had = std::min(ta.height, tb.height) < limit;
  return (r.edge < limit && !edges_had) || (r.height < limit && !heights_had);
}

// How a set of triangles uses its edges once corners within `reach` of each
// other are welded: corners join through every pair within reach, so chains
// of near corners become one, and a triangle the weld closes up (two
// corners joined) is dropped; with reach 0 only equal positions join.
// Counted per direction of an edge, as the benches count: `unbalanced`,
// edges not used as often one way as the other (OpenEdges's count at reach
// 0), and `not_once`, edges not used exactly once each way. Both are 0 for a
// closed solid whose every edge borders two faces.
struct EdgeUse {
  int unbalanced = 0, not_once = 0;
};
inline EdgeUse EdgeUses(const std::vector<Tri>& tris, double reach) {
  // Plain loops over plain arrays: the sanitizer build runs this
  // unoptimised on every result of every chain step.
  // Equal positions first, by sorting the corners.
  const size_t n = tris.size() * 3;
  std::vector<P3> corner(n);
  for (size_t i = 0; i < n; ++i) corner[i] = tris[i / 3].p[i % 3];
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&corner](uint32_t i, uint32_t j) {
    const P3 &a = corner[i], &b = corner[j];
    return a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && a.z < b.z)));
  });
  std::vector<int> id(n);
  std::vector<P3> points;
  for (size_t k = 0; k < n; ++k) {
    const P3& c = corner[order[k]];
    if (k == 0 || !(points.back().x == c.x && points.back().y == c.y && points.back().z == c.z)) points.push_back(c);
    id[order[k]] = static_cast<int>(points.size()) - 1;
  }
  std::vector<int> root(points.size());
  for (size_t i = 0; i < root.size(); ++i) root[i] = static_cast<int>(i);
  auto find = [&root](int i) {
    while (root[static_cast<size_t>(i)] != i) {
      root[static_cast<size_t>(i)] = root[static_cast<size_t>(root[static_cast<size_t>(i)])];
      i = root[static_cast<size_t>(i)];
    }
    return i;
  };
  if (reach > 0.0) {
    // Then near ones: two points within reach lie within reach along any
    // unit direction, so the points in order along one (slanted, so that
    // the faces of a box do not line up across it) are compared only with
    // those that follow within reach.
    const double dx = 0.8019862528383903, dy = 0.4627460678877512, dz = 0.3777355250868818;  // (1, 0.577, 0.471), unit
    std::vector<std::pair<double, int>> along(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      along[i] = {points[i].x * dx + points[i].y * dy + points[i].z * dz, static_cast<int>(i)};
    }
    std::sort(along.begin(), along.end());
    const double reach2 = reach * reach;
    for (size_t k = 0; k < along.size(); ++k) {
      if (!std::isfinite(along[k].first)) continue;
      const P3& p = points[static_cast<size_t>(along[k].second)];
      for (size_t m = k + 1; m < along.size() && along[m].first - along[k].first <= reach; ++m) {
        const P3& q = points[static_cast<size_t>(along[m].second)];
        const double ex = p.x - q.x, ey = p.y - q.y, ez = p.z - q.z;
        if (ex * ex + ey * ey + ez * ez <= reach2) root[static_cast<size_t>(find(along[k].second))] = find(along[m].second);
      }
    }
  }
  std::vector<uint64_t> directed;
  directed.reserve(n);
  for (size_t t = 0; t < tris.size(); ++t) {
    const int v[3] = {find(id[3 * t]), find(id[3 * t + 1]), find(id[3 * t + 2])};
    if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0]) continue;
    for (int k = 0; k < 3; ++k) {
      directed.push_back(static_cast<uint64_t>(v[k]) << 32 | static_cast<uint32_t>(v[(k + 1) % 3]));
    }
  }
  std::sort(directed.begin(), directed.end());
  std::vector<uint64_t> keys;
  std::vector<int> counts;
  for (size_t i = 0; i < directed.size(); ++i) {
    if (keys.empty() || keys.back() != directed[i]) {
      keys.push_back(directed[i]);
      counts.push_back(0);
    }
    ++counts.back();
  }
  EdgeUse out;
  for (size_t i = 0; i < keys.size(); ++i) {
    const uint64_t back_key = keys[i] << 32 | keys[i] >> 32;
    size_t lo = 0, hi = keys.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (keys[mid] < back_key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    const int other = lo < keys.size() && keys[lo] == back_key ? counts[lo] : 0;
    if (counts[i] != other) ++out.unbalanced;
    if (counts[i] != 1 || other != 1) ++out.not_once;
  }
  return out;
}

// Edges not used exactly once each way after the weld (see EdgeUses).
inline int BadEdgesAfterWeld(const std::vector<Tri>& tris, double reach) { return EdgeUses(tris, reach).not_once; }

// --- what a user sees ------------------------------------------------------

// The area by which triangles lying in one plane cover each other: 0 for a
// surface whose every face is triangulated without overlap. Two triangles
// lie in one plane when each one's corners lie within `reach` of the
// other's plane (0: 1e-6 of the size plus the largest coordinate, a few
// dozen float spacings); then the part of each pair's area they share,
// seen along the larger one's normal, counts, whichever way each one
// turns. Both ways count because either shows: a triangle turned against
// its face over a part of the face that another triangle covers is a fold
// (closed and of the right volume, the face drawn covered), and two turned
// the same way over one part make the solid there doubly thick. Faces of
// opposite sides that meet in one plane without overlapping (what is left
// of two faces touching) give nothing, as a sum of signed areas per plane
// would not.
inline double FaceOverlapArea(const std::vector<Tri>& tris, double reach = 0.0) {
  struct Flat {
    P3 n;          // unit normal
    double d = 0;  // n . x + d = 0 on the plane
    double area = 0;
    P3 lo, hi;
  };
  std::vector<Flat> flat(tris.size());
  double largest = 0.0;
  for (const Tri& t : tris) {
    for (const P3& p : t.p) largest = std::max({largest, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  }
  if (!(reach > 0.0)) reach = 1e-6 * (Size(tris) + largest);
  std::vector<uint32_t> order;
  for (size_t i = 0; i < tris.size(); ++i) {
    const Tri& t = tris[i];
    Flat& f = flat[i];
    const P3 n = Cross(t.p[1] - t.p[0], t.p[2] - t.p[0]);
    const double len = std::sqrt(Dot(n, n));
    if (!(len > 0.0) || !std::isfinite(len)) continue;
    f.n = n * (1.0 / len);
    f.d = -Dot(f.n, t.p[0]);
    f.area = len / 2.0;
    f.lo = f.hi = t.p[0];
    for (const P3& p : t.p) {
      f.lo = {std::min(f.lo.x, p.x), std::min(f.lo.y, p.y), std::min(f.lo.z, p.z)};
      f.hi = {std::max(f.hi.x, p.x), std::max(f.hi.y, p.y), std::max(f.hi.z, p.z)};
    }
    order.push_back(static_cast<uint32_t>(i));
  }
  std::sort(order.begin(), order.end(), [&flat](uint32_t i, uint32_t j) { return flat[i].lo.x < flat[j].lo.x; });
  auto near_plane = [&](const Flat& f, const Tri& t) {
    for (const P3& p : t.p) {
      if (!(std::fabs(Dot(f.n, p) + f.d) <= reach)) return false;
    }
    return true;
  };
  // The part of triangle b inside triangle a, both seen in a's plane with
  // the coordinate along a's largest normal component left out.
  // (Fixed arrays, not vectors: the sanitizer build runs this on every
  // result.) A triangle clipped by three lines keeps at most six corners.
  using Q = std::array<double, 2>;
  struct Poly {
    Q p[8];
    size_t n = 0;
  };
  auto flat_area = [](const Poly& poly) {
    double s = 0.0;
    for (size_t k = 0; k < poly.n; ++k) {
      const Q& p = poly.p[k];
      const Q& q = poly.p[(k + 1) % poly.n];
      s += p[0] * q[1] - p[1] * q[0];
    }
    return s / 2.0;
  };
  double overlap = 0.0;
  for (size_t k = 0; k < order.size(); ++k) {
    const uint32_t i = order[k];
    for (size_t m = k + 1; m < order.size() && flat[order[m]].lo.x <= flat[i].hi.x + reach; ++m) {
      const uint32_t j = order[m];
      const Flat &fi = flat[i], &fj = flat[j];
      if (fj.lo.y > fi.hi.y + reach || fi.lo.y > fj.hi.y + reach || fj.lo.z > fi.hi.z + reach ||
          fi.lo.z > fj.hi.z + reach) {
        continue;
      }
      if (!near_plane(fi, tris[j]) || !near_plane(fj, tris[i])) continue;
      const uint32_t big = fi.area >= fj.area ? i : j, other = big == i ? j : i;
      const P3& n = flat[big].n;
      const int drop = std::fabs(n.x) >= std::fabs(n.y) && std::fabs(n.x) >= std::fabs(n.z) ? 0
                       : std::fabs(n.y) >= std::fabs(n.z)                                  ? 1
                                                                                           : 2;
      auto seen = [drop](const P3& p) {
        return drop == 0 ? Q{p.y, p.z} : drop == 1 ? Q{p.z, p.x} : Q{p.x, p.y};
      };
      Poly clip_by, poly;
      for (int c = 0; c < 3; ++c) {
        clip_by.p[c] = seen(tris[big].p[c]);
        poly.p[c] = seen(tris[other].p[c]);
      }
      clip_by.n = poly.n = 3;
      if (flat_area(clip_by) < 0.0) std::swap(clip_by.p[1], clip_by.p[2]);
      for (int e = 0; e < 3 && poly.n >= 3; ++e) {
        const Q a = clip_by.p[e], b = clip_by.p[(e + 1) % 3];
        auto side = [&](const Q& p) { return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]); };
        Poly out;
        for (size_t c = 0; c < poly.n; ++c) {
          const Q& p = poly.p[c];
          const Q& q = poly.p[(c + 1) % poly.n];
          const double sp = side(p), sq = side(q);
          if (sp >= 0.0) out.p[out.n++] = p;
          if ((sp > 0.0 && sq < 0.0) || (sp < 0.0 && sq > 0.0)) {
            const double t = sp / (sp - sq);
            out.p[out.n++] = {p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t};
          }
        }
        poly = out;
      }
      if (poly.n < 3) continue;
      const double along = drop == 0 ? n.x : drop == 1 ? n.y : n.z;
      overlap += std::fabs(flat_area(poly)) / std::fabs(along);
    }
  }
  return overlap;
}

// Pairs of triangles with the same three corners turned opposite ways: a
// sheet of no volume whose edges pair with each other, which closedness and
// volume cannot see.
inline int TwinTriangles(const std::vector<Tri>& tris) {
  // Each triangle's corners in sorted order, and which way that order turns
  // it; then equal corner sets side by side.
  struct Key {
    std::array<double, 9> c;
    int turn;
  };
  std::vector<Key> keys(tris.size());
  auto less = [](const P3& a, const P3& b) { return a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && a.z < b.z))); };
  for (size_t i = 0; i < tris.size(); ++i) {
    P3 p[3] = {tris[i].p[0], tris[i].p[1], tris[i].p[2]};
    // Sorted by three swaps at most; each swap turns the order the other way.
    int turn = 0;
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2 - a; ++b) {
        if (less(p[b + 1], p[b])) {
          std::swap(p[b], p[b + 1]);
          turn ^= 1;
        }
      }
    }
    keys[i] = {{p[0].x, p[0].y, p[0].z, p[1].x, p[1].y, p[1].z, p[2].x, p[2].y, p[2].z}, turn};
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.c < b.c; });
  int twins = 0;
  for (size_t i = 0; i < keys.size();) {
    size_t j = i;
    int ways[2] = {0, 0};
    while (j < keys.size() && keys[j].c == keys[i].c) ++ways[keys[j++].turn];
    twins += std::min(ways[0], ways[1]);
    i = j;
  }
  return twins;
}

// The fault the checks above exist for, made by hand: triangle `at` of a
// surface split into three about a point beyond its edge from corner 0 to
// corner 1, in its plane. The three keep its edges, so the surface stays
// closed and encloses what it did, but one of them is turned against the
// face and lies over the other two: a fold, the face's drawn area grown.
inline std::vector<Tri> FoldedAt(std::vector<Tri> tris, size_t at) {
  const Tri t = tris[at];
  const P3 mid = (t.p[0] + t.p[1]) * 0.5;
  const P3 e = mid + (mid - t.p[2]) * 0.5;
  tris[at] = {{t.p[0], t.p[1], e}};
  tris.push_back({{t.p[1], t.p[2], e}});
  tris.push_back({{t.p[2], t.p[0], e}});
  return tris;
}

// --- Manifold, where the build has it -----------------------------------------

#ifdef CSG_TEST_HAVE_MANIFOLD
// The triangles as a Manifold solid, corners welded to a grid of 1e-7 of
// their size (positions a transform made equal up to double rounding),
// faces the weld closes dropped.
inline manifold::Manifold ToManifold(const std::vector<Tri>& tris) {
  manifold::MeshGL gl;
  const double grid = 1e-7 * std::max(Size(tris), std::numeric_limits<double>::min());
  std::map<std::array<long long, 3>, uint32_t> index;
  for (const Tri& t : tris) {
    uint32_t face[3];
    for (int c = 0; c < 3; ++c) {
      const std::array<long long, 3> key = {std::llround(t.p[c].x / grid), std::llround(t.p[c].y / grid),
                                            std::llround(t.p[c].z / grid)};
      auto it = index.find(key);
      if (it == index.end()) {
        it = index.emplace(key, static_cast<uint32_t>(index.size())).first;
        gl.vertProperties.insert(gl.vertProperties.end(), {static_cast<float>(t.p[c].x), static_cast<float>(t.p[c].y),
                                                           static_cast<float>(t.p[c].z)});
      }
      face[c] = it->second;
    }
    if (face[0] == face[1] || face[1] == face[2] || face[2] == face[0]) continue;
    gl.triVerts.insert(gl.triVerts.end(), {face[0], face[1], face[2]});
  }
  manifold::Manifold solid(gl);
  // The engine's triangles wind the other way from Manifold's outward rule.
  if (solid.Status() == manifold::Manifold::Error::NoError && solid.Volume() < 0) {
    for (size_t f = 0; f < gl.triVerts.size(); f += 3) std::swap(gl.triVerts[f + 1], gl.triVerts[f + 2]);
    solid = manifold::Manifold(gl);
  }
  return solid;
}

inline manifold::OpType ManifoldOp(int kind) {
  return kind == 0 ? manifold::OpType::Subtract : kind == 1 ? manifold::OpType::Add : manifold::OpType::Intersect;
}
#endif

// Manifold's figures for one result: `have` is false where the build has no
// Manifold, or where it refused an operand.
struct Peer {
  bool have = false;
  double volume = 0.0, area = 0.0;
  size_t tris = 0;
};

// Two closed operands given as triangles, as Manifold's solids: Result(kind)
// is Manifold's result of a kind (CSG_SUBTRACT, CSG_ADD, CSG_INTERSECT).
class PeerPair {
 public:
  PeerPair(const std::vector<Tri>& a, const std::vector<Tri>& b)
#ifdef CSG_TEST_HAVE_MANIFOLD
      : a_(ToManifold(a)), b_(ToManifold(b)) {
  }
#else
  {
    (void)a;
    (void)b;
  }
#endif
  Peer Result(int kind) const {
    Peer p;
#ifdef CSG_TEST_HAVE_MANIFOLD
    if (a_.Status() != manifold::Manifold::Error::NoError || b_.Status() != manifold::Manifold::Error::NoError) return p;
    const manifold::Manifold r = a_.Boolean(b_, ManifoldOp(kind));
    p.have = r.Status() == manifold::Manifold::Error::NoError;
    p.volume = r.Volume();
    p.area = r.SurfaceArea();
    p.tris = r.NumTri();
#else
    (void)kind;
#endif
    return p;
  }

 private:
#ifdef CSG_TEST_HAVE_MANIFOLD
  manifold::Manifold a_, b_;
#endif
};

inline Peer PeerResult(const std::vector<Tri>& a, const std::vector<Tri>& b, int kind) {
  return PeerPair(a, b).Result(kind);
}

}  // namespace oracle
