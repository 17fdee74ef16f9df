/*
 * Creates handles for terrains, geospheres and octrees, which all wrap an engine Terrain, and
 * mirrors the engine's terrain list in terrain_list. InitFields does the entity part first, then
 * binds the terrain fields and joins the mirror; UnlinkOwn takes the handle out again.
 */
#include "api/wrapper/t_terrain.h"

#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_shader.h"

int* TTerrain::triangleindex = nullptr;
host::List* TTerrain::terrain_list = nullptr;
int TTerrain::terrain_list_id = 0;

WRAPPER_ENTITY_CREATE(TTerrain, Terrain)
WRAPPER_ENTITY_CREATE(TGeosphere, Terrain)
WRAPPER_ENTITY_CREATE(TOcTree, Terrain)

int TTerrain::InitGlobals() {
  triangleindex = StaticIntVar(51, 2);
  return 0;
}

void TTerrain::InitFields() {
  TEntity::InitFields();
  Terrain* engine = static_cast<Terrain*>(instance);
  TTERRAIN_FIELDS(WRAPPER_BIND_FIELD)
  eyepoint = host::Cast<TCamera>(TEntity::GetObject(TerrainCameraVar(engine, 9)));
  // This is a lookup that creates nothing, so a shader without a handle leaves ShaderMat null.
  ShaderMat = TShader::GetObject(TerrainShaderVar(engine, 10));
  AddList_(terrain_list);
}

namespace {
TTerrain* TerrainAt(int* cursor) {
  return host::Cast<TTerrain>(TEntity::GetObject(StaticListTerrain(51, 1, cursor)));
}
}  // namespace

int TTerrain::AddList_(host::List* list) {
  // The entity version sees the list first, so lists it handles also work through this call.
  TEntity::AddList_(list);
  if (list == terrain_list) wrapper::MirrorNext(list, 51, 1, &terrain_list_id, TerrainAt, false);
  return 0;
}

int TTerrain::CopyList_(host::List* list) {
  TEntity::CopyList_(list);
  wrapper::MirrorRebuild(list, terrain_list, 51, 1, &terrain_list_id, TerrainAt);
  return 0;
}

void TTerrain::UnlinkOwn(bool) {
  wrapper::LeaveMirror(terrain_list, &terrain_list_id, this);
}
