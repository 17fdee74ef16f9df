#include "host/display.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/keys.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

GLFWwindow* window = nullptr;
bool glfw_ready = false;
std::string last_error;
std::string glfw_message;
DisplayOptions current;
int driver_flags = DISPLAY_BACKBUFFER;
Graphics graphics;
int generation = 0;
// Frame pacing: when the next paced frame is due.
bool pacing = false;
Clock::time_point next_frame;

void OnGlfwError(int, const char* description) { glfw_message = description ? description : ""; }

void OnKey(GLFWwindow*, int key, int, int action, int) { GlfwKeyEvent(key, action); }

bool Fail(const std::string& why) {
  last_error = why;
  if (!glfw_message.empty()) last_error += " (" + glfw_message + ")";
  std::fprintf(stderr, "display: %s\n", last_error.c_str());
  return false;
}

bool EnsureGlfw() {
  glfwSetErrorCallback(OnGlfwError);
  // A busy X server can turn a connection away for a moment (many programs
  // connecting at once overrun its queue), so a named display is tried a few
  // times before it counts as unreachable.
  const char* display = std::getenv("DISPLAY");
  const int attempts = display != nullptr && display[0] != '\0' ? 5 : 1;
  for (int i = 0; !glfw_ready && i < attempts; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    glfw_ready = glfwInit() == GLFW_TRUE;
  }
  return glfw_ready;
}

GLFWwindow* CreateWindow(const DisplayOptions& options, bool accum) {
  // The window system refuses a side of 0 itself, but stops the program on
  // a negative one: both are refused here alike.
  if (options.width < 0 || options.height < 0) {
    glfw_message = "Invalid window size " + std::to_string(options.width) + "x" + std::to_string(options.height);
    return nullptr;
  }
  glfwDefaultWindowHints();
  // No profile hint: the platform then gives its compatibility context, which the
  // fixed-function renderer needs.
  glfwWindowHint(GLFW_VISIBLE, options.visible ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_DOUBLEBUFFER, (options.flags & DISPLAY_BACKBUFFER) ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_ALPHA_BITS, (options.flags & DISPLAY_ALPHA) ? 8 : 0);
  glfwWindowHint(GLFW_DEPTH_BITS, (options.flags & DISPLAY_DEPTH) ? 24 : 0);
  glfwWindowHint(GLFW_STENCIL_BITS, (options.flags & DISPLAY_STENCIL) ? 8 : 0);
  const int accum_bits = accum ? 16 : 0;
  for (int hint : {GLFW_ACCUM_RED_BITS, GLFW_ACCUM_GREEN_BITS, GLFW_ACCUM_BLUE_BITS, GLFW_ACCUM_ALPHA_BITS})
    glfwWindowHint(hint, accum_bits);
  glfwWindowHint(GLFW_REFRESH_RATE, options.rate > 0 ? options.rate : GLFW_DONT_CARE);

  GLFWmonitor* monitor = nullptr;
  if (options.depth > 0) {
    monitor = glfwGetPrimaryMonitor();
    const int bits = options.depth <= 16 ? 5 : 8;
    glfwWindowHint(GLFW_RED_BITS, bits);
    glfwWindowHint(GLFW_GREEN_BITS, options.depth <= 16 ? 6 : 8);
    glfwWindowHint(GLFW_BLUE_BITS, bits);
  }
  return glfwCreateWindow(options.width, options.height, options.title.c_str(), monitor, nullptr);
}

const GLFWvidmode* DesktopMode() {
  if (!EnsureGlfw()) return nullptr;
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  return monitor ? glfwGetVideoMode(monitor) : nullptr;
}

// The largest viewport OpenGL draws, asked of a hidden context of one pixel
// once per process (the driver does not change while it runs); 0 when no
// context could be made. The context current before is current again after.
int ViewportLimit() {
  static int limit = -1;
  if (limit >= 0) return limit;
  limit = 0;
  GLFWwindow* before = glfwGetCurrentContext();
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* probe = glfwCreateWindow(1, 1, "", nullptr, nullptr);
  if (probe != nullptr) {
    glfwMakeContextCurrent(probe);
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    limit = dims[0] < dims[1] ? dims[0] : dims[1];
    glfwMakeContextCurrent(before);
    glfwDestroyWindow(probe);
  }
  glfw_message.clear();
  return limit;
}

std::string SizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// Why the display cannot give a window of this size, or "" when it can. The
// window system ends the program on a side it cannot hold, so the request
// must never reach it: a window is held to the screen, any display to the
// largest viewport OpenGL draws (the screen never exceeds it).
std::string SizeRefusal(const DisplayOptions& options) {
  const GLFWvidmode* screen = DesktopMode();
  const bool beyond_screen = screen == nullptr || options.width > screen->width || options.height > screen->height;
  if (!beyond_screen) return "";
  if (options.depth <= 0 && screen != nullptr) {
    return "a " + SizeText(options.width, options.height) + " window does not fit the " +
           SizeText(screen->width, screen->height) + " screen";
  }
  const int limit = ViewportLimit();
  if (limit > 0 && (options.width > limit || options.height > limit)) {
    return SizeText(options.width, options.height) + " is larger than the " + SizeText(limit, limit) +
           " OpenGL draws at most";
  }
  return "";
}

// Waits until the next frame of the schedule is due. A frame that comes more
// than one period late starts the schedule afresh instead of being followed by
// a burst of short frames.
void Pace(int rate) {
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  const Clock::time_point now = Clock::now();
  if (!pacing || now > next_frame + period) {
    next_frame = now;
    pacing = true;
  } else {
    std::this_thread::sleep_until(next_frame);
  }
  next_frame += period;
}

}  // namespace

bool OpenDisplay(const DisplayOptions& options) {
  if (window) CloseDisplay();
  glfw_message.clear();
  current = options;
  if (!EnsureGlfw()) return Fail("cannot open an OpenGL display: no window system could be reached");
  const std::string too_large = SizeRefusal(options);
  if (!too_large.empty()) return Fail("cannot open an OpenGL display: " + too_large);
  window = CreateWindow(options, (options.flags & DISPLAY_ACCUM) != 0);
  // An accumulation buffer is a wish, not a condition.
  if (!window && (options.flags & DISPLAY_ACCUM)) window = CreateWindow(options, false);
  if (!window) return Fail("cannot open an OpenGL display: the window system offers no OpenGL context");
  glfwMakeContextCurrent(window);
  ++generation;
  glfwSetKeyCallback(window, OnKey);

  glewExperimental = GL_TRUE;
  GLenum err = glewInit();
  // GLEW can report a missing GLX extension on some servers while the GL entry
  // points are all there; only a context with no GL version is unusable.
  if (err != GLEW_OK && !glGetString(GL_VERSION)) {
    CloseDisplay();
    return Fail(std::string("cannot load OpenGL entry points: ") +
                reinterpret_cast<const char*>(glewGetErrorString(err)));
  }
  glGetError();  // glewInit may leave GL_INVALID_ENUM behind on some drivers
  last_error.clear();
  pacing = false;
  return true;
}

void CloseDisplay() {
  if (window) glfwDestroyWindow(window);
  window = nullptr;
}

bool DisplayOpen() { return window != nullptr; }
GLFWwindow* Window() { return window; }
const std::string& LastError() { return last_error; }
const DisplayOptions& CurrentDisplay() { return current; }
int DisplayGeneration() { return generation; }

void SetGraphicsDriverGL2D(int default_flags) { driver_flags = default_flags; }

Graphics* OpenGraphics(int width, int height, int depth, int rate, int flags) {
  DisplayOptions options;
  options.width = width;
  options.height = height;
  options.depth = depth;
  options.rate = rate;
  options.flags = flags | driver_flags;
  if (!OpenDisplay(options)) return nullptr;
  graphics.width = width;
  graphics.height = height;
  graphics.depth = depth;
  graphics.rate = rate;
  graphics.flags = options.flags;
  return &graphics;
}

int DesktopWidth() {
  const GLFWvidmode* mode = DesktopMode();
  return mode ? mode->width : 0;
}

int DesktopHeight() {
  const GLFWvidmode* mode = DesktopMode();
  return mode ? mode->height : 0;
}

int DesktopDepth() {
  const GLFWvidmode* mode = DesktopMode();
  return mode ? mode->redBits + mode->greenBits + mode->blueBits : 0;
}

int DesktopHertz() {
  const GLFWvidmode* mode = DesktopMode();
  return mode ? mode->refreshRate : 0;
}

void Cls() {
  if (!window) return;
  // The whole window is cleared whatever scissor box and write masks the
  // renderer left behind, and those are given back afterwards.
  glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT | GL_ENABLE_BIT);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glPopAttrib();
}

void Flip(int sync) {
  if (!window) return;
  if (sync < 0 && current.rate > 0) Pace(current.rate);
  glfwSwapInterval(sync > 0 ? 1 : 0);
  glfwSwapBuffers(window);
  glfwPollEvents();
}

bool CloseRequested() { return window && glfwWindowShouldClose(window); }

bool AppTerminate() {
  if (!window) return false;
  glfwPollEvents();
  const bool asked = glfwWindowShouldClose(window);
  glfwSetWindowShouldClose(window, GLFW_FALSE);
  return asked;
}

}  // namespace host
