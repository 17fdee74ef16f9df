#include "api/wrapper/t_kravo2d.h"

#include <GL/glew.h>

#include <utility>

#include "api/commands/commands.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_global.h"
#include "api/wrapper/t_hardware_info.h"
#include "host/display.h"
#include "host/text2d.h"

namespace {

// The display generation whose GL stacks hold the saved state; -1 for none.
// Calls that do not alternate would otherwise underflow or overflow the
// stacks, and a new context starts with empty ones.
int saved_in = -1;

std::function<void(int, int, const std::string&)>& TextHook() {
  static std::function<void(int, int, const std::string&)> hook;
  return hook;
}

// Whether the colour matrix stack can be selected in the context of that
// display generation (-1: not asked yet). It belongs to the imaging subset,
// which a driver may advertise and still refuse (Mesa does); selecting it
// there would only leave an error behind.
int colour_asked_in = -1;
bool colour_matrix = false;

bool ColourMatrixWorks() {
  if (colour_asked_in != host::DisplayGeneration()) {
    colour_asked_in = host::DisplayGeneration();
    // Errors left from before would be taken for the answer.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint mode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glMatrixMode(GL_COLOR);
    colour_matrix = glGetError() == GL_NO_ERROR;
    glMatrixMode(static_cast<GLenum>(mode));
  }
  return colour_matrix;
}

// The matrix stacks saved, in order.
template <class Fn>
void ForEachMatrixStack(Fn fn) {
  for (GLenum mode : {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE}) fn(mode);
  if (ColourMatrixWorks()) fn(GL_COLOR);
}

}  // namespace

void TKravo2D::LightAndDepthDefaults() {
  glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
  glClearDepth(1.0);
  glDepthFunc(GL_LEQUAL);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glAlphaFunc(GL_GEQUAL, 0.5f);
}

bool TKravo2D::HostStateSaved() { return saved_in == host::DisplayGeneration(); }

bool TKravo2D::SaveHostState() {
  if (HostStateSaved()) return false;
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  ForEachMatrixStack([](GLenum mode) {
    glMatrixMode(mode);
    glPushMatrix();
  });
  saved_in = host::DisplayGeneration();
  return true;
}

bool TKravo2D::RestoreHostState() {
  if (!HostStateSaved()) return false;
  glPopClientAttrib();
  glPopAttrib();
  ForEachMatrixStack([](GLenum mode) {
    glMatrixMode(mode);
    glPopMatrix();
  });
  saved_in = -1;
  return true;
}

int TKravo2D::BeginZel2D() {
  RestoreHostState();
  return 0;
}

int TKravo2D::EndZel2D() {
  if (!SaveHostState()) return 0;
  TGlobal::EnableStates();
  glDisable(GL_TEXTURE_2D);
  // The engine sets blending and effects afresh when its caches say nothing
  // is set.
  if (TGlobal::alpha_enable != nullptr) {
    *TGlobal::alpha_enable = 0;
    *TGlobal::blend_mode = 1;
    *TGlobal::fx1 = 0;
    *TGlobal::fx2 = 1;
  }
  LightAndDepthDefaults();
  if (TCamera::cam_list != nullptr) {
    for (TCamera* camera : TCamera::cam_list->Of<TCamera>()) {
      if (camera == TGlobal::camera_in_use) {
        camera->UpdateFog();
        break;
      }
    }
  }
  return 0;
}

void TKravo2D::SetTextHook(std::function<void(int, int, const std::string&)> hook) { TextHook() = std::move(hook); }

int TKravo2D::Text(int x, int y, const std::string& text) {
  if (TextHook()) TextHook()(x, y, text);
  if (THardwareInfo::VBOSupport != 0) {
    glActiveTextureARB(GL_TEXTURE0);
    glClientActiveTextureARB(GL_TEXTURE0);
  }
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glDisable(GL_LIGHTING);
  glColor3f(1.0f, 1.0f, 1.0f);
  glEnable(GL_BLEND);
  host::DrawText(text, x, y);
  glDisable(GL_BLEND);
  glEnable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  return 0;
}
