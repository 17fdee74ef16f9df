#pragma once
// The display: one window with an OpenGL compatibility context, opened through
// GLFW, with GLEW's entry points loaded once the context is current. The engine
// never sees this layer; it only assumes a current context.

#include <string>

#include "host/object.h"

struct GLFWwindow;

namespace host {

// Buffer flags of OpenDisplay, as the command layer passes them.
enum DisplayFlags {
  DISPLAY_BACKBUFFER = 2,
  DISPLAY_ALPHA = 4,
  DISPLAY_DEPTH = 8,
  DISPLAY_STENCIL = 16,
  DISPLAY_ACCUM = 32,
};

struct DisplayOptions {
  int width = 1024;
  int height = 768;
  int depth = 0;  // 0: windowed; otherwise colour depth of a full-screen mode
  int rate = 60;
  int flags = DISPLAY_BACKBUFFER | DISPLAY_DEPTH | DISPLAY_STENCIL;
  bool visible = true;
  std::string title = "Engine";
};

// Opens the window and makes its context current. The flags are asked for as
// hints; when no context offers an accumulation buffer the window opens
// without one. On failure returns false and writes one line to standard error
// saying why; LastError() holds the same text.
bool OpenDisplay(const DisplayOptions& options);
void CloseDisplay();
bool DisplayOpen();
GLFWwindow* Window();
const std::string& LastError();
// Counts the displays opened so far: objects made in one context (textures)
// are stale once it changes.
int DisplayGeneration();
// The options of the open display (those last asked for when none is open).
const DisplayOptions& CurrentDisplay();

// The graphics layer as the command layer drives it. The OpenGL 2D driver is
// the only driver; selecting it sets the buffer flags that every later
// OpenGraphics adds to its own.
void SetGraphicsDriverGL2D(int default_flags);

// The graphics object: what OpenGraphics gives for the display it opened.
class Graphics : public Object {
 public:
  int width = 0, height = 0, depth = 0, rate = 0, flags = 0;
};

// Opens the display (depth 0: a window; otherwise a full-screen mode of that
// colour depth) paced at rate frames a second; gives the graphics object, or
// null when no display could be opened. The object stays the host's; a
// later OpenGraphics reuses it.
Graphics* OpenGraphics(int width, int height, int depth, int rate, int flags);

// The desktop's mode: width and height in pixels, colour bits per pixel and
// refresh rate in Hz; 0 when no window system can be reached.
int DesktopWidth();
int DesktopHeight();
int DesktopDepth();
int DesktopHertz();

// Clears the colour buffer to black and the depth buffer to its clear value.
void Cls();

// Shows the back buffer and handles the window's events. sync -1 paces the
// frames by the clock at the rate the display was opened with (no pacing at
// rate 0), sync 1 waits for the display's own frame schedule, sync 0 does
// neither.
void Flip(int sync);

// True once the user asked the window to close; the request stays set.
bool CloseRequested();
// True when the user asked the window to close since the last call; reading
// it resets the request. Handles the window's events first.
bool AppTerminate();

}  // namespace host
