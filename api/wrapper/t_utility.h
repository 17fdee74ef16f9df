#pragma once
// TUtility holds type functions only; TDebug the debug overlay's state.

#include "host/object.h"

class TMesh;
class TSurface;

class TUtility : public host::Object {
 public:
  // a + (b - a) t.
  static float UpdateValue(float a, float b, float t);
};

class TDebug : public host::Object {
 public:
  static int cno;
  static int surf_no;
  static int info;
  static int show_ents;
  static TMesh* bounding_sphere;
  static TMesh* debug_mesh;
  static TSurface* debug_surf;
  static TMesh* marker;
};
