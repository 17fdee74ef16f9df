// The internal commands that do more than forward: the copy of a key-frame
// store, made here because the engine has no copy operation for it, and the
// steps that would move the world's root, which refuse it as the flat
// commands do.

#include "api/commands/internal.h"
#include "api/commands/refuse.h"
#include "engine/mesh/bone.h"

extern "C" AnimationKeys* CopyAnimationKeys_(AnimationKeys* keys) {
  if (api::needs::CopyAnimationKeys_(keys)) return nullptr;
  // The frame count and the eleven arrays, each into storage of the copy's
  // own: later changes to either store leave the other alone.
  return new AnimationKeys(*keys);
}

extern "C" void AddParent_(Entity* ent, Entity* parent) {
  if (api::needs::AddParent_(ent, parent) || api::RefuseRoot("AddParent_", ent)) return;
  ent->AddParent(parent);
}

extern "C" void AlignToVector_(Entity* ent, float x, float y, float z, int axis, float rate) {
  if (api::needs::AlignToVector_(ent, x, y, z, axis, rate) || api::RefuseRoot("AlignToVector_", ent)) return;
  ent->AlignToVector(x, y, z, axis, rate);
}

extern "C" void MQ_ApplyNewtonTransform_(Entity* ent, const float* m) {
  if (api::needs::MQ_ApplyNewtonTransform_(ent, m) || api::RefuseRoot("MQ_ApplyNewtonTransform_", ent)) return;
  ent->MQ_ApplyNewtonTransform(m);
}

extern "C" void MQ_Turn_(Entity* ent, float angle, float x, float y, float z, int global) {
  if (api::needs::MQ_Turn_(ent, angle, x, y, z, global) || api::RefuseRoot("MQ_Turn_", ent)) return;
  ent->MQ_Turn(angle, x, y, z, global);
}
