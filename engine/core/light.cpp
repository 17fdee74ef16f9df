// Lights: creating, copying, freeing, the settings, and programming the GL
// lights at the start of every camera pass.

#include "engine/core/light.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr int kGlLightCount = static_cast<int>(std::size(Light::gl_light));

// How many lights may exist: max_lights, never more than there are GL lights.
int LightLimit() { return std::min(Light::max_lights, kGlLightCount); }

// GL accepts spot cut-offs of 0 to 90 degrees (or 180 for no cone); anything
// else is refused with an error and the light keeps its previous cut-off.
float SpotCutoff(float half_angle) {
  if (!(half_angle >= 0.0f)) return 0.0f;
  return std::min(half_angle, 90.0f);
}

// GL refuses negative attenuation the same way.
float Attenuation(float value) { return value >= 0.0f ? value : 0.0f; }

}  // namespace

int Light::no_lights = 0;
int Light::light_no = 0;
int Light::gl_light[8] = {GL_LIGHT0, GL_LIGHT1, GL_LIGHT2, GL_LIGHT3,
                          GL_LIGHT4, GL_LIGHT5, GL_LIGHT6, GL_LIGHT7};
int Light::max_lights = 8;

Light* Light::CreateLight(int type, Entity* parent) {
  if (no_lights >= LightLimit()) return nullptr;

  Light* light = new Light();
  if (type <= 0) {
    light->cast_shadow = 0;
    // Negated in unsigned arithmetic: the same low byte for every type, and
    // no overflow for the most negative one.
    light->light_type = static_cast<uint8_t>(0u - static_cast<uint32_t>(type));
  } else {
    light->light_type = static_cast<uint8_t>(type);
  }
  light->class_name = "Light";

  // Its GL light is programmed in full by the next pass; nothing to send now.
  light_list.push_back(light);
  no_lights = static_cast<int>(light_list.size());

  // A light keeps a null parent when made without one.
  light->AttachNew(parent);
  return light;
}

void Light::LightRange(float range) { Range = 1.0f / range; }

void Light::LightColor(float r, float g, float b) {
  constexpr double kPerUnit = 1.0 / 255.0;
  red = static_cast<float>(r * kPerUnit);
  green = static_cast<float>(g * kPerUnit);
  blue = static_cast<float>(b * kPerUnit);
}

void Light::LightConeAngles(float inner, float outer) {
  inner_ang = inner * 0.5f;
  outer_ang = outer * 0.5f;
}

Light* Light::CopyEntity(Entity* new_parent) {
  if (no_lights >= LightLimit()) return nullptr;

  Light* copy = new Light();
  // Take the place before the children are copied: lights among them must
  // see it taken, or the copy could push the count past the limit.
  light_list.push_back(copy);
  no_lights = static_cast<int>(light_list.size());

  copy->CopyBaseFrom(this, new_parent);
  copy->cast_shadow = cast_shadow;
  copy->light_type = light_type;
  copy->Range = Range;
  copy->red = red;
  copy->green = green;
  copy->blue = blue;
  copy->inner_ang = inner_ang;
  copy->outer_ang = outer_ang;
  return copy;
}

void Light::FreeEntity() {
  Entity::FreeEntity();

  // Lights after this one move down a GL light; all are off until the next
  // pass programs those that remain.
  for (int i = 0; i < kGlLightCount; ++i) glDisable(static_cast<GLenum>(gl_light[i]));
  auto it = std::find(light_list.begin(), light_list.end(), this);
  if (it != light_list.end()) light_list.erase(it);
  no_lights = static_cast<int>(light_list.size());

  delete this;
}

void Light::Update() {
  auto it = std::find(light_list.begin(), light_list.end(), this);
  const int slot = static_cast<int>(it - light_list.begin());
  if (it == light_list.end() || slot >= kGlLightCount) return;
  light_no = slot + 1;
  const GLenum gl = static_cast<GLenum>(gl_light[slot]);

  // The last light of the pass switches off the GL lights nobody owns.
  if (slot == no_lights - 1) {
    for (int i = no_lights; i < kGlLightCount; ++i) glDisable(static_cast<GLenum>(gl_light[i]));
  }

  if (hide == 1) {
    glDisable(gl);
    return;
  }

  const bool positional = light_type > 1;
  const bool spot = light_type == 3;

  glEnable(gl);
  glPushMatrix();
  glMultMatrixf(&mat.grid[0][0]);

  // In the light's own space: a directional light shines along its forward
  // axis, a positional one sits at its origin.
  const GLfloat position[4] = {0.0f, 0.0f, positional ? 0.0f : 1.0f, positional ? 1.0f : 0.0f};
  glLightfv(gl, GL_POSITION, position);
  const GLfloat direction[3] = {0.0f, 0.0f, -1.0f};
  glLightfv(gl, GL_SPOT_DIRECTION, direction);

  const GLfloat ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const GLfloat diffuse[4] = {red, green, blue, 1.0f};
  const GLfloat specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  glLightfv(gl, GL_AMBIENT, ambient);
  glLightfv(gl, GL_DIFFUSE, diffuse);
  glLightfv(gl, GL_SPECULAR, specular);

  glLightf(gl, GL_CONSTANT_ATTENUATION, positional ? 0.0f : 1.0f);
  glLightf(gl, GL_LINEAR_ATTENUATION, positional ? Attenuation(Range) : 0.0f);
  glLightf(gl, GL_QUADRATIC_ATTENUATION, 0.0f);
  glLightf(gl, GL_SPOT_EXPONENT, spot ? 10.0f : 0.0f);
  glLightf(gl, GL_SPOT_CUTOFF, spot ? SpotCutoff(outer_ang) : 180.0f);

  glPopMatrix();
}
