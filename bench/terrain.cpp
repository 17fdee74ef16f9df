// Terrain level of detail against drawing the whole grid, and the cost of a
// sphere sliding over a terrain.
//
//   draw:  a 1024 terrain of rolling hills seen from a camera flying over it
//          for a number of frames (300 by default). The engine splits the
//          bintree for the camera and draws the leaves with one glDrawArrays;
//          the baseline draws every grid cell (2 x 1024^2 triangles) with one
//          hand-written glDrawArrays from a buffer object, along the same
//          path into the same viewport. Printed: the split's triangles per
//          frame, ms per frame of the split alone and of split plus draw,
//          and of the baseline, with the ratios.
//   slide: a sphere dragged over the hills with gravity, one collision
//          update (static pass, slide response) per step: microseconds per
//          update.
//
//   bench_terrain [frames]
// Under a headless session: xvfb-run -a -s "-screen 0 1280x1024x24" bench_terrain

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/content/terrain.h"
#include "engine/core/camera.h"
#include "engine/core/collision_manager.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "host/display.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kSize = 1024;

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

Terrain* Hills() {
  Terrain* t = Terrain::CreateTerrain(kSize, nullptr);
  for (int x = 0; x <= kSize; ++x) {
    for (int z = 0; z < kSize; ++z) {
      const double h = 0.5 + 0.3 * std::sin(x / 40.0) * std::cos(z / 55.0) + 0.1 * std::sin((x + z) / 13.0);
      t->ModifyTerrain(x, z, static_cast<float>(h));
    }
  }
  t->UpdateNormals();
  t->EntityColor(120, 180, 90);
  return t;
}

// The camera's place on frame i of n: a diagonal flight across the grid,
// 25 units over the ground, looking ahead and a little down.
void PlaceCamera(Camera* cam, Pivot* ahead, Terrain* t, int i, int n) {
  const float f = static_cast<float>(i) / static_cast<float>(std::max(1, n - 1));
  const float x = 100.0f + 800.0f * f, z = -100.0f - 700.0f * f;
  cam->PositionEntity(x, t->TerrainY(x, 0, z) + 25.0f, z);
  ahead->PositionEntity(x + 60.0f, t->TerrainY(x, 0, z), z - 50.0f);
  cam->PointEntity(ahead);
}

// Every grid cell as two triangles in the terrain's own vertex layout and
// winding, in one buffer.
struct FullGrid {
  GLuint buffer = 0;
  GLsizei vertices = 0;
};

FullGrid BuildFullGrid(const Terrain* t) {
  const int n = static_cast<int>(t->size);
  std::vector<float> v;
  v.reserve(static_cast<size_t>(n) * n * 6 * 8);
  const auto put = [&](int x, int z) {
    const size_t k = static_cast<size_t>(x) * n + z;
    const float* nm = &t->normals[3 * k];
    const float row[8] = {static_cast<float>(x), t->vsize * t->height[k], static_cast<float>(z), nm[0], nm[1], nm[2],
                          static_cast<float>(x), static_cast<float>(z)};
    v.insert(v.end(), row, row + 8);
  };
  for (int x = 0; x < n; ++x) {
    for (int z = 0; z < n; ++z) {
      // Counter-clockwise seen from above, as the split's leaves are.
      put(x, z + 1), put(x + 1, z + 1), put(x + 1, z);
      put(x + 1, z), put(x, z), put(x, z + 1);
    }
  }
  FullGrid g;
  g.vertices = static_cast<GLsizei>(v.size() / 8);
  glGenBuffers(1, &g.buffer);
  glBindBuffer(GL_ARRAY_BUFFER, g.buffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return g;
}

// The baseline frame: the camera's own view set-up (clear, projection,
// lights), then the whole grid with the terrain's material in one call.
void FullGridFrame(Camera* cam, const Terrain* t, const FullGrid& g) {
  cam->Update();
  for (Light* l : Light::light_list) l->Update();
  const GLfloat colour[4] = {t->brush.red, t->brush.green, t->brush.blue, 1.0f};
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, colour);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, g.buffer);
  glVertexPointer(3, GL_FLOAT, 32, nullptr);
  glNormalPointer(GL_FLOAT, 32, reinterpret_cast<const void*>(12));
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glMultMatrixf(&t->mat.grid[0][0]);
  glDrawArrays(GL_TRIANGLES, 0, g.vertices);
  glPopMatrix();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The engine's caches no longer describe the arrays.
  Global::fx1 = -1;
  Global::fx2 = -1;
}

double SlideMicroseconds(Terrain* t, int updates) {
  t->EntityType(2);
  Collisions(1, 2, 2, 2);
  Pivot* ball = Pivot::CreatePivot(nullptr);
  ball->EntityRadius(1.0f);
  ball->PositionEntity(200, t->TerrainY(200, 0, -200) + 5.0f, -200);
  ball->EntityType(1);
  double total = 0.0;
  long long gathered = 0;
  for (int i = 0; i < updates; ++i) {
    ball->TranslateEntity(0.3f, -0.4f, -0.2f);
    const Clock::time_point start = Clock::now();
    UpdateCollisions();
    total += Ms(start);
    gathered += Terrain::triangleindex;  // the tree of the update's last sweep
    ball->old_x = ball->EntityX(1);
    ball->old_y = ball->EntityY(1);
    ball->old_z = ball->EntityZ(1);
  }
  const float above = ball->EntityY(1) - t->TerrainY(ball->EntityX(1), 0, ball->EntityZ(1));
  std::printf("slide  %d updates, %.1f units travelled, ends %.2f over the ground (radius 1), %lld triangles per tree\n",
              updates, ball->EntityX(1) - 200.0f, above, gathered / updates);
  ball->FreeEntity();
  ClearCollisions();
  t->EntityType(0);
  return total * 1000.0 / updates;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;

  host::DisplayOptions options;
  options.width = kWidth;
  options.height = kHeight;
  options.title = "terrain bench";
  if (!host::OpenDisplay(options)) return 1;
  Global::width = kWidth;
  Global::height = kHeight;
  GraphicsInit();

  Camera* cam = Camera::CreateCamera(nullptr);
  cam->CameraRange(1, 2000);
  Pivot* ahead = Pivot::CreatePivot(nullptr);
  Light* light = Light::CreateLight(1, nullptr);
  light->RotateEntity(-50, 30, 0);
  Terrain* t = Hills();
  std::printf("%d frames, %dx%d, %s, terrain %d\n", frames, kWidth, kHeight,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), kSize);

  // The split alone, along the path.
  double split_ms = 0.0;
  long long triangles = 0;
  t->eyepoint = cam;
  for (int i = 0; i < frames; ++i) {
    PlaceCamera(cam, ahead, t, i, frames);
    cam->Update();
    const Clock::time_point start = Clock::now();
    t->RecreateROAM();
    split_ms += Ms(start);
    triangles += Terrain::triangleindex;
  }

  // Split and draw through RenderWorld, along the same path.
  RenderWorld();
  glFinish();
  Clock::time_point start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    PlaceCamera(cam, ahead, t, i, frames);
    RenderWorld();
    glFinish();
  }
  const double engine_ms = Ms(start) / frames;

  // Every grid cell, along the same path.
  const FullGrid grid = BuildFullGrid(t);
  FullGridFrame(cam, t, grid);
  glFinish();
  start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    PlaceCamera(cam, ahead, t, i, frames);
    FullGridFrame(cam, t, grid);
    glFinish();
  }
  const double full_ms = Ms(start) / frames;
  glDeleteBuffers(1, &grid.buffer);

  split_ms /= frames;
  std::printf("%-28s %12s %12s\n", "", "ms/frame", "vs full grid");
  std::printf("%-28s %12.3f %12.4f   (goal < 0.25)\n", "split", split_ms, split_ms / full_ms);
  std::printf("%-28s %12.3f %12.4f\n", "split + draw (RenderWorld)", engine_ms, engine_ms / full_ms);
  std::printf("%-28s %12.3f %12.4f\n", "full grid, one glDrawArrays", full_ms, 1.0);
  std::printf("split triangles per frame: %lld (full grid %d)\n", triangles / frames, 2 * kSize * kSize);
  if (glGetError() != GL_NO_ERROR) std::printf("(GL error during the draws)\n");

  const double us = SlideMicroseconds(t, 3000);
  std::printf("slide  %.2f us per update   (goal < 20)\n", us);

  host::CloseDisplay();
  return 0;
}
