#include "engine/mesh/csg/split_corners.h"

#include <algorithm>
#include <atomic>

#include "engine/mesh/csg/pool.h"

namespace csg {

int CornerSplitter::SplitAll(Output& out, const Tolerance& tol) {
  return Split(out, tol.eps) > 0 && !closed_by_split_ ? Split(out, tol.repair) : 0;
}

// One pass over each corner's few edges, in order, marks the ends of the
// unpaired ones: a result closed as it stands (the demo's cubes, and a
// curved one once split) is told by it, and otherwise only edges between
// two marked corners need looking up both ways.
bool CornerSplitter::MarkUnpaired() {
  std::vector<uint8_t>& unbalanced = unbalanced_;
  unbalanced.assign(static_cast<size_t>(std::max(static_cast<int32_t>(edges_.lists.at.size()) - 1, 0)), 0);
  std::atomic<bool> unpaired{false};
  EachUnpaired(edges_.lists, edges_.list, 512, [&](int, int32_t lower, int32_t upper) {
    // The upper end may be another run's corner.
    __atomic_store_n(&unbalanced[static_cast<size_t>(lower)], uint8_t{1}, __ATOMIC_RELAXED);
    __atomic_store_n(&unbalanced[static_cast<size_t>(upper)], uint8_t{1}, __ATOMIC_RELAXED);
    unpaired.store(true, std::memory_order_relaxed);
  });
  return unpaired.load();
}

void CornerSplitter::FindOpen(const Output& out, double reach) {
  const std::vector<uint8_t>& unbalanced = unbalanced_;
  // The unpaired edges, looked up over the pool in runs of triangles and
  // gathered in the triangles' order.
  constexpr int32_t kRun = 1024;
  const int32_t runs = RunsOf(static_cast<int32_t>(out.tris.size()), kRun);
  for (Lane& lane : lanes_) lane.open_edges.clear();
  ForEachInLanes(
      runs, 1, spans_,
      [&](int slot, int k) { return k == 0 ? static_cast<int32_t>(lanes_[slot].open_edges.size()) : 0; },
      [&](int slot, int32_t r) {
        const Run items = RunOf(r, kRun, static_cast<int32_t>(out.tris.size()));
        for (size_t t = static_cast<size_t>(items.begin); t < static_cast<size_t>(items.end); ++t) {
          for (int k = 0; k < 3; ++k) {
            const int32_t u = out.tris[t].v[k], v = out.tris[t].v[(k + 1) % 3];
            if (!unbalanced[static_cast<size_t>(u)] || !unbalanced[static_cast<size_t>(v)]) continue;
            if (!edges_.Unpaired(u, v)) continue;
            lanes_[slot].open_edges.push_back({static_cast<int32_t>(t), k});
          }
        }
      });
  std::vector<OpenEdge>& open = open_;
  std::vector<AABB>& boxes = open_box_;
  std::vector<int32_t>& ends = ends_;
  // Gathered over the pool in the runs' order, each edge with its box, and
  // its ends marked: the corners marked, in order, are the ends.
  std::vector<int32_t>& run_first = run_first_;
  run_first.resize(static_cast<size_t>(runs) + 1);
  for (int32_t r = 0; r < runs; ++r) {
    const Span& span = spans_[static_cast<size_t>(r)];
    run_first[static_cast<size_t>(r) + 1] = span.last[0] - span.first[0];
  }
  PrefixCounts(run_first, 0);
  const size_t open_count = static_cast<size_t>(run_first.back());
  open.resize(open_count);
  boxes.resize(open_count);
  if (open_count == 0) return;
  std::vector<uint8_t>& is_end = is_end_;
  is_end.assign(out.verts.size(), 0);
  auto gather = [&](int, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) {
      const Span& span = spans_[static_cast<size_t>(r)];
      const Lane& lane = lanes_[span.lane];
      size_t at = static_cast<size_t>(run_first[static_cast<size_t>(r)]);
      for (int32_t i = span.first[0]; i < span.last[0]; ++i, ++at) {
        const auto [t, k] = lane.open_edges[static_cast<size_t>(i)];
        const int32_t u = out.tris[static_cast<size_t>(t)].v[k], v = out.tris[static_cast<size_t>(t)].v[(k + 1) % 3];
        open[at] = {t, k};
        const Vec& p = out.V(u);
        const Vec& q = out.V(v);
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
}

// Per open edge, the corners on it with their place along it: looked up
// over the pool in runs of ends, gathered in the ends' order.
void CornerSplitter::FindOn(const Output& out, double reach) {
  const std::vector<OpenEdge>& open = open_;
  const std::vector<int32_t>& ends = ends_;
  BoxTree& tree = open_tree_;
  BuildOnPool(tree, open_box_);
  constexpr int32_t kEndRun = 256;
  const int32_t end_runs = RunsOf(static_cast<int32_t>(ends.size()), kEndRun);
  for (Lane& lane : lanes_) lane.on.clear();
  const double e2 = reach * reach;
  ForEachInLanes(
      end_runs, 1, spans_, [&](int slot, int k) { return k == 0 ? static_cast<int32_t>(lanes_[slot].on.size()) : 0; },
      [&](int slot, int32_t r) {
        const Run items = RunOf(r, kEndRun, static_cast<int32_t>(ends.size()));
        for (size_t i = static_cast<size_t>(items.begin); i < static_cast<size_t>(items.end); ++i) {
          const int32_t c = ends[i];
          const Vec& x = out.V(c);
          tree.Overlap(AABB{x, x}, [&](int32_t e) {
            const OutTri& tri = out.tris[static_cast<size_t>(open[static_cast<size_t>(e)].tri)];
            const int k = open[static_cast<size_t>(e)].k;
            const int32_t u = tri.v[k], v = tri.v[(k + 1) % 3];
            if (c == u || c == v) return;
            const Vec& p = out.V(u);
            const Vec d = out.V(v) - p;
            const double len2 = Dot(d, d);
            const double along = Dot(x - p, d) / len2;
            if (!(along > 0.0 && along < 1.0)) return;
            const Vec off = x - (p + d * along);
            if (Dot(off, off) > e2) return;
            lanes_[slot].on.push_back({e, along, c});
          });
        }
      });
  std::vector<OnEdge>& on = on_;
  on.clear();
  for (const Span& span : spans_) {
    const std::vector<OnEdge>& from = lanes_[span.lane].on;
    on.insert(on.end(), from.begin() + span.first[0], from.begin() + span.last[0]);
  }
  std::sort(on.begin(), on.end(),
            [](const OnEdge& a, const OnEdge& b) { return a.edge != b.edge ? a.edge < b.edge : a.t < b.t; });
}

void CornerSplitter::SplitTriangles(Output& out) {
  const std::vector<OpenEdge>& open = open_;
  const std::vector<OnEdge>& on = on_;
  // Per split triangle: its outline with the corners added, fanned from
  // its centre (a new corner of its own).
  std::vector<int32_t>& first_on = first_on_;
  first_on.assign(open.size() + 1, 0);
  for (const OnEdge& x : on) ++first_on[static_cast<size_t>(x.edge) + 1];
  PrefixCounts(first_on, 0);
  std::vector<int32_t>& edge_of = edge_of_;
  edge_of.assign(out.tris.size() * 3, -1);
  for (size_t e = 0; e < open.size(); ++e) {
    edge_of[static_cast<size_t>(open[e].tri) * 3 + static_cast<size_t>(open[e].k)] = static_cast<int32_t>(e);
  }
  // Only triangles with an open edge can be split.
  std::vector<int32_t>& split_tris = split_tris_;
  split_tris.clear();
  for (const OpenEdge& e : open) split_tris.push_back(e.tri);
  std::sort(split_tris.begin(), split_tris.end());
  split_tris.erase(std::unique(split_tris.begin(), split_tris.end()), split_tris.end());
  // Before the split the only unpaired edges are the open ones; their uses,
  // the split triangles' taken away and their pieces' added tell whether
  // any is left after, for less than listing every edge again.
  EdgeBalances& uses = changed_uses_;
  uses.Reset(open.size() * 4);
  auto use = [&](const OutTri& t, int32_t by) {
    for (int k = 0; k < 3; ++k) uses.Use(t.v[k], t.v[(k + 1) % 3], by);
  };
  for (const OpenEdge& e : open) {
    const OutTri& t = out.tris[static_cast<size_t>(e.tri)];
    uses.Use(t.v[e.k], t.v[(e.k + 1) % 3], 1);
  }
  std::vector<int32_t>& replaced = replaced_;
  replaced.clear();
  const size_t first_added = out.tris.size();
  std::vector<int32_t>& outline = outline_;
  for (const int32_t split_tri : split_tris) {
    const size_t t = static_cast<size_t>(split_tri);
    bool split = false;
    for (int k = 0; k < 3; ++k) {
      const int32_t e = edge_of[t * 3 + static_cast<size_t>(k)];
      split = split || (e >= 0 && first_on[static_cast<size_t>(e) + 1] > first_on[static_cast<size_t>(e)]);
    }
    if (!split) continue;
    const OutTri tri = out.tris[t];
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
        const int32_t to =
            i < first_on[static_cast<size_t>(e) + 1] ? on[static_cast<size_t>(i)].v : tri.v[(only + 1) % 3];
        OutTri piece{{from, to, opposite}, tri.tri, tri.from_b};
        if (first) {
          out.tris[t] = piece;
          first = false;
        } else {
          out.tris.push_back(piece);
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
    const Vec centre = (out.V(tri.v[0]) + out.V(tri.v[1]) + out.V(tri.v[2])) * (1.0 / 3.0);
    const int32_t mid = static_cast<int32_t>(out.verts.size());
    out.verts.push_back(centre);
    for (size_t k = 0; k < outline.size(); ++k) {
      OutTri piece{{mid, outline[k], outline[(k + 1) % outline.size()]}, tri.tri, tri.from_b};
      if (k == 0) {
        out.tris[t] = piece;
      } else {
        out.tris.push_back(piece);
      }
    }
  }
  for (const int32_t t : replaced) use(out.tris[static_cast<size_t>(t)], 1);
  for (size_t t = first_added; t < out.tris.size(); ++t) use(out.tris[t], 1);
  closed_by_split_ = uses.Balanced();
}

int CornerSplitter::Split(Output& out, double reach) {
  closed_by_split_ = false;
  edges_.List(out);
  if (!MarkUnpaired()) return 0;
  FindOpen(out, reach);
  if (open_.empty()) return 0;
  FindOn(out, reach);
  if (!on_.empty()) SplitTriangles(out);
  return static_cast<int>(open_.size());
}

}  // namespace csg
