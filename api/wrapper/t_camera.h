#pragma once
#include "api/commands/cxx17.h"
// TCamera: a camera handle, with the camera registry's mirror.

#include "api/wrapper/t_entity.h"

class TMesh;
class TSprite;
class TSurface;

class TCamera : public TEntity {
 public:
#define TCAMERA_FIELDS(F)                        \
  F(int, vx, CameraIntVar, 3)                    \
  F(int, vy, CameraIntVar, 4)                    \
  F(int, vwidth, CameraIntVar, 5)                \
  F(int, vheight, CameraIntVar, 6)               \
  F(float, cls_r, CameraFloatVar, 7)             \
  F(float, cls_g, CameraFloatVar, 8)             \
  F(float, cls_b, CameraFloatVar, 9)             \
  F(uint8_t, cls_color, CameraBoolVar, 10)       \
  F(uint8_t, cls_zbuffer, CameraBoolVar, 11)     \
  F(float, range_near, CameraFloatVar, 12)       \
  F(float, range_far, CameraFloatVar, 13)        \
  F(float, zoom, CameraFloatVar, 14)             \
  F(int, proj_mode, CameraIntVar, 15)            \
  F(int, fog_mode, CameraIntVar, 16)             \
  F(float, fog_r, CameraFloatVar, 17)            \
  F(float, fog_g, CameraFloatVar, 18)            \
  F(float, fog_b, CameraFloatVar, 19)            \
  F(float, fog_range_near, CameraFloatVar, 20)   \
  F(float, fog_range_far, CameraFloatVar, 21)    \
  F(int, project_enabled, CameraIntVar, 22)      \
  F(float, mod_mat, CameraFloatVar, 23)          \
  F(float, proj_mat, CameraFloatVar, 24)         \
  F(int, Viewport, CameraIntVar, 25)             \
  F(float, frustum, CameraFloatVar, 29)
  TCAMERA_FIELDS(WRAPPER_DECLARE_FIELD)

  static float* projected_x;
  static float* projected_y;
  static float* projected_z;
  // Mirror of the engine's cam_list (6, 1).
  static host::List* cam_list;
  static int cam_list_id;

  static TCamera* CreateObject(Camera* address);
  static int InitGlobals();
  void InitFields() override;
  static int AddList_(host::List* list);
  static int CopyList_(host::List* list);

  // Puts this camera's fog back into the GL state.
  int UpdateFog();

  // The command members: the forwarders from their table, then those that
  // do more (t_camera_members.cpp).
#define MEMBER_TABLE "api/wrapper/tables/camera_members.def"
#include "api/wrapper/declare_members.h"
  // A new camera, which becomes the wrapper's camera in use.
  static TCamera* CreateCamera(TEntity* parent_);
  // x, y in screen pixels, y from the top of the display.
  TEntity* CameraPick(float x, float y);
  int EntityInView(TEntity* entity);
  TCamera* CopyEntity(TEntity* parent_ = nullptr) override;
  int Update() override;

 protected:
  void UnlinkOwn(bool as_descendant) override;
};
