#pragma once
// Cutting: each triangle that takes cuts kept as convex polygons over
// shared vertices, each vertex's side of each plane decided once, so that
// no two pieces of a triangle can disagree about where a cut runs.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/mesh/csg/pairs.h"
#include "engine/mesh/csg/prepare.h"
#include "engine/mesh/csg/scan.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/vec.h"

namespace csg {

// Where a piece stands: outside or inside the other operand, or on its
// surface facing the same way or the opposite way.
enum Side : uint8_t { kOutside = 0, kInside = 1, kSame = 2, kOpposite = 3 };

struct Piece {
  int32_t first;  // its corners at [first, first + count) of its lane's pos (and src)
  int32_t count;
  int32_t tri;  // the operand's triangle it is a piece of
  Side side;    // once classified
};

// One operand's cut triangles in pieces, as the pool's threads cut them.
struct Pieces {
  struct Lane {
    std::vector<Vec> pos;
    std::vector<int32_t> src;  // per piece corner: the operand's vertex it is, or -1
    std::vector<Piece> pieces;
  };
  Lane lanes[WorkerPool::kMaxThreads];
  std::vector<int32_t> tris;  // the triangles cut, in order
  std::vector<Span> spans;    // per triangle cut: its pieces in its lane, [first[0], last[0])
  // Calls f(lane, piece) for every piece, in the order of the triangles.
  template <class F>
  void Each(F&& f) const {
    for (const Span& span : spans) {
      const Lane& lane = lanes[span.lane];
      for (int32_t k = span.first[0]; k < span.last[0]; ++k) f(lane, lane.pieces[static_cast<size_t>(k)]);
    }
  }
};

struct PieceSets {
  Pieces op[2];
};

class Cutter {
 public:
  // Both operands' cut triangles, over the pool, each cut by its planes in
  // their order.
  PieceSets& Cut(const Solids& solids, const CutLists& cuts, const Tolerance& tol);

 private:
  // What cutting one triangle takes, per thread.
  struct Scratch {
    std::vector<Vec> pos;
    std::vector<int32_t> global;  // per vertex: the operand's vertex it is, or -1
    std::vector<double> dist;
    std::vector<int8_t> side;
    std::vector<std::vector<int32_t>> polys, next_polys;
    std::vector<std::array<int32_t, 3>> edge_cache;  // (lower, upper, vertex) split
  };
  static void CutTriangle(const Solid& o, const CutList& cuts, int32_t t, const Tolerance& tol, Scratch& l,
                          Pieces::Lane& out);

  Scratch scratch_[WorkerPool::kMaxThreads];
  PieceSets out_;
};

}  // namespace csg
