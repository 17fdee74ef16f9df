#include "engine/mesh/csg/winding.h"

#include <limits>

#include "engine/mesh/csg/exact.h"

namespace csg {

namespace {

// Parts needing a ray up to which each ray reads every triangle's box
// rather than a tree built for them.
constexpr int32_t kRaysWithoutTree = 8;

// Whether triangle t of the other is crossed by the ray from vertex p of
// side `side` along +x, and which way: +1 where the ray leaves the other's
// solid, -1 where it enters, 0 when it misses. In the configuration of the
// tests the ray meets no edge and no corner.
int RayCrossing(int side, const Vec& p, const Vec& np, const std::vector<Vec>& na, const SolidView& other, int32_t t,
                double out) {
  const Vec& q0 = other.P(t, 0);
  const Vec& q1 = other.P(t, 1);
  const Vec& q2 = other.P(t, 2);
  if (side == 0) {
    // The moved side's vertex against a still triangle.
    const int nx = exact::Orient2D(q0.y, q0.z, q1.y, q1.z, q2.y, q2.z);
    if (nx == 0) return 0;
    if (exact::SideOfB(q0, q1, q2, p, np, out) != -nx) return 0;
    if (exact::SideOfBEdgeYZ(q0, q1, p, np, out) != nx || exact::SideOfBEdgeYZ(q1, q2, p, np, out) != nx ||
        exact::SideOfBEdgeYZ(q2, q0, p, np, out) != nx) {
      return 0;
    }
    return nx;
  }
  // A still vertex against a moved triangle.
  const int32_t* T = other.tri + t * 3;
  const Vec& n0 = na[static_cast<size_t>(T[0])];
  const Vec& n1 = na[static_cast<size_t>(T[1])];
  const Vec& n2 = na[static_cast<size_t>(T[2])];
  const int nx = exact::NormalXOfA(q0, q1, q2, n0, n1, n2, out);
  if (nx == 0) return 0;
  if (exact::SideOfA(q0, q1, q2, n0, n1, n2, p, out) != -nx) return 0;
  if (exact::SideOfAEdgeYZ(q0, q1, n0, n1, p, out) != nx || exact::SideOfAEdgeYZ(q1, q2, n1, n2, p, out) != nx ||
      exact::SideOfAEdgeYZ(q2, q0, n2, n0, p, out) != nx) {
    return 0;
  }
  return nx;
}

bool Inside(const AABB& b, const Vec& p) {
  return p.x >= b.lo.x && p.x <= b.hi.x && p.y >= b.lo.y && p.y <= b.hi.y && p.z >= b.lo.z && p.z <= b.hi.z;
}

}  // namespace

int32_t WindingCounter::Ray(int side, const SolidView& self, int32_t v, const std::vector<Vec>& na,
                            const SolidView& other, const std::vector<AABB>& other_boxes, double out) {
  const Vec& p = self.pos[v];
  const Vec np = side == 0 ? na[static_cast<size_t>(v)] : Vec{};
  AABB ray;
  ray.lo = p;
  ray.hi = {std::numeric_limits<double>::infinity(), p.y, p.z};
  int32_t w = 0;
  auto test = [&](int32_t t) { w += RayCrossing(side, p, np, na, other, t, out); };
  if (tree_built_) {
    tree_.Overlap(other_boxes, ray, test);
  } else {
    for (size_t t = 0; t < other_boxes.size(); ++t) {
      if (Overlaps(other_boxes[t], ray)) test(static_cast<int32_t>(t));
    }
  }
  return w;
}

const Winding& WindingCounter::Count(int side, const SolidView& self, const Edges& edges, const std::vector<Vec>& na,
                                     const SolidView& other, const std::vector<AABB>& other_boxes,
                                     const AABB& other_bounds, const CrossingsFound& found, double out) {
  constexpr int32_t kUnknown = std::numeric_limits<int32_t>::min();
  const size_t verts = static_cast<size_t>(self.verts);
  std::vector<int32_t>& winding = out_.winding;
  std::vector<int32_t>& part_of = out_.part_of;
  // Each vertex's winding less that of its part's first vertex, found by
  // walking the part's edges.
  std::vector<int32_t>& rel = rel_;
  rel.assign(verts, kUnknown);
  part_of.assign(verts, -1);
  winding.assign(verts, 0);
  out_.parts = 0;
  const std::vector<int32_t>& cross_first = side == 0 ? found.a_first : found.b_first;
  std::vector<int32_t>& queue = queue_;
  rays_.clear();
  starts_.clear();
  for (int32_t start = 0; start < self.verts; ++start) {
    if (rel[static_cast<size_t>(start)] != kUnknown) continue;
    if (edges.first[static_cast<size_t>(start)] == edges.first[static_cast<size_t>(start) + 1]) continue;
    const int32_t part = out_.parts++;
    starts_.push_back(start);
    rel[static_cast<size_t>(start)] = 0;
    part_of[static_cast<size_t>(start)] = part;
    queue.assign(1, start);
    int32_t outside = Inside(other_bounds, self.pos[start]) ? -1 : start;
    for (size_t q = 0; q < queue.size(); ++q) {
      const int32_t u = queue[q];
      for (int32_t i = edges.first[static_cast<size_t>(u)]; i < edges.first[static_cast<size_t>(u) + 1]; ++i) {
        const int32_t e = edges.list[static_cast<size_t>(i)];
        const int32_t lo = edges.ends[static_cast<size_t>(e) * 2], hi = edges.ends[static_cast<size_t>(e) * 2 + 1];
        const int32_t v = lo == u ? hi : lo;
        if (rel[static_cast<size_t>(v)] != kUnknown) continue;
        // Passing to the front of the other's triangle leaves its solid.
        int32_t change = 0;
        for (int32_t c = cross_first[static_cast<size_t>(e)]; c < cross_first[static_cast<size_t>(e) + 1]; ++c) {
          change -= found.crossings[static_cast<size_t>(c)].sign;
        }
        rel[static_cast<size_t>(v)] = rel[static_cast<size_t>(u)] + (u == lo ? change : -change);
        part_of[static_cast<size_t>(v)] = part;
        if (outside < 0 && !Inside(other_bounds, self.pos[v])) outside = v;
        queue.push_back(v);
      }
    }
    // A vertex outside the other's box is outside the other.
    if (outside >= 0) {
      winding[static_cast<size_t>(start)] = -rel[static_cast<size_t>(outside)];
    } else {
      rays_.push_back(start);
    }
  }
  tree_built_ = false;
  if (static_cast<int32_t>(rays_.size()) > kRaysWithoutTree) {
    tree_.Build(other_boxes);
    tree_built_ = true;
  }
  for (const int32_t start : rays_) {
    winding[static_cast<size_t>(start)] = Ray(side, self, start, na, other, other_boxes, out);
  }
  // Each part's first vertex holds its part's offset.
  for (size_t v = 0; v < verts; ++v) {
    const int32_t p = part_of[v];
    if (p < 0) continue;
    const int32_t start = starts_[static_cast<size_t>(p)];
    if (static_cast<int32_t>(v) != start) winding[v] = winding[static_cast<size_t>(start)] + rel[v];
  }
  return out_;
}

}  // namespace csg
