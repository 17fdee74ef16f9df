#pragma once
// The box of what meets: round every connected part of either operand that
// the other's surface crosses, each side's clipped to the other's grown by
// twice its extent, so that neither a part that meets nothing nor the far
// reach of one that does (a corner of an operand moved to 1e30) sets the
// scale of the result's clean-up.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/mesh/csg/crossings.h"
#include "engine/mesh/csg/vec.h"
#include "engine/mesh/csg/winding.h"

namespace csg {

class MeetingParts {
 public:
  // An inside-out box where nothing crosses.
  AABB Box(const SolidView view[2], const Edges edges[2], const Winding* parts[2], const CrossingsFound& found);

 private:
  // Parts up to which their boxes are grown over the pool.
  static constexpr int32_t kFewParts = 32;
  using FewBoxes = std::array<AABB, kFewParts>;
  std::vector<AABB> part_box_[2];
  FewBoxes thread_box_[WorkerPool::kMaxThreads];
  std::vector<uint8_t> meets_[2];
};

}  // namespace csg
