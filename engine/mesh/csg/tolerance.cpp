#include "engine/mesh/csg/tolerance.h"

#include <algorithm>
#include <cmath>

#include "engine/mesh/csg/read.h"

namespace csg {

namespace {

constexpr double kRelative = 1e-6;
constexpr double kDoubleFloor = 1e-12;
constexpr double kLookupSlack = 1e-6;
constexpr double kSeam = 1e-4;
// The float step at 1 (2^-23): the result's corners are stored in floats.
constexpr double kFloatStep = 1.1920928955078125e-7;
// A little over 1e-5 of the size, so that rounding the corners to float
// cannot bring an edge kept back under it, and never under eight float
// steps at the largest coordinate.
constexpr double kMinEdge = 1.01e-5;
constexpr double kMinEdgeFloatSteps = 8.0;
// Corners that came through floats lie off their planes by a float step or
// so: a plane of a 64-segment sphere's face stored in floats is flat to
// some 1e-8 of its size.
constexpr double kFlat = 1e-7;
constexpr double kFlatFloatSteps = 2.0;
// Of min_edge * S^2: one change moves at most a sliver's volume.
constexpr double kMoved = 1e-4;

double Extent(const AABB& b) {
  const Vec e = b.hi - b.lo;
  return std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.z) ? std::max({e.x, e.y, e.z, 0.0}) : 0.0;
}

double Largest(const AABB& b) {
  return std::max({std::fabs(b.lo.x), std::fabs(b.lo.y), std::fabs(b.lo.z), std::fabs(b.hi.x), std::fabs(b.hi.y),
                   std::fabs(b.hi.z)});
}

}  // namespace

Reach Reach::Of(double within) { return {within, within * (1.0 + kLookupSlack)}; }

Tolerance Tolerance::Of(const Operands& read) {
  Tolerance t;
  const AABB& a = read.op[0].box;
  const AABB& b = read.op[1].box;
  const AABB meet = Clip(a, b);
  if (!IsEmpty(meet)) {
    t.size = Extent(meet);
    t.largest = Largest(meet);
    t.eps = std::max(t.size * kRelative, kDoubleFloor * t.largest);
  } else {
    // Nothing meets: each operand is only welded in itself, so the finest
    // operand sets the scale, and no operand's size or distance welds the
    // other to a point. One with no extent (a point, or a box far enough
    // out that its corners are one double) sets nothing.
    for (const ReadOperand& o : read.op) {
      const double extent = IsEmpty(o.box) ? 0.0 : Extent(o.box);
      if (!(extent > 0.0)) continue;
      // The box's ends are corners' coordinates, so its largest is theirs.
      const double largest = Largest(o.box);
      const double eps = std::max(extent * kRelative, kDoubleFloor * largest);
      if (t.eps == 0.0 || eps < t.eps) {
        t.size = extent;
        t.largest = largest;
        t.eps = eps;
      }
    }
  }
  t.weld = Reach::Of(t.eps);
  for (int s = 0; s < 2; ++s) t.seam[s] = Reach::Of(Extent(read.op[s].box) * kSeam);
  t.box_pad = t.eps;
  for (const ReadOperand& o : read.op) t.grain = std::max(t.grain, o.from_origin);
  return t;
}

Cleanup Tolerance::CleanupFor(const AABB& meets) const {
  const double size = IsEmpty(meets) ? 0.0 : Extent(meets);
  const double largest = size > 0.0 ? Largest(meets) : 0.0;
  // The result's corners are written as floats where they are; the
  // operands' were stored as floats about their own positions.
  const double float_step = largest * kFloatStep;
  const double stored_step = std::min(largest, grain) * kFloatStep;
  Cleanup c;
  c.min_edge = std::max(kMinEdge * size, kMinEdgeFloatSteps * float_step);
  c.flat = std::max(kFlat * size, kFlatFloatSteps * stored_step);
  c.moved = kMoved * c.min_edge * size * size;
  return c;
}

}  // namespace csg
