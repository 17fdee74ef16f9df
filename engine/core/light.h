#pragma once
// A light: an entity that drives one OpenGL fixed-function light, directional,
// point or spot. At most max_lights lights exist; light i of light_list drives
// GL_LIGHT0 + i.
//
// Every camera pass reprograms each light completely from its world matrix
// and settings, so lights follow their parents, and a GL light taken over by
// another light (after an earlier one was freed) keeps nothing of its former
// owner's cone, exponent or attenuation.

#include <cstdint>
#include <vector>

#include "engine/core/entity.h"

class Light : public Entity {
 public:
  uint8_t cast_shadow = 1;  // casts stencil shadows
  uint8_t light_type = 0;   // 1 directional, 2 point, 3 spot; 0 acts as 1, above 1 positional
  float Range = 0.001f;     // 1 / range: the linear attenuation of positional lights
  float red = 1.0f, green = 1.0f, blue = 1.0f;  // diffuse colour, 0-1
  float inner_ang = 0.0f;   // half-angle of the inner cone, degrees; stored only
  float outer_ang = 45.0f;  // half-angle of the spot cone, degrees: the GL cut-off

  // --- registry and numbering ------------------------------------------------
  static std::vector<Light*> light_list;  // every light, in creation order
  static int no_lights;                   // entries of light_list
  static int light_no;                    // 1-based GL light of the last Update
  static int gl_light[8];                 // GL_LIGHT0 .. GL_LIGHT7
  static int max_lights;                  // 8

  // A new light of type (made positive; 0 or less also turns shadows off)
  // under parent, or null when max_lights lights exist already.
  static Light* CreateLight(int type, Entity* parent);

  void LightRange(float range);
  // Components on the 0-255 scale.
  void LightColor(float r, float g, float b);
  // Full cone angles in degrees.
  void LightConeAngles(float inner, float outer);

  // Null when max_lights lights exist already.
  Light* CopyEntity(Entity* parent) override;
  void FreeEntity() override;
  // Programs this light's GL light; run for every light at the start of a
  // camera pass, with the camera's modelview current.
  void Update() override;
};
