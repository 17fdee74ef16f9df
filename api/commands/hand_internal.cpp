// The internal command that does more than forward: the copy of a key-frame
// store, made here because the engine has no copy operation for it.

#include "api/commands/internal.h"
#include "api/commands/refuse.h"
#include "engine/mesh/bone.h"

extern "C" AnimationKeys* CopyAnimationKeys_(AnimationKeys* keys) {
  if (api::needs::CopyAnimationKeys_(keys)) return nullptr;
  // The frame count and the eleven arrays, each into storage of the copy's
  // own: later changes to either store leave the other alone.
  return new AnimationKeys(*keys);
}
