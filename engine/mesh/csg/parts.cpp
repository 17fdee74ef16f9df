#include "engine/mesh/csg/parts.h"

#include <algorithm>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

namespace {

// How far beyond the other side's meeting parts, in their extent, a part's
// box still counts.
constexpr double kReach = 2.0;

}  // namespace

AABB MeetingParts::Box(const SolidView view[2], const Edges edges[2], const Winding* parts[2],
                       const CrossingsFound& found) {
  AABB meets[2] = {EmptyBox(), EmptyBox()};
  for (int s = 0; s < 2; ++s) {
    const SolidView& v = view[s];
    const std::vector<int32_t>& part_of = parts[s]->part_of;
    std::vector<AABB>& box = part_box_[s];
    const int32_t count = parts[s]->parts;
    box.assign(static_cast<size_t>(count), EmptyBox());
    if (CallShared() && count <= kFewParts) {
      // A few parts: their boxes per thread, then the threads' joined (the
      // least and the greatest of a set are the same however it is split).
      FewBoxes empty;
      empty.fill(EmptyBox());
      FoldPerThread(
          v.verts, empty,
          [&](FewBoxes& mine, int32_t i) {
            const int32_t p = part_of[static_cast<size_t>(i)];
            if (p >= 0) Grow(mine[static_cast<size_t>(p)], v.pos[i]);
          },
          thread_box_);
      for (const FewBoxes& mine : thread_box_) {
        for (int32_t p = 0; p < count; ++p) Grow(box[static_cast<size_t>(p)], mine[static_cast<size_t>(p)]);
      }
    } else {
      for (int32_t i = 0; i < v.verts; ++i) {
        const int32_t p = part_of[static_cast<size_t>(i)];
        if (p >= 0) Grow(box[static_cast<size_t>(p)], v.pos[i]);
      }
    }
    meets_[s].assign(box.size(), 0);
  }
  // A crossing is on a part of each side: its edge's and its triangle's.
  for (const Crossing& x : found.crossings) {
    const int s = x.side;
    const int32_t edge_end = edges[s].ends[static_cast<size_t>(x.edge) * 2];
    const int32_t corner = view[1 - s].tri[static_cast<size_t>(x.tri) * 3];
    meets_[s][static_cast<size_t>(parts[s]->part_of[static_cast<size_t>(edge_end)])] = 1;
    meets_[1 - s][static_cast<size_t>(parts[1 - s]->part_of[static_cast<size_t>(corner)])] = 1;
  }
  for (int s = 0; s < 2; ++s) {
    for (size_t p = 0; p < meets_[s].size(); ++p) {
      if (meets_[s][p]) Grow(meets[s], part_box_[s][p]);
    }
  }
  if (IsEmpty(meets[0]) || IsEmpty(meets[1])) return EmptyBox();
  AABB out = EmptyBox();
  for (int s = 0; s < 2; ++s) {
    const AABB& other = meets[1 - s];
    const Vec e = other.hi - other.lo;
    const double reach = kReach * std::max({e.x, e.y, e.z});
    const Vec r{reach, reach, reach};
    Grow(out, Clip(meets[s], AABB{other.lo - r, other.hi + r}));
  }
  return out;
}

}  // namespace csg
