#pragma once
#include "api/commands/cxx17.h"
// TDebug: an inspector an application calls once per frame. It steps through
// an entity and its descendants with the keypad, highlights the selection's
// bounds and one of its surfaces in the scene, marks it on screen and writes
// one of its information pages over the 3D view. Never instantiated: it
// works on its module globals.

#include "host/object.h"

class TCamera;
class TEntity;
class TMesh;
class TSurface;

class TDebug : public host::Object {
 public:
  // Keys by Windows virtual-key code.
  static constexpr int kKeyAdd = 107;       // keypad +: next descendant
  static constexpr int kKeySubtract = 109;  // keypad -: previous descendant
  static constexpr int kKeyDivide = 111;    // keypad /: previous surface
  static constexpr int kKeyMultiply = 106;  // keypad *: next surface
  static constexpr int kKeyPad0 = 96;       // toggles show_ents
  static constexpr int kKeyPad1 = 97;       // keypad 1 to 5 (97-101): page 1 to 5

  // The selected descendant (0: the inspected entity itself), the highlighted
  // surface (from 1; 0 when the selection is no mesh), the page shown, and
  // whether the sphere and surface highlights are shown (1) or hidden (0).
  static int cno;
  static int surf_no;
  static int info;
  static int show_ents;
  // The highlights: root entities of the scene, made on first use.
  static TMesh* bounding_sphere;
  static TMesh* debug_mesh;
  static TSurface* debug_surf;

  // Writes how many entities of each kind exist.
  static int DebugWorld();
  // One frame of the inspector; the selected entity (entity itself when no
  // descendant is selected), or Null for a Null entity.
  static TEntity* DebugEntity(TEntity* entity, TCamera* camera);
  static int UpdateBoundingSphere(TEntity* entity);
  static int UpdateSurface(TEntity* entity, TSurface* surface);
  static int UpdateMarker(TEntity* entity, TCamera* camera);
  // The pages: position, surface, brush, camera.
  static int EntityInfo1(TEntity* entity);
  static int EntityInfo2(TEntity* entity, TSurface* surface);
  static int EntityInfo3(TEntity* entity, TSurface* surface);
  static int EntityInfo4(TEntity* entity, TCamera* camera);
};
