#pragma once
// Preparing the welded operands: triangles with no area
// (corners the weld made one, or on one line exactly), a triangle given
// twice (but once) and two triangles lying back to back on the same
// corners (a sheet enclosing nothing) left out; each kept triangle's unit
// normal and padded box; and where the edges show a seam left open, its
// ends joined.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/mesh/csg/edges.h"
#include "engine/mesh/csg/point_weld.h"
#include "engine/mesh/csg/read.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/union_find.h"
#include "engine/mesh/csg/vec.h"
#include "engine/mesh/csg/weld.h"

namespace csg {

// One operand as the later stages see it: its kept triangles over its
// welded vertices.
struct Solid {
  std::vector<Vec> pos;
  std::vector<int32_t> tri;    // three vertices per triangle
  std::vector<float> uv;       // six per triangle: texture set 0 at its corners
  std::vector<int32_t> group;  // per triangle: its group as read
  std::vector<Vec> n;          // unit plane normal per triangle
  std::vector<AABB> box;       // per triangle, padded by the tolerance's box_pad
  const Vec& P(int32_t t, int c) const {
    return pos[static_cast<size_t>(tri[static_cast<size_t>(t) * 3 + static_cast<size_t>(c)])];
  }
  int32_t Count() const { return static_cast<int32_t>(tri.size() / 3); }
};

struct Solids {
  Solid op[2];
};

class Preparer {
 public:
  // Takes the welded vertices over from welds.
  const Solids& Prepare(const Operands& read, Welds& welds, const Tolerance& tol);
  // Operand s's seams closed where its edges (as Edges::Build gives them
  // on the prepared operand) are left open: whether that changed it, its
  // triangles prepared again (and its edges to be built again).
  bool CloseSeams(int s, const Edges& edges, const Tolerance& tol);

 private:
  // Per operand, so that both can be prepared at once.
  struct Scratch {
    std::vector<int32_t> open, rep, joined, owner, idx, group;
    std::vector<float> uv;
    std::vector<Vec> at, joined_pos;
    WeldScratch weld;
    std::vector<uint8_t> keep;
    std::vector<int32_t> run_first, by_low_first, by_low;
    std::vector<uint32_t> low;
    RadixScratch<uint32_t> radix;
    // Per thread: the triangles listed at a crowded corner, by their other
    // two corners.
    std::vector<std::array<int32_t, 3>> crowd[WorkerPool::kMaxThreads];
    // Triangles with their corners on one line: per such triangle its
    // long edge (ends lower first) and its middle corner, sorted; and the
    // triangles as split at those corners, with their texture sets and
    // groups, and a stack of pieces still to look at.
    std::vector<std::array<int32_t, 3>> middles;
    std::vector<int32_t> split_idx, split_group;
    std::vector<float> split_uv;
    struct Piece {
      int32_t v[3];
      float uv[6];
    };
    std::vector<Piece> pieces;
    std::vector<std::pair<double, int32_t>> along;
    // The slivers' corners (three each), those corners once each, the
    // chains of slivers sharing corners, and the corners by chain.
    std::vector<int32_t> sliver_corners, chain_unique;
    UnionFind chains;
    std::vector<std::pair<int32_t, int32_t>> chain_order;
  };
  // Where triangles have their corners on one line (a sliver a result
  // closed a T-junction with), the neighbours across their long edges
  // split at the middle corners into idx' (w.split_*), so that leaving the
  // slivers out keeps the operand closed; false where there are none.
  bool SplitAtSlivers(const std::vector<int32_t>& idx, const std::vector<float>& uv,
                      const std::vector<int32_t>& group, const std::vector<Vec>& pos, Scratch& w);
  // To w.middles, the middles of slivers lying end to end on one line.
  static void AddChainedMiddles(const std::vector<Vec>& pos, Scratch& w);
  // Clears keep_ for the repeats of a triangle and for triangles back to
  // back, over the corners idx.
  void DropRepeats(const std::vector<int32_t>& idx, size_t verts, Scratch& w);
  // The triangles over corners idx (three each) with their texture sets
  // (six each) and groups, kept into o.
  void Keep(const std::vector<int32_t>& idx, const std::vector<float>& uv, const std::vector<int32_t>& group,
            const Tolerance& tol, Scratch& w, Solid& o);

  Scratch scratch_[2];
  Solids out_;
};

}  // namespace csg
