#pragma once
// Where the two operands' surfaces cross: every edge of one that passes
// through a triangle of the other (a crossing, which becomes a vertex of
// the result shared by every face that meets there), and for every pair of
// triangles that cross, the segment between its two crossings.
//
// Every test is exact on one configuration (exact.h): the surface of one
// side (the moved side; the other is the still one) moved an infinitely
// small step along its vertex normals, outwards or inwards, so that the
// two surfaces are in general position. A moved face lying on the still
// surface then lies just outside it or just inside, as the step was chosen
// (MeshCSG moves its operand b, so that a face the two share is taken from
// b), and
// every crossing of an edge with a triangle is decided by signs that the
// neighbouring triangles share, so the segments join into closed curves
// wherever both operands are closed.

#include <cstdint>
#include <vector>

#include "engine/mesh/csg/edges.h"
#include "engine/mesh/csg/exact.h"
#include "engine/mesh/csg/vec.h"

namespace csg {

// An edge of one operand through a triangle of the other.
struct Crossing {
  int32_t edge;  // the edge (of the moved side when side is 0, of the still side when 1)
  int32_t tri;   // the other operand's triangle
  int8_t side;
  // +1 when the edge, from its lower vertex to its higher, passes from
  // behind the triangle to its front (out of the other operand there).
  int8_t sign;
  double t;  // where, from the lower vertex (0) to the higher (1)
  Vec at;
};

// Two triangles that cross (the moved side's, the still side's) and the
// crossings their segment runs between: on the moved triangle, a part
// outside the still side has it on its border from `from` to `to`.
struct Segment {
  int32_t t_moved, t_still;
  uint64_t from, to;  // crossing keys (CrossingKey)
};

inline uint64_t CrossingKey(int side, int32_t edge, int32_t tri) {
  return (static_cast<uint64_t>(side) << 63) | (static_cast<uint64_t>(static_cast<uint32_t>(edge)) << 32) |
         static_cast<uint32_t>(tri);
}

struct CrossingsFound {
  // Sorted by side, edge, then triangle; a crossing's number is its place.
  std::vector<Crossing> crossings;
  // Per edge of the moved side, its crossings at [moved_first[e],
  // moved_first[e + 1]) (side 0), and per edge of the still side at
  // [still_first[e], still_first[e + 1]) (side 1).
  std::vector<int32_t> moved_first, still_first;
  std::vector<Segment> segments;
  // The crossing with the given key, or -1.
  int32_t Find(uint64_t key) const;
};

class CrossingFinder {
 public:
  // Every crossing and segment of the candidate pairs: for each triangle i
  // of the moved side (with its vertex normals), the still side's triangles
  // at [pair_first[i], pair_first[i + 1]) of pair_list (those whose boxes
  // meet its own). `way` is the way the moved side's step goes. Shared over
  // the pool in chunks of the moved triangles, to the same result on any
  // number of threads.
  const CrossingsFound& Find(const SolidView& moved, const Edges& e_moved, const std::vector<Vec>& normals,
                             const SolidView& still, const Edges& e_still, const std::vector<int32_t>& pair_first,
                             const std::vector<int32_t>& pair_list, StepWay way);

 private:
  // What one chunk of the moved side's triangles gives.
  struct ChunkOut {
    std::vector<Crossing> crossings;
    std::vector<Segment> segments;
  };
  void Chunk(int32_t begin, int32_t end, ChunkOut& found) const;
  // The call's inputs, for Chunk.
  const SolidView* s_[2] = {nullptr, nullptr};
  const Edges* e_[2] = {nullptr, nullptr};
  const std::vector<Vec>* normals_ = nullptr;
  const std::vector<int32_t>* pair_first_ = nullptr;
  const std::vector<int32_t>* pair_list_ = nullptr;
  StepWay way_ = StepWay::kGrow;
  std::vector<ChunkOut> outs_;
  CrossingsFound found_;
};

}  // namespace csg
