/*
 * Points the pick results at the engine's own variables and keeps ent_list as a mirror of its
 * pickable entities. InitGlobals must run before the result pointers are read. AddList_ moves
 * ent_list_id on by an entry, while CopyList_ rebuilds the mirror.
 */
#include "api/wrapper/t_pick.h"

#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_entity.h"

host::List* TPick::ent_list = nullptr;
int TPick::ent_list_id = 0;
float* TPick::picked_x = nullptr;
float* TPick::picked_y = nullptr;
float* TPick::picked_z = nullptr;
float* TPick::picked_nx = nullptr;
float* TPick::picked_ny = nullptr;
float* TPick::picked_nz = nullptr;
float* TPick::picked_time = nullptr;
int* TPick::picked_triangle = nullptr;
TEntity* TPick::picked_ent = nullptr;
TSurface* TPick::picked_surface = nullptr;

namespace {
TEntity* PickableAt(int* cursor) { return TEntity::GetObject(StaticListEntity(35, 1, cursor)); }
}  // namespace

int TPick::InitGlobals() {
  float** floats[] = {&picked_x, &picked_y, &picked_z, &picked_nx, &picked_ny, &picked_nz, &picked_time};
  // Variables 2 to 8 follow the array's order: i = 0 binds picked_x, i = 6 picked_time.
  for (int i = 0; i < 7; ++i) *floats[i] = StaticFloatVar(35, 2 + i);
  picked_triangle = StaticIntVar(35, 11);
  return 0;
}

int TPick::AddList_(host::List* list) {
  if (list == ent_list) wrapper::MirrorNext(list, 35, 1, &ent_list_id, PickableAt, true);
  return 0;
}

int TPick::CopyList_(host::List* list) {
  wrapper::MirrorRebuild(list, ent_list, 35, 1, &ent_list_id, PickableAt);
  return 0;
}
