#include "engine/mesh/csg/winding.h"

#include <algorithm>
#include <limits>

#include "engine/mesh/csg/exact.h"
#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

namespace {

// Parts needing a ray up to which each ray reads every triangle's box
// rather than a tree built for them.
constexpr int32_t kRaysWithoutTree = 8;

// Whether triangle t of the other is crossed by the ray from vertex p of
// side `side` along +x, and which way: +1 where the ray leaves the other's
// solid, -1 where it enters, 0 when it misses. In the configuration of the
// tests the ray meets no edge and no corner.
int RayCrossing(int side, const Vec& p, const Vec& np, const std::vector<Vec>& normals, const SolidView& other,
                int32_t t, StepWay way) {
  const Vec& q0 = other.P(t, 0);
  const Vec& q1 = other.P(t, 1);
  const Vec& q2 = other.P(t, 2);
  if (side == 0) {
    // The moved side's vertex against a still triangle.
    const int nx = exact::Orient2D(q0.y, q0.z, q1.y, q1.z, q2.y, q2.z);
    if (nx == 0) return 0;
    if (exact::SideOfStill(q0, q1, q2, p, np, way) != -nx) return 0;
    if (exact::SideOfStillEdgeYZ(q0, q1, p, np, way) != nx || exact::SideOfStillEdgeYZ(q1, q2, p, np, way) != nx ||
        exact::SideOfStillEdgeYZ(q2, q0, p, np, way) != nx) {
      return 0;
    }
    return nx;
  }
  // A still vertex against a moved triangle.
  const int32_t* T = other.tri + t * 3;
  const Vec& n0 = normals[static_cast<size_t>(T[0])];
  const Vec& n1 = normals[static_cast<size_t>(T[1])];
  const Vec& n2 = normals[static_cast<size_t>(T[2])];
  const int nx = exact::NormalXOfMoved(q0, q1, q2, n0, n1, n2, way);
  if (nx == 0) return 0;
  if (exact::SideOfMoved(q0, q1, q2, n0, n1, n2, p, way) != -nx) return 0;
  if (exact::SideOfMovedEdgeYZ(q0, q1, n0, n1, p, way) != nx ||
      exact::SideOfMovedEdgeYZ(q1, q2, n1, n2, p, way) != nx ||
      exact::SideOfMovedEdgeYZ(q2, q0, n2, n0, p, way) != nx) {
    return 0;
  }
  return nx;
}

bool Inside(const AABB& b, const Vec& p) {
  return p.x >= b.lo.x && p.x <= b.hi.x && p.y >= b.lo.y && p.y <= b.hi.y && p.z >= b.lo.z && p.z <= b.hi.z;
}

}  // namespace

int32_t WindingCounter::Ray(int side, const SolidView& self, int32_t v, const std::vector<Vec>& normals,
                            const SolidView& other, const std::vector<AABB>& other_boxes, const BoxTree* tree,
                            StepWay way) {
  const Vec& p = self.pos[v];
  const Vec np = side == 0 ? normals[static_cast<size_t>(v)] : Vec{};
  AABB ray;
  ray.lo = p;
  ray.hi = {std::numeric_limits<double>::infinity(), p.y, p.z};
  int32_t w = 0;
  auto test = [&](int32_t t) { w += RayCrossing(side, p, np, normals, other, t, way); };
  if (tree) {
    tree->Overlap(other_boxes, ray, test);
  } else {
    for (size_t t = 0; t < other_boxes.size(); ++t) {
      if (Overlaps(other_boxes[t], ray)) test(static_cast<int32_t>(t));
    }
  }
  return w;
}

const Winding& WindingCounter::Count(int side, const SolidView& self, const Edges& edges,
                                     const std::vector<Vec>& normals, const SolidView& other,
                                     const std::vector<AABB>& other_boxes, const AABB& other_bounds,
                                     const CrossingsFound& found, StepWay way) {
  const size_t verts = static_cast<size_t>(self.verts);
  const int32_t nv = self.verts;
  std::vector<int32_t>& winding = out_.winding;
  std::vector<int32_t>& part_of = out_.part_of;
  const std::vector<int32_t>& cross_first = side == 0 ? found.moved_first : found.still_first;
  // The regions: vertices joined by the edges no crossing is on, each
  // region known by its least vertex.
  regions_.Reset(verts);
  auto join = [&](int, int32_t begin, int32_t end) {
    for (int32_t e = begin; e < end; ++e) {
      if (cross_first[static_cast<size_t>(e)] != cross_first[static_cast<size_t>(e) + 1]) continue;
      regions_.Join(edges.ends[static_cast<size_t>(e) * 2], edges.ends[static_cast<size_t>(e) * 2 + 1]);
    }
  };
  ForEach(edges.Count(), Grain(edges.Count(), 8192), join);
  root_of_.resize(verts);
  auto roots = [&](int, int32_t begin, int32_t end) {
    for (int32_t v = begin; v < end; ++v) root_of_[static_cast<size_t>(v)] = regions_.Find(v);
  };
  ForEach(nv, Grain(nv, 8192), roots);
  // The regions in order of their roots; a vertex in no triangle is in none.
  // The regions' roots, for the rays, are taken in order.
  std::vector<int32_t>& root_vertex = root_vertex_;
  Gather(
      nv,
      [&](int32_t v) {
        const size_t at = static_cast<size_t>(v);
        return root_of_[at] == v && edges.first[at] != edges.first[at + 1];
      },
      run_first_, root_vertex);
  const int32_t regions = static_cast<int32_t>(root_vertex.size());
  place_.resize(verts);
  auto unplaced = [&](int, int32_t begin, int32_t end) {
    std::fill(place_.begin() + begin, place_.begin() + end, -1);
  };
  ForEach(nv, Grain(nv, 1 << 16), unplaced);
  auto placed = [&](int, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) place_[static_cast<size_t>(root_vertex[static_cast<size_t>(r)])] = r;
  };
  ForEach(regions, Grain(regions, 8192), placed);
  outside_.assign(static_cast<size_t>(regions), 0);
  auto look = [&](int, int32_t begin, int32_t end) {
    for (int32_t v = begin; v < end; ++v) {
      const int32_t r = place_[static_cast<size_t>(root_of_[static_cast<size_t>(v)])];
      if (r >= 0 && !Inside(other_bounds, self.pos[v]))
        __atomic_store_n(&outside_[static_cast<size_t>(r)], 1, __ATOMIC_RELAXED);
    }
  };
  ForEach(nv, Grain(nv, 8192), look);
  // Across a crossed edge the count changes by its crossings: passing to
  // the front of the other's triangle leaves its solid.
  steps_.clear();
  for (int32_t c = cross_first[0]; c < cross_first.back();) {
    const int32_t e = found.crossings[static_cast<size_t>(c)].edge;
    int32_t change = 0;
    for (; c < cross_first.back() && found.crossings[static_cast<size_t>(c)].edge == e; ++c) {
      change -= found.crossings[static_cast<size_t>(c)].sign;
    }
    const int32_t lo =
        place_[static_cast<size_t>(root_of_[static_cast<size_t>(edges.ends[static_cast<size_t>(e) * 2])])];
    const int32_t hi =
        place_[static_cast<size_t>(root_of_[static_cast<size_t>(edges.ends[static_cast<size_t>(e) * 2 + 1])])];
    if (lo != hi) steps_.push_back({lo, hi, change});
  }
  BucketLists(
      static_cast<size_t>(regions),
      [&](auto&& put) {
        for (const Step& st : steps_) {
          put(st.from, {st.to, st.change});
          put(st.to, {st.from, -st.change});
        }
      },
      adj_first_, adj_, queue_, run_first_);
  // Each part's regions from its first, in order: their counts less the
  // first's, then the offset from a region with a vertex outside the
  // other's box (or a ray from the part's first vertex).
  constexpr int32_t kUnknown = std::numeric_limits<int32_t>::min();
  count_.assign(static_cast<size_t>(regions), kUnknown);
  part_.assign(static_cast<size_t>(regions), -1);
  out_.parts = 0;
  std::vector<int32_t>& queue = queue_;
  int32_t rays = 0;
  const BoxTree* tree = nullptr;  // tree_, once built for this call
  for (int32_t start = 0; start < regions; ++start) {
    if (count_[static_cast<size_t>(start)] != kUnknown) continue;
    const int32_t part = out_.parts++;
    count_[static_cast<size_t>(start)] = 0;
    part_[static_cast<size_t>(start)] = part;
    queue.assign(1, start);
    int32_t base = outside_[static_cast<size_t>(start)] ? start : -1;
    for (size_t q = 0; q < queue.size(); ++q) {
      const int32_t r = queue[q];
      for (int32_t i = adj_first_[static_cast<size_t>(r)]; i < adj_first_[static_cast<size_t>(r) + 1]; ++i) {
        const auto [next, change] = adj_[static_cast<size_t>(i)];
        if (count_[static_cast<size_t>(next)] != kUnknown) continue;
        count_[static_cast<size_t>(next)] = count_[static_cast<size_t>(r)] + change;
        part_[static_cast<size_t>(next)] = part;
        if (base < 0 && outside_[static_cast<size_t>(next)]) base = next;
        queue.push_back(next);
      }
    }
    int32_t offset = 0;
    if (base >= 0) {
      // A vertex outside the other's box is outside the other.
      offset = -count_[static_cast<size_t>(base)];
    } else {
      if (++rays > kRaysWithoutTree && !tree) {
        tree_.Build(other_boxes);
        tree = &tree_;
      }
      offset = Ray(side, self, root_vertex[static_cast<size_t>(start)], normals, other, other_boxes, tree, way);
    }
    for (const int32_t r : queue) count_[static_cast<size_t>(r)] += offset;
  }
  winding.resize(verts);
  part_of.resize(verts);
  auto fill = [&](int, int32_t begin, int32_t end) {
    for (int32_t v = begin; v < end; ++v) {
      const int32_t r = place_[static_cast<size_t>(root_of_[static_cast<size_t>(v)])];
      winding[static_cast<size_t>(v)] = r >= 0 ? count_[static_cast<size_t>(r)] : 0;
      part_of[static_cast<size_t>(v)] = r >= 0 ? part_[static_cast<size_t>(r)] : -1;
    }
  };
  ForEach(nv, Grain(nv, 8192), fill);
  return out_;
}

}  // namespace csg
