/*
 * Draws text through OpenGL's fixed-function pipeline, as one textured quad per printable byte.
 * The font bitmap is unpacked into an alpha texture on the first draw and again whenever the
 * display generation changes. A draw first saves the caller's matrices, program and attributes,
 * then sets its own state, emits the quads and puts everything back. The saving must come before
 * the texture is built, because building changes the texture binding and the unpack settings.
 */
#include "host/text2d.h"

#include <GL/glew.h>

#include "host/display.h"
#include "host/font_8x16.h"

namespace host {
namespace {

// The glyphs lie in one alpha texture, 16 to a row, character 32 first.
constexpr int kColumns = 16;
constexpr int kAtlasWidth = kColumns * kFontWidth;  // 128
constexpr int kAtlasHeight = 128;                   // 6 rows of 16 used
static_assert((kFontGlyphs + kColumns - 1) / kColumns * kFontHeight <= kAtlasHeight, "the atlas holds every glyph");

GLuint font_texture = 0;
// The display generation the texture was built in; DrawText uses the texture only while this
// equals DisplayGeneration().
int font_generation = -1;

// Builds the font texture in the current context, with the unpack state the
// caller saved.
void MakeFontTexture() {
  static unsigned char atlas[kAtlasHeight][kAtlasWidth];
  for (int g = 0; g < kFontGlyphs; ++g) {
    // Glyph 33 goes to column 1, row 2, so its top-left texel is (8, 32). In each row byte the
    // highest bit is the leftmost pixel.
    const int left = g % kColumns * kFontWidth, top = g / kColumns * kFontHeight;
    for (int row = 0; row < kFontHeight; ++row)
      for (int bit = 0; bit < kFontWidth; ++bit)
        atlas[top + row][left + bit] = (kFont8x16[g][row] >> (7 - bit) & 1) ? 255 : 0;
  }
  // With a buffer bound here, glTexImage2D would take the atlas pointer as an offset into that
  // buffer, so it is unbound for the upload and bound again after it.
  GLint unpack_buffer = 0;
  if (GLEW_VERSION_2_1) {
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
  // The atlas is tightly packed; a row length or skip left by the caller would make the upload
  // read the wrong bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
  glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
  glGenTextures(1, &font_texture);
  glBindTexture(GL_TEXTURE_2D, font_texture);
  // Only level 0 is uploaded, and the default minifying filter needs mipmaps, without which the
  // texture would count as incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, kAtlasWidth, kAtlasHeight, 0, GL_ALPHA, GL_UNSIGNED_BYTE, atlas);
  if (GLEW_VERSION_2_1) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack_buffer);
  font_generation = DisplayGeneration();
}

// A push on a full stack saves nothing, and the matching pop would then take off an entry of the
// caller's.
bool StackHasRoom(GLenum depth, GLenum max_depth) {
  GLint used = 0, room = 0;
  glGetIntegerv(depth, &used);
  glGetIntegerv(max_depth, &room);
  return used < room;
}

// Texturing off on every unit but the active one, so nothing else tints the glyphs.
void DisableOtherUnits() {
  if (!GLEW_VERSION_1_3) return;
  GLint active = GL_TEXTURE0, units = 1;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
  for (int unit = 0; unit < units; ++unit) {
    if (static_cast<GLint>(GL_TEXTURE0) + unit == active) continue;
    glActiveTexture(GL_TEXTURE0 + unit);
    for (GLenum target : {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP}) glDisable(target);
  }
  // The caller's unit must be active again, since the binding and texture matrix set afterwards
  // belong to the active unit.
  glActiveTexture(active);
}

}  // namespace

void DrawText(const std::string& text, int x, int y) {
  // Both stacks are checked before anything is changed, so this return has nothing to undo.
  if (!StackHasRoom(GL_ATTRIB_STACK_DEPTH, GL_MAX_ATTRIB_STACK_DEPTH) ||
      !StackHasRoom(GL_CLIENT_ATTRIB_STACK_DEPTH, GL_MAX_CLIENT_ATTRIB_STACK_DEPTH))
    return;
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The matrices are kept aside by value, not on their stacks, which the
  // caller may have filled.
  GLfloat projection[16], modelview[16], texture[16];
  glGetFloatv(GL_PROJECTION_MATRIX, projection);
  glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
  glGetFloatv(GL_TEXTURE_MATRIX, texture);
  GLint program = 0;
  if (GLEW_VERSION_2_0) glGetIntegerv(GL_CURRENT_PROGRAM, &program);

  glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_POLYGON_BIT |
               GL_TRANSFORM_BIT);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  if (GLEW_VERSION_2_0) glUseProgram(0);
  if (!font_texture || font_generation != DisplayGeneration()) MakeFontTexture();

  // On one unit, enabled cube map and 3D targets take precedence over the 2D one, and generated
  // coordinates would replace those given per vertex.
  for (GLenum cap : {GL_DEPTH_TEST, GL_LIGHTING, GL_CULL_FACE, GL_FOG, GL_STENCIL_TEST, GL_TEXTURE_GEN_S,
                     GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP})
    glDisable(cap);
  DisableOtherUnits();
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, font_texture);
  glEnable(GL_ALPHA_TEST);
  // Texels between glyph pixels have alpha 0 and fail this test, so they are dropped even with
  // blending off.
  glAlphaFunc(GL_GREATER, 0.5f);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Bottom is the viewport height and top is 0, so one unit is one pixel and y grows downwards.
  glOrtho(0, viewport[2], viewport[3], 0, -1, 1);

  constexpr float kU = float(kFontWidth) / kAtlasWidth, kV = float(kFontHeight) / kAtlasHeight;
  glBegin(GL_QUADS);
  float left = static_cast<float>(x);
  const float top = static_cast<float>(y), bottom = top + kFontHeight;
  for (unsigned char c : text) {
    if (c >= kFontFirst && c < kFontFirst + kFontGlyphs) {
      const int g = c - kFontFirst;
      // For 'A' (65), g is 33: column 1 gives u = 0.0625 and row 2 gives v = 0.25.
      const float u = g % kColumns * kU, v = g / kColumns * kV, right = left + kFontWidth;
      glTexCoord2f(u, v);
      glVertex2f(left, top);
      glTexCoord2f(u + kU, v);
      glVertex2f(right, top);
      glTexCoord2f(u + kU, v + kV);
      glVertex2f(right, bottom);
      glTexCoord2f(u, v + kV);
      glVertex2f(left, bottom);
    }
    left += kFontWidth;
  }
  glEnd();

  // The matrices go back before glPopAttrib, which then restores the caller's matrix mode over the
  // ones selected here.
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(projection);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(modelview);
  glMatrixMode(GL_TEXTURE);
  glLoadMatrixf(texture);
  if (GLEW_VERSION_2_0) glUseProgram(program);
  glPopClientAttrib();
  glPopAttrib();
}

}  // namespace host
