// Frame time of RenderWorld against a minimal hand-written GL loop that draws
// the same geometry with the same state, on two scenes:
//   cubes: 1,000 opaque cubes and 200 transparent ones, one light;
//   dense: one mesh of about 200,000 triangles, one light.
// Both paths draw into a 1024x768 back buffer and end each frame with
// glFinish, so the figures are whole frames, drawing included.
//
//   bench_render [frames] [cubes|dense]     (default 60 per figure, both scenes)
// Under a headless session: xvfb-run -a -s "-screen 0 1280x1024x24" bench_render

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/bench_window.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/world.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"
#include "host/display.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

using Clock = std::chrono::steady_clock;
using bench_stats::Median;
using bench_stats::ThreadCpuMs;

// One draw of the hand-written loop: its own buffers, matrix and colour.
struct Draw {
  GLuint coords = 0, normals = 0, tris = 0;
  GLsizei count = 0;
  Matrix mat;
  GLfloat colour[4] = {1, 1, 1, 1};
  float distance = 0.0f;  // squared, from the camera; for the transparent sort
};

// The same arrays the engine draws, in buffers of the baseline's own.
Draw MakeDraw(const Mesh* mesh, const Surface* s) {
  Draw d;
  glGenBuffers(1, &d.coords);
  glBindBuffer(GL_ARRAY_BUFFER, d.coords);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(s->vert_coords.size() * sizeof(float)),
               s->vert_coords.data(), GL_STATIC_DRAW);
  glGenBuffers(1, &d.normals);
  glBindBuffer(GL_ARRAY_BUFFER, d.normals);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(s->vert_norm.size() * sizeof(float)),
               s->vert_norm.data(), GL_STATIC_DRAW);
  glGenBuffers(1, &d.tris);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.tris);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(s->tris.size() * sizeof(uint16_t)),
               s->tris.data(), GL_STATIC_DRAW);
  d.count = static_cast<GLsizei>(s->no_tris * 3);
  d.mat = mesh->mat;
  d.colour[0] = mesh->brush.red;
  d.colour[1] = mesh->brush.green;
  d.colour[2] = mesh->brush.blue;
  d.colour[3] = mesh->brush.alpha;
  return d;
}

void FreeDraw(Draw& d) {
  glDeleteBuffers(1, &d.coords);
  glDeleteBuffers(1, &d.normals);
  glDeleteBuffers(1, &d.tris);
}

struct Scene {
  const char* name;
  std::vector<Mesh*> meshes;
  std::vector<Draw> opaque, transparent;
};

// A wavy sheet of quads, cut into surfaces that fit 16-bit corners.
Mesh* DenseMesh(int quads_per_side, int pieces) {
  Mesh* mesh = Mesh::CreateMesh(nullptr);
  const int rows = quads_per_side / pieces;
  const float step = 40.0f / static_cast<float>(quads_per_side);
  for (int p = 0; p < pieces; ++p) {
    Surface* s = mesh->CreateSurface();
    for (int r = 0; r <= rows; ++r) {
      for (int c = 0; c <= quads_per_side; ++c) {
        const float x = -20.0f + static_cast<float>(c) * step;
        const float y = -15.0f + static_cast<float>(p * rows + r) * step * 0.75f;
        const float z = 0.5f * static_cast<float>((c * 7 + r * 3) % 5) * step;
        s->AddVertex(x, y, z);
      }
    }
    const int w = quads_per_side + 1;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < quads_per_side; ++c) {
        const int v = r * w + c;
        s->AddTriangle(v, v + w, v + w + 1);
        s->AddTriangle(v, v + w + 1, v + 1);
      }
    }
  }
  mesh->UpdateNormals();
  mesh->PositionEntity(0, 0, 30);
  return mesh;
}

Scene CubeScene() {
  Scene scene{"cubes", {}, {}, {}};
  for (int i = 0; i < 1200; ++i) {
    Mesh* cube = Mesh::CreateCube(nullptr);
    const int col = i % 40, row = (i / 40) % 30;
    cube->PositionEntity(-39.0f + 2.0f * col, -29.0f + 2.0f * row, 40.0f + static_cast<float>(i % 7));
    cube->ScaleEntity(0.8f, 0.8f, 0.8f);
    cube->EntityColor(static_cast<float>(i * 37 % 256), static_cast<float>(i * 91 % 256), 200);
    // Every sixth cube is see-through: 200 of 1,200.
    if (i % 6 == 5) cube->EntityAlpha(0.5f);
    scene.meshes.push_back(cube);
  }
  return scene;
}

Scene DenseScene() {
  Scene scene{"dense", {}, {}, {}};
  // 320 x 320 quads in 8 pieces: 204,800 triangles, 41 x 321 vertices a piece.
  Mesh* mesh = DenseMesh(320, 8);
  mesh->EntityColor(200, 180, 120);
  scene.meshes.push_back(mesh);
  return scene;
}

// The draws in the engine's order, which decides how much each one overdraws:
// opaque meshes newest first, then the transparent ones far to near, of equal
// distances the older first.
void BuildBaseline(Scene& scene, const Camera* camera) {
  for (auto it = scene.meshes.rbegin(); it != scene.meshes.rend(); ++it) {
    Mesh* mesh = *it;
    for (Surface* s : mesh->surf_list) {
      Draw d = MakeDraw(mesh, s);
      if (mesh->brush.alpha < 1.0f) {
        d.distance = camera->EntityDistanceSquared(mesh);
        scene.transparent.insert(scene.transparent.begin(), d);
      } else {
        scene.opaque.push_back(d);
      }
    }
  }
  std::stable_sort(scene.transparent.begin(), scene.transparent.end(),
                   [](const Draw& a, const Draw& b) { return a.distance > b.distance; });
}

void ShowScene(Scene& scene, bool show) {
  for (Mesh* m : scene.meshes) {
    if (show) {
      m->ShowEntity();
    } else {
      m->HideEntity();
    }
  }
}

// What the engine's pass sets up, by hand: view without fog, one directional
// light, lighting with the ambient grey, the material's fixed part (no
// specular, shininess 100), untextured smooth shading, then every draw.
void BaselineFrame(const Scene& scene, const Camera* camera, const Light* light) {
  glViewport(0, 0, kWidth, kHeight);
  glScissor(0, 0, kWidth, kHeight);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(camera->proj_mat);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(camera->mod_mat);

  glPushMatrix();
  glMultMatrixf(&light->mat.grid[0][0]);
  const GLfloat dir[4] = {0, 0, 1, 0};
  glLightfv(GL_LIGHT0, GL_POSITION, dir);
  glPopMatrix();

  const GLfloat ambient[4] = {ambient_red, ambient_green, ambient_blue, 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  const GLfloat specular[4] = {0, 0, 0, 0};
  const GLfloat shininess = 100;
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SHININESS, &shininess);
  glDisable(GL_FOG);
  glShadeModel(GL_SMOOTH);
  glDisable(GL_ALPHA_TEST);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisable(GL_COLOR_MATERIAL);
  glDisable(GL_BLEND);

  const auto draw = [](const Draw& d) {
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, d.colour);
    glBindBuffer(GL_ARRAY_BUFFER, d.coords);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, d.normals);
    glNormalPointer(GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.tris);
    glPushMatrix();
    glMultMatrixf(&d.mat.grid[0][0]);
    glDrawElements(GL_TRIANGLES, d.count, GL_UNSIGNED_SHORT, nullptr);
    glPopMatrix();
  };
  for (const Draw& d : scene.opaque) draw(d);
  if (!scene.transparent.empty()) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    for (const Draw& d : scene.transparent) draw(d);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
  }
}

constexpr int kRuns = 5;

struct FrameTimes {
  double wall_ms;  // whole frame, glFinish included
  double cpu_ms;   // this thread's CPU time
};

template <typename Fn>
FrameTimes MsPerFrame(int frames, Fn frame) {
  frame();  // warm-up: uploads, first-use allocations
  glFinish();
  const double cpu_start = ThreadCpuMs();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    frame();
    glFinish();
  }
  const std::chrono::duration<double, std::milli> took = Clock::now() - start;
  return {took.count() / frames, (ThreadCpuMs() - cpu_start) / frames};
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const char* only = argc > 2 ? argv[2] : nullptr;

  if (!OpenBenchWindow(kWidth, kHeight, "render bench")) return 1;

  Camera* camera = Camera::CreateCamera(nullptr);
  Light* light = Light::CreateLight(1, nullptr);
  light->RotateEntity(30, 20, 0);
  camera->Update();  // mod_mat and proj_mat for the baseline

  Scene scenes[] = {CubeScene(), DenseScene()};
  for (Scene& s : scenes) BuildBaseline(s, camera);
  for (Scene& s : scenes) ShowScene(s, false);

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("%d frames per figure, %dx%d, %s; load %.2f %.2f %.2f\n", frames, kWidth, kHeight,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), load[0], load[1], load[2]);
  // Goals: both scenes within 1.05x of the loop. The dense frame is the
  // rasteriser's, so there the engine can only tie; the margin is the
  // spread between runs of one binary, which a goal of 1.0 would fail on
  // half the time with nothing wrong.
  const double goals[] = {1.05, 1.05};
  int scene_index = 0;
  for (Scene& s : scenes) {
    const double goal = goals[scene_index++];
    if (only != nullptr && std::strcmp(only, s.name) != 0) continue;
    ShowScene(s, true);
    // Five interleaved runs, each the best of three turns per path, so a busy
    // moment of the machine does not land on one side only; the path that
    // goes first alternates from turn to turn. The figures are the medians
    // of the five.
    std::vector<double> engine_ms, baseline_ms, ratios, engine_cpu, baseline_cpu, cpu_ratios;
    std::printf("%-6s %4s %12s %12s %7s %9s %9s %7s\n", "scene", "run", "engine ms", "baseline ms", "ratio",
                "eng cpu", "base cpu", "ratio");
    for (int run = 0; run < kRuns; ++run) {
      FrameTimes engine{1e30, 1e30}, baseline{1e30, 1e30};
      for (int turn = 0; turn < 3; ++turn) {
        FrameTimes e{}, b{};
        if ((run + turn) % 2 == 0) {
          e = MsPerFrame(frames, [] { RenderWorld(); });
          b = MsPerFrame(frames, [&] { BaselineFrame(s, camera, light); });
        } else {
          b = MsPerFrame(frames, [&] { BaselineFrame(s, camera, light); });
          e = MsPerFrame(frames, [] { RenderWorld(); });
        }
        engine = {std::min(engine.wall_ms, e.wall_ms), std::min(engine.cpu_ms, e.cpu_ms)};
        baseline = {std::min(baseline.wall_ms, b.wall_ms), std::min(baseline.cpu_ms, b.cpu_ms)};
      }
      engine_ms.push_back(engine.wall_ms);
      baseline_ms.push_back(baseline.wall_ms);
      ratios.push_back(engine.wall_ms / baseline.wall_ms);
      engine_cpu.push_back(engine.cpu_ms);
      baseline_cpu.push_back(baseline.cpu_ms);
      cpu_ratios.push_back(engine.cpu_ms / baseline.cpu_ms);
      std::printf("%-6s %4d %12.3f %12.3f %7.3f %9.3f %9.3f %7.3f\n", s.name, run + 1, engine.wall_ms,
                  baseline.wall_ms, ratios.back(), engine.cpu_ms, baseline.cpu_ms, cpu_ratios.back());
    }
    const double ratio = Median(ratios);
    std::printf("%-6s %4s %12.3f %12.3f %7.3f %9.3f %9.3f %7.3f  goal <= %.2f: %s\n", s.name, "med",
                Median(engine_ms), Median(baseline_ms), ratio, Median(engine_cpu), Median(baseline_cpu),
                Median(cpu_ratios), goal, ratio <= goal ? "met" : "NOT met");
    ShowScene(s, false);
    if (glGetError() != GL_NO_ERROR) std::printf("  (GL error during %s)\n", s.name);
  }

  getloadavg(load, 3);
  std::printf("load at the end %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  for (Scene& s : scenes) {
    for (Draw& d : s.opaque) FreeDraw(d);
    for (Draw& d : s.transparent) FreeDraw(d);
  }
  host::CloseDisplay();
  return 0;
}
