/*
 * Binds camera handles to engine cameras, keeps cam_list in step with the engine's camera registry
 * and puts a camera's fog into the GL state. InitFields binds the base entity's fields first, then
 * the camera's own, and extends cam_list last.
 */
#include "api/wrapper/t_camera.h"

#include <GL/glew.h>

#include "api/commands/refuse.h"
#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_global.h"

float* TCamera::projected_x = nullptr;
float* TCamera::projected_y = nullptr;
float* TCamera::projected_z = nullptr;
host::List* TCamera::cam_list = nullptr;
int TCamera::cam_list_id = 0;

WRAPPER_ENTITY_CREATE(TCamera, Camera)

int TCamera::InitGlobals() {
  projected_x = StaticFloatVar(6, 26);
  projected_y = StaticFloatVar(6, 27);
  projected_z = StaticFloatVar(6, 28);
  return 0;
}

void TCamera::InitFields() {
  TEntity::InitFields();
  Camera* engine = static_cast<Camera*>(instance);
  TCAMERA_FIELDS(WRAPPER_BIND_FIELD)
  AddList_(cam_list);
}

namespace {
TCamera* CameraAt(int* cursor) { return host::Cast<TCamera>(TEntity::GetObject(StaticListCamera(6, 1, cursor))); }
}  // namespace

int TCamera::AddList_(host::List* list) {
  TEntity::AddList_(list);
  // The base call handles only the entity and animation lists; cam_list_id keeps the cursor
  // between calls.
  if (list == cam_list) wrapper::MirrorNext(list, 6, 1, &cam_list_id, CameraAt, false);
  return 0;
}

int TCamera::CopyList_(host::List* list) {
  TEntity::CopyList_(list);
  wrapper::MirrorRebuild(list, cam_list, 6, 1, &cam_list_id, CameraAt);
  return 0;
}

// FreeEntity and Release both call this before FreeEntityList; the camera leaves cam_list the same
// way for either, so the flag is ignored.
void TCamera::UnlinkOwn(bool) {
  wrapper::LeaveMirror(cam_list, &cam_list_id, this);
}

int TCamera::UpdateFog() {
  if (api::Refuse{"UpdateFog", "(camera)"}(wrapper::In(this))) return 0;
  // An unbound fog_enabled counts as off, as does any value but 1.
  if (TGlobal::fog_enabled == nullptr || *TGlobal::fog_enabled != 1) {
    glDisable(GL_FOG);
    return 0;
  }
  glEnable(GL_FOG);
  glFogf(GL_FOG_MODE, 9729.0f);  // GL_LINEAR as a float
  glFogf(GL_FOG_START, *fog_range_near);
  glFogf(GL_FOG_END, *fog_range_far);
  const GLfloat colour[4] = {*fog_r, *fog_g, *fog_b, 1.0f};
  glFogfv(GL_FOG_COLOR, colour);
  return 0;
}
