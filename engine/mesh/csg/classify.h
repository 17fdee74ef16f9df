#pragma once
// Classifying: a piece lies wholly inside, wholly outside or on the other
// operand's surface. On it when it lies in a triangle it was cut by in one
// plane (facing the same or the opposite way), otherwise inside or outside
// as a ray from its centre finds the other's surface. Triangles no pair
// touched are grouped into connected regions, one ray deciding each.

#include <cstdint>
#include <vector>

#include "engine/mesh/csg/cut.h"
#include "engine/mesh/csg/edges.h"
#include "engine/mesh/csg/pairs.h"
#include "engine/mesh/csg/prepare.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/union_find.h"
#include "engine/mesh/csg/vec.h"

namespace csg {

// Where one operand's uncut triangles stand: each in the region of its
// root (its least triangle), the root's side deciding the region.
struct WholeSides {
  std::vector<int32_t> root;        // per uncut triangle
  std::vector<int8_t> region_side;  // per root: a Side
  Side Of(int32_t t) const { return static_cast<Side>(region_side[static_cast<size_t>(root[static_cast<size_t>(t)])]); }
};

struct SideSets {
  WholeSides op[2];
};

class Classifier {
 public:
  // Each piece's side, written into it, and the uncut triangles' sides,
  // over the pool (the rays are most of the work).
  const SideSets& Classify(const Solids& solids, const Trees& trees, const CutLists& cuts, PieceSets& pieces,
                           const Tolerance& tol);

 private:
  // Side s's uncut triangles joined across shared edges.
  void JoinRegions(const Solid& o, const CutList& cuts);

  UnionFind regions_;
  EdgeLists region_edges_;
  std::vector<uint64_t> corner_edges_;
  std::vector<int32_t> whole_roots_;
  SideSets out_;
};

}  // namespace csg
