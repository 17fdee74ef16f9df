// The forwarding commands of both command layers, made from their tables:
// each row becomes one C function that calls its engine operation and returns
// its result, once the arguments the row names as required are not null.
// Rows marked HAND are defined in hand_*.cpp.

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
