// Drawing the world: every camera that is not hidden runs its pass, in
// descending order, then, with shadows on, its shadow pass.

#include <vector>

#include "engine/core/camera.h"
#include "engine/core/freed.h"
#include "engine/core/global.h"
#include "engine/core/world.h"
#include "engine/mesh/shadow.h"

bool CompareCameraOrder(const Camera* a, const Camera* b) { return a->order > b->order; }

void RenderWorld() {
  if (RefuseRenderDuringPass("RenderWorld")) return;
  // std::list::sort is stable and relinks nodes in place: cameras of equal
  // order keep their places, and the sort allocates nothing. Sorting every
  // frame lets a camera's order change at any time.
  Camera::cam_list.sort(CompareCameraOrder);
  // A pass can free cameras (a fluid's field function may free anything, or
  // clear the world), so the cameras are drawn from a copy of the list that
  // loses each one as it goes; one made during a pass is drawn from the next
  // frame on. Kept between frames: a steady world allocates nothing here.
  static std::vector<Camera*> cameras;
  cameras.assign(Camera::cam_list.begin(), Camera::cam_list.end());
  FreeWatch watch;
  for (Camera*& camera : cameras) {
    if (camera == nullptr) continue;
    camera_in_use = camera;
    if (camera->Hidden() != 1) camera->Render();
    if (!watch.Any()) continue;
    const FreedSet gone = watch.Take();
    for (Camera*& c : cameras) {
      if (c != nullptr && gone.Has(c)) c = nullptr;
    }
  }
  if (Shadows_enabled != 1) return;
  // Shadows darken what every camera has drawn, so they come after all of
  // them.
  for (Camera* camera : cameras) {
    if (camera == nullptr) continue;
    camera_in_use = camera;
    if (camera->Hidden() != 1) ShadowObject::Update(camera);
  }
}
