#pragma once
#include "api/commands/cxx17.h"
// TLight: a light handle, with the light registry's mirror and the wrapper's
// snapshot arrays of the eight GL lights.

#include "api/wrapper/t_entity.h"

class TLight : public TEntity {
 public:
  static constexpr int kGlLights = 8;

#define TLIGHT_FIELDS(F)                      \
  F(uint8_t, cast_shadow, LightBoolVar, 6)    \
  F(uint8_t, light_type, LightBoolVar, 7)     \
  F(float, Range, LightFloatVar, 8)           \
  F(float, red, LightFloatVar, 9)             \
  F(float, green, LightFloatVar, 10)          \
  F(float, blue, LightFloatVar, 11)           \
  F(float, inner_ang, LightFloatVar, 12)      \
  F(float, outer_ang, LightFloatVar, 13)
  TLIGHT_FIELDS(WRAPPER_DECLARE_FIELD)

  static int* light_no;
  static int* no_lights;
  static int* max_lights;
  static int* gl_light;  // the first of the eight GL light names
  // Mirror of the engine's light_list (25, 5).
  static host::List* light_list;
  static int light_list_id;
  // One row per GL light.
  static float ambient[kGlLights][4];
  static float diffuse[kGlLights][4];
  static float specular[kGlLights][4];
  static float position[kGlLights][4];
  static float spotDirection[kGlLights][3];
  static float spotExponent[kGlLights][1];
  static float spotCutoff[kGlLights][1];
  static float constantAtt[kGlLights][1];
  static float linearAtt[kGlLights][1];
  static float quadraticAtt[kGlLights][1];

  static TLight* CreateObject(Light* address);

  // The command members: the forwarders from their table, then those that
  // do more (t_light_members.cpp).
#define MEMBER_TABLE "api/wrapper/tables/light_members.def"
#include "api/wrapper/declare_members.h"
  // type 1 directional, 2 point, 3 spot.
  static TLight* CreateLight(int type, TEntity* parent_);
  // Copy the parameters of GL lights 0 .. no_lights-1 into the arrays, or
  // the arrays back into those lights.
  static int GetLightValues();
  static int SetLightValues();
  TLight* CopyEntity(TEntity* parent_ = nullptr) override;
  int Update() override;
  static int InitGlobals();
  void InitFields() override;
  static int AddList_(host::List* list);
  static int CopyList_(host::List* list);

 protected:
  void UnlinkOwn(bool as_descendant) override;
};
