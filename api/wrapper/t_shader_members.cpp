// TShader, TStencil and TShadowObject commands: the forwarders of their
// tables, and the frees and the shadow reset, which do more.

#include "api/commands/internal.h"
#include "api/commands/refuse.h"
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

void TShader::Release() {
  if (exists == 0) return;
  wrapper::Unfile(shader_map, instance, this);
  instance = nullptr;
  exists = 0;
  // The engine stops giving the freed shader to new surfaces; the wrapper's
  // record of the ambient shader must not outlive it either.
  if (TGlobal::ambient_shader == this) TGlobal::ambient_shader = nullptr;
}

int TShader::FreeShader() {
  // A released handle has no instance either, so a second free cannot reach
  // the engine object again; Null is refused as a null shader is.
  if (exists == 0) {
    if (wrapper::IsStandIn(this)) FreeShader_(nullptr);
    return 0;
  }
  // The engine's notice releases this handle and any other of the shader.
  FreeShader_(instance);
  Release();
  return 0;
}

void TStencil::Release() {
  if (exists == 0) return;
  wrapper::Unfile(stencil_map, instance, this);
  instance = nullptr;
  exists = 0;
}

int TStencil::FreeStencil() {
  // A released handle's free does nothing; Null is refused as a null stencil
  // is.
  if (exists == 0) {
    if (wrapper::IsStandIn(this)) FreeStencil_(nullptr);
    return 0;
  }
  FreeStencil_(instance);
  Release();
  return 0;
}

int TShadowObject::FreeShadow() {
  if (exists == 0) {
    if (wrapper::IsStandIn(this)) FreeShadow_(nullptr);
    return 0;
  }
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
  wrapper::Drop(&ShadowMesh);
  wrapper::Unfile(shad_map, instance, this);
  exists = 0;
}

int TShadowObject::ResetShadow() {
  // A released handle's flag would point into the freed shadow: the flat
  // command refuses it as it refuses a null shadow.
  ShadowObject* shadow = wrapper::In(this);
  if (api::needs::ResetShadow_(shadow)) return 0;
  *VCreated = 0;
  return 0;
}
