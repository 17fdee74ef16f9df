#pragma once
// The window a drawing bench opens, with the engine readied to draw in it.

#include "engine/core/global.h"
#include "engine/core/world.h"
#include "host/display.h"

// False when no window opens (the reason is on standard error).
inline bool OpenBenchWindow(int width, int height, const char* title) {
  host::DisplayOptions options;
  options.width = width;
  options.height = height;
  options.title = title;
  if (!host::OpenDisplay(options)) return false;
  Global::width = width;
  Global::height = height;
  GraphicsInit();
  return true;
}
