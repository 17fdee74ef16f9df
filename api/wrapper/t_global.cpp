#include "api/wrapper/t_global.h"

#include <GL/glew.h>

#include "api/commands/internal.h"
#include "api/commands/refuse.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_hardware_info.h"
#include "api/wrapper/t_kravo2d.h"
#include "api/wrapper/t_light.h"
#include "api/wrapper/t_pick.h"
#include "api/wrapper/t_pivot.h"
#include "api/wrapper/t_shader.h"
#include "api/wrapper/t_terrain.h"
#include "api/wrapper/t_texture.h"
#include "engine/core/world.h"

int* TGlobal::width = nullptr;
int* TGlobal::height = nullptr;
int* TGlobal::Mode = nullptr;
int* TGlobal::depth = nullptr;
int* TGlobal::rate = nullptr;
float* TGlobal::ambient_red = nullptr;
float* TGlobal::ambient_green = nullptr;
float* TGlobal::ambient_blue = nullptr;
TShader* TGlobal::ambient_shader = nullptr;
int* TGlobal::vbo_enabled = nullptr;
int* TGlobal::vbo_min_tris = nullptr;
int* TGlobal::Shadows_enabled = nullptr;
float* TGlobal::anim_speed = nullptr;
int* TGlobal::fog_enabled = nullptr;
TPivot* TGlobal::root_ent = nullptr;
TCamera* TGlobal::camera_in_use = nullptr;
int* TGlobal::alpha_enable = nullptr;
int* TGlobal::blend_mode = nullptr;
int* TGlobal::fx1 = nullptr;
int* TGlobal::fx2 = nullptr;
host::Graphics* TGlobal::gfx = nullptr;

int TGlobal::BufferMask(int flags) {
  // Bits: 2 back buffer, 4 alpha, 8 depth, 16 stencil, 32 accumulation.
  switch (flags) {
    case -1: return 62;
    case -2: return 30;
    case -3: return 6;
    case -4: return 10;
    case -5: return 18;
    case -6: return 34;
    default: return 2;
  }
}

int TGlobal::Graphics3D(int width_, int height_, int depth_, int mode, int rate_, int flags, int usecanvas) {
  const int mask = BufferMask(flags);
  InitGlobals();
  *width = width_;
  *height = height_;
  *depth = depth_;
  *Mode = mode;
  *rate = rate_;
  host::SetGraphicsDriverGL2D(mask);
  if (usecanvas == 0) {
    gfx = host::OpenGraphics(width_, height_, depth_, rate_, mask);
    // The display has said why it did not open; with no context there is no
    // GL state to set up, and a later Graphics3D starts afresh.
    if (gfx == nullptr) return 0;
  }
  GraphicsInit();
  Graphics3D_(width_, height_, depth_, mode, rate_);
  return 0;
}

int TGlobal::InitGlobals() {
  int** ints[] = {&width, &height, &Mode, &depth, &rate};
  for (int i = 0; i < 5; ++i) *ints[i] = StaticIntVar(21, 1 + i);
  ambient_red = StaticFloatVar(21, 6);
  ambient_green = StaticFloatVar(21, 7);
  ambient_blue = StaticFloatVar(21, 8);
  vbo_enabled = StaticIntVar(21, 10);
  vbo_min_tris = StaticIntVar(21, 11);
  Shadows_enabled = StaticIntVar(21, 12);
  anim_speed = StaticFloatVar(21, 13);
  fog_enabled = StaticIntVar(21, 14);
  // The root pivot lives as long as the program: one handle serves every
  // start-up, so the root's mirror and cursor are never split over two.
  Pivot* root = StaticPivotVar(21, 15);
  if (root_ent == nullptr || root_ent->instance != root) root_ent = TPivot::CreateObject(root);
  alpha_enable = StaticIntVar(21, 17);
  blend_mode = StaticIntVar(21, 18);
  fx1 = StaticIntVar(21, 19);
  fx2 = StaticIntVar(21, 20);
  TCamera::InitGlobals();
  TEntity::InitGlobals();
  TLight::InitGlobals();
  TPick::InitGlobals();
  TShadowObject::InitGlobals();
  TTerrain::InitGlobals();
  return 0;
}

int TGlobal::GraphicsInit() {
  // A second start-up adds no second catch-all filter.
  static bool filter_added = false;
  if (!filter_added) {
    TextureFilter_("", 9);
    filter_added = true;
  }
  LoadGLEntryPoints();
  THardwareInfo::GetInfo();
  *vbo_enabled = THardwareInfo::VBOSupport;
  // Saved once per context: the stacks of a context that has it already
  // would only grow.
  TKravo2D::SaveHostState();
  EnableStates();
  TKravo2D::LightAndDepthDefaults();
  return 0;
}

int TGlobal::EnableStates() {
  for (GLenum cap : {GL_LIGHTING, GL_DEPTH_TEST, GL_FOG, GL_CULL_FACE, GL_SCISSOR_TEST, GL_NORMALIZE}) glEnable(cap);
  for (GLenum array : {GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_NORMAL_ARRAY}) glEnableClientState(array);
  return 0;
}

int TGlobal::RenderWorld() {
  RenderWorld_();
  return 0;
}

int TGlobal::UpdateWorld(float anim_speed_) {
  UpdateWorld_(anim_speed_);
  return 0;
}

int TGlobal::UpdateEntityAnim(TEntity* mesh) {
  UpdateEntityAnim_(wrapper::InAs<Mesh>(mesh));
  return 0;
}

int TGlobal::ClearWorld(int entities, int brushes, int textures) {
  // Each entity and texture the engine frees tells the wrapper, which
  // releases its handle then (descendants and surfaces with it). What the
  // engine keeps (the root, shadow volumes, stencil masks, textures made on
  // their own) keeps a live handle: releasing those up front would leave
  // handles released while their objects live on, and freed twice later.
  ClearWorld_(entities != 0, brushes != 0, textures != 0);
  if (entities != 0) {
    // The engine empties these lists, kept entities included.
    if (root_ent != nullptr) {
      root_ent->child_list->Clear();
      root_ent->child_list_id = 0;
    }
    for (host::List* list : {TEntity::entity_list, TEntity::animate_list, TCamera::cam_list, TPick::ent_list}) {
      list->Clear();
    }
    TEntity::entity_list_id = TEntity::animate_list_id = TCamera::cam_list_id = TPick::ent_list_id = 0;
  }
  if (textures != 0) {
    TTexture::tex_list->Clear();
    TTexture::tex_list_id = 0;
  }
  return 0;
}

int TGlobal::RenderCamera(TCamera* camera) {
  CameraRender_(wrapper::InAs<Camera>(camera));
  return 0;
}

int TGlobal::Wireframe(int flag) {
  Wireframe_(flag);
  return 0;
}

int TGlobal::AmbientLight(float red, float green, float blue) {
  AmbientLight_(red, green, blue);
  return 0;
}

int TGlobal::ClearCollisions() {
  ClearCollisions_();
  return 0;
}

int TGlobal::Collisions(int src_type, int dest_type, int method, int response) {
  Collisions_(src_type, dest_type, method, response);
  return 0;
}

int TGlobal::CopyList(host::List* list) {
  if (list == nullptr) return 0;
  if (list == TCamera::cam_list) {
    TCamera::CopyList_(list);
  } else if (list == TEntity::entity_list || list == TEntity::animate_list) {
    TEntity::CopyList_(list);
  } else if (list == TLight::light_list) {
    TLight::CopyList_(list);
  } else if (list == TPick::ent_list) {
    TPick::CopyList_(list);
  } else if (list == TShadowObject::shadow_list) {
    TShadowObject::CopyList_(list);
  } else if (list == TTerrain::terrain_list) {
    TTerrain::CopyList_(list);
  } else if (list == TTexture::tex_list) {
    TTexture::CopyList_(list);
  }
  return 0;
}

int TGlobal::ListPushBack(host::List* list, host::Object* object, TEntity* entity) {
  if (api::Refuse{"ListPushBack", "(entity)"}(wrapper::In(entity))) return 0;
  entity->ListPushBack(list, object);
  return 0;
}
