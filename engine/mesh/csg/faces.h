#pragma once
// The result's triangles, face by face of both operands: a face no
// crossing touches is kept or dropped whole, as its corners lie; a face the
// other's surface crosses keeps the part on its kept side, outlined by the
// pieces of its own edges between their crossings and by the segments
// where the other's triangles cross it, and that outline (with any holes)
// is triangulated, split first where it pinches to a point so that its
// lobes are triangulated apart. Crossings are vertices shared by every
// face that meets there, so the kept parts of neighbouring faces and of the
// two operands meet edge for edge: the result has no T-junction and no
// sliver the cut did not make.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/mesh/csg/crossings.h"
#include "engine/mesh/csg/output.h"
#include "engine/mesh/csg/triangulate.h"

namespace csg {

// Which parts each side keeps (inside or outside the other), whether its
// triangles are turned round, and which operand (0: a, 1: b) it is; the
// driver makes it from the kind of boolean asked for.
struct KeepRule {
  bool inside[2], flip[2];
  uint8_t operand[2];
};

class FaceBuilder {
 public:
  // windings as WindingCounter counts them, per vertex of the moved side
  // and of the still one; points of an outline within `coincide` of each
  // other are taken for one.
  void Build(const SolidView& moved, const SolidView& still, const Edges& e_moved, const Edges& e_still,
             const CrossingsFound& found, const std::vector<int32_t>& w_moved, const std::vector<int32_t>& w_still,
             KeepRule rule, double coincide, Output& result);

 private:
  // One thread's scratch for a face.
  struct Scratch {
    struct Directed {
      int32_t from, to;
    };
    std::vector<Directed> edges;
    // A crossing lying on the face's own side: the piece of the outline it
    // lies in, how far along that piece, and the vertex.
    struct OnSide {
      int32_t piece;
      double along;
      int32_t vertex;
    };
    std::vector<OnSide> on_side;
    std::vector<int32_t> order, on_edge;
    std::vector<uint8_t> used;
    std::vector<int32_t> loops, loop_first;
    std::vector<int32_t> by_x, pending, lobes, lobe_first;
    std::vector<P2> points;
    std::vector<int32_t> global;
    std::vector<std::array<int32_t, 3>> tris;
    Triangulator triangulator;
  };
  // What one chunk of faces gives.
  struct Out {
    std::vector<OutTri> tris;
  };
  // A triangle of side's face t, turned round where the rule says.
  void Emit(int side, int32_t t, int32_t g0, int32_t g1, int32_t g2, Out& out) const;
  void Face(int side, int32_t t, Scratch& scratch, Out& out) const;
  // Cuts the face's own sides where a crossing of its outline lies on one
  // (the pieces of side k end at piece_end[k], the segments follow from
  // `pieces`).
  void SplitSidesAtCrossings(int side, int32_t t, const int32_t piece_end[3], int32_t pieces, Scratch& scratch,
                             Out& out) const;
  void SplitAtTouches(Scratch& scratch) const;

  // The call's inputs, for Face.
  const SolidView* s_[2] = {nullptr, nullptr};
  const Edges* e_[2] = {nullptr, nullptr};
  const CrossingsFound* found_ = nullptr;
  const std::vector<int32_t>* w_[2] = {nullptr, nullptr};
  KeepRule rule_{};
  double coincide_ = 0.0;
  const Output* result_ = nullptr;
  // Per triangle of each side: its segments at [seg_first[t], seg_first[t + 1]) of seg_list.
  std::vector<int32_t> seg_first_[2], seg_list_[2], cursor_, run_sums_;
  std::vector<Scratch> scratch_;
  std::vector<Out> outs_;
  std::vector<int32_t> out_first_;  // where each chunk's triangles go
};

}  // namespace csg
