#pragma once
// Preparing the welded operands: seams closed; triangles with no area
// (corners the weld made one, or on one line exactly), a triangle given
// twice (but once) and two triangles lying back to back on the same
// corners (a sheet enclosing nothing) left out; each kept triangle's unit
// normal and padded box.

#include <cstdint>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/mesh/csg/edges.h"
#include "engine/mesh/csg/point_grid.h"
#include "engine/mesh/csg/read.h"
#include "engine/mesh/csg/tolerance.h"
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
  // Takes the welded vertices over from welds (and closes the seams in its
  // corners).
  const Solids& Prepare(const Operands& read, Welds& welds, const Tolerance& tol);

 private:
  void CloseSeams(const std::vector<Vec>& pos, std::vector<int32_t>& idx, const Reach& seam);
  // Clears keep_ for the repeats of a triangle and for triangles back to
  // back, over the corners idx.
  void DropRepeats(const std::vector<int32_t>& idx, size_t verts);
  void Keep(const ReadOperand& read, const std::vector<int32_t>& idx, const Tolerance& tol, Solid& o);

  EdgeLists seam_edges_;
  std::vector<uint32_t> seam_list_;
  std::vector<int32_t> seam_found_[WorkerPool::kMaxThreads];
  std::vector<int32_t> seam_open_, seam_rep_, seam_owner_;
  PointGrid seam_grid_;
  std::vector<uint8_t> keep_;
  std::vector<int32_t> run_first_, by_low_first_, by_low_, cursor_;
  Solids out_;
};

}  // namespace csg
