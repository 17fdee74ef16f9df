// The forwarding commands of both command layers, made from their tables:
// each row becomes one C function that calls its engine operation and returns
// its result, once the arguments the row names as required are not null.
// Rows marked HAND are defined in hand_*.cpp.

#include <cmath>
#include <cstdint>
#include <vector>

#include "api/commands/commands.h"
#include "api/commands/internal.h"
#include "api/commands/refuse.h"
#include "api/commands/text.h"
#include "engine/core/action.h"
#include "engine/core/collision_manager.h"
#include "engine/core/constraint.h"
#include "engine/core/pick.h"
#include "engine/core/quaternion.h"
#include "engine/core/sprite_batch.h"
#include "engine/core/world.h"
#include "engine/mesh/animation.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/shadow.h"
#include "engine/mesh/stencil.h"

using api::Text;

namespace {

// A float argument taken as a whole number, the fraction dropped. A value
// beyond the int range (or not a number) has no int to become: it stops at
// the nearest end (NaN at 0) instead of converting out of range.
int32_t Whole(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

#define CMD(result, name, params, needs, call)                        \
  extern "C" result name params {                                      \
    if (api::Refuse{#name, #needs} needs) return api::Refused<result>(); \
    return call;                                                       \
  }
#define HAND(result, name, params, needs)
#include "api/commands/tables/flat.def"
#include "api/commands/tables/internal.def"
#undef CMD
#undef HAND
