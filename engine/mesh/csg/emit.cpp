#include "engine/mesh/csg/emit.h"

#include <algorithm>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/weld.h"
#include "engine/mesh/mesh_csg.h"

namespace csg {

namespace {

// A polygon's welded corners with repeats in a row (and at the end, of the
// first) left out, in place: how many are left.
int32_t CompactOutline(int32_t* ids, int32_t count) {
  int32_t m = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (m > 0 && ids[m - 1] == ids[k]) continue;
    ids[m++] = ids[k];
  }
  while (m > 1 && ids[m - 1] == ids[0]) --m;
  return m;
}

// Triangle k of the fan over a compacted outline (from its first corner),
// turned round for flip: false where two of its corners are one.
bool FanTriangle(const int32_t* ids, int32_t k, int32_t t, uint8_t from_b, bool flip, OutTri& tri) {
  tri = OutTri{{ids[0], ids[k], ids[k + 1]}, t, from_b};
  if (tri.v[0] == tri.v[1] || tri.v[1] == tri.v[2] || tri.v[2] == tri.v[0]) return false;
  if (flip) std::swap(tri.v[1], tri.v[2]);
  return true;
}

bool WholeKept(const CutList& cuts, const WholeSides& whole, int s, int32_t t, int kind) {
  return !cuts.cut_any[static_cast<size_t>(t)] && KeepSide(s, whole.Of(t), kind);
}

}  // namespace

bool KeepSide(int s, Side side, int kind) {
  if (s == 0) {
    switch (side) {
      case kOutside: return kind != CSG_INTERSECT;
      case kInside: return kind == CSG_INTERSECT;
      case kSame: return kind == CSG_ADD || kind == CSG_INTERSECT;
      default: return kind == CSG_SUBTRACT;
    }
  }
  switch (side) {
    case kOutside: return kind == CSG_ADD;
    case kInside: return kind != CSG_ADD;
    case kSame: return false;
    default: return kind != CSG_ADD && kind != CSG_SUBTRACT && kind != CSG_INTERSECT;
  }
}

Output& Emitter::Emit(const Solids& solids, const CutLists& cuts, const PieceSets& pieces, const SideSets& sides,
                      int kind, const Tolerance& tol) {
  out_.tris.clear();
  out_.b_turned = kind == CSG_SUBTRACT;
  const bool gather = WeldsOnPool(tol);
  kept_.clear();
  poly_pos_.clear();
  if (!gather) weld_.Reset(tol.weld, solids.op[0].pos.size() + solids.op[1].pos.size());
  for (int s = 0; s < 2; ++s) {
    if (gather) {
      Gather(solids, cuts.op[s], pieces.op[s], sides.op[s], s, kind);
    } else {
      EmitInOrder(solids, cuts.op[s], pieces.op[s], sides.op[s], s, kind);
    }
  }
  if (gather) {
    EmitGathered(solids, tol);
  } else {
    weld_.TakePoints(out_.verts);
  }
  return out_;
}

// Their corners gathered, to be welded all at once over the pool: runs of
// the cut triangles, then runs of whole triangles, each counted and then
// written at its place among all.
void Emitter::Gather(const Solids& solids, const CutList& cuts, const Pieces& pieces, const WholeSides& whole, int s,
                     int kind) {
  const Solid& o = solids.op[s];
  const int32_t n = o.Count();
  const bool flip = s == 1 && kind == CSG_SUBTRACT;
  constexpr int32_t kRun = 512;
  const int32_t span_runs = RunsOf(static_cast<int32_t>(pieces.spans.size()), kRun);
  const int32_t runs = span_runs + RunsOf(n, kRun);
  std::vector<Count2>& run_first = gather_first_;  // polygons, corners
  // Calls f(polygon) for each kept polygon of run r, in order.
  auto each = [&](int32_t r, auto&& f) {
    if (r < span_runs) {
      const Run run = RunOf(r, kRun, static_cast<int32_t>(pieces.spans.size()));
      for (int32_t i = run.begin; i < run.end; ++i) {
        const Span& span = pieces.spans[static_cast<size_t>(i)];
        for (int32_t k = span.first[0]; k < span.last[0]; ++k) {
          const Piece& piece = pieces.lanes[span.lane].pieces[static_cast<size_t>(k)];
          if (KeepSide(s, piece.side, kind)) {
            f(KeptPoly{0, piece.count, piece.tri, piece.first, static_cast<int8_t>(span.lane), static_cast<uint8_t>(s),
                       flip});
          }
        }
      }
      return;
    }
    const Run run = RunOf(r - span_runs, kRun, n);
    for (int32_t t = run.begin; t < run.end; ++t) {
      if (WholeKept(cuts, whole, s, t, kind)) f(KeptPoly{0, 3, t, -1, -1, static_cast<uint8_t>(s), flip});
    }
  };
  const Count2 before{static_cast<int32_t>(kept_.size()), static_cast<int32_t>(poly_pos_.size())};
  const Count2 total = CountRuns(runs, run_first, before, [&](int32_t r) {
    Count2 c{0, 0};
    each(r, [&](const KeptPoly& p) {
      ++c[0];
      c[1] += p.count;
    });
    return c;
  });
  kept_.resize(static_cast<size_t>(total[0]));
  poly_pos_.resize(static_cast<size_t>(total[1]));
  poly_src_.resize(poly_pos_.size());
  // The corners that are vertices of an operand, by one numbering of both
  // operands' vertices (a's first).
  const int32_t src_base = s == 0 ? 0 : static_cast<int32_t>(solids.op[0].pos.size());
  WriteRuns(run_first, [&](int32_t r, const Count2& first) {
    int32_t at = first[0], corner = first[1];
    each(r, [&](KeptPoly p) {
      p.first = corner;
      Vec* to = &poly_pos_[static_cast<size_t>(corner)];
      int32_t* src = &poly_src_[static_cast<size_t>(corner)];
      if (p.lane < 0) {
        for (int k = 0; k < 3; ++k) {
          to[k] = o.P(p.tri, k);
          src[k] = src_base + o.tri[static_cast<size_t>(p.tri) * 3 + static_cast<size_t>(k)];
        }
      } else {
        const Vec* c = &pieces.lanes[p.lane].pos[static_cast<size_t>(p.piece)];
        std::copy(c, c + p.count, to);
        const int32_t* from = &pieces.lanes[p.lane].src[static_cast<size_t>(p.piece)];
        for (int32_t k = 0; k < p.count; ++k) src[k] = from[k] < 0 ? -1 : src_base + from[k];
      }
      kept_[static_cast<size_t>(at++)] = p;
      corner += p.count;
    });
  });
}

// Emitted one after another, each corner welded as it comes, since the weld
// depends on the order the corners come in. A corner that is one of the
// operand's vertices welds as that vertex's first corner did when that one
// landed exactly on a welded corner (see Welder), so such vertices are
// looked up once.
void Emitter::EmitInOrder(const Solids& solids, const CutList& cuts, const Pieces& pieces, const WholeSides& whole,
                          int s, int kind) {
  const Solid& o = solids.op[s];
  const bool flip = s == 1 && kind == CSG_SUBTRACT;
  std::vector<int32_t>& known = weld_of_;
  known.assign(o.pos.size(), -1);
  auto emit = [&](const Vec* poly, const int32_t* src, int32_t count, int32_t t) {
    // A piece has as many corners as the cuts that bound it: a large
    // triangle inside a fine curved operand can take more than a hundred.
    std::vector<int32_t>& ids = ids_;
    ids.resize(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
      int32_t* memo = src[k] >= 0 ? &known[static_cast<size_t>(src[k])] : nullptr;
      int32_t id = memo != nullptr ? *memo : -1;
      if (id < 0) {
        id = weld_.Near(poly[k]);
        if (id < 0) id = weld_.Add(poly[k]);
        if (memo != nullptr && *memo == -1) {
          const Vec& q = weld_.At(id);
          *memo = q.x == poly[k].x && q.y == poly[k].y && q.z == poly[k].z ? id : -2;
        }
      }
      ids[static_cast<size_t>(k)] = id;
    }
    const int32_t m = CompactOutline(ids.data(), count);
    for (int32_t k = 1; k + 1 < m; ++k) {
      OutTri tri{};
      if (FanTriangle(ids.data(), k, t, static_cast<uint8_t>(s), flip, tri)) out_.tris.push_back(tri);
    }
  };
  pieces.Each([&](const Pieces::Lane& lane, const Piece& piece) {
    if (!KeepSide(s, piece.side, kind)) return;
    emit(&lane.pos[static_cast<size_t>(piece.first)], &lane.src[static_cast<size_t>(piece.first)], piece.count,
         piece.tri);
  });
  for (int32_t t = 0; t < o.Count(); ++t) {
    if (!WholeKept(cuts, whole, s, t, kind)) continue;
    const Vec p[3] = {o.P(t, 0), o.P(t, 1), o.P(t, 2)};
    emit(p, &o.tri[static_cast<size_t>(t) * 3], 3, t);
  }
}

// Welds the gathered corners of the kept polygons over the pool and fans
// each polygon into output triangles, as emitting them one after another
// would.
void Emitter::EmitGathered(const Solids& solids, const Tolerance& tol) {
  std::vector<int32_t>& ids = poly_vertex_;
  WeldBySource(poly_pos_.data(), poly_src_.data(), static_cast<int32_t>(poly_pos_.size()),
               static_cast<int32_t>(solids.op[0].pos.size() + solids.op[1].pos.size()), tol.weld, weld_scratch_,
               poly_firsts_, ids, out_.verts);
  const std::vector<KeptPoly>& kept = kept_;
  // Each polygon's outline compacted, and its triangles counted, then
  // written at their place among all.
  constexpr int32_t kRun = 256;
  const int32_t n = static_cast<int32_t>(kept.size());
  std::vector<int32_t>& outline = outline_size_;
  outline.resize(kept.size());
  const int32_t tris = CountRuns(RunsOf(n, kRun), run_first_, 0, [&](int32_t r) {
    int32_t count = 0;
    const Run items = RunOf(r, kRun, n);
    for (size_t i = static_cast<size_t>(items.begin); i < static_cast<size_t>(items.end); ++i) {
      const KeptPoly& p = kept[i];
      int32_t* c = &ids[static_cast<size_t>(p.first)];
      const int32_t m = CompactOutline(c, p.count);
      outline[i] = m;
      for (int32_t k = 1; k + 1 < m; ++k) {
        OutTri tri{};
        count += FanTriangle(c, k, p.tri, p.side, p.flip, tri);
      }
    }
    return count;
  });
  out_.tris.resize(static_cast<size_t>(tris));
  WriteRuns(run_first_, [&](int32_t r, int32_t first) {
    size_t at = static_cast<size_t>(first);
    const Run items = RunOf(r, kRun, n);
    for (size_t i = static_cast<size_t>(items.begin); i < static_cast<size_t>(items.end); ++i) {
      const KeptPoly& p = kept[i];
      const int32_t* c = &ids[static_cast<size_t>(p.first)];
      for (int32_t k = 1; k + 1 < outline[i]; ++k) {
        if (FanTriangle(c, k, p.tri, p.side, p.flip, out_.tris[at])) ++at;
      }
    }
  });
}

}  // namespace csg
