#include "engine/mesh/csg/weld.h"

#include <algorithm>
#include <limits>

#include "engine/mesh/csg/pool.h"

namespace csg {

bool WeldsOnPool(const Tolerance& tol) { return CallShared() && tol.eps > 0.0; }

Welds& Welder::Weld(const Operands& read, const Tolerance& tol) {
  if (WeldsOnPool(tol)) {
    WeldOnPool(read, tol);
  } else {
    WeldInOrder(read.op[0], tol, nullptr, own_[0], out_.op[0]);
    WeldInOrder(read.op[1], tol, &own_[0], own_[1], out_.op[1]);
  }
  return out_;
}

void Welder::WeldInOrder(const ReadOperand& o, const Tolerance& tol, const PointGrid* snap, PointGrid& own,
                         WeldedCorners& out) {
  const std::vector<Vec>& corners = o.corners;
  const size_t count = corners.size();
  // Room for every source vertex; the corners repeat them.
  own.Reset(tol.weld, std::min(count, static_cast<size_t>(o.sources)));
  std::vector<int32_t>& idx = out.corner_vertex;
  idx.resize(count);
  out.pos.clear();
  // The corners of one source vertex share its position, so they weld as
  // its first corner did as long as that one landed exactly on its vertex
  // (a later point is never nearer than distance 0, and ties go to the
  // lower index): they are looked up once. A vertex welded onto a point
  // some way off is looked up at every corner, as a point added since may
  // lie nearer.
  // The same holds for source vertices at one position (a mesh's seams
  // and shading splits repeat positions exactly): a corner at the position
  // of one that landed exactly welds as that one did. The lookup would
  // find the same, so those corners need only be found often, not always:
  // a small table keeps the latest such corners by their positions, the
  // repeats of a mesh's positions coming close together (the corners of
  // neighbouring quads, of the band before), where a map of every position
  // would be read all over memory. At most 4,096 of them, fewer for a mesh
  // of few corners, the table starting again once full: which corners it
  // keeps changes only how often a lookup is saved.
  constexpr int32_t kUnknown = -1, kEachCorner = -2;
  const size_t recent_most = std::min(count, size_t{4096});
  std::vector<int32_t>& known = source_vertex_;
  known.assign(static_cast<size_t>(o.sources), kUnknown);
  HashTable<Recent, uint32_t>& recent = recent_;
  recent.Reset(recent_most);
  for (size_t i = 0; i < count; ++i) {
    int32_t& k = known[static_cast<size_t>(o.source[i])];
    if (k >= 0) {
      idx[i] = k;
      continue;
    }
    const Vec& raw = corners[i];
    const uint64_t raw_key = PositionKey(raw);
    if (k == kUnknown) {
      const Recent* seen = recent.Find(raw_key);
      if (seen != nullptr && corners[static_cast<size_t>(seen->corner)] == raw) {
        idx[i] = seen->vertex;
        k = idx[i];
        continue;
      }
    }
    Vec p = raw;
    if (snap != nullptr) {
      const int32_t s = snap->Near(p);
      if (s >= 0) p = snap->At(s);
    }
    int32_t v = own.Near(p);
    if (v < 0) {
      v = own.Add(p);
      out.pos.push_back(p);
    }
    idx[i] = v;
    const bool exact = out.pos[static_cast<size_t>(v)] == p;
    if (k == kUnknown) k = exact ? v : kEachCorner;
    if (exact) {
      if (recent.Size() >= recent_most) recent.Reset(recent_most);
      bool inserted = false;
      *recent.FindOrAdd(raw_key, {static_cast<int32_t>(i), v}, inserted) = {static_cast<int32_t>(i), v};
    }
  }
}

// Each weld takes only the first corner of each source vertex; b's firsts
// take the places of a's vertices nearest them within the reach before
// they are welded.
void Welder::WeldOnPool(const Operands& read, const Tolerance& tol) {
  const ReadOperand& A = read.op[0];
  const ReadOperand& B = read.op[1];
  WeldedCorners& wa = out_.op[0];
  WeldedCorners& wb = out_.op[1];
  Firsts& fa = firsts_[0];
  Firsts& fb = firsts_[1];
  WeldBySource(A.corners.data(), A.source.data(), static_cast<int32_t>(A.corners.size()), A.sources, tol.weld,
               pool_weld_[0], fa, wa.corner_vertex, wa.pos);
  TakeFirsts(B.corners.data(), B.source.data(), static_cast<int32_t>(B.corners.size()), B.sources, fb);
  // a's cells hold its corners: a vertex within the reach of a corner of b
  // is at one of them.
  const CellTable& cells = pool_weld_[0].cells;
  const double e2 = tol.weld.within * tol.weld.within;
  snapped_.resize(fb.pos.size());
  auto snap = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const Vec& p = fb.pos[static_cast<size_t>(i)];
      int32_t best = -1;
      double best_d = std::numeric_limits<double>::infinity();
      cells.ForNear(p, tol.weld.box, [&](int32_t c) {
        const int32_t v = fa.vertex[static_cast<size_t>(c)];
        const Vec d = wa.pos[static_cast<size_t>(v)] - p;
        const double d2 = Dot(d, d);
        if (d2 <= e2 && (d2 < best_d || (d2 == best_d && v < best))) {
          best = v;
          best_d = d2;
        }
      });
      snapped_[static_cast<size_t>(i)] = best >= 0 ? wa.pos[static_cast<size_t>(best)] : p;
    }
  };
  ForEach(static_cast<int32_t>(fb.pos.size()), 1024, snap);
  ExactWeld(snapped_.data(), static_cast<int32_t>(snapped_.size()), tol.weld, pool_weld_[1], fb.vertex, wb.pos);
  FollowFirsts(fb, wb.corner_vertex);
}
}  // namespace csg
