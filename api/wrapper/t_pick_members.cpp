// TPick's type functions: the forwarders made from their table, the camera
// pick with its screen-to-GL conversion, and the picked-object lookups.

#include "api/commands/internal.h"
#include "api/wrapper/members.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_pick.h"
#include "api/wrapper/t_surface.h"
#include "host/display.h"

#define MEMBER_TABLE "api/wrapper/tables/pick_members.def"
#define MEMBER_OF TPick
#include "api/wrapper/define_members.h"
#undef MEMBER_OF

float TPick::ScreenHeight() {
  if (host::DisplayOpen()) return static_cast<float>(host::CurrentDisplay().height);
  const int* height = StaticIntVar(21, 2);
  return height != nullptr ? static_cast<float>(*height) : 0.0f;
}

// Screen y counts from the top, the engine's GL window y from the bottom.
TEntity* TPick::CameraPick(TCamera* camera, float x, float y) {
  Camera* cam = wrapper::InAs<Camera>(camera);
  return TEntity::GetObject(CameraPick_(cam, x, ScreenHeight() - y));
}

TEntity* TPick::PickedEntity() {
  Entity* picked = PickedEntity_();
  picked_ent = TEntity::GetObject(StaticEntityVar(35, 9));
  return TEntity::GetObject(picked);
}

TSurface* TPick::PickedSurface() {
  Surface* picked = PickedSurface_();
  picked_surface = TSurface::GetObject(StaticSurfaceVar(35, 10));
  return TSurface::GetObject(picked);
}
