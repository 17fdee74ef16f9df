// MeshCSG: the mesh booleans in double precision with one tolerance per call.
//
// Both operands are read into world space as indexed triangle meshes (equal
// positions one vertex). Every pair of triangles, one of each operand, whose
// boxes touch is judged once, so that both sides of the pair agree: when the
// two lie in one plane and overlap, each is cut by the lines of the other's
// edges; when they cross, each is cut by the other's plane. Cutting a
// triangle keeps it as convex polygons over shared vertices, each vertex's
// side of each plane decided once, so that no two pieces of a triangle can
// disagree about where a cut runs. A piece then lies wholly inside, wholly
// outside or on the other operand's surface: on it when it lies in a
// triangle it was cut by in one plane (facing the same or the opposite
// way), otherwise inside or outside as a ray from its centre finds the
// other's surface. Triangles no pair touched are grouped into connected
// regions, one ray deciding each.
//
// Which pieces stay (a piece lying on the other's surface facing the same
// way is "same", facing it "opposite"):
//   union:        a's outside and same, b's outside
//   intersection: a's inside and same,  b's inside
//   difference:   a's outside and opposite, b's inside turned round
// b's pieces on a's surface always go: a's copy stands for them. An operand
// with itself so gives itself, itself and nothing, and solids touching along
// a face give no intersection and a closed union.
//
// The kept pieces' corners are welded within the tolerance and every edge
// is split at the welded corners lying on it, so that for closed operands
// the result is closed as it comes: nothing is filled.

#include "engine/mesh/csg/box_tree.h"
#include "engine/mesh/csg/classify.h"
#include "engine/mesh/csg/cut.h"
#include "engine/mesh/csg/edges.h"
#include "engine/mesh/csg/emit.h"
#include "engine/mesh/csg/output.h"
#include "engine/mesh/csg/pairs.h"
#include "engine/mesh/csg/point_grid.h"
#include "engine/mesh/csg/prepare.h"
#include "engine/mesh/csg/read.h"
#include "engine/mesh/csg/weld.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/mapped_room.h"
#include "engine/core/matrix.h"
#include "engine/core/worker_pool.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/csg/hash_table.h"
#include "engine/mesh/csg/scan.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/union_find.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/spare_arrays.h"
#include "engine/mesh/surface.h"

using namespace csg;

namespace {

constexpr int32_t kMaxSurfaceVerts = Surface::kMaxCorner + 1;
constexpr int32_t kTrisPerSurface = kMaxSurfaceVerts / 3;

// A welded corner lying on open edge `edge`, at t along it.
struct OnEdge {
  int32_t edge;
  double t;
  int32_t v;
};

// What one thread of the pool keeps while splitting at corners.
struct Lane {
  std::vector<std::pair<int32_t, int32_t>> open_edges;  // output triangle and edge, used other than once each way
  std::vector<OnEdge> on;
};

// An output edge no triangle uses the other way: triangle and which edge.
struct OpenEdge {
  int32_t tri, k;
};

struct Work {
  Reader reader;
  Welder welder;
  Preparer preparer;
  TreeBuilder trees;
  PairWalker pairs;
  Cutter cutter;
  Classifier classifier;
  Emitter emitter;
  const Operands* read = nullptr;
  const Solid* op[2] = {nullptr, nullptr};
  Output* res = nullptr;
  Lane lanes[WorkerPool::kMaxThreads];
  std::vector<Span> spans;
  std::vector<int32_t> run_first;
  UnionFind joined;
  EdgeLists output_edges;
  // Splitting at corners.
  std::vector<OpenEdge> open;
  std::vector<AABB> open_box;
  std::vector<int32_t> ends, first_on, edge_of, outline, split_tris;
  std::vector<uint8_t> is_end;
  std::vector<uint8_t> unbalanced;  // per output corner: an end of an unpaired edge
  // Whether the last SplitAtCorners left every edge paired, told from the
  // uses of the edges it changed.
  bool closed_by_split = false;
  EdgeBalances changed_uses;
  std::vector<int32_t> replaced;  // triangles the split replaced by their first piece
  std::vector<uint32_t> edge_list;
  std::vector<OnEdge> on;
  BoxTree open_tree;
  std::vector<Vec> collapse_grad;  // per corner: how the volume moves with it
  // Writing: per target surface, the output triangles it takes.
  std::vector<std::vector<int32_t>> per_target;
};

// Operands of a few hundred triangles are done in well under a millisecond
// on the calling thread, less than waking (or, on a first call, starting)
// helpers costs.
constexpr int32_t kSerialBelow = 1024;  // triangles of both operands
Work& Scratch() {
  static Work w;
  return w;
}


// The output's edges listed at their lower corner, each as its upper corner
// and whether it runs upward: the triangles come out in the order of their
// sources, so a corner's few edges are read together rather than hashed all
// over memory.
void ListOutputEdges(Work& w) {
  ListEdgesOf(
      static_cast<int32_t>(w.res->tris.size()), w.res->verts.size(),
      [&](int32_t t, int k) { return w.res->tris[static_cast<size_t>(t)].v[k]; }, true, w.output_edges, w.edge_list);
}

// How many output triangles use u -> v (from ListOutputEdges).
int32_t OutputEdgeUses(const Work& w, int32_t u, int32_t v) {
  const uint32_t c = EdgeCode(u, v);
  const int32_t lo = std::min(u, v);
  int32_t n = 0;
  for (int32_t i = w.output_edges.at[static_cast<size_t>(lo)]; i < w.output_edges.at[static_cast<size_t>(lo) + 1]; ++i) {
    n += w.edge_list[static_cast<size_t>(i)] == c;
  }
  return n;
}

// Splits every output edge at the welded corners lying on it (within reach),
// fanning each split triangle from its centre. Only edges that no triangle
// uses the other way can need it, and only their ends can lie on them.
// Gives the number of such edges it found.
int SplitAtCorners(Work& w, double reach) {
  w.closed_by_split = false;
  ListOutputEdges(w);
  // One pass over each corner's few edges, in order, marks the ends of the
  // unpaired ones: a result closed as it stands (the demo's cubes, and a
  // curved one once split) is told by it, and otherwise only edges between
  // two marked corners need looking up both ways below.
  std::vector<uint8_t>& unbalanced = w.unbalanced;
  {
    constexpr int32_t kRun = 512;
    const int32_t corners = static_cast<int32_t>(w.output_edges.at.size()) - 1;
    unbalanced.assign(static_cast<size_t>(std::max(corners, 0)), 0);
    std::atomic<bool> unpaired{false};
    auto look = [&](int, int32_t begin, int32_t end) {
      bool found = false;
      for (int32_t r = begin; r < end; ++r) {
        const int32_t last = std::min(corners, (r + 1) * kRun);
        for (int32_t v = r * kRun; v < last; ++v) {
          for (int32_t i = w.output_edges.at[static_cast<size_t>(v)]; i < w.output_edges.at[static_cast<size_t>(v) + 1]; ++i) {
            int32_t balance = 0;
            if (FirstEntry(w.output_edges.at, w.edge_list, static_cast<size_t>(v), i, balance) && balance != 0) {
              // The upper end may be another run's corner.
              const size_t upper = w.edge_list[static_cast<size_t>(i)] >> 1;
              __atomic_store_n(&unbalanced[static_cast<size_t>(v)], uint8_t{1}, __ATOMIC_RELAXED);
              __atomic_store_n(&unbalanced[upper], uint8_t{1}, __ATOMIC_RELAXED);
              found = true;
            }
          }
        }
      }
      if (found) unpaired.store(true, std::memory_order_relaxed);
    };
    ForEach((corners + kRun - 1) / kRun, 1, look);
    if (!unpaired.load()) return 0;
  }
  // The unpaired edges, looked up over the pool in runs of triangles and
  // gathered in the triangles' order.
  constexpr int32_t kRun = 1024;
  const int32_t runs = static_cast<int32_t>((w.res->tris.size() + kRun - 1) / kRun);
  for (Lane& lane : w.lanes) lane.open_edges.clear();
  w.spans.resize(static_cast<size_t>(runs));
  auto find = [&](int slot, int32_t begin, int32_t end) {
    Lane& lane = w.lanes[slot];
    for (int32_t r = begin; r < end; ++r) {
      Span& span = w.spans[static_cast<size_t>(r)];
      span.lane = slot;
      span.first[0] = static_cast<int32_t>(lane.open_edges.size());
      const size_t last = std::min(w.res->tris.size(), static_cast<size_t>(r + 1) * kRun);
      for (size_t t = static_cast<size_t>(r) * kRun; t < last; ++t) {
        for (int k = 0; k < 3; ++k) {
          const int32_t u = w.res->tris[t].v[k], v = w.res->tris[t].v[(k + 1) % 3];
          if (!unbalanced[static_cast<size_t>(u)] || !unbalanced[static_cast<size_t>(v)]) continue;
          if (OutputEdgeUses(w, u, v) == OutputEdgeUses(w, v, u)) continue;
          lane.open_edges.push_back({static_cast<int32_t>(t), k});
        }
      }
      span.last[0] = static_cast<int32_t>(lane.open_edges.size());
    }
  };
  ForEach(runs, 1, find);
  std::vector<OpenEdge>& open = w.open;
  std::vector<AABB>& boxes = w.open_box;
  std::vector<int32_t>& ends = w.ends;
  // Gathered over the pool in the runs' order, each edge with its box, and
  // its ends marked: the corners marked, in order, are the ends.
  std::vector<int32_t>& run_first = w.run_first;
  run_first.assign(static_cast<size_t>(runs) + 1, 0);
  for (int32_t r = 0; r < runs; ++r) {
    const Span& span = w.spans[static_cast<size_t>(r)];
    run_first[static_cast<size_t>(r) + 1] = run_first[static_cast<size_t>(r)] + span.last[0] - span.first[0];
  }
  const size_t open_count = static_cast<size_t>(run_first[static_cast<size_t>(runs)]);
  if (open_count == 0) return 0;
  open.resize(open_count);
  boxes.resize(open_count);
  std::vector<uint8_t>& is_end = w.is_end;
  is_end.assign(w.res->verts.size(), 0);
  auto gather = [&](int, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) {
      const Span& span = w.spans[static_cast<size_t>(r)];
      const Lane& lane = w.lanes[span.lane];
      size_t at = static_cast<size_t>(run_first[static_cast<size_t>(r)]);
      for (int32_t i = span.first[0]; i < span.last[0]; ++i, ++at) {
        const auto [t, k] = lane.open_edges[static_cast<size_t>(i)];
        const int32_t u = w.res->tris[static_cast<size_t>(t)].v[k], v = w.res->tris[static_cast<size_t>(t)].v[(k + 1) % 3];
        open[at] = {t, k};
        const Vec& p = w.res->V(u);
        const Vec& q = w.res->V(v);
        boxes[at] = {{std::min(p.x, q.x) - reach, std::min(p.y, q.y) - reach, std::min(p.z, q.z) - reach},
                     {std::max(p.x, q.x) + reach, std::max(p.y, q.y) + reach, std::max(p.z, q.z) + reach}};
        __atomic_store_n(&is_end[static_cast<size_t>(u)], uint8_t{1}, __ATOMIC_RELAXED);
        __atomic_store_n(&is_end[static_cast<size_t>(v)], uint8_t{1}, __ATOMIC_RELAXED);
      }
    }
  };
  ForEach(runs, 1, gather);
  ends.clear();
  for (size_t c = 0; c < is_end.size(); ++c) {
    if (is_end[c]) ends.push_back(static_cast<int32_t>(c));
  }
  BoxTree& tree = w.open_tree;
  BuildOnPool(tree, boxes);
  // Per open edge, the corners on it with their place along it: looked up
  // over the pool in runs of ends, gathered in the ends' order.
  constexpr int32_t kEndRun = 256;
  const int32_t end_runs = static_cast<int32_t>((ends.size() + kEndRun - 1) / kEndRun);
  for (Lane& lane : w.lanes) lane.on.clear();
  w.spans.resize(static_cast<size_t>(end_runs));
  const double e2 = reach * reach;
  auto near = [&](int slot, int32_t begin, int32_t end) {
    Lane& lane = w.lanes[slot];
    for (int32_t r = begin; r < end; ++r) {
      Span& span = w.spans[static_cast<size_t>(r)];
      span.lane = slot;
      span.first[0] = static_cast<int32_t>(lane.on.size());
      const size_t last = std::min(ends.size(), static_cast<size_t>(r + 1) * kEndRun);
      for (size_t i = static_cast<size_t>(r) * kEndRun; i < last; ++i) {
        const int32_t c = ends[i];
        const Vec& x = w.res->V(c);
        tree.Overlap(AABB{x, x}, [&](int32_t e) {
          const OutTri& tri = w.res->tris[static_cast<size_t>(open[static_cast<size_t>(e)].tri)];
          const int k = open[static_cast<size_t>(e)].k;
          const int32_t u = tri.v[k], v = tri.v[(k + 1) % 3];
          if (c == u || c == v) return;
          const Vec& p = w.res->V(u);
          const Vec d = w.res->V(v) - p;
          const double len2 = Dot(d, d);
          const double along = Dot(x - p, d) / len2;
          if (!(along > 0.0 && along < 1.0)) return;
          const Vec off = x - (p + d * along);
          if (Dot(off, off) > e2) return;
          lane.on.push_back({e, along, c});
        });
      }
      span.last[0] = static_cast<int32_t>(lane.on.size());
    }
  };
  ForEach(end_runs, 1, near);
  std::vector<OnEdge>& on = w.on;
  on.clear();
  for (const Span& span : w.spans) {
    const std::vector<OnEdge>& from = w.lanes[span.lane].on;
    on.insert(on.end(), from.begin() + span.first[0], from.begin() + span.last[0]);
  }
  if (on.empty()) return static_cast<int>(open.size());
  std::sort(on.begin(), on.end(), [](const OnEdge& a, const OnEdge& b) {
    return a.edge != b.edge ? a.edge < b.edge : a.t < b.t;
  });
  // Per split triangle: its outline with the corners added, fanned from
  // its centre (a new corner of its own).
  std::vector<int32_t>& first_on = w.first_on;
  first_on.assign(open.size() + 1, 0);
  for (const OnEdge& x : on) ++first_on[static_cast<size_t>(x.edge) + 1];
  for (size_t e = 0; e < open.size(); ++e) first_on[e + 1] += first_on[e];
  std::vector<int32_t>& edge_of = w.edge_of;
  edge_of.assign(w.res->tris.size() * 3, -1);
  for (size_t e = 0; e < open.size(); ++e) {
    edge_of[static_cast<size_t>(open[e].tri) * 3 + static_cast<size_t>(open[e].k)] = static_cast<int32_t>(e);
  }
  // Only triangles with an open edge can be split.
  std::vector<int32_t>& split_tris = w.split_tris;
  split_tris.clear();
  for (const OpenEdge& e : open) split_tris.push_back(e.tri);
  std::sort(split_tris.begin(), split_tris.end());
  split_tris.erase(std::unique(split_tris.begin(), split_tris.end()), split_tris.end());
  // Before the split the only unpaired edges are the open ones; their uses,
  // the split triangles' taken away and their pieces' added tell whether
  // any is left after, for less than listing every edge again.
  EdgeBalances& uses = w.changed_uses;
  uses.Reset(open.size() * 4);
  auto use = [&](const OutTri& t, int32_t by) {
    for (int k = 0; k < 3; ++k) uses.Use(t.v[k], t.v[(k + 1) % 3], by);
  };
  for (const OpenEdge& e : open) {
    const OutTri& t = w.res->tris[static_cast<size_t>(e.tri)];
    uses.Use(t.v[e.k], t.v[(e.k + 1) % 3], 1);
  }
  std::vector<int32_t>& replaced = w.replaced;
  replaced.clear();
  const size_t first_added = w.res->tris.size();
  std::vector<int32_t>& outline = w.outline;
  for (const int32_t split_tri : split_tris) {
    const size_t t = static_cast<size_t>(split_tri);
    bool split = false;
    for (int k = 0; k < 3; ++k) {
      const int32_t e = edge_of[t * 3 + static_cast<size_t>(k)];
      split = split || (e >= 0 && first_on[static_cast<size_t>(e) + 1] > first_on[static_cast<size_t>(e)]);
    }
    if (!split) continue;
    const OutTri tri = w.res->tris[t];
    use(tri, -1);
    replaced.push_back(split_tri);
    // Split along one edge only: fanned from the opposite corner.
    int split_edges = 0, only = 0;
    for (int k = 0; k < 3; ++k) {
      const int32_t e = edge_of[t * 3 + static_cast<size_t>(k)];
      if (e >= 0 && first_on[static_cast<size_t>(e) + 1] > first_on[static_cast<size_t>(e)]) {
        ++split_edges;
        only = k;
      }
    }
    if (split_edges == 1) {
      const int32_t e = edge_of[t * 3 + static_cast<size_t>(only)];
      const int32_t opposite = tri.v[(only + 2) % 3];
      int32_t from = tri.v[only];
      bool first = true;
      for (int32_t i = first_on[static_cast<size_t>(e)]; i <= first_on[static_cast<size_t>(e) + 1]; ++i) {
        const int32_t to = i < first_on[static_cast<size_t>(e) + 1] ? on[static_cast<size_t>(i)].v : tri.v[(only + 1) % 3];
        OutTri piece{{from, to, opposite}, tri.tri, tri.from_b};
        if (first) {
          w.res->tris[t] = piece;
          first = false;
        } else {
          w.res->tris.push_back(piece);
        }
        from = to;
      }
      continue;
    }
    outline.clear();
    for (int k = 0; k < 3; ++k) {
      outline.push_back(tri.v[k]);
      const int32_t e = edge_of[t * 3 + static_cast<size_t>(k)];
      if (e < 0) continue;
      for (int32_t i = first_on[static_cast<size_t>(e)]; i < first_on[static_cast<size_t>(e) + 1]; ++i) {
        outline.push_back(on[static_cast<size_t>(i)].v);
      }
    }
    const Vec centre = (w.res->V(tri.v[0]) + w.res->V(tri.v[1]) + w.res->V(tri.v[2])) * (1.0 / 3.0);
    const int32_t mid = static_cast<int32_t>(w.res->verts.size());
    w.res->verts.push_back(centre);
    for (size_t k = 0; k < outline.size(); ++k) {
      OutTri piece{{mid, outline[k], outline[(k + 1) % outline.size()]}, tri.tri, tri.from_b};
      if (k == 0) {
        w.res->tris[t] = piece;
      } else {
        w.res->tris.push_back(piece);
      }
    }
  }
  for (const int32_t t : replaced) use(w.res->tris[static_cast<size_t>(t)], 1);
  for (size_t t = first_added; t < w.res->tris.size(); ++t) use(w.res->tris[t], 1);
  w.closed_by_split = uses.Balanced();
  return static_cast<int>(open.size());
}

// Where pieces meet at the scale of the tolerance (surfaces that nearly
// coincide cut each other into slivers a few tolerances wide), the welds of
// neighbouring pieces can disagree and leave edges used one way only, each
// a few tolerances long, or long ones whose far corner missed by as much.
// Such an edge's two corners are made one, which, as joining corners never
// unpairs an edge that was paired, only closes. Triangles left with two
// corners alike go.
// Where they meet matters: moving a corner by x changes the volume by
// x . g, g being the sum of b x c / 6 over its triangles (a, b, c), and a
// corner with a wide fan (a cone's apex, met by its copy's a few
// tolerances off) moved onto the other would move a whole surface. So they
// meet at the point of the edge where the two changes cancel, or where
// their sum is least (one onto the other; on a tie, the higher-numbered
// onto the lower). Corners joined earlier in the round stand where their
// roots do, and two roots farther apart than the repair's reach are joined
// only where that moves the volume by less than the tolerance's
// far_join_volume (slivers meeting, never a fan).
void CollapseShortOpenEdges(Work& w, const Tolerance& tol) {
  const double far_change = tol.far_join_volume;
  const double r2 = tol.repair * tol.repair;
  UnionFind& roots = w.joined;
  std::vector<Vec>& grad = w.collapse_grad;
  for (int round = 0; round < 4; ++round) {
    ListOutputEdges(w);
    roots.Reset(w.res->verts.size());
    grad.assign(w.res->verts.size(), Vec{});
    for (const OutTri& t : w.res->tris) {
      for (int k = 0; k < 3; ++k) {
        Vec& g = grad[static_cast<size_t>(t.v[k])];
        g = g + Cross(w.res->V(t.v[(k + 1) % 3]), w.res->V(t.v[(k + 2) % 3])) * (1.0 / 6.0);
      }
    }
    bool joined = false;
    for (const OutTri& t : w.res->tris) {
      for (int k = 0; k < 3; ++k) {
        const int32_t u = t.v[k], v = t.v[(k + 1) % 3];
        const Vec d = w.res->V(u) - w.res->V(v);
        if (Dot(d, d) > r2) continue;
        if (OutputEdgeUses(w, u, v) == OutputEdgeUses(w, v, u)) continue;
        const int32_t ru = roots.Find(u), rv = roots.Find(v);
        if (ru == rv) continue;
        // Meeting at pu + s x (x = pv - pu) changes the volume by
        // s a + (1 - s) b: a for ru moved onto rv, b for rv onto ru.
        const Vec pu = w.res->V(ru), x = w.res->V(rv) - pu;
        const double a = Dot(x, grad[static_cast<size_t>(ru)]);
        const double b = -Dot(x, grad[static_cast<size_t>(rv)]);
        const int32_t gone = std::max(ru, rv), kept = std::min(ru, rv);
        double s = 0.0;
        if ((a < 0.0 && b > 0.0) || (a > 0.0 && b < 0.0)) {
          s = b / (b - a);
        } else if (std::fabs(a) != std::fabs(b)) {
          s = std::fabs(a) < std::fabs(b) ? 1.0 : 0.0;
        } else {
          s = kept == ru ? 0.0 : 1.0;
        }
        if (Dot(x, x) > r2 && !(std::fabs(s * a + (1.0 - s) * b) <= far_change)) continue;
        w.res->verts[static_cast<size_t>(kept)] = pu + x * s;
        roots.Join(gone, kept);
        grad[static_cast<size_t>(kept)] = grad[static_cast<size_t>(kept)] + grad[static_cast<size_t>(gone)];
        joined = true;
      }
    }
    if (!joined) return;
    size_t kept = 0;
    for (OutTri t : w.res->tris) {
      for (int32_t& c : t.v) c = roots.Find(c);
      if (t.v[0] == t.v[1] || t.v[1] == t.v[2] || t.v[2] == t.v[0]) continue;
      w.res->tris[kept++] = t;
    }
    w.res->tris.resize(kept);
  }
}

// Where the repair leaves edges unpaired, they bound small holes (or a
// small piece kept twice) where slivers of the two surfaces met: loops of
// at most kHoleEdges unpaired edges, every corner within the tolerance's
// `hole` of the line of the loop's longest edge (a needle, or a speck a few dozen
// tolerances across). Each such loop is closed by a fan the other way
// round, which lies in the surface to within the loop's own width; a loop
// wider than that is left open, as filling it could cap a cavity.
constexpr int kHoleEdges = 8;
void FillThinHoles(Work& w, const Tolerance& tol) {
  const double reach = tol.hole;
  ListOutputEdges(w);
  // The unpaired edges, each as often as it is used more one way than the
  // other, with a triangle using it (for the fill's source).
  struct Excess {
    int32_t u, v, tri;
    bool used;
  };
  std::vector<Excess> excess;
  for (size_t t = 0; t < w.res->tris.size(); ++t) {
    for (int k = 0; k < 3; ++k) {
      const int32_t u = w.res->tris[t].v[k], v = w.res->tris[t].v[(k + 1) % 3];
      if (OutputEdgeUses(w, u, v) > OutputEdgeUses(w, v, u)) excess.push_back({u, v, static_cast<int32_t>(t), false});
    }
  }
  if (excess.empty()) return;
  std::sort(excess.begin(), excess.end(), [](const Excess& a, const Excess& b) {
    return a.u != b.u ? a.u < b.u : (a.v != b.v ? a.v < b.v : a.tri < b.tri);
  });
  // Each edge once per extra use: the first of its triangles that many times.
  size_t kept = 0;
  for (size_t i = 0; i < excess.size();) {
    size_t j = i;
    while (j < excess.size() && excess[j].u == excess[i].u && excess[j].v == excess[i].v) ++j;
    const int32_t more = OutputEdgeUses(w, excess[i].u, excess[i].v) - OutputEdgeUses(w, excess[i].v, excess[i].u);
    for (size_t k = i; k < j && static_cast<int32_t>(k - i) < more; ++k) excess[kept++] = excess[k];
    i = j;
  }
  excess.resize(kept);
  auto from = [&](int32_t u) {
    const auto it = std::lower_bound(excess.begin(), excess.end(), u, [](const Excess& e, int32_t x) { return e.u < x; });
    for (auto i = it; i != excess.end() && i->u == u; ++i) {
      if (!i->used) return static_cast<int32_t>(i - excess.begin());
    }
    return int32_t{-1};
  };
  std::vector<int32_t> loop;
  for (size_t start = 0; start < excess.size(); ++start) {
    if (excess[start].used) continue;
    loop.clear();
    loop.push_back(static_cast<int32_t>(start));
    excess[start].used = true;
    bool closed = false;
    while (static_cast<int>(loop.size()) <= kHoleEdges) {
      const int32_t at = excess[static_cast<size_t>(loop.back())].v;
      if (at == excess[start].u) {
        closed = true;
        break;
      }
      const int32_t next = from(at);
      if (next < 0) break;
      excess[static_cast<size_t>(next)].used = true;
      loop.push_back(next);
    }
    if (!closed || loop.size() < 3) continue;
    // Thin: every corner near the line of the longest edge.
    size_t longest = 0;
    double best = -1.0;
    for (size_t k = 0; k < loop.size(); ++k) {
      const Excess& e = excess[static_cast<size_t>(loop[k])];
      const Vec d = w.res->V(e.v) - w.res->V(e.u);
      if (Dot(d, d) > best) {
        best = Dot(d, d);
        longest = k;
      }
    }
    const Excess& l = excess[static_cast<size_t>(loop[longest])];
    const Vec p = w.res->V(l.u), d = w.res->V(l.v) - p;
    bool thin = best > 0.0;
    for (size_t k = 0; k < loop.size() && thin; ++k) {
      const Vec x = w.res->V(excess[static_cast<size_t>(loop[k])].u) - p;
      const Vec off = x - d * (Dot(x, d) / best);
      thin = Dot(off, off) <= reach * reach;
    }
    if (!thin) continue;
    const OutTri& src = w.res->tris[static_cast<size_t>(excess[start].tri)];
    const int32_t c0 = excess[start].u;
    for (size_t k = 1; k + 1 < loop.size(); ++k) {
      const int32_t a = excess[static_cast<size_t>(loop[k])].u, b = excess[static_cast<size_t>(loop[k])].v;
      w.res->tris.push_back({{c0, b, a}, src.tri, src.from_b});
    }
  }
}

// Texture set 0 at x, from the corners of the source triangle.
void UVAt(const Solid& o, int32_t t, const Vec& x, float& u, float& v) {
  const Vec& p0 = o.P(t, 0);
  const Vec e1 = o.P(t, 1) - p0, e2 = o.P(t, 2) - p0, r = x - p0;
  const double d11 = Dot(e1, e1), d12 = Dot(e1, e2), d22 = Dot(e2, e2);
  const double r1 = Dot(r, e1), r2 = Dot(r, e2);
  const double den = d11 * d22 - d12 * d12;
  double b1 = 0.0, b2 = 0.0;
  if (den > 0.0) {
    b1 = (d22 * r1 - d12 * r2) / den;
    b2 = (d11 * r2 - d12 * r1) / den;
  }
  const float* uv = &o.uv[static_cast<size_t>(t) * 6];
  u = static_cast<float>(uv[0] + (uv[2] - uv[0]) * b1 + (uv[4] - uv[0]) * b2);
  v = static_cast<float>(uv[1] + (uv[3] - uv[1]) * b1 + (uv[5] - uv[1]) * b2);
}

// Writes the output triangles into the result's surfaces: a's triangles
// into the surface of their group, b's into the first surface with their
// brush (else a new one with a copy of it), a surface going on in further
// ones with its brush past the 16-bit corners.
void WriteResult(Work& w, Mesh* r, const std::vector<Surface*>& a_surfaces) {
  std::vector<Surface*> targets(a_surfaces);
  const Solid& B = *w.op[1];
  const std::vector<Brush*>& b_brush = w.read->op[1].group_brush;
  std::vector<int32_t> b_target(b_brush.size(), -1);
  std::vector<int32_t> b_used(b_brush.size(), 0);
  for (const OutTri& t : w.res->tris) {
    if (t.from_b) b_used[static_cast<size_t>(B.group[static_cast<size_t>(t.tri)])] = 1;
  }
  for (size_t g = 0; g < b_brush.size(); ++g) {
    if (!b_used[g]) continue;
    size_t k = 0;
    while (k < targets.size() && Brush::CompareBrushes(targets[k]->brush, b_brush[g]) != 1) ++k;
    if (k == targets.size()) {
      Surface* made = r->CreateSurface(b_brush[g]);
      if (made == nullptr) continue;
      targets.push_back(made);
    }
    b_target[g] = static_cast<int32_t>(k);
  }
  std::vector<std::vector<int32_t>>& per = w.per_target;
  if (per.size() < targets.size()) per.resize(targets.size());
  for (std::vector<int32_t>& list : per) list.clear();
  for (size_t i = 0; i < w.res->tris.size(); ++i) {
    const OutTri& t = w.res->tris[i];
    const int32_t g = t.from_b ? b_target[static_cast<size_t>(B.group[static_cast<size_t>(t.tri)])]
                               : w.op[0]->group[static_cast<size_t>(t.tri)];
    if (g >= 0) per[static_cast<size_t>(g)].push_back(static_cast<int32_t>(i));
  }
  const size_t groups = targets.size();
  struct Chunk {
    Surface* s;
    size_t group, first, count;
  };
  std::vector<Chunk> chunks;
  for (size_t g = 0; g < groups; ++g) {
    chunks.push_back({targets[g], g, 0, std::min(per[g].size(), static_cast<size_t>(kTrisPerSurface))});
  }
  for (size_t g = 0; g < groups; ++g) {
    for (size_t at = kTrisPerSurface; at < per[g].size(); at += kTrisPerSurface) {
      Surface* more = r->CreateSurface(targets[g]->brush);
      if (more == nullptr) break;
      chunks.push_back({more, g, at, std::min(per[g].size() - at, static_cast<size_t>(kTrisPerSurface))});
    }
  }
  // Sizing the surfaces' arrays is most of the writing where their pages
  // are new (mapped in one call each): each array on its own thread.
  auto size = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const Chunk& c = chunks[static_cast<size_t>(i / 6)];
      Surface& S = *c.s;
      const size_t verts = c.count * 3;
      switch (i % 6) {
        // Positions, normals, the first texture set and the corners are
        // all written below; the rest start as a new vertex's do.
        case 0: SizeArray(S.vert_coords, verts * 3); break;
        case 1: SizeArray(S.vert_norm, verts * 3); break;
        case 2: FillArray(S.vert_col, verts * 4, 1.0f); break;
        case 3: SizeArray(S.vert_tex_coords0, verts * 2); break;
        case 4: FillArray(S.vert_tex_coords1, verts * 2, 0.0f); break;
        default: SizeArray(S.tris, verts); break;
      }
    }
  };
  ForEach(static_cast<int32_t>(chunks.size() * 6), 1, size);
  for (const Chunk& c : chunks) {
    Surface& S = *c.s;
    const size_t verts = c.count * 3;
    // Each triangle writes its own corners: shared over the pool.
    auto fill = [&](int, int32_t begin, int32_t end) {
      for (size_t i = static_cast<size_t>(begin); i < static_cast<size_t>(end); ++i) {
        const OutTri& t = w.res->tris[static_cast<size_t>(per[c.group][c.first + i])];
        const Solid& o = *w.op[t.from_b];
        float p[3][3];
        for (int k = 0; k < 3; ++k) {
          const Vec& x = w.res->V(t.v[k]);
          p[k][0] = static_cast<float>(x.x);
          p[k][1] = static_cast<float>(x.y);
          p[k][2] = static_cast<float>(x.z);
        }
        // The normal of the triangle as stored, or its source's where
        // rounding left it none.
        const Vec a{p[0][0], p[0][1], p[0][2]}, b{p[1][0], p[1][1], p[1][2]}, cc{p[2][0], p[2][1], p[2][2]};
        Vec n = Cross(b - a, cc - b);
        const double len = std::sqrt(Dot(n, n));
        if (len > 0.0) {
          n = n * (1.0 / len);
        } else {
          n = o.n[static_cast<size_t>(t.tri)];
          if (t.from_b && w.res->b_turned) n = n * -1.0;
        }
        for (int k = 0; k < 3; ++k) {
          const size_t v = i * 3 + static_cast<size_t>(k);
          S.vert_coords[v * 3] = p[k][0];
          S.vert_coords[v * 3 + 1] = p[k][1];
          S.vert_coords[v * 3 + 2] = -p[k][2];
          S.vert_norm[v * 3] = static_cast<float>(n.x);
          S.vert_norm[v * 3 + 1] = static_cast<float>(n.y);
          S.vert_norm[v * 3 + 2] = -static_cast<float>(n.z);
          UVAt(o, t.tri, w.res->V(t.v[k]), S.vert_tex_coords0[v * 2], S.vert_tex_coords0[v * 2 + 1]);
          // AddTriangle(a, b, c) is stored as c, b, a.
          S.tris[i * 3 + static_cast<size_t>(2 - k)] = static_cast<uint16_t>(v);
        }
      }
    };
    ForEach(static_cast<int32_t>(c.count), 256, fill);
    S.no_verts = static_cast<int32_t>(verts);
    S.no_tris = static_cast<int32_t>(c.count);
    S.reset_vbo = -1;
  }
  r->reset_bounds = 1;
  r->reset_col_tree = 1;
}

}  // namespace

Mesh* MeshCSG(Mesh* a, Mesh* b, int kind) {
  if (a == nullptr || b == nullptr) return nullptr;
  Work& w = Scratch();
  int32_t triangles = 0;
  for (Mesh* m : {a, b}) {
    int32_t left = m->CountSurfaces();
    for (Surface* src : m->surf_list) {
      if (left-- <= 0) break;
      if (src != nullptr) triangles += std::max(src->no_tris, 0);
    }
  }
  SetCallThreads(triangles < kSerialBelow ? 1 : 0);
  Mesh* const operands[2] = {a, b};
  const Operands& read = w.reader.Read(operands);
  Mesh* r = Mesh::CreateMesh(nullptr);
  std::vector<Surface*> a_surfaces;
  for (Brush* brush : read.op[0].group_brush) a_surfaces.push_back(r->CreateSurface(brush));
  const Tolerance tol = Tolerance::Of(read.op[0].box, read.op[1].box, std::max(read.op[0].largest, read.op[1].largest));
  Welds& welds = w.welder.Weld(read, tol);
  const Solids& solids = w.preparer.Prepare(read, welds, tol);
  w.read = &read;
  for (int s = 0; s < 2; ++s) w.op[s] = &solids.op[s];
  const Trees& trees = w.trees.Build(solids);
  const CutLists& cuts = w.pairs.Walk(solids, trees, tol);
  PieceSets& pieces = w.cutter.Cut(solids, cuts, tol);
  const SideSets& sides = w.classifier.Classify(solids, trees, cuts, pieces, tol);
  w.res = &w.emitter.Emit(solids, cuts, pieces, sides, kind, tol);
  // Where surfaces nearly coincide, pieces a few tolerances wide can leave
  // edges the welds did not pair: corners a few tolerances off an edge are
  // split into it and short unpaired edges joined, a few rounds at most.
  // Each split first counts the edges still unpaired; a split that leaves
  // every edge paired says so, and needs no count after it.
  int open = SplitAtCorners(w, tol.eps) > 0 && !w.closed_by_split ? SplitAtCorners(w, tol.repair) : 0;
  for (int round = 0; open > 0 && round < 3; ++round) {
    CollapseShortOpenEdges(w, tol);
    open = SplitAtCorners(w, tol.repair);
  }
  if (open > 0) {
    CollapseShortOpenEdges(w, tol);
    if (w.op[0]->solid && w.op[1]->solid) FillThinHoles(w, tol);
  }
  WriteResult(w, r, a_surfaces);
  return r;
}

int MeshCSGThreads() { return Pool().Threads(); }

void SetMeshCSGThreads(int n) { Pool().SetThreads(n); }

Mesh* Mesh::MeshCSG(Mesh* other, int kind) { return ::MeshCSG(this, other, kind); }
