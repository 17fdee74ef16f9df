#pragma once
// The one tolerance of a boolean call, made once from the operands and
// handed to every stage: every distance a decision is made with, every
// reach of a lookup or repair and every slack of a test is a member here.

#include <cstdint>

#include "engine/mesh/csg/vec.h"

namespace csg {

struct Operands;

// A distance within which points count as one, with what looking them up
// in a grid of cells takes.
struct Reach {
  double within = 0.0;
  // The half-width of the box a lookup scans: a hair wider than the
  // distance, so that no point the rounded distance test accepts lies in a
  // cell outside it.
  double box = 0.0;
  // The cells' width: sixteen times the distance, so that a lookup's box
  // touches one or two cells per axis (1.4 on average), where cells of the
  // distance itself would need all 27 around the point, and a cell still
  // holds one corner of any mesh with features above the tolerance's scale.
  double cell = 0.0;
  static Reach Of(double within);
};

struct Tolerance {
  // The operands' larger world box extent (the larger of any axis), S.
  double size = 0.0;
  // The one distance every decision of a call is made with: a point within
  // it of a plane lies on the plane, two corners within it of each other
  // are one corner, a triangle thinner than it everywhere has no area. It
  // follows S as S * kRelative: far above the rounding of the double
  // arithmetic (1e-16 of the coordinates) and of the float corners the
  // operands arrive in (6e-8 of S), far below any feature a mesh of 64
  // segments or a 1e-3 thin slab has. The decisions are made on the
  // operands' corners in double, so it need not grow with the distance from
  // the origin: only where the double rounding of far coordinates M nears
  // it (kDoubleFloor of M) does it stop falling. The result's corners are
  // rounded to float afterwards; that may bring corners together, which
  // leaves a closed result closed.
  double eps = 0.0;
  // eps for the welds' grids.
  Reach weld;
  // How far apart the two ends of an operand's seam may lie and still be
  // joined: a sphere of 90 segments summing its angles in float ends its
  // seam some 3e-5 of its size from where it began.
  Reach seam;
  // How far the triangles' boxes reach beyond their corners, so that boxes
  // of triangles within eps of each other meet.
  double box_pad = 0.0;
  // A cut nearly parallel to the triangle it cuts: a corner within eps of
  // the plane can lie far from where the plane crosses the triangle (its
  // distance over the sine of the angle between them), so only corners
  // whose place along the triangle is that near count as on it, past
  // cut_near_parallel tolerances along the triangle (the sine's factor) and
  // never below cut_least of eps.
  double cut_near_parallel = 0.0;
  double cut_least = 0.0;
  // The ray casts deciding inside or outside, each relative to the
  // triangle met: a determinant below ray_parallel of the triangle's scale
  // runs along its face; its barycentric bounds are widened by ray_slack; a
  // hit within ray_graze of its edges, or whose determinant is below
  // ray_graze_det of its scale, grazes it and is not trusted.
  double ray_parallel = 0.0;
  double ray_slack = 0.0;
  double ray_graze = 0.0;
  double ray_graze_det = 0.0;
  // How far the repair of edges the welds left unpaired may move a corner:
  // slivers between surfaces that nearly coincide are a few tolerances wide.
  double repair = 0.0;
  // Two corners farther apart than `repair` are joined only where that
  // moves the volume by less than this (slivers meeting, never a fan).
  double far_join_volume = 0.0;
  // How thin a loop of edges the repair leaves unpaired may be and still be
  // closed by a fan.
  double hole = 0.0;

  // From the operands as read: their world boxes (empty ones inside out)
  // and the largest coordinate of either.
  static Tolerance Of(const Operands& read);
  // The distance from a cut's plane within which a corner lies on it, for a
  // plane at the given sine to the triangle.
  double OnCut(double sine) const;
};

// A point's side of a plane, from its signed distance: on it within `on`.
inline int8_t SideOf(double dist, double on) { return dist > on ? 1 : (dist < -on ? -1 : 0); }

}  // namespace csg
