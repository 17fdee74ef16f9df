// Drawing a terrain: the bintree split for the eye camera into one shared
// vertex array, then a single glDrawArrays from client memory under the
// entity's brush, texture layers and its GLSL material, if it has one.
//
// Nothing is kept from one draw to the next: every camera pass splits the
// whole tree again. A triangle whose bounding sphere lies outside one of the
// camera's planes costs nothing below it, and detail falls off with the
// distance from the eye, so the split stays small however large the grid.

#include <GL/glew.h>

#include <algorithm>

#include "engine/content/terrain.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/draw_state.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/texture.h"

namespace {

// Effect bits of a brush's fx that a terrain reads.
constexpr int32_t kFxFullBright = 1;
constexpr int32_t kFxFlat = 4;
constexpr int32_t kFxNoFog = 8;
constexpr int32_t kFxNoCull = 16;

// Sets up texture layer i (texture t drawn as GL name `name`); `generated` is
// raised by sphere and cube maps and tells later layers to switch the
// generated coordinates off again.
void SetUpLayer(int i, const Texture& t, GLuint name, const float* tex_coords, int& generated) {
  // Unlike a mesh, a terrain is never minified with GL_NEAREST: its texture
  // repeats once per grid cell and would shimmer in the distance.
  BindLinearLayer(i, t, name);

  SetUpGeneratedCoords(t, name, generated);
  // Blend 6 modulates too: a terrain has no custom environment list.
  ApplyTexEnvMode(t.blend);

  // One coordinate set, whatever the texture's own choice: u = x, v = z.
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, Terrain::kVertexFloats * sizeof(float), tex_coords);

  LoadTextureMatrix(t);
}

}  // namespace

bool Terrain::EyepointExists() const {
  if (eyepoint == nullptr) return false;
  return std::find(Camera::cam_list.begin(), Camera::cam_list.end(), eyepoint) != Camera::cam_list.end();
}

void Terrain::RecreateROAM() {
  terrain_vertices.clear();  // keeps its storage
  triangleindex = 0;
  if (!EyepointExists()) return;

  TFormPoint(eyepoint->EntityX(1), eyepoint->EntityY(1), eyepoint->EntityZ(1), nullptr, this);
  eye_x = tformed_x;
  eye_y = tformed_y;
  eye_z = -tformed_z;
  RefreshMaxScale();
  if (!Splittable()) return;

  float p[3], q[3], r[3], s[3];
  RootCorners(p, q, r, s);
  drawsub(0, p, q, r);
  drawsub(0, r, s, p);
}

void Terrain::drawsub(int depth, const float left[3], const float apex[3], const float right[3]) {
  if (eyepoint == nullptr || !Splittable()) return;

  if (depth >= 0 && depth <= kMaxSplitDepth) {
    float m[3], radius;
    Midpoint(left, apex, right, m, &radius);
    radius *= max_scale;

    // The midpoint on the GL side of the world, against the camera's planes.
    float w[3];
    GlWorldPoint(m, w);
    for (const float* plane : eyepoint->frustum) {
      if (plane[0] * w[0] + plane[1] * w[1] + plane[2] * w[2] + plane[3] <= -radius) return;
    }

    if (Splits(depth, m)) {
      drawsub(depth + 1, apex, m, left);
      drawsub(depth + 1, right, m, apex);
      return;
    }
  }

  // A leaf: three vertices, each with the normal sampled where it lies (the
  // grid point's own on the grid) and its grid coordinates as texture
  // coordinates.
  for (const float* c : {left, apex, right}) {
    float n[3];
    SampleGrid(normals, 3, c[0], c[2], n);
    const float v[kVertexFloats] = {c[0], c[1], c[2], n[0], n[1], n[2], c[0], c[2]};
    terrain_vertices.insert(terrain_vertices.end(), v, v + kVertexFloats);
  }
  triangleindex += 1;
}

void Terrain::UpdateTerrain() {
  if (!EyepointExists()) return;

  glBindBuffer(GL_ARRAY_BUFFER, 0);  // the arrays come from client memory
  RecreateROAM();
  DrawLeaves(terrain_vertices);
}

void Terrain::DrawLeaves(const std::vector<float>& leaves) {
  ApplyOrderDepth(order);

  const Brush& b = brush;
  // Blending itself is not switched here, but the function is: the cache
  // must say so, or the next mesh of the mode the cache names would skip
  // setting its own and draw with the terrain's.
  if (ApplyBlendMode(b.blend)) Global::blend_mode = b.blend;

  GLfloat ambient[4];
  ApplyFullBright((b.fx & kFxFullBright) != 0, ambient);
  ApplyVertexColours(false);  // terrains have no vertex colours: fx 2 does nothing
  glShadeModel((b.fx & kFxFlat) ? GL_FLAT : GL_SMOOTH);
  const bool fog_off = (b.fx & kFxNoFog) && fog_enabled == 1;
  if (fog_off) glDisable(GL_FOG);
  if (b.fx & kFxNoCull) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
  }

  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  const GLfloat colour[4] = {b.red, b.green, b.blue, b.alpha};
  const GLfloat specular[4] = {b.shine, b.shine, b.shine, b.shine};
  const GLfloat shininess = 100.0f;
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, colour);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, colour);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SHININESS, &shininess);

  // The GLSL material sees the terrain's world matrix as its model matrix and
  // reads surface attributes from the split's own vertex array.
  if (ShaderMat != nullptr) ShaderMat->TurnOn(mat, nullptr, &leaves);

  const float* vertices = leaves.data();
  const int layers = std::min(std::max(b.no_texs, 0), static_cast<int32_t>(Brush::kMaxTextures));
  int generated = 0;
  for (int i = 0; i < layers; ++i) {
    if (b.tex[i] == nullptr) continue;
    SetUpLayer(i, *b.tex[i], static_cast<GLuint>(b.cache_frame[i]), vertices ? vertices + 6 : nullptr, generated);
  }

  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glMultMatrixf(&mat.grid[0][0]);
  if (triangleindex > 0) {
    constexpr GLsizei stride = kVertexFloats * sizeof(float);
    glVertexPointer(3, GL_FLOAT, stride, vertices);
    glNormalPointer(GL_FLOAT, stride, vertices + 3);
    glDrawArrays(GL_TRIANGLES, 0, 3 * triangleindex);
  }
  glPopMatrix();

  // Every layer's unit is put back, its coordinate array included: a unit
  // left reading the leaves would have the next draw read past them.
  ResetTextureLayers(layers, generated);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  if (layers > 0) {
    glActiveTexture(GL_TEXTURE0);
    glClientActiveTexture(GL_TEXTURE0);
  }
  glMatrixMode(GL_MODELVIEW);
  if (fog_off) glEnable(GL_FOG);
  // The camera's depth clear obeys the mask: a terrain drawn without depth
  // writes must not leave the next frame unable to clear.
  if (order != 0) glDepthMask(GL_TRUE);

  if (ShaderMat != nullptr) ShaderMat->TurnOff();
}
