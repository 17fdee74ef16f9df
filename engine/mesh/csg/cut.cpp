#include "engine/mesh/csg/cut.h"

#include <algorithm>
#include <cmath>

#include "engine/mesh/csg/pool.h"

namespace csg {

PieceSets& Cutter::Cut(const Solids& solids, const CutLists& cuts, const Tolerance& tol) {
  for (int s = 0; s < 2; ++s) {
    const Solid& o = solids.op[s];
    const CutList& list = cuts.op[s];
    Pieces& out = out_.op[s];
    out.tris.clear();
    for (int32_t t = 0; t < o.Count(); ++t) {
      if (list.cut_any[static_cast<size_t>(t)]) out.tris.push_back(t);
    }
    for (Pieces::Lane& lane : out.lanes) {
      lane.pieces.clear();
      lane.pos.clear();
      lane.src.clear();
    }
    ForEachInLanes(
        static_cast<int32_t>(out.tris.size()), WorkerPool::kChunk, out.spans,
        [&](int slot, int k) { return k == 0 ? static_cast<int32_t>(out.lanes[slot].pieces.size()) : 0; },
        [&](int slot, int32_t i) {
          CutTriangle(o, list, out.tris[static_cast<size_t>(i)], tol, scratch_[slot], out.lanes[slot]);
        });
  }
  return out_;
}

// Cuts triangle t by all its planes, appending its pieces.
void Cutter::CutTriangle(const Solid& o, const CutList& cuts, int32_t t, const Tolerance& tol, Scratch& l,
                         Pieces::Lane& out) {
  l.pos.clear();
  l.global.clear();
  for (int k = 0; k < 3; ++k) {
    l.pos.push_back(o.P(t, k));
    l.global.push_back(o.tri[static_cast<size_t>(t) * 3 + static_cast<size_t>(k)]);
  }
  if (l.polys.empty()) l.polys.emplace_back();
  size_t npolys = 1;
  l.polys[0].assign({0, 1, 2});
  const int32_t first = cuts.cut_first[static_cast<size_t>(t)], last = cuts.cut_first[static_cast<size_t>(t) + 1];
  for (int32_t c = first; c < last; ++c) {
    const CutPlane& cut = cuts.cuts[static_cast<size_t>(c)];
    l.dist.resize(l.pos.size());
    l.side.resize(l.pos.size());
    bool pos = false, neg = false;
    // A corner within the tolerance of the plane lies on it, so that a cut
    // passing by a corner runs through it rather than leaving a sliver. For
    // a plane nearly parallel to the triangle a corner that near can lie
    // far from where the plane crosses the triangle (its distance over the
    // sine of the angle between them): there only corners whose place along
    // the triangle is that near count.
    const Vec cross = Cross(cut.n, o.n[static_cast<size_t>(t)]);
    const double sine = std::sqrt(Dot(cross, cross));
    const double on = tol.OnCut(sine);
    for (size_t v = 0; v < l.pos.size(); ++v) {
      l.dist[v] = Dot(cut.n, l.pos[v]) + cut.d;
      l.side[v] = SideOf(l.dist[v], on);
      pos = pos || l.side[v] > 0;
      neg = neg || l.side[v] < 0;
    }
    if (!pos || !neg) continue;
    l.edge_cache.clear();
    auto split_point = [&](int32_t p, int32_t q) {
      const int32_t lo = std::min(p, q), hi = std::max(p, q);
      for (const auto& e : l.edge_cache) {
        if (e[0] == lo && e[1] == hi) return e[2];
      }
      // Computed from the endpoint of the lower vertex number (across the
      // operand for corners), so that a neighbour cutting the same edge by
      // the same plane finds the same point.
      int32_t from = lo, to = hi;
      if (l.global[static_cast<size_t>(lo)] >= 0 && l.global[static_cast<size_t>(hi)] >= 0 &&
          l.global[static_cast<size_t>(lo)] > l.global[static_cast<size_t>(hi)]) {
        std::swap(from, to);
      }
      const double df = l.dist[static_cast<size_t>(from)], dt = l.dist[static_cast<size_t>(to)];
      const Vec pf = l.pos[static_cast<size_t>(from)], pt = l.pos[static_cast<size_t>(to)];
      const Vec p_new = pf + (pt - pf) * (df / (df - dt));
      const int32_t id = static_cast<int32_t>(l.pos.size());
      l.pos.push_back(p_new);
      l.global.push_back(-1);
      l.dist.push_back(0.0);
      l.side.push_back(0);
      l.edge_cache.push_back({lo, hi, id});
      return id;
    };
    size_t nnext = 0;
    // Room for every polygon splitting in two, made before any is taken.
    if (l.next_polys.size() < npolys * 2) l.next_polys.resize(npolys * 2);
    auto take = [&]() -> std::vector<int32_t>& {
      std::vector<int32_t>& v = l.next_polys[nnext++];
      v.clear();
      return v;
    };
    for (size_t pi = 0; pi < npolys; ++pi) {
      const std::vector<int32_t>& poly = l.polys[pi];
      bool ppos = false, pneg = false;
      for (const int32_t v : poly) {
        ppos = ppos || l.side[static_cast<size_t>(v)] > 0;
        pneg = pneg || l.side[static_cast<size_t>(v)] < 0;
      }
      if (!ppos || !pneg) {
        take() = poly;
        continue;
      }
      std::vector<int32_t>& front = take();
      std::vector<int32_t>& back = take();
      const size_t m = poly.size();
      for (size_t k = 0; k < m; ++k) {
        const int32_t p = poly[k], q = poly[(k + 1) % m];
        const int8_t sp = l.side[static_cast<size_t>(p)], sq = l.side[static_cast<size_t>(q)];
        if (sp >= 0) front.push_back(p);
        if (sp <= 0) back.push_back(p);
        if ((sp > 0 && sq < 0) || (sp < 0 && sq > 0)) {
          const int32_t x = split_point(p, q);
          front.push_back(x);
          back.push_back(x);
        }
      }
    }
    std::swap(l.polys, l.next_polys);
    npolys = nnext;
  }
  for (size_t pi = 0; pi < npolys; ++pi) {
    const std::vector<int32_t>& poly = l.polys[pi];
    if (poly.size() < 3) continue;
    Piece piece{static_cast<int32_t>(out.pos.size()), static_cast<int32_t>(poly.size()), t, kOutside};
    for (const int32_t v : poly) {
      out.pos.push_back(l.pos[static_cast<size_t>(v)]);
      out.src.push_back(l.global[static_cast<size_t>(v)]);
    }
    out.pieces.push_back(piece);
  }
}

}  // namespace csg
