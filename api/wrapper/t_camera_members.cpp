// TCamera's command members: the forwarders made from their table, the
// create function and the members that convert or look up.

#include "api/commands/internal.h"
#include "api/wrapper/members.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_global.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_pick.h"
#include "api/wrapper/t_surface.h"

namespace {
// The engine objects handed on: null for Null and for a released handle.
Camera* Cam(const TEntity* handle) { return wrapper::InAs<Camera>(handle); }
Sprite* Spr(const TSprite* handle) { return wrapper::InAs<Sprite>(handle); }
Mesh* Msh(const TMesh* handle) { return wrapper::InAs<Mesh>(handle); }
}  // namespace

#define MEMBER_TABLE "api/wrapper/tables/camera_members.def"
#define MEMBER_OF TCamera
#include "api/wrapper/define_members.h"
#undef MEMBER_OF

TCamera* TCamera::CreateCamera(TEntity* parent_) {
  TCamera* camera = CreateObject(CreateCamera_(wrapper::In(parent_)));
  TGlobal::camera_in_use = camera;
  return camera;
}

TEntity* TCamera::CameraPick(float x, float y) { return TPick::CameraPick(this, x, y); }

// The flat command takes the entity first.
int TCamera::EntityInView(TEntity* entity) { return static_cast<int>(EntityInView_(wrapper::In(entity), Cam(this))); }

TCamera* TCamera::CopyEntity(TEntity* parent_) { return CopyAs<TCamera, Camera>(parent_, true); }

int TCamera::Update() {
  CameraUpdate_(Cam(this));
  return 0;
}
