#include <GL/glew.h>

#include <cstdio>
#include <set>
#include <string>

#include "engine/core/global.h"
#include "engine/core/world.h"
#include "engine/mesh/texture.h"

namespace {

// Buffer objects are core from OpenGL 1.5; below it they stay off.
constexpr double kVboMinVersion = 1.5;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double GlVersionNumber(const char* version) {
  if (version == nullptr) return 0.0;
  const char* p = version;
  while (*p == ' ' || *p == '\t') ++p;
  double value = 0.0;
  for (; IsDigit(*p); ++p) value = value * 10.0 + (*p - '0');
  if (*p == '.') {
    ++p;
    double scale = 0.1;
    for (; IsDigit(*p); ++p, scale *= 0.1) value += (*p - '0') * scale;
  }
  return value;
}

void GraphicsInit() {
  glDepthFunc(GL_LEQUAL);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glAlphaFunc(GL_GEQUAL, 0.5f);

  glEnable(GL_LIGHTING);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glEnable(GL_FOG);
  glEnable(GL_CULL_FACE);
  glEnable(GL_SCISSOR_TEST);
  glEnable(GL_NORMALIZE);

  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  // The caches of the two arrays must not outlive this: a cache left saying
  // "off" would keep the next draw from switching off an array that is on
  // again, which then reads through whatever pointer it was last given. As
  // at start, the next draw sets both states afresh.
  Global::fx1 = -1;
  Global::fx2 = -1;

  // A fixed grey, not the ambient_* settings: those are applied per draw as
  // the material ambient.
  const GLfloat light_model_ambient[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, light_model_ambient);
  const GLfloat one_sided[1] = {0.0f};
  glLightModelfv(GL_LIGHT_MODEL_TWO_SIDE, one_sided);

  // The empty text is in every file name, so every texture made from now on
  // is colour and mipmapped unless the filters are cleared.
  Texture::TextureFilter("", Texture::kFlagColour | Texture::kFlagMipmapped);

  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (GlVersionNumber(version) < kVboMinVersion) vbo_enabled = 0;
}

void AmbientLight(float red, float green, float blue) {
  constexpr double kPerUnit = 0.00392156862745098;  // 1/255
  ambient_red = static_cast<float>(red * kPerUnit);
  ambient_green = static_cast<float>(green * kPerUnit);
  ambient_blue = static_cast<float>(blue * kPerUnit);
}

bool GLContextCurrent() { return glGetString(GL_VERSION) != nullptr; }

namespace {

// Whether a context has had its entry points loaded through LoadGLEntryPoints.
// GLEW keeps one set for the process, and a driver's serve every context it
// makes, so one load is enough.
bool entry_points_loaded = false;

}  // namespace

void LoadGLEntryPoints() {
  glewExperimental = GL_TRUE;
  glewInit();
  glGetError();  // glewInit may leave GL_INVALID_ENUM behind
  if (GLContextCurrent()) entry_points_loaded = true;
}

bool GLEntryPointsReady() {
  // Loaded already, here or by whoever else ran glewInit (the display layer
  // does): loading again would only replace what others may have put there.
  if (entry_points_loaded || glGenBuffers != nullptr) return true;
  if (!GLContextCurrent()) return false;
  LoadGLEntryPoints();
  return true;
}

bool RefuseWithoutContext(const char* what) {
  if (GLContextCurrent()) {
    // A program that made its context itself and started the engine before
    // it was current, or never, has loaded nothing beyond OpenGL 1.1: the
    // first call that needs the context loads them.
    GLEntryPointsReady();
    return false;
  }
  static std::set<std::string> said;
  if (said.insert(what).second) {
    std::fprintf(stderr, "%s: no OpenGL context is current (was a display opened?): nothing done\n", what);
  }
  return true;
}
