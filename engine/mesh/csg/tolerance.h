#pragma once
// The one tolerance of a boolean call, made once from the operands and
// handed to every stage: every distance a weld, a lookup or the clean-up
// after the cut is made with is a member here. The cut itself needs none:
// its tests are exact (exact.h).

#include <cstdint>

#include "engine/mesh/csg/vec.h"

namespace csg {

struct Operands;

// A distance within which points count as one, with how far a lookup of
// them scans.
struct Reach {
  double within = 0.0;
  // The half-width of the window a lookup scans: a hair wider than the
  // distance, so that no point the rounded distance test accepts lies
  // outside it.
  double box = 0.0;
  static Reach Of(double within);
};

// The limits of the clean-up after the cut (simplify.h), in the result's
// units: edges and heights below min_edge that the cut made go; a vertex
// within flat of a plane is in it (and of another vertex, is it); one
// change may move at most `moved` of volume. A needle is judged against
// the operands it is made of, so these follow the size of the parts of
// both that meet rather than of the overlap of their boxes.
struct Cleanup {
  double min_edge = 0.0, flat = 0.0, moved = 0.0;
};

struct Tolerance {
  // The extent (the largest side) of where the operands can meet, the
  // overlap of their boxes, S; where the boxes do not overlap nothing
  // meets, and S is the extent of the operand whose eps (below) is the
  // smaller, one with no extent left out. Parts of an operand far from the
  // other (or triangles with no area, which are dropped) set nothing.
  double size = 0.0;
  // The largest coordinate of that box (or of that operand's), M.
  double largest = 0.0;
  // Corners of one operand within eps of each other are one corner, and a
  // corner of b within eps of a corner of a takes its place (a copy moved
  // by less is the same solid): S * kRelative, far above the float corners'
  // rounding (6e-8 of S), far below any feature a mesh of 64 segments or a
  // 1e-3 thin slab has; only where the double rounding of far coordinates
  // nears it (kDoubleFloor of M) does it stop falling.
  double eps = 0.0;
  // eps for the welds' grids.
  Reach weld;
  // Per operand, how far apart the two ends of its seam may lie and still
  // be joined: a sphere of 90 segments summing its angles in float ends
  // its seam some 3e-5 of its size from where it began. Of the operand's
  // own extent, since a seam is the operand's own.
  Reach seam[2];
  // How far the triangles' boxes reach beyond their corners, so that boxes
  // of triangles touching to rounding meet.
  double box_pad = 0.0;
  // The farthest either operand's corners lie from its own position (an
  // earlier result's lie about the origin): the float steps its flat faces
  // are flat to follow that, not where the operand was moved to.
  double grain = 0.0;

  // From the operands as read: their world boxes (empty ones inside out).
  static Tolerance Of(const Operands& read);
  // The clean-up's limits for what meets within `meets` (parts.h).
  Cleanup CleanupFor(const AABB& meets) const;
};

}  // namespace csg
