#pragma once
// Splitting the output at its corners: every output edge split at the
// welded corners lying on it (within reach), so that for closed operands
// the result is closed as it comes. Only edges that no triangle uses the
// other way can need it, and only their ends can lie on them.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/mesh/csg/box_tree.h"
#include "engine/mesh/csg/edges.h"
#include "engine/mesh/csg/output.h"
#include "engine/mesh/csg/scan.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/vec.h"

namespace csg {

class CornerSplitter {
 public:
  // Split within the tolerance, and once more within the repair's reach
  // where that leaves edges unpaired: how many unpaired edges the last
  // split found (0 when every edge was paired).
  int SplitAll(Output& out, const Tolerance& tol);
  // One split within reach, each split triangle fanned from its centre (or,
  // split along one edge only, from the opposite corner): how many unpaired
  // edges it found.
  int Split(Output& out, double reach);
  // Whether the last Split left every edge paired, told from the uses of
  // the edges it changed.
  bool ClosedBySplit() const { return closed_by_split_; }

 private:
  // An output edge no triangle uses the other way: triangle and which edge.
  struct OpenEdge {
    int32_t tri, k;
  };
  // A welded corner lying on open edge `edge`, at t along it.
  struct OnEdge {
    int32_t edge;
    double t;
    int32_t v;
  };
  struct Lane {
    std::vector<OpenEdge> open_edges;
    std::vector<OnEdge> on;
  };
  // Marks the ends of the unpaired edges: whether there are any.
  bool MarkUnpaired();
  // The unpaired edges in the triangles' order, their boxes and ends.
  void FindOpen(const Output& out, double reach);
  // The corners on the open edges, sorted by edge and place along it.
  void FindOn(const Output& out, double reach);
  void SplitTriangles(Output& out);

  OutputEdges edges_;
  std::vector<uint8_t> unbalanced_;  // per output corner: an end of an unpaired edge
  Lane lanes_[WorkerPool::kMaxThreads];
  std::vector<Span> spans_;
  std::vector<int32_t> run_first_;
  std::vector<OpenEdge> open_;
  std::vector<AABB> open_box_;
  std::vector<uint8_t> is_end_;
  std::vector<int32_t> ends_, first_on_, edge_of_, outline_, split_tris_;
  std::vector<OnEdge> on_;
  BoxTree open_tree_;
  bool closed_by_split_ = false;
  EdgeBalances changed_uses_;
  std::vector<int32_t> replaced_;  // triangles the split replaced by their first piece
};

}  // namespace csg
