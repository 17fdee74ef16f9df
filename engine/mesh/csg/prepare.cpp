#include "engine/mesh/csg/prepare.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "engine/mesh/csg/exact.h"
#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/radix.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

namespace {

constexpr int32_t kRun = 512;

// Whether three points lie on one line, exactly: their triangle has no
// area seen along any axis.
bool OnOneLine(const Vec& p, const Vec& q, const Vec& r) {
  return exact::Orient2D(p.x, p.y, q.x, q.y, r.x, r.y) == 0 && exact::Orient2D(p.y, p.z, q.y, q.z, r.y, r.z) == 0 &&
         exact::Orient2D(p.z, p.x, q.z, q.x, r.z, r.x) == 0;
}

}  // namespace

const Solids& Preparer::Prepare(const Operands& read, Welds& welds, const Tolerance& tol) {
  for (int s = 0; s < 2; ++s) {
    Solid& o = out_.op[s];
    o.pos.swap(welds.op[s].pos);
    Keep(welds.op[s].corner_vertex, read.op[s].uv, read.op[s].group, tol, scratch_[s], o);
  }
  return out_;
}

// A primitive built by summing angles can end its seam a few rounding steps
// away from where it began, farther apart than the tolerance: the welded
// operand then has edges used one way only, all of them along the seam.
// Their ends within the seam's reach of each other are made one vertex (the
// lower-numbered one's), so the operand is closed as it was meant to be;
// corners of edges used both ways are never moved, so no feature of a
// closed operand is touched.
bool Preparer::CloseSeams(int s, const Edges& edges, const Tolerance& tol) {
  if (edges.open_ends.empty()) return false;
  Solid& o = out_.op[s];
  Scratch& w = scratch_[s];
  std::vector<int32_t>& open = w.open;
  open.assign(edges.open_ends.begin(), edges.open_ends.end());
  std::sort(open.begin(), open.end());
  open.erase(std::unique(open.begin(), open.end()), open.end());
  // The ends welded within the seam's reach, in the order of their
  // vertices: each joins the first of its weld's.
  std::vector<Vec>& at = w.at;
  at.resize(open.size());
  for (size_t i = 0; i < open.size(); ++i) at[i] = o.pos[static_cast<size_t>(open[i])];
  std::vector<int32_t>& joined = w.joined;
  WeldPoints(at.data(), static_cast<int32_t>(at.size()), tol.seam[s], w.weld, joined, w.joined_pos);
  if (w.joined_pos.size() == open.size()) return false;
  std::vector<int32_t>& rep = w.rep;
  rep.assign(o.pos.size(), -1);
  std::vector<int32_t>& owner = w.owner;
  owner.assign(w.joined_pos.size(), -1);
  for (size_t i = 0; i < open.size(); ++i) {
    int32_t& first = owner[static_cast<size_t>(joined[i])];
    if (first < 0) {
      first = open[i];
    } else {
      rep[static_cast<size_t>(open[i])] = first;
    }
  }
  w.idx = o.tri;
  for (int32_t& i : w.idx) {
    if (rep[static_cast<size_t>(i)] >= 0) i = rep[static_cast<size_t>(i)];
  }
  w.uv = o.uv;
  w.group = o.group;
  Keep(w.idx, w.uv, w.group, tol, w, o);
  return true;
}

// A triangle given twice would count its volume twice, and two back to
// back enclose nothing while their edges pair with each other rather than
// with their neighbours': the repeats go, and both of a back-to-back pair.
// Triangles are listed at their lowest corner, where the few on it are
// compared.
void Preparer::DropRepeats(const std::vector<int32_t>& idx, size_t verts, Scratch& w) {
  const size_t triangles = idx.size() / 3;
  // Each triangle turned so that its lowest corner comes first.
  auto turned = [&](size_t t, int32_t c[3]) {
    const int32_t* x = &idx[t * 3];
    const int k = x[0] < x[1] ? (x[0] < x[2] ? 0 : 2) : (x[1] < x[2] ? 1 : 2);
    for (int i = 0; i < 3; ++i) c[i] = x[(k + i) % 3];
  };
  // The kept triangles listed at their lowest corners, each corner's in
  // triangle order: gathered in order with their lowest corners, then
  // sorted stably by corner, over the pool.
  const int32_t n = static_cast<int32_t>(triangles);
  std::vector<int32_t>& list = w.by_low;
  Gather(n, [&](int32_t t) { return w.keep[static_cast<size_t>(t)] != 0; }, w.run_first, list);
  const int32_t kept = static_cast<int32_t>(list.size());
  std::vector<uint32_t>& low = w.low;
  low.resize(list.size());
  auto lowest = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      int32_t c[3];
      turned(static_cast<size_t>(list[static_cast<size_t>(i)]), c);
      low[static_cast<size_t>(i)] = static_cast<uint32_t>(c[0]);
    }
  };
  ForEach(kept, Grain(kept, 8192), lowest);
  int bits = 0;
  while ((size_t{1} << bits) < verts) ++bits;
  RadixSort(low, list, bits, w.radix);
  // first[v]: where corner v's triangles begin (first[verts]: the end);
  // each place starts the corners after the one before it, up to its own.
  std::vector<int32_t>& first = w.by_low_first;
  first.resize(verts + 1);
  auto starts = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const size_t from = i == 0 ? 0 : static_cast<size_t>(low[static_cast<size_t>(i) - 1]) + 1;
      const size_t to = i == kept ? verts : static_cast<size_t>(low[static_cast<size_t>(i)]);
      for (size_t v = from; v <= to; ++v) first[v] = i;
    }
  };
  ForEach(kept + 1, Grain(kept + 1, 8192), starts);
  // Each triangle is listed at one vertex only, so the vertices' lists are
  // compared apart, over the pool. Only triangles on the same two other
  // corners can be repeats or back to back: where a vertex has many (a
  // pole), they are grouped by those corners first, each group compared in
  // the list's order as the whole list would be.
  constexpr int32_t kFewAtCorner = 16;
  auto compare_at = [&](int32_t from, int32_t to, auto&& at) {
    for (int32_t i = from; i < to; ++i) {
      const size_t t = static_cast<size_t>(at(i));
      if (!w.keep[t]) continue;
      int32_t c[3];
      turned(t, c);
      for (int32_t j = i + 1; j < to; ++j) {
        const size_t u = static_cast<size_t>(at(j));
        if (!w.keep[u]) continue;
        int32_t d[3];
        turned(u, d);
        if (d[1] == c[1] && d[2] == c[2]) {
          w.keep[u] = 0;  // the same triangle again
        } else if (d[1] == c[2] && d[2] == c[1]) {
          w.keep[t] = w.keep[u] = 0;  // back to back
          break;
        }
      }
    }
  };
  auto compare = [&](int slot, int32_t begin, int32_t end) {
    for (size_t v = static_cast<size_t>(begin); v < static_cast<size_t>(end); ++v) {
      const int32_t from = first[v], to = first[v + 1];
      if (to - from <= kFewAtCorner) {
        compare_at(from, to, [&](int32_t i) { return list[static_cast<size_t>(i)]; });
        continue;
      }
      std::vector<std::array<int32_t, 3>>& crowd = w.crowd[slot];
      crowd.clear();
      for (int32_t i = from; i < to; ++i) {
        int32_t c[3];
        turned(static_cast<size_t>(list[static_cast<size_t>(i)]), c);
        crowd.push_back({std::min(c[1], c[2]), std::max(c[1], c[2]), list[static_cast<size_t>(i)]});
      }
      // By the other two corners, then in the list's order (by triangle).
      std::sort(crowd.begin(), crowd.end());
      for (size_t g = 0; g < crowd.size();) {
        size_t e = g + 1;
        while (e < crowd.size() && crowd[e][0] == crowd[g][0] && crowd[e][1] == crowd[g][1]) ++e;
        if (e - g > 1) {
          compare_at(static_cast<int32_t>(g), static_cast<int32_t>(e),
                     [&](int32_t i) { return crowd[static_cast<size_t>(i)][2]; });
        }
        g = e;
      }
    }
  };
  ForEach(static_cast<int32_t>(verts), 4096, compare);
}

// Slivers can lie end to end along one line, each closing part of a
// T-junction (a result's face whose edge spans several of its neighbour's):
// a kept triangle's edge then runs between corners of different slivers,
// and the corners strictly between its ends are no sliver's middle. So
// every corner of the slivers joined to each other (through shared
// corners) that lies on the line between two others, strictly between
// them, is a middle of that pair too.
void Preparer::AddChainedMiddles(const std::vector<Vec>& pos, Scratch& w) {
  // Three corners per sliver, in the order found.
  auto& corners = w.sliver_corners;
  const size_t slivers = corners.size() / 3;
  auto& unique = w.chain_unique;
  unique = corners;
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  auto place = [&](int32_t v) {
    return static_cast<int32_t>(std::lower_bound(unique.begin(), unique.end(), v) - unique.begin());
  };
  UnionFind& chains = w.chains;
  chains.Reset(unique.size());
  for (size_t t = 0; t < slivers; ++t) {
    const int32_t a = place(corners[t * 3]);
    chains.Join(a, place(corners[t * 3 + 1]));
    chains.Join(a, place(corners[t * 3 + 2]));
  }
  // The corners by chain.
  auto& by_chain = w.chain_order;
  by_chain.resize(unique.size());
  for (size_t i = 0; i < unique.size(); ++i) {
    by_chain[i] = {chains.Find(static_cast<int32_t>(i)), static_cast<int32_t>(i)};
  }
  std::sort(by_chain.begin(), by_chain.end());
  // A chain is a handful of corners; a larger one (slivers whose corners
  // wander round a loop) keeps only its slivers' own middles.
  constexpr size_t kMostCorners = 32;
  auto between = [&](int32_t p, int32_t q, int32_t m) {
    const Vec &a = pos[static_cast<size_t>(p)], &b = pos[static_cast<size_t>(q)], &c = pos[static_cast<size_t>(m)];
    if (!OnOneLine(a, b, c)) return false;
    const Vec d = b - a;
    const int axis = std::fabs(d.x) >= std::fabs(d.y) && std::fabs(d.x) >= std::fabs(d.z)
                         ? 0
                         : (std::fabs(d.y) >= std::fabs(d.z) ? 1 : 2);
    auto at = [axis](const Vec& v) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; };
    return std::min(at(a), at(b)) < at(c) && at(c) < std::max(at(a), at(b));
  };
  for (size_t lo = 0; lo < by_chain.size();) {
    size_t hi = lo;
    while (hi < by_chain.size() && by_chain[hi].first == by_chain[lo].first) ++hi;
    if (hi - lo >= 4 && hi - lo <= kMostCorners) {
      for (size_t i = lo; i < hi; ++i) {
        for (size_t j = i + 1; j < hi; ++j) {
          const int32_t p = unique[static_cast<size_t>(by_chain[i].second)];
          const int32_t q = unique[static_cast<size_t>(by_chain[j].second)];
          for (size_t k = lo; k < hi; ++k) {
            const int32_t m = unique[static_cast<size_t>(by_chain[k].second)];
            if (k != i && k != j && between(p, q, m)) w.middles.push_back({std::min(p, q), std::max(p, q), m});
          }
        }
      }
    }
    lo = hi;
  }
}

// A triangle whose three corners lie on one line, apart, encloses nothing
// but closes a T-junction: its long edge is its neighbour's, and its middle
// corner lies on that edge between the neighbours of its short edges.
// Leaving it out alone would open the operand there; the neighbour is split
// at the middle corner instead (and again where the pieces' edges hold the
// middle corners of other such triangles), so the operand stays closed
// without the sliver. Each piece has area: its corners are on one line only
// where the neighbour's are.
bool Preparer::SplitAtSlivers(const std::vector<int32_t>& idx, const std::vector<float>& uv,
                              const std::vector<int32_t>& group, const std::vector<Vec>& pos, Scratch& w) {
  const size_t triangles = idx.size() / 3;
  auto& middles = w.middles;
  middles.clear();
  w.sliver_corners.clear();
  for (size_t t = 0; t < triangles; ++t) {
    if (w.keep[t]) continue;
    const int32_t* c = &idx[t * 3];
    if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) continue;
    // The corners in order along the line's longest axis; the middle one
    // lies between the others.
    auto coord = [&](int k, int axis) {
      const Vec& p = pos[static_cast<size_t>(c[k])];
      return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    };
    double span[3];
    for (int a = 0; a < 3; ++a) {
      span[a] = std::max({coord(0, a), coord(1, a), coord(2, a)}) - std::min({coord(0, a), coord(1, a), coord(2, a)});
    }
    const int axis = span[0] >= span[1] && span[0] >= span[2] ? 0 : (span[1] >= span[2] ? 1 : 2);
    auto at = [&](int k) { return coord(k, axis); };
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int x, int y) { return at(x) < at(y); });
    const int32_t e0 = c[order[0]], e1 = c[order[2]], m = c[order[1]];
    middles.push_back({std::min(e0, e1), std::max(e0, e1), m});
    for (int k = 0; k < 3; ++k) w.sliver_corners.push_back(c[k]);
  }
  if (middles.empty()) return false;
  AddChainedMiddles(pos, w);
  std::sort(middles.begin(), middles.end());
  middles.erase(std::unique(middles.begin(), middles.end()), middles.end());
  auto middles_of = [&](int32_t a, int32_t b) {
    const std::array<int32_t, 3> key = {std::min(a, b), std::max(a, b), std::numeric_limits<int32_t>::min()};
    auto it = std::lower_bound(middles.begin(), middles.end(), key);
    auto end = it;
    while (end != middles.end() && (*end)[0] == key[0] && (*end)[1] == key[1]) ++end;
    return std::make_pair(it, end);
  };
  w.split_idx.clear();
  w.split_uv.clear();
  w.split_group.clear();
  auto& pieces = w.pieces;
  auto& along = w.along;
  for (size_t t = 0; t < triangles; ++t) {
    if (!w.keep[t]) continue;
    pieces.clear();
    Scratch::Piece first;
    for (int k = 0; k < 3; ++k) first.v[k] = idx[t * 3 + static_cast<size_t>(k)];
    for (int k = 0; k < 6; ++k) first.uv[k] = uv[t * 6 + static_cast<size_t>(k)];
    pieces.push_back(first);
    // Each triangle's pieces are few; the bound only guards a mesh whose
    // slivers' corners repeat round a loop.
    int budget = 64;
    while (!pieces.empty()) {
      const Scratch::Piece piece = pieces.back();
      pieces.pop_back();
      int split = -1;
      for (int k = 0; k < 3 && split < 0 && budget > 0; ++k) {
        const auto range = middles_of(piece.v[k], piece.v[(k + 1) % 3]);
        if (range.first != range.second) split = k;
      }
      if (split < 0) {
        w.split_idx.insert(w.split_idx.end(), piece.v, piece.v + 3);
        w.split_uv.insert(w.split_uv.end(), piece.uv, piece.uv + 6);
        w.split_group.push_back(group[t]);
        continue;
      }
      --budget;
      // The edge's middle corners in order from its start, the piece fanned
      // from its third corner over them.
      const int k0 = split, k1 = (split + 1) % 3, k2 = (split + 2) % 3;
      const Vec& a = pos[static_cast<size_t>(piece.v[k0])];
      const Vec d = pos[static_cast<size_t>(piece.v[k1])] - a;
      const double dd = Dot(d, d);
      along.clear();
      const auto range = middles_of(piece.v[k0], piece.v[k1]);
      for (auto it = range.first; it != range.second; ++it) {
        const double s = dd > 0.0 ? Dot(pos[static_cast<size_t>((*it)[2])] - a, d) / dd : 0.5;
        along.push_back({s, (*it)[2]});
      }
      std::sort(along.begin(), along.end());
      along.erase(std::unique(along.begin(), along.end()), along.end());
      int32_t from = piece.v[k0];
      float from_uv[2] = {piece.uv[k0 * 2], piece.uv[k0 * 2 + 1]};
      for (size_t i = 0; i <= along.size(); ++i) {
        Scratch::Piece q;
        const bool last = i == along.size();
        const int32_t to = last ? piece.v[k1] : along[i].second;
        float to_uv[2] = {piece.uv[k1 * 2], piece.uv[k1 * 2 + 1]};
        if (!last) {
          const float s = static_cast<float>(std::clamp(along[i].first, 0.0, 1.0));
          for (int c = 0; c < 2; ++c) to_uv[c] = piece.uv[k0 * 2 + c] + (piece.uv[k1 * 2 + c] - piece.uv[k0 * 2 + c]) * s;
        }
        q.v[k0] = from;
        q.v[k1] = to;
        q.v[k2] = piece.v[k2];
        for (int c = 0; c < 2; ++c) {
          q.uv[k0 * 2 + c] = from_uv[c];
          q.uv[k1 * 2 + c] = to_uv[c];
          q.uv[k2 * 2 + c] = piece.uv[k2 * 2 + c];
        }
        pieces.push_back(q);
        from = to;
        from_uv[0] = to_uv[0];
        from_uv[1] = to_uv[1];
      }
    }
  }
  return true;
}

// The kept triangles' corners, planes and boxes, over the pool.
void Preparer::Keep(const std::vector<int32_t>& idx, const std::vector<float>& uv, const std::vector<int32_t>& group,
                    const Tolerance& tol, Scratch& w, Solid& o) {
  const int32_t triangles = static_cast<int32_t>(idx.size() / 3);
  const int32_t runs = RunsOf(triangles, kRun);
  std::vector<uint8_t>& keep = w.keep;
  keep.resize(static_cast<size_t>(triangles));
  uint8_t slivers = 0;
  ForRuns(triangles, kRun, [&](int, int32_t, Run items) {
    for (size_t t = static_cast<size_t>(items.begin); t < static_cast<size_t>(items.end); ++t) {
      const int32_t i0 = idx[t * 3], i1 = idx[t * 3 + 1], i2 = idx[t * 3 + 2];
      const bool apart = i0 != i1 && i1 != i2 && i2 != i0;
      keep[t] = apart && !OnOneLine(o.pos[static_cast<size_t>(i0)], o.pos[static_cast<size_t>(i1)],
                                    o.pos[static_cast<size_t>(i2)]);
      if (apart && !keep[t]) __atomic_store_n(&slivers, 1, __ATOMIC_RELAXED);
    }
  });
  if (slivers && &idx != &w.split_idx && SplitAtSlivers(idx, uv, group, o.pos, w)) {
    // The pieces are taken as they are: each has area, and none lies on a
    // sliver's long edge.
    Keep(w.split_idx, w.split_uv, w.split_group, tol, w, o);
    return;
  }
  DropRepeats(idx, o.pos.size(), w);
  std::vector<int32_t>& run_first = w.run_first;
  const size_t total = static_cast<size_t>(CountRuns(runs, run_first, 0, [&](int32_t r) {
    const Run items = RunOf(r, kRun, triangles);
    int32_t kept = 0;
    for (int32_t t = items.begin; t < items.end; ++t) kept += keep[static_cast<size_t>(t)];
    return kept;
  }));
  o.tri.resize(total * 3);
  o.uv.resize(total * 6);
  o.group.resize(total);
  o.n.resize(total);
  o.box.resize(total);
  WriteRuns(run_first, [&](int32_t r, int32_t at) {
    size_t k = static_cast<size_t>(at);
    const Run items = RunOf(r, kRun, triangles);
    for (size_t t = static_cast<size_t>(items.begin); t < static_cast<size_t>(items.end); ++t) {
      if (!keep[t]) continue;
      const Vec& p0 = o.pos[static_cast<size_t>(idx[t * 3])];
      const Vec& p1 = o.pos[static_cast<size_t>(idx[t * 3 + 1])];
      const Vec& p2 = o.pos[static_cast<size_t>(idx[t * 3 + 2])];
      const Vec n = Cross(p1 - p0, p2 - p1);
      const double len = std::sqrt(Dot(n, n));
      // Corners on no line can still round to a normal of no length.
      o.n[k] = len > 0.0 ? n * (1.0 / len) : Vec{};
      for (size_t c = 0; c < 3; ++c) o.tri[k * 3 + c] = idx[t * 3 + c];
      for (size_t c = 0; c < 6; ++c) o.uv[k * 6 + c] = uv[t * 6 + c];
      o.group[k] = group[t];
      AABB b{p0, p0};
      Grow(b, p1);
      Grow(b, p2);
      const double pad = tol.box_pad;
      b.lo = b.lo - Vec{pad, pad, pad};
      b.hi = b.hi + Vec{pad, pad, pad};
      o.box[k] = b;
      ++k;
    }
  });
}

}  // namespace csg
