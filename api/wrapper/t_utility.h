#pragma once
// TUtility holds type functions only.

#include "host/object.h"

class TUtility : public host::Object {
 public:
  // a + (b - a) t.
  static float UpdateValue(float a, float b, float t);
};
