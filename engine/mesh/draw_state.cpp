#include "engine/mesh/draw_state.h"

#include <GL/glew.h>

#include "engine/core/global.h"
#include "engine/mesh/texture.h"

void (*draw_watch)(const Mesh* mesh, const Surface* surface) = nullptr;

namespace {

struct BlendFunc {
  GLenum src, dst;
};
constexpr BlendFunc kBlendFuncs[] = {
    {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},  // 0: as 1
    {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},  // 1: alpha
    {GL_DST_COLOR, GL_ZERO},                 // 2: multiply
    {GL_SRC_ALPHA, GL_ONE},                  // 3: add
};
constexpr int32_t kBlendFuncCount = static_cast<int32_t>(sizeof(kBlendFuncs) / sizeof(kBlendFuncs[0]));

}  // namespace

void ApplyFullBright(bool full_bright, float ambient[4]) {
  ambient[3] = 1.0f;
  if (full_bright) {
    if (Global::fx1 != 1) {
      Global::fx1 = 1;
      glDisableClientState(GL_NORMAL_ARRAY);
    }
    ambient[0] = ambient[1] = ambient[2] = 1.0f;
    return;
  }
  if (Global::fx1 != 0) {
    Global::fx1 = 0;
    glEnableClientState(GL_NORMAL_ARRAY);
  }
  ambient[0] = ambient_red;
  ambient[1] = ambient_green;
  ambient[2] = ambient_blue;
}

void ApplyVertexColours(bool on) {
  const int want = on ? 1 : 0;
  if (Global::fx2 == want) return;
  Global::fx2 = want;
  if (on) {
    glEnableClientState(GL_COLOR_ARRAY);
    glEnable(GL_COLOR_MATERIAL);
  } else {
    glDisableClientState(GL_COLOR_ARRAY);
    glDisable(GL_COLOR_MATERIAL);
  }
}

bool ApplyBlendMode(int32_t blend) {
  if (blend < 0 || blend >= kBlendFuncCount) return false;
  glBlendFunc(kBlendFuncs[blend].src, kBlendFuncs[blend].dst);
  return true;
}

void ApplyTexEnvMode(int32_t blend) {
  switch (blend) {
    case 0:
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
      break;
    case 1:
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
      break;
    case 3:
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
      break;
    case 4:
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
      glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_DOT3_RGB);
      break;
    case 5:
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
      glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
      glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE, 2);
      break;
    default:
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
      break;
  }
}

void DisableCubeState() {
  glDisable(GL_TEXTURE_CUBE_MAP);
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glDisable(GL_TEXTURE_GEN_R);
}

void CubeSetUp(const Texture& t, uint32_t name) {
  glEnable(GL_TEXTURE_CUBE_MAP);
  glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(name));
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glEnable(GL_TEXTURE_GEN_S);
  glEnable(GL_TEXTURE_GEN_T);
  glEnable(GL_TEXTURE_GEN_R);
  GLint mode = 0;
  if (t.cube_mode == 1) mode = GL_REFLECTION_MAP;
  if (t.cube_mode == 2) mode = GL_NORMAL_MAP;
  if (mode != 0) {
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, mode);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, mode);
    glTexGeni(GL_R, GL_TEXTURE_GEN_MODE, mode);
  }
}

void SetUpGeneratedCoords(const Texture& t, uint32_t name, int& generated) {
  const bool sphere_map = (t.flags & Texture::kFlagSphereMap) != 0;
  const bool cube_map = (t.flags & Texture::kFlagCubeMap) != 0;
  if (sphere_map) {
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    if (!cube_map) {
      glDisable(GL_TEXTURE_CUBE_MAP);
      glDisable(GL_TEXTURE_GEN_R);
    }
  }
  if (cube_map) CubeSetUp(t, name);
  if (sphere_map || cube_map) {
    generated = 1;
  } else if (generated != 0) {
    // An earlier layer generated coordinates on its unit; this one reads its
    // own.
    DisableCubeState();
  }
}

void LoadTextureMatrix(const Texture& t) {
  const bool sphere_map = (t.flags & Texture::kFlagSphereMap) != 0;
  const bool cube_map = (t.flags & Texture::kFlagCubeMap) != 0;
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  if (t.u_pos != 0.0f || t.v_pos != 0.0f) glTranslatef(t.u_pos, t.v_pos, 0.0f);
  if (t.angle != 0.0f) glRotatef(t.angle, 0.0f, 0.0f, 1.0f);
  if (t.u_scale != 1.0f || t.v_scale != 1.0f) glScalef(t.u_scale, t.v_scale, 1.0f);
  if (sphere_map) glScalef(1.0f, -1.0f, -1.0f);
  if (cube_map) {
    glScalef(1.0f, -1.0f, -1.0f);
    // Reflection vectors are generated in eye space; turn them back into
    // world space with the transpose of the camera's rotation.
    GLfloat mv[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    const GLfloat back[16] = {mv[0], mv[4], mv[8], 0.0f, mv[1], mv[5], mv[9], 0.0f,
                              mv[2], mv[6], mv[10], 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    glMultMatrixf(back);
  }
}

void ResetTextureLayers(int layers, int generated) {
  for (int i = 0; i < layers; ++i) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
    glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (generated != 0) DisableCubeState();
  }
}
