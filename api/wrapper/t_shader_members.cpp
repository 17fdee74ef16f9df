// TShader, TStencil and TShadowObject commands: the forwarders of their
// tables, and the frees and the shadow reset, which do more.

#include "api/commands/internal.h"
#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_entity.h"
#include "api/wrapper/t_global.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_shader.h"
#include "api/wrapper/t_surface.h"
#include "api/wrapper/t_texture.h"

#define SELF instance
#define MEMBER_OF TShader
#define MEMBER_TABLE "api/wrapper/tables/shader_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF
#define MEMBER_OF TStencil
#define MEMBER_TABLE "api/wrapper/tables/stencil_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF
#define MEMBER_OF TShadowObject
#define MEMBER_TABLE "api/wrapper/tables/shadow_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF

void TShader::Forget() {
  FreeObject(instance);
  instance = nullptr;
  exists = 0;
  // The engine stops giving the freed shader to new surfaces; the wrapper's
  // record of the ambient shader must not outlive it either.
  if (TGlobal::ambient_shader == this) TGlobal::ambient_shader = nullptr;
}

int TShader::FreeShader() {
  // A released handle has no instance either, so a second free cannot reach
  // the engine object again.
  if (exists == 0 || instance == nullptr) return 0;
  FreeShader_(instance);
  if (exists != 0) Forget();
  return 0;
}

void TStencil::Forget() {
  FreeObject(instance);
  instance = nullptr;
  exists = 0;
}

int TStencil::FreeStencil() {
  if (exists == 0 || instance == nullptr) return 0;
  FreeStencil_(instance);
  if (exists != 0) Forget();
  return 0;
}

int TShadowObject::FreeShadow() {
  if (exists == 0) return 0;
  ShadowObject* address = instance;
  Release();
  FreeShadow_(address);
  return 0;
}

void TShadowObject::Release() {
  if (exists == 0) return;
  wrapper::LeaveMirror(shadow_list, &shadow_list_id, this);
  // The volume mesh goes with the shadow: its handle is released as a freed
  // entity's is (out of the entity mirror and ent_map, its surfaces' handles
  // with it), so no stale handle is left for a later object at its address.
  // A volume handle released already (the mesh freed on its own) is left.
  if (ShadowMesh != nullptr) ShadowMesh->Release();
  ShadowMesh = nullptr;
  FreeObject(instance);
  exists = 0;
}

int TShadowObject::ResetShadow() {
  // A released handle's flag would point into the freed shadow.
  if (exists != 0) *VCreated = 0;
  return 0;
}
