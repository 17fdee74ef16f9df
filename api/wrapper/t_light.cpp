/*
 * Binds light handles to the engine's lights and keeps light_list in step with the engine's own
 * list. InitFields binds a handle's fields and then has AddList_ bring the mirror forward;
 * CopyList_ rebuilds it, and UnlinkOwn takes a handle out. All three pass on light_list_id, the
 * mirror's cursor.
 */
#include "api/wrapper/t_light.h"

#include "api/wrapper/mirrors.h"

// These four stay null until InitGlobals points them at the engine's statics.
int* TLight::light_no = nullptr;
int* TLight::no_lights = nullptr;
int* TLight::max_lights = nullptr;
int* TLight::gl_light = nullptr;
host::List* TLight::light_list = nullptr;
int TLight::light_list_id = 0;
float TLight::ambient[kGlLights][4] = {};
float TLight::diffuse[kGlLights][4] = {};
float TLight::specular[kGlLights][4] = {};
float TLight::position[kGlLights][4] = {};
float TLight::spotDirection[kGlLights][3] = {};
float TLight::spotExponent[kGlLights][1] = {};
float TLight::spotCutoff[kGlLights][1] = {};
float TLight::constantAtt[kGlLights][1] = {};
float TLight::linearAtt[kGlLights][1] = {};
float TLight::quadraticAtt[kGlLights][1] = {};

WRAPPER_ENTITY_CREATE(TLight, Light)

int TLight::InitGlobals() {
  light_no = StaticIntVar(25, 1);
  no_lights = StaticIntVar(25, 2);
  max_lights = StaticIntVar(25, 3);
  gl_light = StaticIntVar(25, 4);
  return 0;
}

void TLight::InitFields() {
  TEntity::InitFields();
  // The cast is unchecked: instance must already point to a Light.
  Light* engine = static_cast<Light*>(instance);
  TLIGHT_FIELDS(WRAPPER_BIND_FIELD)
  AddList_(light_list);
}

namespace {
TLight* LightAt(int* cursor) { return host::Cast<TLight>(TEntity::GetObject(StaticListLight(25, 5, cursor))); }
}  // namespace

int TLight::AddList_(host::List* list) {
  TEntity::AddList_(list);
  // Any list other than light_list gets the TEntity handling alone.
  if (list == light_list) wrapper::MirrorNext(list, 25, 5, &light_list_id, LightAt, false);
  return 0;
}

int TLight::CopyList_(host::List* list) {
  TEntity::CopyList_(list);
  wrapper::MirrorRebuild(list, light_list, 25, 5, &light_list_id, LightAt);
  return 0;
}

void TLight::UnlinkOwn(bool) {
  wrapper::LeaveMirror(light_list, &light_list_id, this);
}
