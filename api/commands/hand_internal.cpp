// The internal command that does more than forward: the copy of a key-frame
// store, made here because the engine has no copy operation for it.

#include "api/commands/internal.h"
#include "engine/mesh/bone.h"

extern "C" AnimationKeys* CopyAnimationKeys_(AnimationKeys* keys) {
  // The frame count and the eleven arrays, each into storage of the copy's
  // own: later changes to either store leave the other alone.
  return new AnimationKeys(*keys);
}
