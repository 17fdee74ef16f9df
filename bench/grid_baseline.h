#pragma once
// The hand-written baseline of the terrain and geosphere benches: a grid of
// triangles in the splits' own vertex layout (8 floats a vertex: position,
// normal, u, v) in one buffer object, drawn after the camera's own view
// set-up with the entity's material in one call.

#include <GL/glew.h>

#include <vector>

#include "engine/core/camera.h"
#include "engine/core/entity.h"
#include "engine/core/global.h"
#include "engine/core/light.h"

struct GridBuffer {
  GLuint buffer = 0;
  GLsizei vertices = 0;
};

inline GridBuffer UploadGrid(const std::vector<float>& v) {
  GridBuffer grid;
  grid.vertices = static_cast<GLsizei>(v.size() / 8);
  glGenBuffers(1, &grid.buffer);
  glBindBuffer(GL_ARRAY_BUFFER, grid.buffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return grid;
}

// The baseline frame: the camera's own view set-up (clear, projection,
// lights), then the grid under the entity's world matrix.
inline void GridFrame(Camera* cam, const Entity* e, const GridBuffer& grid) {
  cam->Update();
  for (Light* l : Light::light_list) l->Update();
  const GLfloat colour[4] = {e->brush.red, e->brush.green, e->brush.blue, 1.0f};
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, colour);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, grid.buffer);
  glVertexPointer(3, GL_FLOAT, 32, nullptr);
  glNormalPointer(GL_FLOAT, 32, reinterpret_cast<const void*>(12));
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glMultMatrixf(&e->mat.grid[0][0]);
  glDrawArrays(GL_TRIANGLES, 0, grid.vertices);
  glPopMatrix();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The engine's caches no longer describe the arrays.
  Global::fx1 = -1;
  Global::fx2 = -1;
}
