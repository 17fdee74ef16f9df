#include "host/display.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdio>

namespace host {
namespace {

GLFWwindow* window = nullptr;
bool glfw_ready = false;
std::string last_error;
std::string glfw_message;

void OnGlfwError(int, const char* description) { glfw_message = description ? description : ""; }

bool Fail(const std::string& why) {
  last_error = why;
  if (!glfw_message.empty()) last_error += " (" + glfw_message + ")";
  std::fprintf(stderr, "display: %s\n", last_error.c_str());
  return false;
}

}  // namespace

bool OpenDisplay(const DisplayOptions& options) {
  if (window) CloseDisplay();
  glfw_message.clear();
  glfwSetErrorCallback(OnGlfwError);
  if (!glfw_ready) {
    if (!glfwInit()) return Fail("cannot open an OpenGL display: no window system could be reached");
    glfw_ready = true;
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
  if (options.flags & DISPLAY_ACCUM) {
    glfwWindowHint(GLFW_ACCUM_RED_BITS, 16);
    glfwWindowHint(GLFW_ACCUM_GREEN_BITS, 16);
    glfwWindowHint(GLFW_ACCUM_BLUE_BITS, 16);
    glfwWindowHint(GLFW_ACCUM_ALPHA_BITS, 16);
  }
  glfwWindowHint(GLFW_REFRESH_RATE, options.rate > 0 ? options.rate : GLFW_DONT_CARE);

  GLFWmonitor* monitor = options.depth > 0 ? glfwGetPrimaryMonitor() : nullptr;
  window = glfwCreateWindow(options.width, options.height, options.title.c_str(), monitor, nullptr);
  if (!window) return Fail("cannot open an OpenGL display: the window system offers no OpenGL context");
  glfwMakeContextCurrent(window);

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
  return true;
}

void CloseDisplay() {
  if (window) glfwDestroyWindow(window);
  window = nullptr;
}

bool DisplayOpen() { return window != nullptr; }
GLFWwindow* Window() { return window; }
const std::string& LastError() { return last_error; }

void Flip(int sync) {
  if (!window) return;
  glfwSwapInterval(sync ? 1 : 0);
  glfwSwapBuffers(window);
  glfwPollEvents();
}

bool CloseRequested() { return window && glfwWindowShouldClose(window); }

}  // namespace host
