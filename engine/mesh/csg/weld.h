#pragma once
// Welding the operands: a's corners within the tolerance of each other
// made one vertex (a primitive's seams and poles come from different sums
// and meet only to rounding), then b's, each corner of b first taking the
// place of the vertex of a nearest it within the tolerance (a copy moved by
// less than the tolerance is the same solid). In order on one thread, or
// shared over the pool to the same vertices.

#include <cstdint>
#include <vector>

#include "engine/mesh/csg/hash_table.h"
#include "engine/mesh/csg/point_grid.h"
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

// Whether this call's welds are shared over the pool.
bool WeldsOnPool(const Tolerance& tol);

class Welder {
 public:
  Welds& Weld(const Operands& read, const Tolerance& tol);

 private:
  // One operand's corners on this thread, in order; with snap, each first
  // takes the place of the point of snap nearest it.
  void WeldInOrder(const ReadOperand& o, const Tolerance& tol, const PointGrid* snap, PointGrid& own,
                   WeldedCorners& out);
  void WeldOnPool(const Operands& read, const Tolerance& tol);

  // In order: each operand's vertices, and per source vertex what its
  // corners weld to; the latest corners that landed exactly, by position.
  PointGrid own_[2];
  std::vector<int32_t> source_vertex_;
  struct Recent {
    int32_t corner, vertex;
  };
  HashTable<Recent, uint32_t> recent_;
  // On the pool.
  WeldScratch pool_weld_[2];
  Firsts firsts_[2];
  std::vector<Vec> snapped_;
  Welds out_;
};

}  // namespace csg
