#pragma once
// Repairing the output where surfaces nearly coincide: pieces a few
// tolerances wide can leave edges the welds did not pair. Corners a few
// tolerances off an edge are split into it and short unpaired edges joined,
// a few rounds at most; what is left between two solids is closed where it
// bounds a thin hole.

#include <cstdint>
#include <vector>

#include "engine/mesh/csg/output.h"
#include "engine/mesh/csg/prepare.h"
#include "engine/mesh/csg/split_corners.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/union_find.h"
#include "engine/mesh/csg/vec.h"

namespace csg {

class Repairer {
 public:
  // `open`: how many unpaired edges the split at corners left.
  void Repair(const Solids& solids, const Tolerance& tol, CornerSplitter& splitter, int open, Output& out);

 private:
  void CollapseShortOpenEdges(Output& out, const Tolerance& tol);
  void FillThinHoles(Output& out, const Tolerance& tol);

  OutputEdges edges_;
  UnionFind joined_;
  std::vector<Vec> grad_;  // per corner: how the volume moves with it
  // An unpaired edge, once per use more one way than the other, with a
  // triangle using it (for the fill's source).
  struct Excess {
    int32_t u, v, tri;
    bool used;
  };
  std::vector<Excess> excess_;
  std::vector<int32_t> loop_;
};

}  // namespace csg
