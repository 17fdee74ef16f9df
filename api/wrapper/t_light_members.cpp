// TLight's command members: the forwarders made from their table, the
// create function and the snapshot of the GL lights.

#include <GL/glew.h>

#include <algorithm>

#include "api/commands/internal.h"
#include "api/wrapper/members.h"
#include "api/wrapper/t_light.h"

namespace {
// The engine light handed on: null for Null and for a released handle.
Light* Lit(const TEntity* handle) { return wrapper::InAs<Light>(handle); }

// The lights that exist, never more than the arrays have rows for.
int LightsInUse() {
  const int* count = TLight::no_lights != nullptr ? TLight::no_lights : StaticIntVar(25, 2);
  return count != nullptr ? std::clamp(*count, 0, TLight::kGlLights) : 0;
}

// Each GL light parameter with the array that keeps it, in the order they
// are read and written.
struct LightParameter {
  GLenum name;
  float* row0;
  int columns;
};

const LightParameter kParameters[] = {
    {GL_AMBIENT, &TLight::ambient[0][0], 4},
    {GL_DIFFUSE, &TLight::diffuse[0][0], 4},
    {GL_SPECULAR, &TLight::specular[0][0], 4},
    {GL_POSITION, &TLight::position[0][0], 4},
    {GL_SPOT_DIRECTION, &TLight::spotDirection[0][0], 3},
    {GL_SPOT_EXPONENT, &TLight::spotExponent[0][0], 1},
    {GL_SPOT_CUTOFF, &TLight::spotCutoff[0][0], 1},
    {GL_CONSTANT_ATTENUATION, &TLight::constantAtt[0][0], 1},
    {GL_LINEAR_ATTENUATION, &TLight::linearAtt[0][0], 1},
    {GL_QUADRATIC_ATTENUATION, &TLight::quadraticAtt[0][0], 1},
};
}  // namespace

#define MEMBER_TABLE "api/wrapper/tables/light_members.def"
#define MEMBER_OF TLight
#include "api/wrapper/define_members.h"
#undef MEMBER_OF

TLight* TLight::CreateLight(int type, TEntity* parent_) {
  return CreateObject(CreateLight_(type, wrapper::In(parent_)));
}

int TLight::GetLightValues() {
  const int n = LightsInUse();
  for (int i = 0; i < n; ++i) {
    for (const LightParameter& p : kParameters) glGetLightfv(GL_LIGHT0 + i, p.name, p.row0 + i * p.columns);
  }
  return 0;
}

int TLight::SetLightValues() {
  const int n = LightsInUse();
  for (int i = 0; i < n; ++i) {
    for (const LightParameter& p : kParameters) glLightfv(GL_LIGHT0 + i, p.name, p.row0 + i * p.columns);
  }
  return 0;
}

TLight* TLight::CopyEntity(TEntity* parent_) { return CopyAs<TLight, Light>(parent_, true); }

int TLight::Update() {
  LightUpdate_(Lit(this));
  return 0;
}
