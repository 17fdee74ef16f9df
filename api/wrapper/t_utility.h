#pragma once
#include "api/commands/cxx17.h"
// TUtility holds type functions only.

#include "host/object.h"

class TUtility : public host::Object {
 public:
  // a + (b - a) t.
  static float UpdateValue(float a, float b, float t);
};
