#pragma once
// The box trees of both prepared operands, and the walk of their pairs:
// every pair of a triangle of a and one of b whose boxes meet is judged
// once, so that both sides of the pair agree. When the two lie in one plane
// and overlap, each is cut by the lines of the other's edges; when they
// cross, each is cut by the other's plane.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/mesh/csg/box_tree.h"
#include "engine/mesh/csg/prepare.h"
#include "engine/mesh/csg/scan.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/vec.h"

namespace csg {

// Both operands' trees over their triangles' boxes, and the box of all of
// each one's (empty where it has none).
struct Trees {
  BoxTree tree[2];
  AABB bounds[2];
};

class TreeBuilder {
 public:
  // The tops split down to a part or two per thread, the parts each on a
  // thread; on one thread the parts are left to the queries instead.
  const Trees& Build(const Solids& solids);

 private:
  Trees out_;
};

// A plane a triangle is cut by.
struct CutPlane {
  int32_t tri;
  Vec n;
  double d;
};

// One operand's cuts by triangle, each triangle's in the order of the
// other's triangles (so that its pieces do not depend on how the trees
// were built or the work shared out).
struct CutList {
  std::vector<CutPlane> cuts;  // triangle t's at [cut_first[t], cut_first[t + 1])
  std::vector<int32_t> cut_first;
  // (triangle, other's triangle) for each pair lying in one plane and
  // overlapping, sorted: triangle t's at [cop_first[t], cop_first[t + 1]).
  std::vector<std::pair<int32_t, int32_t>> coplanar;
  std::vector<int32_t> cop_first;
  std::vector<uint8_t> cut_any;  // per triangle: whether it takes any cut
};

struct CutLists {
  CutList op[2];
};

class PairWalker {
 public:
  // a's triangles are shared out over the pool; the cuts are gathered in
  // the order of a's triangles, as one thread walking them in turn would
  // make them.
  const CutLists& Walk(const Solids& solids, const Trees& trees, const Tolerance& tol);

 private:
  struct Lane {
    std::vector<uint64_t> pairs;  // a's triangle << 32 | b's, overlapping
    std::vector<int32_t> partners;
    std::vector<CutPlane> cuts[2];
    std::vector<std::pair<int32_t, int32_t>> coplanar[2];
  };
  // Which of b's triangles each of a's meets, from both trees walked at
  // once, gathered by a's triangle.
  void Partners(const Solids& solids, const Trees& trees);
  // Judges a's triangle i with each of its partners.
  void Judge(const Solid& A, const Solid& B, int32_t i, double eps, Lane& lane);
  // Side s's cuts from the lanes, by triangle.
  void Gather(int s, int32_t n);

  Lane lanes_[WorkerPool::kMaxThreads];
  std::vector<std::array<int32_t, 2>> start_pairs_;
  // Per triangle of a, the triangles of b whose boxes meet its box: at
  // [partner_first_[i], partner_first_[i + 1]) of partner_list_.
  std::vector<int32_t> partner_first_, partner_list_, cursor_;
  std::vector<Span> spans_;  // per triangle of a: its cuts in its lane
  CutLists out_;
};

}  // namespace csg
