#include "engine/mesh/csg/winding.h"

#include <limits>

#include "engine/mesh/csg/exact.h"

namespace csg {
namespace {

// The winding round vertex v of side `side` from a ray along +x: each
// triangle of the other the ray passes through counts +1 where it leaves
// the other's solid and -1 where it enters. In the configuration of the
// tests the ray meets no edge and no corner.
int32_t RayWinding(int side, const SolidView& self, int32_t v, const std::vector<Vec>& na, const SolidView& other,
                   const BoxTree& other_tree, double out) {
  const Vec& p = self.pos[v];
  AABB ray;
  ray.lo = p;
  ray.hi = {std::numeric_limits<double>::infinity(), p.y, p.z};
  int32_t w = 0;
  other_tree.Overlap(ray, [&](int32_t t) {
    const Vec& q0 = other.P(t, 0);
    const Vec& q1 = other.P(t, 1);
    const Vec& q2 = other.P(t, 2);
    if (side == 0) {
      // a's vertex (moved) against b's triangle (still).
      const Vec& np = na[static_cast<size_t>(v)];
      const int nx = exact::Orient2D(q0.y, q0.z, q1.y, q1.z, q2.y, q2.z);
      if (nx == 0) return;
      if (exact::SideOfB(q0, q1, q2, p, np, out) != -nx) return;
      if (exact::SideOfBEdgeYZ(q0, q1, p, np, out) != nx || exact::SideOfBEdgeYZ(q1, q2, p, np, out) != nx ||
          exact::SideOfBEdgeYZ(q2, q0, p, np, out) != nx) {
        return;
      }
      w += nx;
    } else {
      // b's vertex (still) against a's triangle (moved).
      const int32_t* T = other.tri + t * 3;
      const Vec& n0 = na[static_cast<size_t>(T[0])];
      const Vec& n1 = na[static_cast<size_t>(T[1])];
      const Vec& n2 = na[static_cast<size_t>(T[2])];
      const int nx = exact::NormalXOfA(q0, q1, q2, n0, n1, n2, out);
      if (nx == 0) return;
      if (exact::SideOfA(q0, q1, q2, n0, n1, n2, p, out) != -nx) return;
      if (exact::SideOfAEdgeYZ(q0, q1, n0, n1, p, out) != nx || exact::SideOfAEdgeYZ(q1, q2, n1, n2, p, out) != nx ||
          exact::SideOfAEdgeYZ(q2, q0, n2, n0, p, out) != nx) {
        return;
      }
      w += nx;
    }
  });
  return w;
}

}  // namespace

void Windings(int side, const SolidView& self, const Edges& edges, const std::vector<Vec>& na, const SolidView& other,
              const BoxTree& other_tree, const CrossingsFound& found, double out, std::vector<int32_t>& winding) {
  constexpr int32_t kUnknown = std::numeric_limits<int32_t>::min();
  winding.assign(static_cast<size_t>(self.verts), kUnknown);
  const std::vector<int32_t>& cross_first = side == 0 ? found.a_first : found.b_first;
  std::vector<int32_t> queue;
  for (int32_t start = 0; start < self.verts; ++start) {
    if (winding[static_cast<size_t>(start)] != kUnknown) continue;
    if (edges.first[static_cast<size_t>(start)] == edges.first[static_cast<size_t>(start) + 1]) {
      winding[static_cast<size_t>(start)] = 0;  // in no triangle
      continue;
    }
    winding[static_cast<size_t>(start)] = RayWinding(side, self, start, na, other, other_tree, out);
    queue.assign(1, start);
    for (size_t q = 0; q < queue.size(); ++q) {
      const int32_t u = queue[q];
      for (int32_t i = edges.first[static_cast<size_t>(u)]; i < edges.first[static_cast<size_t>(u) + 1]; ++i) {
        const int32_t e = edges.list[static_cast<size_t>(i)];
        const int32_t lo = edges.ends[static_cast<size_t>(e) * 2], hi = edges.ends[static_cast<size_t>(e) * 2 + 1];
        const int32_t v = lo == u ? hi : lo;
        if (winding[static_cast<size_t>(v)] != kUnknown) continue;
        // Passing to the front of the other's triangle leaves its solid.
        int32_t change = 0;
        for (int32_t c = cross_first[static_cast<size_t>(e)]; c < cross_first[static_cast<size_t>(e) + 1]; ++c) {
          change -= found.crossings[static_cast<size_t>(c)].sign;
        }
        winding[static_cast<size_t>(v)] = winding[static_cast<size_t>(u)] + (u == lo ? change : -change);
        queue.push_back(v);
      }
    }
  }
}

}  // namespace csg
