#pragma once
// TGLShader: a GLSL program of its own, driven by the application outside the
// engine's shader materials.

#include "host/object.h"

class TGLShader : public host::Object {
 public:
  int program = 0;
};
