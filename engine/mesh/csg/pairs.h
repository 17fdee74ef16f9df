#pragma once
// The box trees of both prepared operands, and the walk of their pairs:
// every pair of a triangle of a and one of b whose boxes meet.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/mesh/csg/box_tree.h"
#include "engine/mesh/csg/prepare.h"
#include "engine/mesh/csg/vec.h"

namespace csg {

// Both operands' trees over the boxes of their triangles that reach the
// other's box (no other can meet a triangle of the other), and the box of
// all of each one's triangles (inside out where it has none).
struct Trees {
  BoxTree tree[2];
  std::vector<int32_t> items[2];  // the triangles in the tree, in order
  std::vector<AABB> boxes[2];     // their boxes
  AABB bounds[2];
};

class TreeBuilder {
 public:
  // The tops split down to a part or two per thread, the parts each on a
  // thread; on one thread the parts are left to the queries instead.
  const Trees& Build(const Solids& solids);

 private:
  // Where both operands' bounds meet, cut into kCells^3 cells: per
  // operand, the cells its boxes touch, a 64-bit word per row along x
  // (bit x of row y + kCells z). A triangle whose box touches no cell of
  // the other's can meet none of its triangles and is left out of the
  // trees (the two spheres of a pair meet along a curve: most of their
  // triangles lie far from the other's surface, though inside its bounds).
  static constexpr int kCells = 64;
  struct Grid {
    AABB box;
    double scale[3];  // cells per unit along each axis
    bool used;        // false: every triangle is kept
    // The cells [lo, hi] a box touches, clamped to the grid.
    void Cells(const AABB& b, int lo[3], int hi[3]) const;
  };
  bool Touches(int s, const Grid& grid, const AABB& b) const;
  Trees out_;
  std::vector<AABB> run_bounds_;
  std::vector<int32_t> run_first_;
  std::vector<uint8_t> run_over_;
  std::vector<uint8_t> keep_;  // per triangle of the operand in hand
  std::vector<uint64_t> marks_[2];
  std::vector<uint64_t> lane_marks_[WorkerPool::kMaxThreads];
};

// Per triangle of one operand, the other's triangles whose boxes meet its
// box (no other can cross it): triangle i's at [first[i], first[i + 1]) of
// list, in the order of the other's triangles (so that what is made of
// them does not depend on how the trees were built or the work shared
// out).
struct Partners {
  std::vector<int32_t> first, list;
};

class PairWalker {
 public:
  // Both trees walked at once, over the pool; the pairs gathered by
  // triangle of side `by`.
  const Partners& Walk(const Solids& solids, const Trees& trees, int by);

 private:
  struct Lane {
    std::vector<uint64_t> pairs;  // by's triangle << 32 | the other's
  };
  Lane lanes_[WorkerPool::kMaxThreads];
  std::vector<std::array<int32_t, 2>> start_pairs_;
  std::vector<int32_t> cursor_, run_sums_;
  Partners out_;
};

}  // namespace csg
