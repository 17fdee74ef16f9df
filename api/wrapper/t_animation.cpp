/*
 * Files handles for engine key stores in animkeys_map and points their fields straight into engine
 * memory; the member tables add the commands of both classes.
 */
#include "api/wrapper/t_animation.h"

#include "api/commands/internal.h"
#include "api/wrapper/t_mesh.h"

#define SELF instance
#define MEMBER_OF TAnimationKeys
#define MEMBER_TABLE "api/wrapper/tables/animation_keys_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF
#define MEMBER_OF TAnimation
#define MEMBER_TABLE "api/wrapper/tables/animation_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF
#undef SELF

host::Map* TAnimationKeys::animkeys_map = nullptr;

WRAPPER_MAP_FUNCTIONS(TAnimationKeys, AnimationKeys, animkeys_map)

TAnimationKeys* TAnimationKeys::CreateObject(AnimationKeys* address) {
  TAnimationKeys* handle = wrapper::NewHandle<TAnimationKeys>(animkeys_map, address);
  if (handle != nullptr) handle->InitFields();
  return handle;
}

void TAnimationKeys::InitFields() {
  AnimationKeys* engine = instance;
  frames = AnimationKeysIntVar(engine, 1);
  flags = AnimationKeysIntVar(engine, 2);
  // The order follows the accessor ids: px takes 3, sx 6, qw 9 and qz 12. Moving an entry would
  // bind fields to the wrong values.
  float** values[] = {&px, &py, &pz, &sx, &sy, &sz, &qw, &qx, &qy, &qz};
  for (int i = 0; i < 10; ++i) *values[i] = AnimationKeysFloatVar(engine, 3 + i);
  exists = 1;
}

void TAnimationKeys::Release() {
  if (exists == 0) return;
  // No list mirrors key sets, so only the map entry goes. The field pointers stay set, so check
  // IsLive before reading through them.
  wrapper::Unfile(animkeys_map, instance, this);
  exists = 0;
}
