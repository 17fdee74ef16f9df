// The wrapper module's start: the types registered in their fixed order and
// every module list and map made.

#include <cstdio>

#include "api/wrapper/t_action.h"
#include "api/wrapper/t_animation.h"
#include "api/wrapper/t_bone.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_debug.h"
#include "api/wrapper/t_effects.h"
#include "api/wrapper/t_gl_shader.h"
#include "api/wrapper/t_global.h"
#include "api/wrapper/t_hardware_info.h"
#include "api/wrapper/t_kravo2d.h"
#include "api/wrapper/t_light.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_pick.h"
#include "api/wrapper/t_pivot.h"
#include "api/wrapper/t_shader.h"
#include "api/wrapper/t_surface.h"
#include "api/wrapper/t_terrain.h"
#include "api/wrapper/t_texture.h"
#include "api/wrapper/t_utility.h"
#include "host/runtime.h"

namespace {

// The second type argument names the base, and every base has its own row above the rows that name
// it: TEntity, then TMesh, then TSprite. Keep that order when adding a type.
void RegisterTypes() {
  host::RegisterType<TGlobal>("TGlobal");
  host::RegisterType<TEntity>("TEntity");
  host::RegisterType<TCamera, TEntity>("TCamera");
  host::RegisterType<TLight, TEntity>("TLight");
  host::RegisterType<TPivot, TEntity>("TPivot");
  host::RegisterType<TMesh, TEntity>("TMesh");
  host::RegisterType<TSprite, TMesh>("TSprite");
  host::RegisterType<TBone, TEntity>("TBone");
  host::RegisterType<TSurface>("TSurface");
  host::RegisterType<TTexture>("TTexture");
  host::RegisterType<TTextureFilter>("TTextureFilter");
  host::RegisterType<TBrush>("TBrush");
  host::RegisterType<TAnimation>("TAnimation");
  host::RegisterType<TAnimationKeys>("TAnimationKeys");
  host::RegisterType<TPick>("TPick");
  host::RegisterType<TVector>("TVector");
  host::RegisterType<TMatrix>("TMatrix");
  host::RegisterType<TQuaternion>("TQuaternion");
  host::RegisterType<TKravo2D>("TKravo2D");
  host::RegisterType<TUtility>("TUtility");
  host::RegisterType<TDebug>("TDebug");
  host::RegisterType<TTerrain, TEntity>("TTerrain");
  host::RegisterType<TMaterial, TTexture>("TMaterial");
  host::RegisterType<TShader>("TShader");
  host::RegisterType<TShadowObject>("TShadowObject");
  host::RegisterType<THardwareInfo>("THardwareInfo");
  host::RegisterType<TGLShader>("TGLShader");
  host::RegisterType<TStencil>("TStencil");
  host::RegisterType<TFluid, TMesh>("TFluid");
  host::RegisterType<TBlob, TEntity>("TBlob");
  host::RegisterType<TGeosphere, TTerrain>("TGeosphere");
  host::RegisterType<TOcTree, TTerrain>("TOcTree");
  host::RegisterType<TVoxelSprite, TMesh>("TVoxelSprite");
  host::RegisterType<TAction>("TAction");
  host::RegisterType<TConstraint>("TConstraint");
  host::RegisterType<TRigidBody>("TRigidBody");
  host::RegisterType<TParticleBatch, TMesh>("TParticleBatch");
  host::RegisterType<TParticleEmitter, TEntity>("TParticleEmitter");
}

host::List* NewList() { return host::New<host::List>(); }
host::Map* NewMap() { return host::New<host::Map>(); }

// The start values of the module globals that are not constant-initialised.
void MakeGlobals() {
  // These pointers must be set before any handle is made: NewHandle given a null map skips the
  // filing, so the handle could never be found again from its engine address.
  TCamera::cam_list = NewList();
  TEntity::entity_list = NewList();
  TEntity::animate_list = NewList();
  TEntity::child_list_queue = NewList();
  // One map serves the whole entity family: WRAPPER_ENTITY_CREATE files a handle here whatever its
  // entity type, which is why cameras, lights and meshes get lists but no map.
  TEntity::ent_map = NewMap();
  TLight::light_list = NewList();
  TMesh::mesh_handles = NewList();
  TPick::ent_list = NewList();
  TShadowObject::shadow_list = NewList();
  TShadowObject::shad_map = NewMap();
  TTerrain::terrain_list = NewList();
  TTexture::tex_list = NewList();
  TTexture::tex_map = NewMap();
  TSurface::surf_map = NewMap();
  TBrush::brush_map = NewMap();
  TShader::shader_map = NewMap();
  TMatrix::matrix_map = NewMap();
  TAnimationKeys::animkeys_map = NewMap();
  TStencil::stencil_map = NewMap();
  THardwareInfo::Reset();
  // Starts empty to agree with action_list_id, which starts at 0 and counts the engine elements
  // mirrored so far.
  TAction::action_list = NewList();
  TAction::action_map = NewMap();
  TTextureFilter::filter_list = NewList();
}

}  // namespace

namespace {
bool types_started = false;
}  // namespace

// NewHandle asks this before making anything and turns true into a null handle. Three commands run
// too early get three nulls but only one line on stderr, since said stays set after the first.
bool wrapper::RefuseBeforeStartUp() {
  if (types_started) return false;
  static bool said = false;
  if (!said) {
    said = true;
    std::fprintf(stderr,
                 "a global command or wrapper member ran before InitWrapperModule(): call it first; "
                 "nothing is made until then\n");
  }
  return true;
}

int InitWrapperTypes() {
  // A second run of MakeGlobals would put empty maps in place of the filled ones, and existing
  // handles could no longer be found or released through them, so repeat calls stop here.
  static bool done = false;
  if (done) return 0;
  done = true;
  // From here NewHandle no longer refuses, so a step placed between this line and MakeGlobals must
  // not make handles: their maps are still null.
  types_started = true;
  RegisterTypes();
  MakeGlobals();
  // Hooked up last, so that a free reported by the engine finds the maps and mirrors its release
  // works on.
  ListenForEngineFrees();
  return 0;
}

// The runtime starts before any type is registered or list made through the host. Calling
// InitWrapperTypes directly leaves InitRuntime to the caller; each function has its own done flag,
// so neither repeats its work.
int InitWrapperModule() {
  static bool done = false;
  if (done) return 0;
  done = true;
  host::InitRuntime();
  return InitWrapperTypes();
}
