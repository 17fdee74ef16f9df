#pragma once
// The display: one window with an OpenGL compatibility context, opened through
// GLFW, with GLEW's entry points loaded once the context is current. The engine
// never sees this layer; it only assumes a current context.

#include <string>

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

// Opens the window and makes its context current. On failure returns false and
// writes one line to standard error saying why; LastError() holds the same text.
bool OpenDisplay(const DisplayOptions& options);
void CloseDisplay();
bool DisplayOpen();
GLFWwindow* Window();
const std::string& LastError();

// Swaps the buffers; sync 1 waits for the display's frame schedule.
void Flip(int sync);

// True once the user asked the window to close.
bool CloseRequested();

}  // namespace host
