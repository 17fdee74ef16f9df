/*
 * Sets the fixed-function GL state for drawing meshes and leaves out calls that would change
 * nothing. Between BeginDrawRun and EndDrawRun, the setters from SetCapability to ApplySpecular
 * compare each request with the record in known and call GL only when it differs. Outside a run
 * that record stays blank, so their calls go through. The Apply, texture and cube functions
 * further down call GL without consulting known; two of them keep their own on/off marks in
 * Global. ForgetDrawRunState joins the two styles: it pays off postponed changes and blanks the
 * record, so it belongs before code that sets the same state directly.
 */
#include "engine/mesh/draw_state.h"

#include <GL/glew.h>

#include <algorithm>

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

bool in_run = false;
bool depth_mask_waiting = false;  // off in GL, to be turned back on

// The modelview a run began with, and whether GL holds it now.
float run_view[16];
bool view_loaded = true;

// What GL is known to hold during a run; forgotten at its start and by
// ForgetDrawRunState. Outside a run nothing is known and every call is made.
struct Known {
  int8_t alpha_test = -1, depth_test = -1, cull_face = -1;  // -1 unknown, else off / on
  uint32_t shade_model = 0;                                 // 0 unknown
  bool modelview = false;                                   // matrix mode GL_MODELVIEW
  bool tex_coords_off = false;  // no texture-coordinate array on the client unit in use
  // The values below count only while their flag is set, since zeros are also legitimate settings.
  bool ambient = false;
  float ambient_value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  bool specular = false;
  float shine = 0.0f, shininess = 0.0f;
};
Known known;

// Returns the record's slot itself, so that SetCapability can both read and update it; null means
// the capability is not tracked and is passed to GL on each call.
int8_t* KnownCapability(GLenum cap) {
  switch (cap) {
    case GL_ALPHA_TEST:
      return &known.alpha_test;
    case GL_DEPTH_TEST:
      return &known.depth_test;
    case GL_CULL_FACE:
      return &known.cull_face;
    default:
      return nullptr;
  }
}

}  // namespace

// Reads the current modelview back from GL, so the view must be loaded before this is called;
// LoadRunModel builds on that copy for the rest of the run.
void BeginDrawRun() {
  in_run = true;
  known = Known();
  glGetFloatv(GL_MODELVIEW_MATRIX, run_view);
  view_loaded = true;
}

// Forgetting comes first because it restores the depth mask and the view; with in_run then false,
// the setters stop recording.
void EndDrawRun() {
  ForgetDrawRunState();
  in_run = false;
}

bool InDrawRun() { return in_run; }

// GL forms each element as a sum of four products taken left to right; a
// fused multiply-add would round differently, so none is allowed here.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("fp-contract=off")))
#endif
void MultiplyAsGL(const float a[16], const float b[16], float out[16]) {
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
  // Column-major: element (r, c) at 4c + r.
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      // For example r = 1, c = 2 gives out[9] = a[1]*b[8] + a[5]*b[9] + a[9]*b[10] + a[13]*b[11].
      // The inputs are still being read while out is written, so out must not overlap a or b.
      out[4 * c + r] = a[r] * b[4 * c] + a[4 + r] * b[4 * c + 1] + a[8 + r] * b[4 * c + 2] + a[12 + r] * b[4 * c + 3];
    }
  }
}

// Multiplies from run_view and not from what GL holds, so successive models replace each other
// instead of piling up, and no push or pop is needed. The view itself comes back only through
// ForgetDrawRunState.
void LoadRunModel(const float model[16]) {
  float m[16];
  MultiplyAsGL(run_view, model, m);
  SetModelviewMode();
  glLoadMatrixf(m);
  view_loaded = false;
}

// A waiting "on" means GL still has the mask off, so cancelling the wait is enough. In a run, off,
// on, off, on costs one GL call until the mask is settled.
void DepthMaskOff() {
  if (depth_mask_waiting) {
    depth_mask_waiting = false;
    return;
  }
  glDepthMask(GL_FALSE);
}

// In a run this only notes the wish; a draw that must write depth needs SettleDepthMask first.
void DepthMaskOn() {
  if (in_run) {
    depth_mask_waiting = true;
    return;
  }
  glDepthMask(GL_TRUE);
}

void SettleDepthMask() {
  if (!depth_mask_waiting) return;
  depth_mask_waiting = false;
  glDepthMask(GL_TRUE);
}

void SetCapability(uint32_t cap, bool on) {
  int8_t* k = KnownCapability(static_cast<GLenum>(cap));
  const int8_t want = on ? 1 : 0;
  if (k != nullptr && *k == want) return;
  if (on) {
    glEnable(static_cast<GLenum>(cap));
  } else {
    glDisable(static_cast<GLenum>(cap));
  }
  // Recorded only in a run: outside one, other code may change the capability unseen, and a
  // remembered value would wrongly suppress a later call.
  if (k != nullptr && in_run) *k = want;
}

void SetShadeModel(uint32_t mode) {
  if (known.shade_model == mode) return;
  glShadeModel(static_cast<GLenum>(mode));
  if (in_run) known.shade_model = mode;
}

void SetModelviewMode() {
  if (known.modelview) return;
  glMatrixMode(GL_MODELVIEW);
  known.modelview = in_run;
}

void TexCoordArrayOff() {
  if (known.tex_coords_off) return;
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  known.tex_coords_off = in_run;
}

void SetLightModelAmbient(const float ambient[4]) {
  if (known.ambient && std::equal(ambient, ambient + 4, known.ambient_value)) return;
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  known.ambient = in_run;
  // Copied outside a run too, but harmlessly, as known.ambient is then false and the values are
  // not consulted.
  std::copy(ambient, ambient + 4, known.ambient_value);
}

void ApplySpecular(float shine, float shininess) {
  if (known.specular && shine == known.shine && shininess == known.shininess) return;
  const GLfloat specular[4] = {shine, shine, shine, shine};
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SHININESS, &shininess);
  known.specular = in_run;
  known.shine = shine;
  known.shininess = shininess;
}

// Can be called in the middle of a run: in_run and run_view survive, so LoadRunModel still works
// afterwards. Call it before foreign code changes the matrix mode, not after, because
// SetModelviewMode trusts known.modelview and a stale entry would load run_view onto another
// stack. The record is cleared last, which also drops the entry SetModelviewMode has just made.
void ForgetDrawRunState() {
  SettleDepthMask();
  if (!view_loaded) {
    SetModelviewMode();
    glLoadMatrixf(run_view);
    view_loaded = true;
  }
  known = Known();
}

// Fills ambient for the caller to pass on, and does not set it in GL. Global::fx1 remembers
// whether normals are off (1) or on (0); any other value matches neither test and forces the call.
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

void ApplyOrderDepth(int32_t order) {
  glDisable(GL_ALPHA_TEST);
  if (order != 0) {
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
  } else {
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
  }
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

// Returns false for a number outside the table, such as -1 or 4, and leaves the current blending
// in place. With mode 2, a source of 0.5 over a destination of 0.8 gives 0.4.
bool ApplyBlendMode(int32_t blend) {
  if (blend < 0 || blend >= kBlendFuncCount) return false;
  glBlendFunc(kBlendFuncs[blend].src, kBlendFuncs[blend].dst);
  return true;
}

// Acts on the active texture unit. Modes without a case, 2 among them, modulate.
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
      // Doubles the product, so 0.5 times 0.5 comes out as 0.5 and not 0.25.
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
  // Any cube_mode other than 1 or 2 leaves the unit's generation mode as it was.
  GLint mode = 0;
  if (t.cube_mode == 1) mode = GL_REFLECTION_MAP;
  if (t.cube_mode == 2) mode = GL_NORMAL_MAP;
  if (mode != 0) {
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, mode);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, mode);
    glTexGeni(GL_R, GL_TEXTURE_GEN_MODE, mode);
  }
}

// Selects the unit on both the server and the client side, so texture-coordinate array calls that
// follow reach the same unit.
void BindLinearLayer(int i, const Texture& t, uint32_t name) {
  glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
  glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, name);
  const int32_t flags = t.flags;
  // The alpha test is not per unit, so the layer bound last decides it for the whole draw.
  if (flags & Texture::kFlagMasked) {
    glEnable(GL_ALPHA_TEST);
  } else {
    glDisable(GL_ALPHA_TEST);
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  (flags & Texture::kFlagMipmapped) ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (flags & Texture::kFlagClampU) ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (flags & Texture::kFlagClampV) ? GL_CLAMP_TO_EDGE : GL_REPEAT);
}

// generated is carried from layer to layer and never cleared here: start it at 0 and hand the
// final value to ResetTextureLayers. If layer 0 is a cube map and layer 1 is plain, layer 1 finds
// 1 and switches generation off on its own unit.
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

// GL applies the last matrix given first, so coordinates are scaled, then rotated (in degrees),
// then moved: u = 1 with u_scale 2, u_pos 0.25 and no angle becomes 2.25. The matrix mode is left
// at GL_TEXTURE.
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
    // Takes the modelview GL holds now; after LoadRunModel that includes the model, until
    // ForgetDrawRunState reloads the view. The transpose undoes a rotation only if the matrix
    // carries no scale.
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    const GLfloat back[16] = {mv[0], mv[4], mv[8], 0.0f, mv[1], mv[5], mv[9], 0.0f,
                              mv[2], mv[6], mv[10], 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    glMultMatrixf(back);
  }
}

// Leaves the last unit reset active and the matrix mode at GL_TEXTURE; with 0 layers it does
// nothing.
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
