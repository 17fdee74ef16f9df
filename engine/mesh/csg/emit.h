#pragma once
// Emitting: the kept pieces and whole triangles, their corners welded
// within the tolerance, fanned into output triangles. Which pieces stay (a
// piece lying on the other's surface facing the same way is "same", facing
// it "opposite"):
//   union:        a's outside and same, b's outside
//   intersection: a's inside and same,  b's inside
//   difference:   a's outside and opposite, b's inside turned round
// b's pieces on a's surface always go: a's copy stands for them. An operand
// with itself so gives itself, itself and nothing, and solids touching
// along a face give no intersection and a closed union.

#include <cstdint>
#include <vector>

#include "engine/mesh/csg/classify.h"
#include "engine/mesh/csg/cut.h"
#include "engine/mesh/csg/output.h"
#include "engine/mesh/csg/pairs.h"
#include "engine/mesh/csg/point_grid.h"
#include "engine/mesh/csg/point_weld.h"
#include "engine/mesh/csg/prepare.h"
#include "engine/mesh/csg/scan.h"
#include "engine/mesh/csg/tolerance.h"

namespace csg {

// Whether side s (0: a) keeps a piece standing at `side` in a boolean of
// this kind.
bool KeepSide(int s, Side side, int kind);

class Emitter {
 public:
  // In order on one thread, each corner welded as it comes; or, where the
  // welds are shared over the pool, the kept polygons gathered and their
  // corners welded all at once, to the same output.
  Output& Emit(const Solids& solids, const CutLists& cuts, const PieceSets& pieces, const SideSets& sides, int kind,
               const Tolerance& tol);

 private:
  // A kept polygon, gathered: its corners at [first, first + count) of the
  // gathered corners, copied from corner `piece` of lane `lane`'s pieces
  // (or, with lane -1, triangle tri's corners).
  struct KeptPoly {
    int32_t first, count, tri, piece;
    int8_t lane;
    uint8_t side;
    bool flip;
  };
  // Side s's kept pieces, then its kept whole triangles, in the order of
  // their triangles: emitted one after another, or gathered.
  void EmitInOrder(const Solids& solids, const CutList& cuts, const Pieces& pieces, const WholeSides& whole, int s,
                   int kind);
  void Gather(const Solids& solids, const CutList& cuts, const Pieces& pieces, const WholeSides& whole, int s,
              int kind);
  // The gathered corners welded over the pool, each polygon fanned.
  void EmitGathered(const Solids& solids, const Tolerance& tol);

  // In order.
  PointGrid weld_;
  std::vector<int32_t> weld_of_;  // per operand vertex: its welded corner, or -1 / -2 as in the weld of the operands
  std::vector<int32_t> ids_;
  // Gathered.
  std::vector<KeptPoly> kept_;
  std::vector<Count2> gather_first_;
  std::vector<Vec> poly_pos_;
  std::vector<int32_t> poly_src_;  // per gathered corner: the operands' vertex it is (a's first), or -1
  Firsts poly_firsts_;
  WeldScratch weld_scratch_;
  std::vector<int32_t> poly_vertex_, outline_size_, run_first_;
  Output out_;
};

}  // namespace csg
