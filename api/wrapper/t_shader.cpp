/*
 * Ties wrapper handles to engine shaders, stencils and shadows, with one map per type leading from
 * an engine address back to its handle. Shader and stencil handles are simply marked as existing,
 * while a shadow handle also binds pointers into its engine object, links its meshes and joins
 * shadow_list. That list mirrors an engine list, with shadow_list_id as the cursor kept between
 * calls. InitGlobals has to run before the static value pointers are read, since they start null.
 */
#include "api/wrapper/t_shader.h"

#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_mesh.h"

host::Map* TShader::shader_map = nullptr;
host::Map* TStencil::stencil_map = nullptr;
host::List* TShadowObject::shadow_list = nullptr;
int TShadowObject::shadow_list_id = 0;
host::Map* TShadowObject::shad_map = nullptr;
float* TShadowObject::VolumeLength = nullptr;
uint8_t* TShadowObject::top_caps = nullptr;
int* TShadowObject::parallel = nullptr;
float* TShadowObject::light_x = nullptr;
float* TShadowObject::light_y = nullptr;
float* TShadowObject::light_z = nullptr;
int* TShadowObject::midStencilVal = nullptr;
float* TShadowObject::ShadowRed = nullptr;
float* TShadowObject::ShadowGreen = nullptr;
float* TShadowObject::ShadowBlue = nullptr;
float* TShadowObject::ShadowAlpha = nullptr;

WRAPPER_MAP_FUNCTIONS(TShader, Shader, shader_map)
WRAPPER_MAP_FUNCTIONS(TStencil, Stencil, stencil_map)
WRAPPER_MAP_FUNCTIONS(TShadowObject, ShadowObject, shad_map)

TShader* TShader::CreateObject(Shader* address) {
  TShader* handle = wrapper::NewHandle<TShader>(shader_map, address);
  if (handle != nullptr) handle->exists = 1;
  return handle;
}

TStencil* TStencil::CreateObject(Stencil* address) {
  TStencil* handle = wrapper::NewHandle<TStencil>(stencil_map, address);
  if (handle != nullptr) handle->exists = 1;
  return handle;
}

TShadowObject* TShadowObject::CreateObject(ShadowObject* address) {
  TShadowObject* handle = wrapper::NewHandle<TShadowObject>(shad_map, address);
  if (handle != nullptr) handle->InitFields();
  return handle;
}

int TShadowObject::InitGlobals() {
  VolumeLength = StaticFloatVar(46, 9);
  top_caps = StaticBoolVar(46, 10);
  parallel = StaticIntVar(46, 11);
  light_x = StaticFloatVar(46, 12);
  light_y = StaticFloatVar(46, 13);
  light_z = StaticFloatVar(46, 14);
  midStencilVal = StaticIntVar(46, 15);
  ShadowRed = StaticFloatVar(46, 16);
  ShadowGreen = StaticFloatVar(46, 17);
  ShadowBlue = StaticFloatVar(46, 18);
  ShadowAlpha = StaticFloatVar(46, 19);
  return 0;
}

void TShadowObject::InitFields() {
  ShadowObject* engine = instance;
  // These are addresses inside the engine shadow, not copies: ResetShadow clears the engine's flag
  // by writing through VCreated. They must not be followed once the engine shadow is freed.
  cnt_tris = ShadowObjectIntVar(engine, 3);
  Render = ShadowObjectBoolVar(engine, 6);
  Static = ShadowObjectBoolVar(engine, 7);
  VCreated = ShadowObjectBoolVar(engine, 8);
  // The caster is named only by a handle that exists already; the volume's
  // own mesh gets one. The volume surface stays unnamed.
  Parent = host::Cast<TMesh>(TEntity::GetObject(ShadowObjectMeshVar(engine, 2)));
  Mesh* volume = ShadowObjectMeshVar(engine, 4);
  ShadowMesh = host::Cast<TMesh>(TEntity::GetObject(volume));
  // A handle is made here when the lookup finds no mesh handle for the volume, and a null volume
  // never gets a new one. Release later drops this handle along with the shadow's.
  if (ShadowMesh == nullptr && volume != nullptr) ShadowMesh = TMesh::CreateObject(volume);
  if (ShadowMesh != nullptr) ShadowMesh->shadow_of = this;
  AddList_(shadow_list);
  exists = 1;
}

namespace {
TShadowObject* ShadowAt(int* cursor) { return TShadowObject::GetObject(StaticListShadowObject(46, 1, cursor)); }
}  // namespace

int TShadowObject::AddList_(host::List* list) {
  // Any list other than shadow_list is ignored, and the result is still 0.
  if (list == shadow_list) wrapper::MirrorNext(list, 46, 1, &shadow_list_id, ShadowAt, false);
  return 0;
}

int TShadowObject::CopyList_(host::List* list) {
  // Unlike AddList_, this does not test the list itself but hands both lists to MirrorRebuild.
  wrapper::MirrorRebuild(list, shadow_list, 46, 1, &shadow_list_id, ShadowAt);
  return 0;
}
