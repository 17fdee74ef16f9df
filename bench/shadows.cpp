// Stencil shadows: 50 casters of about 1,000 triangles each and one point
// light, casters and light moving every frame, in a 1024x768 view with a
// floor and a wall to receive the shadows. Printed side by side:
//   - RenderWorld without shadows and with them (whole frames, glFinish);
//   - volume building alone (every caster's volume rebuilt for the light),
//     beside one bare pass over the same triangle records that only carries
//     their corners into world space and decides which side faces the
//     light. The goal is a build that costs no more than that one pass;
//   - the stencil pass alone (both volume passes and the darkening quad);
//   - heap allocations per frame after the first shadowed frame.
//
//   bench_shadows [frames]     (default 60 per figure)
// Under a headless session: xvfb-run -a -s "-screen 0 1280x1024x24" bench_shadows

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/shadow.h"
#include "engine/mesh/surface.h"
#include "host/display.h"
#include "tests/support/allocation_counter.h"

namespace {

using allocation_counter::allocations;
using allocation_counter::counting;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kCasters = 50;

using Clock = std::chrono::steady_clock;

struct Scene {
  Camera* camera = nullptr;
  Light* light = nullptr;
  std::vector<Mesh*> casters;
  int frame = 0;
};

// Everything moves a little each frame: the light circles above, every
// caster turns and bobs.
void Move(Scene& s) {
  const float t = static_cast<float>(s.frame++) * 0.05f;
  s.light->PositionEntity(12.0f * std::sin(t), 14.0f, 30.0f + 12.0f * std::cos(t));
  for (size_t i = 0; i < s.casters.size(); ++i) {
    Mesh* m = s.casters[i];
    m->TurnEntity(1.0f, 2.0f, 0.0f);
    const float x = -18.0f + 4.0f * static_cast<float>(i % 10);
    const float z = 22.0f + 4.0f * static_cast<float>(i / 10);
    m->PositionEntity(x, 1.5f + 0.5f * std::sin(t + static_cast<float>(i)), z);
  }
}

// Sets what the shadow pass sets for one light before building, then
// rebuilds every volume.
void BuildVolumes(const Scene& s) {
  ShadowObject::light_x = s.light->EntityX(1);
  ShadowObject::light_y = s.light->EntityY(1);
  ShadowObject::light_z = s.light->EntityZ(1);
  for (ShadowObject* shadow : ShadowObject::shadow_list) {
    const float d = s.light->EntityDistance(shadow->Parent);
    ShadowObject::VolumeLength = (s.camera->range_far - shadow->Parent->EntityDistance(s.camera)) /
                                 (std::fabs(shadow->Parent->cull_radius) + d);
    shadow->UpdateCaster();
    shadow->Render = 1;
  }
}

// The peer: one pass over the same records, world corners and facing only.
float facing_sum = 0.0f;
void BarePass(const Scene& s) {
  const float L[3] = {s.light->EntityX(1), s.light->EntityY(1), s.light->EntityZ(1)};
  int facing = 0;
  for (ShadowObject* shadow : ShadowObject::shadow_list) {
    const float(*m)[4] = shadow->Parent->mat.grid;
    for (ShadowTriangle* t : shadow->triangles) {
      float w[3][3];
      for (int k = 0; k < 3; ++k) {
        const float x = t->corner[k][0], y = t->corner[k][1], z = t->corner[k][2];
        w[k][0] = x * m[0][0] + y * m[1][0] - z * m[2][0] + m[3][0];
        w[k][1] = x * m[0][1] + y * m[1][1] - z * m[2][1] + m[3][1];
        w[k][2] = -(x * m[0][2] + y * m[1][2] - z * m[2][2] + m[3][2]);
      }
      const float a[3] = {w[1][0] - w[0][0], w[1][1] - w[0][1], w[1][2] - w[0][2]};
      const float b[3] = {w[2][0] - w[1][0], w[2][1] - w[1][1], w[2][2] - w[1][2]};
      const float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
      t->facing = n[0] * (L[0] - w[0][0]) + n[1] * (L[1] - w[0][1]) + n[2] * (L[2] - w[0][2]) > 0.0f ? 1 : 0;
      facing += t->facing;
    }
  }
  facing_sum += static_cast<float>(facing);
}

template <typename Fn>
double MsPerFrame(int frames, Fn frame) {
  frame();  // warm-up
  glFinish();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    frame();
    glFinish();
  }
  const std::chrono::duration<double, std::milli> took = Clock::now() - start;
  return took.count() / frames;
}

// Best of five runs, so a busy moment of the machine does not decide.
template <typename Fn>
double Best(int frames, Fn frame) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) best = std::min(best, MsPerFrame(frames, frame));
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;

  host::DisplayOptions options;
  options.width = kWidth;
  options.height = kHeight;
  options.title = "shadow bench";
  options.flags = host::DISPLAY_BACKBUFFER | host::DISPLAY_DEPTH | host::DISPLAY_STENCIL;
  if (!host::OpenDisplay(options)) return 1;
  Global::width = kWidth;
  Global::height = kHeight;
  GraphicsInit();

  Scene scene;
  scene.camera = Camera::CreateCamera(nullptr);
  scene.camera->PositionEntity(0, 12, 0);
  scene.camera->RotateEntity(25, 0, 0);
  scene.light = Light::CreateLight(2, nullptr);
  Mesh* floor = Mesh::CreateCube(nullptr);
  floor->ScaleEntity(40, 0.5f, 40);
  floor->PositionEntity(0, -0.5f, 30);
  Mesh* wall = Mesh::CreateCube(nullptr);
  wall->ScaleEntity(40, 20, 0.5f);
  wall->PositionEntity(0, 10, 60);

  long caster_tris = 0;
  for (int i = 0; i < kCasters; ++i) {
    Mesh* m = Mesh::CreateSphere(16);
    m->EntityColor(static_cast<float>(i * 37 % 256), 180, 90);
    scene.casters.push_back(m);
    for (Surface* s : m->surf_list) caster_tris += s->CountTriangles();
  }
  Move(scene);

  std::printf("%d frames per figure, %dx%d, %s\n", frames, kWidth, kHeight,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  std::printf("%d casters, %ld triangles in all (%ld each)\n", kCasters, caster_tris, caster_tris / kCasters);

  const double plain = Best(frames, [&] {
    Move(scene);
    RenderWorld();
  });

  for (Mesh* m : scene.casters) ShadowObject::CreateShadow(m, 0);
  const double shadowed = Best(frames, [&] {
    Move(scene);
    RenderWorld();
  });

  // Allocations once the volumes have grown to their size: every frame
  // after the first shadowed ones.
  allocations = 0;
  counting = true;
  for (int i = 0; i < frames; ++i) {
    Move(scene);
    RenderWorld();
  }
  counting = false;
  const double per_frame = static_cast<double>(allocations) / frames;

  const double building = Best(frames, [&] {
    Move(scene);
    BuildVolumes(scene);
  });
  const double bare = Best(frames, [&] {
    Move(scene);
    BarePass(scene);
  });
  const double moving = Best(frames, [&] { Move(scene); });
  // The stencil pass over volumes built once, from the camera's view.
  BuildVolumes(scene);
  scene.camera->Update();
  const double stencil = Best(frames, [] { ShadowObject::ShadowRenderWorldZFail(); });

  const double build_only = std::max(building - moving, 1e-9);
  const double bare_only = std::max(bare - moving, 1e-9);
  std::printf("%-34s %10s\n", "", "ms/frame");
  std::printf("%-34s %10.3f\n", "RenderWorld, no shadows", plain);
  std::printf("%-34s %10.3f   (x%.2f)\n", "RenderWorld, shadows", shadowed, shadowed / plain);
  std::printf("%-34s %10.3f   %.1f triangles/us\n", "volume building", build_only,
              static_cast<double>(caster_tris) / (build_only * 1000.0));
  std::printf("%-34s %10.3f   %.1f triangles/us   building / bare pass = %.2f\n",
              "bare pass over the triangles", bare_only, static_cast<double>(caster_tris) / (bare_only * 1000.0),
              build_only / bare_only);
  const double ratio = build_only / bare_only;
  std::printf("goal: volume building <= one bare pass: building / bare pass = %.2f, %s\n", ratio,
              ratio <= 1.0 ? "met" : "NOT met");
  std::printf("%-34s %10.3f\n", "stencil pass (volumes and quad)", stencil);
  std::printf("%-34s %10.3f\n", "moving the scene (subtracted)", moving);
  std::printf("allocations per shadowed frame after the first: %.2f\n", per_frame);
  if (glGetError() != GL_NO_ERROR) std::printf("(GL error during the run)\n");
  if (facing_sum < 0.0f) std::printf("\n");  // keeps the bare pass from being optimised away

  host::CloseDisplay();
  return 0;
}
