// Drawing the world: every camera that is not hidden runs its pass, in
// descending order, then, with shadows on, its shadow pass.

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/world.h"
#include "engine/mesh/shadow.h"

bool CompareCameraOrder(const Camera* a, const Camera* b) { return a->order > b->order; }

void RenderWorld() {
  // std::list::sort is stable and relinks nodes in place: cameras of equal
  // order keep their places, and the sort allocates nothing. Sorting every
  // frame lets a camera's order change at any time.
  Camera::cam_list.sort(CompareCameraOrder);
  for (Camera* camera : Camera::cam_list) {
    camera_in_use = camera;
    if (camera->Hidden() != 1) camera->Render();
  }
  if (Shadows_enabled != 1) return;
  // Shadows darken what every camera has drawn, so they come after all of
  // them.
  for (Camera* camera : Camera::cam_list) {
    camera_in_use = camera;
    if (camera->Hidden() != 1) ShadowObject::Update(camera);
  }
}
