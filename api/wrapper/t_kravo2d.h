#pragma once
#include "api/commands/cxx17.h"
// TKravo2D: the switch between the renderer's GL state and the host 2D
// layer's, and text over the 3D view. Never instantiated.

#include <functional>
#include <string>

#include "host/object.h"

class TKravo2D : public host::Object {
 public:
  static int BeginZel2D();
  static int EndZel2D();
  static int Text(int x, int y, const std::string& text);
  // Shown every text that Text draws, before it is drawn (tests use it to
  // see what an overlay wrote); an empty hook watches nothing.
  static void SetTextHook(std::function<void(int x, int y, const std::string& text)> hook);

  // Saves the 2D layer's state on the GL attribute and matrix stacks of the
  // current context; false, with nothing pushed, when it is saved there
  // already. RestoreHostState pops it; false when nothing is saved.
  static bool SaveHostState();
  static bool RestoreHostState();
  // The lighting, depth and alpha defaults of the 3D state.
  static void LightAndDepthDefaults();
  // True while the 2D layer's state is saved in the current context.
  static bool HostStateSaved();
};
