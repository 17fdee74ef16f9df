#pragma once
// Welding the operands: a's corners within the tolerance of each other
// made one vertex (a primitive's seams and poles come from different sums
// and meet only to rounding), then b's, each corner of b first taking the
// place of the vertex of a nearest it within the tolerance (a copy moved by
// less than the tolerance is the same solid). The corners of one source
// vertex weld as its first corner does.

#include <cstdint>
#include <vector>

#include "engine/mesh/csg/point_weld.h"
#include "engine/mesh/csg/read.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/vec.h"

namespace csg {

// One operand's corners welded: its vertices, and per corner as read its
// vertex.
struct WeldedCorners {
  std::vector<Vec> pos;
  std::vector<int32_t> corner_vertex;
};

struct Welds {
  WeldedCorners op[2];
};

class Welder {
 public:
  Welds& Weld(const Operands& read, const Tolerance& tol);

 private:
  WeldScratch scratch_;
  Firsts firsts_[2];
  std::vector<Vec> snapped_;
  Welds out_;
};

}  // namespace csg
