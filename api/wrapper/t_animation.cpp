#include "api/wrapper/t_animation.h"

host::Map* TAnimationKeys::animkeys_map = nullptr;

WRAPPER_MAP_FUNCTIONS(TAnimationKeys, AnimationKeys, animkeys_map)

TAnimationKeys* TAnimationKeys::CreateObject(AnimationKeys* address) {
  TAnimationKeys* handle = wrapper::NewHandle<TAnimationKeys>(animkeys_map, address);
  if (handle != nullptr) handle->InitFields();
  return handle;
}

// Key sets have no accessor entries yet: nothing to bind.
void TAnimationKeys::InitFields() {}
