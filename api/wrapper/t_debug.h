#pragma once
// TDebug: the debug overlay's state (type functions and module globals only).

#include "host/object.h"

class TMesh;
class TSurface;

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
