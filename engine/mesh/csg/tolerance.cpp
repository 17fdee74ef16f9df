#include "engine/mesh/csg/tolerance.h"

#include <algorithm>
#include <cmath>

#include "engine/mesh/csg/read.h"

namespace csg {

namespace {

constexpr double kRelative = 1e-6;
constexpr double kDoubleFloor = 1e-12;
constexpr double kLookupSlack = 1e-6;
constexpr double kCellsOfReach = 16.0;
constexpr double kSeam = 1e-4;
constexpr double kNearParallel = 1.0;
constexpr double kLeastOnCut = 1e-8;
constexpr double kRepairReach = 8.0;
constexpr double kFarJoinVolume = 1e-9;
constexpr double kHoleReach = 128.0;

}  // namespace

Reach Reach::Of(double within) { return {within, within * (1.0 + kLookupSlack), within * kCellsOfReach}; }

Tolerance Tolerance::Of(const Operands& read) {
  Tolerance t;
  double largest = 0.0;
  for (const ReadOperand& o : read.op) {
    const Vec e = o.box.hi - o.box.lo;
    if (std::isfinite(e.x)) t.size = std::max({t.size, e.x, e.y, e.z});
    largest = std::max(largest, o.largest);
  }
  t.eps = std::max(t.size * kRelative, kDoubleFloor * largest);
  t.weld = Reach::Of(t.eps);
  t.seam = Reach::Of(t.size * kSeam);
  t.box_pad = t.eps;
  t.cut_near_parallel = kNearParallel;
  t.cut_least = kLeastOnCut;
  t.ray_parallel = 1e-12;
  t.ray_slack = 1e-9;
  t.ray_graze = 1e-7;
  t.ray_graze_det = 1e-4;
  t.repair = kRepairReach * t.eps;
  t.far_join_volume = kFarJoinVolume * t.size * t.size * t.size;
  t.hole = kHoleReach * t.eps;
  return t;
}

double Tolerance::OnCut(double sine) const {
  return eps * std::min(1.0, std::max(cut_near_parallel * sine, cut_least));
}

}  // namespace csg
