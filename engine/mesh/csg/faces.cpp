#include "engine/mesh/csg/faces.h"

#include <algorithm>
#include <cmath>

#include "engine/mesh/csg/scan.h"

namespace csg {

void FaceBuilder::Build(const SolidView& moved, const SolidView& still, const Edges& e_moved, const Edges& e_still,
                        const CrossingsFound& found, const std::vector<int32_t>& w_moved,
                        const std::vector<int32_t>& w_still, KeepRule rule, double coincide, Output& result) {
  coincide_ = coincide;
  s_[0] = &moved;
  s_[1] = &still;
  e_[0] = &e_moved;
  e_[1] = &e_still;
  found_ = &found;
  w_[0] = &w_moved;
  w_[1] = &w_still;
  rule_ = rule;
  result_ = &result;
  result.tris.clear();
  // Vertices: the moved side's, the still side's, then the crossings.
  result.verts.resize(static_cast<size_t>(moved.verts + still.verts) + found.crossings.size());
  auto take = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      result.verts[static_cast<size_t>(i)] = i < moved.verts ? moved.pos[i] : still.pos[i - moved.verts];
    }
  };
  ForEach(moved.verts + still.verts, Grain(moved.verts + still.verts, 8192), take);
  result.first_crossing = moved.verts + still.verts;
  result.crossing_ends.resize(found.crossings.size());
  const int32_t base[2] = {0, moved.verts};
  for (size_t c = 0; c < found.crossings.size(); ++c) {
    const Crossing& x = found.crossings[c];
    result.verts[static_cast<size_t>(result.first_crossing) + c] = x.at;
    const int s = x.side;
    const int32_t* ends = &e_[s]->ends[static_cast<size_t>(x.edge) * 2];
    const int32_t* corners = s_[1 - s]->tri + static_cast<size_t>(x.tri) * 3;
    result.crossing_ends[c] = {base[s] + ends[0], base[s] + ends[1], base[1 - s] + corners[0], base[1 - s] + corners[1],
                               base[1 - s] + corners[2]};
  }
  // Each side's segments by triangle.
  for (int s = 0; s < 2; ++s) {
    BucketLists(
        static_cast<size_t>(s_[s]->tris),
        [&](auto&& put) {
          for (size_t i = 0; i < found.segments.size(); ++i) {
            const Segment& g = found.segments[i];
            put(s == 0 ? g.t_moved : g.t_still, static_cast<int32_t>(i));
          }
        },
        seg_first_[s], seg_list_[s], cursor_, run_sums_);
  }
  // The moved side's faces, then the still side's, in chunks; each chunk's
  // triangles in face order.
  constexpr int32_t kChunk = 512;
  const int32_t faces = moved.tris + still.tris;
  outs_.resize(static_cast<size_t>(RunsOf(faces, kChunk)));
  scratch_.resize(WorkerPool::kMaxThreads);
  ForRuns(faces, kChunk, [&](int slot, int32_t chunk, Run of) {
    Out& out = outs_[static_cast<size_t>(chunk)];
    out.tris.clear();
    for (int32_t f = of.begin; f < of.end; ++f) {
      if (f < moved.tris) {
        Face(0, f, scratch_[static_cast<size_t>(slot)], out);
      } else {
        Face(1, f - moved.tris, scratch_[static_cast<size_t>(slot)], out);
      }
    }
  });
  // The chunks' triangles one after another, each chunk's copied apart.
  std::vector<int32_t>& at = out_first_;
  at.assign(outs_.size() + 1, 0);
  for (size_t c = 0; c < outs_.size(); ++c) at[c + 1] = at[c] + static_cast<int32_t>(outs_[c].tris.size());
  result.tris.resize(static_cast<size_t>(at.back()));
  auto copy = [&](int, int32_t begin, int32_t end) {
    for (int32_t c = begin; c < end; ++c) {
      const std::vector<OutTri>& from = outs_[static_cast<size_t>(c)].tris;
      std::copy(from.begin(), from.end(), result.tris.begin() + at[static_cast<size_t>(c)]);
    }
  };
  ForEach(static_cast<int32_t>(outs_.size()), 1, copy);
}

void FaceBuilder::Emit(int side, int32_t t, int32_t g0, int32_t g1, int32_t g2, Out& out) const {
  const bool flip = rule_.flip[side];
  OutTri r;
  r.v[0] = g0;
  r.v[1] = flip ? g2 : g1;
  r.v[2] = flip ? g1 : g2;
  r.tri = t;
  r.from_b = rule_.operand[side];
  out.tris.push_back(r);
}

void FaceBuilder::Face(int side, int32_t t, Scratch& scratch, Out& out) const {
  const SolidView& S = *s_[side];
  const Edges& E = *e_[side];
  const std::vector<int32_t>& w = *w_[side];
  const CrossingsFound& found = *found_;
  const std::vector<int32_t>& cross_first = side == 0 ? found.moved_first : found.still_first;
  const bool keep_inside = rule_.inside[side];
  const int32_t base = side == 0 ? 0 : s_[0]->verts;
  const int32_t* c = S.tri + t * 3;
  auto inside = [&](int32_t v) { return (w[static_cast<size_t>(v)] & 1) != 0; };
  auto emit = [&](int32_t g0, int32_t g1, int32_t g2) { Emit(side, t, g0, g1, g2, out); };
  bool touched = seg_first_[side][static_cast<size_t>(t)] != seg_first_[side][static_cast<size_t>(t) + 1];
  for (int k = 0; k < 3 && !touched; ++k) {
    const int32_t e = E.of_tri[static_cast<size_t>(t) * 3 + static_cast<size_t>(k)];
    touched = e >= 0 && cross_first[static_cast<size_t>(e)] != cross_first[static_cast<size_t>(e) + 1];
  }
  if (!touched) {
    if (inside(c[0]) == keep_inside) emit(base + c[0], base + c[1], base + c[2]);
    return;
  }
  // The outline's pieces: each side's parts between its crossings that lie
  // on the kept side, in the face's direction.
  scratch.edges.clear();
  const int32_t first_crossing = result_->first_crossing;
  int32_t piece_end[3] = {0, 0, 0};  // each side's pieces end here in scratch.edges
  for (int k = 0; k < 3; ++k) {
    const int32_t u = c[k], v = c[(k + 1) % 3];
    const int32_t e = E.of_tri[static_cast<size_t>(t) * 3 + static_cast<size_t>(k)];
    if (e < 0) continue;
    const bool up = u < v;
    // The crossings along the edge from its lower vertex, so that both
    // faces of the edge cut it at the same crossings in the same order.
    scratch.on_edge.clear();
    for (int32_t x = cross_first[static_cast<size_t>(e)]; x < cross_first[static_cast<size_t>(e) + 1]; ++x)
      scratch.on_edge.push_back(x);
    std::sort(scratch.on_edge.begin(), scratch.on_edge.end(), [&](int32_t x, int32_t y) {
      const double tx = found.crossings[static_cast<size_t>(x)].t, ty = found.crossings[static_cast<size_t>(y)].t;
      return tx != ty ? tx < ty : x < y;
    });
    // Crossings that rounding put out of order: the next one must leave
    // the other solid where the edge is inside it, and enter it where the
    // edge is outside.
    bool in = inside(up ? u : v);
    for (size_t i = 0; i < scratch.on_edge.size(); ++i) {
      const int want = in ? 1 : -1;
      auto dir = [&](int32_t x) { return found.crossings[static_cast<size_t>(x)].sign; };
      if (dir(scratch.on_edge[i]) != want) {
        for (size_t j = i + 1; j < scratch.on_edge.size(); ++j) {
          if (dir(scratch.on_edge[j]) == want) {
            std::rotate(scratch.on_edge.begin() + static_cast<std::ptrdiff_t>(i),
                        scratch.on_edge.begin() + static_cast<std::ptrdiff_t>(j),
                        scratch.on_edge.begin() + static_cast<std::ptrdiff_t>(j) + 1);
            break;
          }
        }
      }
      in = !in;
    }
    if (!up) std::reverse(scratch.on_edge.begin(), scratch.on_edge.end());
    in = inside(u);
    int32_t from = base + u;
    for (size_t i = 0; i < scratch.on_edge.size(); ++i) {
      const int32_t to = first_crossing + scratch.on_edge[i];
      if (in == keep_inside) scratch.edges.push_back({from, to});
      in = !in;
      from = to;
    }
    if (in == keep_inside) scratch.edges.push_back({from, base + v});
    piece_end[k] = static_cast<int32_t>(scratch.edges.size());
  }
  const int32_t pieces = static_cast<int32_t>(scratch.edges.size());
  // The segments, each the way round that keeps the kept part on its left.
  const bool forward = side == 0 ? !keep_inside : keep_inside;
  for (int32_t i = seg_first_[side][static_cast<size_t>(t)]; i < seg_first_[side][static_cast<size_t>(t) + 1]; ++i) {
    const Segment& g = found.segments[static_cast<size_t>(seg_list_[side][static_cast<size_t>(i)])];
    const int32_t x = found.Find(g.from), y = found.Find(g.to);
    if (x < 0 || y < 0) continue;
    if (forward) {
      scratch.edges.push_back({first_crossing + x, first_crossing + y});
    } else {
      scratch.edges.push_back({first_crossing + y, first_crossing + x});
    }
  }
  if (scratch.edges.empty()) return;
  SplitSidesAtCrossings(side, t, piece_end, pieces, scratch, out);
  // Loops: from each unused edge, the edge that starts where it ends.
  scratch.order.resize(scratch.edges.size());
  for (size_t i = 0; i < scratch.edges.size(); ++i) scratch.order[i] = static_cast<int32_t>(i);
  std::sort(scratch.order.begin(), scratch.order.end(), [&](int32_t x, int32_t y) {
    return scratch.edges[static_cast<size_t>(x)].from < scratch.edges[static_cast<size_t>(y)].from ||
           (scratch.edges[static_cast<size_t>(x)].from == scratch.edges[static_cast<size_t>(y)].from && x < y);
  });
  scratch.used.assign(scratch.edges.size(), 0);
  scratch.loops.clear();
  scratch.loop_first.assign(1, 0);
  scratch.global.clear();
  auto next_of = [&](int32_t vertex) {
    auto it = std::lower_bound(scratch.order.begin(), scratch.order.end(), vertex,
                               [&](int32_t x, int32_t v) { return scratch.edges[static_cast<size_t>(x)].from < v; });
    for (; it != scratch.order.end() && scratch.edges[static_cast<size_t>(*it)].from == vertex; ++it) {
      if (!scratch.used[static_cast<size_t>(*it)]) return *it;
    }
    return -1;
  };
  auto local = [&](int32_t g) {
    const auto it = std::find(scratch.global.begin(), scratch.global.end(), g);
    if (it != scratch.global.end()) return static_cast<int32_t>(it - scratch.global.begin());
    scratch.global.push_back(g);
    return static_cast<int32_t>(scratch.global.size()) - 1;
  };
  for (size_t i = 0; i < scratch.edges.size(); ++i) {
    if (scratch.used[i]) continue;
    int32_t at = static_cast<int32_t>(i);
    const int32_t start = scratch.edges[i].from;
    while (at >= 0) {
      scratch.used[static_cast<size_t>(at)] = 1;
      scratch.loops.push_back(local(scratch.edges[static_cast<size_t>(at)].from));
      if (scratch.edges[static_cast<size_t>(at)].to == start) break;
      at = next_of(scratch.edges[static_cast<size_t>(at)].to);
    }
    scratch.loop_first.push_back(static_cast<int32_t>(scratch.loops.size()));
  }
  SplitAtTouches(scratch);
  // The face's plane as seen from its front: the two axes of the normal's
  // smaller parts, turned so that counter-clockwise stays so.
  const Vec& p0 = S.P(t, 0);
  const Vec n = Cross(S.P(t, 1) - p0, S.P(t, 2) - p0);
  const double an[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
  const int drop = an[0] >= an[1] && an[0] >= an[2] ? 0 : (an[1] >= an[2] ? 1 : 2);
  const double dn = drop == 0 ? n.x : drop == 1 ? n.y : n.z;
  scratch.points.resize(scratch.global.size());
  for (size_t i = 0; i < scratch.global.size(); ++i) {
    const Vec& q = result_->verts[static_cast<size_t>(scratch.global[i])];
    const double u = drop == 0 ? q.y : drop == 1 ? q.z : q.x;
    const double v = drop == 0 ? q.z : drop == 1 ? q.x : q.y;
    scratch.points[i] = dn >= 0.0 ? P2{u, v} : P2{v, u};
  }
  scratch.tris.clear();
  scratch.triangulator.Run(scratch.points, scratch.loops, scratch.loop_first, coincide_, scratch.tris);
  for (const auto& tri : scratch.tris) {
    emit(scratch.global[static_cast<size_t>(tri[0])], scratch.global[static_cast<size_t>(tri[1])],
         scratch.global[static_cast<size_t>(tri[2])]);
  }
}

void FaceBuilder::SplitSidesAtCrossings(int side, int32_t t, const int32_t piece_end[3], int32_t pieces,
                                        Scratch& scratch, Out& out) const {
  // A crossing inside the face can lie on one of its sides without being a
  // crossing of that side: the other's edge passing through this face's
  // edge, which the infinitely small step decides to pass just inside this
  // face (and so not through its neighbour's). The region then touches its
  // side at a point that is no corner of the outline, and no triangles
  // without a corner there cover it once. The side's piece is cut at that
  // point, and a triangle of no area between the piece and its two parts
  // keeps the whole piece for the neighbour's edge to pair with. On the
  // side means off its line by no more than the crossing's rounding: a
  // crossing farther in is a corner of the region the triangulation takes
  // as it is, and a triangle to it from the side could reach across other
  // parts of the outline.
  constexpr double kRounding = 64.0 * 2.220446049250313e-16;
  const SolidView& S = *s_[side];
  const Edges& E = *e_[side];
  const CrossingsFound& found = *found_;
  const std::vector<Vec>& verts = result_->verts;
  const int32_t first_crossing = result_->first_crossing;
  const int32_t* own = &E.of_tri[static_cast<size_t>(t) * 3];
  scratch.on_side.clear();
  for (int32_t i = pieces; i < static_cast<int32_t>(scratch.edges.size()); ++i) {
    for (const int32_t g : {scratch.edges[static_cast<size_t>(i)].from, scratch.edges[static_cast<size_t>(i)].to}) {
      const Crossing& x = found.crossings[static_cast<size_t>(g - first_crossing)];
      if (x.side == side && (x.edge == own[0] || x.edge == own[1] || x.edge == own[2])) continue;
      const Vec& q = verts[static_cast<size_t>(g)];
      for (int k = 0; k < 3; ++k) {
        const Vec &a = S.P(t, k), &b = S.P(t, (k + 1) % 3);
        const Vec d = b - a, r = q - a;
        const double dd = Dot(d, d);
        if (!(dd > 0.0)) continue;
        const Vec off = Cross(d, r);
        const double size = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), std::fabs(b.x), std::fabs(b.y),
                                      std::fabs(b.z), std::fabs(q.x), std::fabs(q.y), std::fabs(q.z)});
        const double reach = kRounding * size;
        if (Dot(off, off) > reach * reach * dd) continue;
        // Along the pieces of side k, strictly inside one.
        for (int32_t e = k == 0 ? 0 : piece_end[k - 1]; e < piece_end[k]; ++e) {
          const Vec& p0 = verts[static_cast<size_t>(scratch.edges[static_cast<size_t>(e)].from)];
          const Vec& p1 = verts[static_cast<size_t>(scratch.edges[static_cast<size_t>(e)].to)];
          const double s0 = Dot(p0 - a, d) / dd, s1 = Dot(p1 - a, d) / dd, sq = Dot(r, d) / dd;
          const double lo = std::min(s0, s1), hi = std::max(s0, s1);
          const double margin = coincide_ / std::sqrt(dd);
          if (sq > lo + margin && sq < hi - margin) {
            scratch.on_side.push_back({e, std::fabs(sq - s0), g});
            break;
          }
        }
      }
    }
  }
  if (scratch.on_side.empty()) return;
  std::sort(scratch.on_side.begin(), scratch.on_side.end(), [](const Scratch::OnSide& x, const Scratch::OnSide& y) {
    return x.piece != y.piece ? x.piece < y.piece : (x.along != y.along ? x.along < y.along : x.vertex < y.vertex);
  });
  scratch.on_side.erase(std::unique(scratch.on_side.begin(), scratch.on_side.end(),
                                    [](const Scratch::OnSide& x, const Scratch::OnSide& y) {
                                      return x.piece == y.piece && x.vertex == y.vertex;
                                    }),
                        scratch.on_side.end());
  auto emit = [&](int32_t g0, int32_t g1, int32_t g2) { Emit(side, t, g0, g1, g2, out); };
  for (size_t i = 0; i < scratch.on_side.size();) {
    const int32_t e = scratch.on_side[i].piece;
    size_t j = i;
    while (j < scratch.on_side.size() && scratch.on_side[j].piece == e) ++j;
    const int32_t from = scratch.edges[static_cast<size_t>(e)].from, to = scratch.edges[static_cast<size_t>(e)].to;
    // The piece goes from -> p1 -> ... -> pk -> to; the fan of no area
    // from `from` over (to, pk, ..., p1) holds from -> to.
    int32_t last = to;
    for (size_t m = j; m-- > i;) {
      emit(from, last, scratch.on_side[m].vertex);
      last = scratch.on_side[m].vertex;
    }
    scratch.edges[static_cast<size_t>(e)].to = scratch.on_side[i].vertex;
    for (size_t m = i; m < j; ++m) {
      const int32_t next = m + 1 < j ? scratch.on_side[m + 1].vertex : to;
      scratch.edges.push_back({scratch.on_side[m].vertex, next});
    }
    i = j;
  }
}

void FaceBuilder::SplitAtTouches(Scratch& scratch) const {
  // Crossings that lie at one point (the other's surface touching this
  // face along a line or at a point) can bring an outline back to where it
  // was: a region pinched there to nothing. Its two lobes are triangulated
  // apart, or a triangle across the pinch would overlap its neighbours once
  // the clean-up joins those crossings; a lobe of two points (an outline
  // going out to a point and back along one line) holds nothing.
  const std::vector<Vec>& verts = result_->verts;
  auto at = [&](int32_t local) -> const Vec& {
    return verts[static_cast<size_t>(scratch.global[static_cast<size_t>(local)])];
  };
  const double reach2 = coincide_ * coincide_;
  auto touch = [&](int32_t x, int32_t y) {
    const Vec d = at(x) - at(y);
    return Dot(d, d) <= reach2;
  };
  // Most outlines touch nowhere: found by a sweep along x, without a copy.
  bool any = false;
  const size_t loops = scratch.loop_first.size() - 1;
  for (size_t l = 0; l < loops && !any; ++l) {
    const int32_t first = scratch.loop_first[l], end = scratch.loop_first[l + 1];
    const int32_t n = end - first;
    if (n < 4) continue;
    scratch.by_x.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) scratch.by_x[static_cast<size_t>(i)] = i;
    std::sort(scratch.by_x.begin(), scratch.by_x.end(), [&](int32_t i, int32_t j) {
      const double xi = at(scratch.loops[static_cast<size_t>(first + i)]).x,
                   xj = at(scratch.loops[static_cast<size_t>(first + j)]).x;
      return xi < xj || (xi == xj && i < j);
    });
    for (size_t k = 0; k < scratch.by_x.size() && !any; ++k) {
      const int32_t i = scratch.by_x[k];
      const int32_t pi = scratch.loops[static_cast<size_t>(first + i)];
      for (size_t m = k + 1; m < scratch.by_x.size(); ++m) {
        const int32_t j = scratch.by_x[m];
        const int32_t pj = scratch.loops[static_cast<size_t>(first + j)];
        if (at(pj).x - at(pi).x > coincide_) break;
        const int32_t gap = std::abs(i - j);
        if (gap == 1 || gap == n - 1) continue;  // one short edge: the clean-up's
        if (pi == pj || touch(pi, pj)) any = true;
      }
    }
  }
  if (!any) return;
  // Each loop split where it comes back to a point it passed, until none does.
  scratch.lobes.clear();
  scratch.lobe_first.assign(1, 0);
  for (size_t l = 0; l < loops; ++l) {
    scratch.pending.assign(scratch.loops.begin() + scratch.loop_first[l],
                           scratch.loops.begin() + scratch.loop_first[l + 1]);
    while (!scratch.pending.empty()) {
      std::vector<int32_t>& p = scratch.pending;
      const int32_t n = static_cast<int32_t>(p.size());
      int32_t cut_i = -1, cut_j = -1;
      for (int32_t i = 0; i < n && cut_i < 0; ++i) {
        for (int32_t j = i + 2; j < n; ++j) {
          if (i == 0 && j == n - 1) continue;
          if (p[static_cast<size_t>(i)] == p[static_cast<size_t>(j)] ||
              touch(p[static_cast<size_t>(i)], p[static_cast<size_t>(j)])) {
            cut_i = i;
            cut_j = j;
            break;
          }
        }
      }
      if (cut_i < 0) {
        if (n >= 3) {
          scratch.lobes.insert(scratch.lobes.end(), p.begin(), p.end());
          scratch.lobe_first.push_back(static_cast<int32_t>(scratch.lobes.size()));
        }
        p.clear();
        break;
      }
      // The lobe [i, j) goes out; the rest, from j round to i, stays.
      // Two points that only lie together are both kept, the lobe closed
      // by an edge from j back to i and the rest by one from i to j:
      // the clean-up may not join them (two of an operand's own corners,
      // or crossings gone to two such), and every edge must still pair.
      const int32_t apart = p[static_cast<size_t>(cut_i)] != p[static_cast<size_t>(cut_j)] ? 1 : 0;
      if (cut_j + apart - cut_i >= 3) {
        scratch.lobes.insert(scratch.lobes.end(), p.begin() + cut_i, p.begin() + cut_j + apart);
        scratch.lobe_first.push_back(static_cast<int32_t>(scratch.lobes.size()));
      }
      p.erase(p.begin() + cut_i + apart, p.begin() + cut_j);
    }
  }
  scratch.loops.swap(scratch.lobes);
  scratch.loop_first.swap(scratch.lobe_first);
}

}  // namespace csg
