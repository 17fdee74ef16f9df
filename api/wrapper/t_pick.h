#pragma once
#include "api/commands/cxx17.h"
// TPick: the pick results and the mirror of the pickable entities.

#include "host/containers.h"

class TCamera;
class TEntity;
class TSurface;

class TPick : public host::Object {
 public:
  // Mirror of the engine's ent_list (35, 1).
  static host::List* ent_list;
  static int ent_list_id;
  static float* picked_x;
  static float* picked_y;
  static float* picked_z;
  static float* picked_nx;
  static float* picked_ny;
  static float* picked_nz;
  static float* picked_time;
  static int* picked_triangle;
  static TEntity* picked_ent;
  static TSurface* picked_surface;

  static int InitGlobals();
  static int AddList_(host::List* list);
  static int CopyList_(host::List* list);

  static constexpr float EPSILON = 0.0001f;
  // The pick type functions: the forwarders from their table, then those
  // that do more (t_pick_members.cpp).
#define MEMBER_TABLE "api/wrapper/tables/pick_members.def"
#include "api/wrapper/declare_members.h"
  // x, y in screen pixels, y from the top of the display.
  static TEntity* CameraPick(TCamera* camera, float x, float y);
  static TEntity* PickedEntity();
  static TSurface* PickedSurface();
  // The height that screen y counts down from: the open display's, else the
  // engine's display height.
  static float ScreenHeight();
};
