// Stencil shadows: 50 casters of 960 triangles each and one point light,
// casters and light moving every frame, in a 1024x768 view with a floor and
// a wall to receive the shadows. Printed:
//   - RenderWorld without shadows and with them (whole frames, glFinish);
//   - the stencil pass alone (both volume passes and the darkening quad);
//   - heap allocations per frame after the first shadowed frame;
//   - volume building alone, every caster's volume rebuilt for the light
//     each frame, beside Irrlicht's shadow volume scene nodes building the
//     volumes of the same meshes, placed the same way, for the same light,
//     in interleaved rounds. The goal: the engine's build at most half of
//     Irrlicht's, on the median of the rounds. One bare pass over the
//     engine's triangle records (world corners and facing only) is timed in
//     the same rounds, for scale.
//
//   bench_shadows [frames] [rounds]     (default 60 frames per figure, 7 rounds)
// Under a headless session: xvfb-run -a -s "-screen 0 1280x1024x24" bench_shadows
//
// Irrlicht's null driver makes no shadow volume nodes (it has no stencil
// buffer), so its side runs on its OpenGL driver, in a window of its own
// with a stencil buffer; its volumes are built on the CPU all the same.

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if BENCH_HAVE_IRRLICHT
#include <irrlicht.h>
#endif

#include "bench/bench_stats.h"
#include "bench/bench_window.h"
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
using bench_stats::Median;
using bench_stats::ThreadCpuMs;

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

// For scale: one pass over the same records, world corners and facing only.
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

// Wall and processor time of the calls made through it, added up.
struct Stopwatch {
  double wall_ms = 0.0, cpu_ms = 0.0;
  template <typename Fn>
  void Time(Fn fn) {
    const double cpu = ThreadCpuMs();
    const Clock::time_point start = Clock::now();
    fn();
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    wall_ms += took.count();
    cpu_ms += ThreadCpuMs() - cpu;
  }
};

#if BENCH_HAVE_IRRLICHT
namespace irr_peer {

using namespace irr;

// Holds a caster's world transform as given, so the mesh node below it
// (identity relative to it) and that node's shadow volume node sit where the
// engine's caster sits.
class PoseNode : public scene::ISceneNode {
 public:
  PoseNode(scene::ISceneNode* parent, scene::ISceneManager* manager) : scene::ISceneNode(parent, manager, -1) {}
  void render() override {}
  const core::aabbox3d<f32>& getBoundingBox() const override { return box_; }
  void updateAbsolutePosition() override {}
  void SetPose(const core::matrix4& m) { AbsoluteTransformation = m; }

 private:
  core::aabbox3d<f32> box_;
};

struct Caster {
  PoseNode* pose = nullptr;
  scene::IMeshSceneNode* node = nullptr;
  scene::IShadowVolumeSceneNode* shadow = nullptr;
};

struct Peer {
  IrrlichtDevice* device = nullptr;
  std::vector<Caster> casters;
};

// The caster's surfaces as one Irrlicht mesh: the same vertices, as the
// user gives them (z as given, corners in AddTriangle order, which is
// Irrlicht's clockwise front face too).
scene::SMesh* ExportMesh(const Mesh* m) {
  auto* buffer = new scene::SMeshBuffer();
  for (const Surface* s : m->surf_list) {
    const u32 base = buffer->Vertices.size();
    for (int32_t v = 0; v < s->no_verts; ++v) {
      buffer->Vertices.push_back(video::S3DVertex(s->VertexX(v), s->VertexY(v), s->VertexZ(v), s->VertexNX(v),
                                                  s->VertexNY(v), s->VertexNZ(v), video::SColor(255, 255, 255, 255),
                                                  0.0f, 0.0f));
    }
    for (int32_t t = 0; t < s->no_tris; ++t) {
      for (int k = 0; k < 3; ++k) buffer->Indices.push_back(static_cast<u16>(base + s->TriangleVertex(t, k)));
    }
  }
  buffer->recalculateBoundingBox();
  auto* mesh = new scene::SMesh();
  mesh->addMeshBuffer(buffer);
  buffer->drop();
  mesh->recalculateBoundingBox();
  return mesh;
}

bool Open(Peer& peer, const Scene& scene) {
  SIrrlichtCreationParameters p;
  p.DriverType = video::EDT_OPENGL;
  p.WindowSize = core::dimension2d<u32>(64, 64);
  p.Stencilbuffer = true;
  p.LoggingLevel = ELL_NONE;
  peer.device = createDeviceEx(p);
  if (peer.device == nullptr) return false;
  scene::ISceneManager* manager = peer.device->getSceneManager();
  for (const Mesh* m : scene.casters) {
    Caster c;
    c.pose = new PoseNode(manager->getRootSceneNode(), manager);
    c.pose->drop();  // the parent holds it
    scene::SMesh* mesh = ExportMesh(m);
    c.node = manager->addMeshSceneNode(mesh, c.pose);
    c.shadow = c.node->addShadowVolumeSceneNode(mesh, -1, true, 1000.0f);
    mesh->drop();
    if (c.shadow == nullptr) return false;
    peer.casters.push_back(c);
  }
  return true;
}

// The engine's placements and light, as Irrlicht sees them: the world
// matrices with z un-negated (rows and columns 2 flip sign) and the light as
// the only dynamic light.
void Follow(Peer& peer, const Scene& scene) {
  for (size_t i = 0; i < peer.casters.size(); ++i) {
    const float(*m)[4] = scene.casters[i]->mat.grid;
    core::matrix4 pose;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) pose[static_cast<u32>(r * 4 + c)] = (r == 2) != (c == 2) ? -m[r][c] : m[r][c];
    }
    Caster& caster = peer.casters[i];
    caster.pose->SetPose(pose);
    caster.node->updateAbsolutePosition();
    caster.shadow->updateAbsolutePosition();
  }
  video::IVideoDriver* driver = peer.device->getVideoDriver();
  driver->deleteAllDynamicLights();
  video::SLight light;
  light.Type = video::ELT_POINT;
  light.Position = core::vector3df(scene.light->EntityX(1), scene.light->EntityY(1), scene.light->EntityZ(1));
  light.Radius = 1000.0f;
  light.CastShadows = true;
  driver->addDynamicLight(light);
}

void BuildVolumes(Peer& peer) {
  for (Caster& c : peer.casters) c.shadow->updateShadowVolumes();
}

void Close(Peer& peer) {
  if (peer.device != nullptr) peer.device->drop();
  peer.device = nullptr;
  peer.casters.clear();
}

}  // namespace irr_peer
#endif

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 7;

  if (!OpenBenchWindow(kWidth, kHeight, "shadow bench")) return 1;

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

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("%d frames per figure, %dx%d, %s; load %.2f %.2f %.2f\n", frames, kWidth, kHeight,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), load[0], load[1], load[2]);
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

  // The stencil pass over volumes built once, from the camera's view.
  BuildVolumes(scene);
  scene.camera->Update();
  const double stencil = Best(frames, [] { ShadowObject::ShadowRenderWorldZFail(); });
  const bool gl_error = glGetError() != GL_NO_ERROR;

  std::printf("%-34s %10s\n", "", "ms/frame");
  std::printf("%-34s %10.3f\n", "RenderWorld, no shadows", plain);
  std::printf("%-34s %10.3f   (x%.2f)\n", "RenderWorld, shadows", shadowed, shadowed / plain);
  std::printf("%-34s %10.3f\n", "stencil pass (volumes and quad)", stencil);
  std::printf("allocations per shadowed frame after the first: %.2f\n", per_frame);
  if (gl_error) std::printf("(GL error during the run)\n");

  // Volume building, in rounds. Every frame the scene moves (untimed), then
  // each side builds every volume for the light, the side going first
  // alternating from frame to frame; neither build touches GL.
#if BENCH_HAVE_IRRLICHT
  irr_peer::Peer peer;
  const bool have_peer = irr_peer::Open(peer, scene);
  if (!have_peer) std::printf("Irrlicht: no device with a stencil buffer, or no shadow volume nodes\n");
#else
  const bool have_peer = false;
  std::printf("Irrlicht: not found when this bench was built; its figures are missing\n");
#endif
  std::printf("\nvolume building, %d rounds of %d frames (ms per frame; cpu: this thread's processor time)\n", rounds,
              frames);
  std::printf("%5s %10s %10s %10s %10s %10s %10s %8s %8s\n", "round", "engine", "eng cpu", "Irrlicht", "irr cpu",
              "bare pass", "bare cpu", "eng/irr", "eng/bare");
  // One untimed build each first: both sides grow their volumes' storage.
  Move(scene);
  BuildVolumes(scene);
#if BENCH_HAVE_IRRLICHT
  if (have_peer) {
    irr_peer::Follow(peer, scene);
    irr_peer::BuildVolumes(peer);
  }
#endif
  const auto per_us = [&](double ms) { return static_cast<double>(caster_tris) / (ms * 1000.0); };
  std::vector<double> engine_ms, engine_cpu, peer_ms, peer_cpu, bare_ms, bare_cpu, ratios, cpu_ratios, bare_ratios;
  for (int round = 0; round < rounds; ++round) {
    Stopwatch engine, irrlicht, bare;
    for (int f = 0; f < frames; ++f) {
      Move(scene);
#if BENCH_HAVE_IRRLICHT
      if (have_peer) irr_peer::Follow(peer, scene);
#endif
      const auto engine_build = [&] { engine.Time([&] { BuildVolumes(scene); }); };
      const auto peer_build = [&] {
#if BENCH_HAVE_IRRLICHT
        if (have_peer) irrlicht.Time([&] { irr_peer::BuildVolumes(peer); });
#endif
      };
      if ((f + round) % 2 == 0) {
        engine_build();
        peer_build();
      } else {
        peer_build();
        engine_build();
      }
      bare.Time([&] { BarePass(scene); });
    }
    engine_ms.push_back(engine.wall_ms / frames);
    engine_cpu.push_back(engine.cpu_ms / frames);
    bare_ms.push_back(bare.wall_ms / frames);
    bare_cpu.push_back(bare.cpu_ms / frames);
    bare_ratios.push_back(engine.wall_ms / bare.wall_ms);
    if (have_peer) {
      peer_ms.push_back(irrlicht.wall_ms / frames);
      peer_cpu.push_back(irrlicht.cpu_ms / frames);
      ratios.push_back(engine.wall_ms / irrlicht.wall_ms);
      cpu_ratios.push_back(engine.cpu_ms / irrlicht.cpu_ms);
      std::printf("%5d %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %8.3f %8.3f\n", round + 1, engine_ms.back(),
                  engine_cpu.back(), peer_ms.back(), peer_cpu.back(), bare_ms.back(), bare_cpu.back(), ratios.back(),
                  bare_ratios.back());
    } else {
      std::printf("%5d %10.3f %10.3f %10s %10s %10.3f %10.3f %8s %8.3f\n", round + 1, engine_ms.back(),
                  engine_cpu.back(), "-", "-", bare_ms.back(), bare_cpu.back(), "-", bare_ratios.back());
    }
  }
  const double engine_med = Median(engine_ms);
  std::printf("%-34s %10.3f   %.1f triangles/us (cpu %.3f)\n", "engine: volume building", engine_med,
              per_us(engine_med), Median(engine_cpu));
  if (have_peer) {
    const double peer_med = Median(peer_ms);
    std::printf("%-34s %10.3f   %.1f triangles/us (cpu %.3f)\n", "Irrlicht: shadow volume nodes", peer_med,
                per_us(peer_med), Median(peer_cpu));
  } else {
    std::printf("%-34s %10s\n", "Irrlicht: shadow volume nodes", "missing");
  }
  const double bare_med = Median(bare_ms);
  std::printf("%-34s %10.3f   %.1f triangles/us   for scale: building / bare pass = %.2f\n",
              "bare pass over the triangles", bare_med, per_us(bare_med), Median(bare_ratios));
  if (have_peer) {
    const double ratio = Median(ratios);
    std::printf("goal: engine volume building <= 0.5x Irrlicht's (median of %d rounds; cpu %.3f): %.3f, %s\n", rounds,
                Median(cpu_ratios), ratio, ratio <= 0.5 ? "met" : "NOT met");
  } else {
    std::printf("goal: engine volume building <= 0.5x Irrlicht's: Irrlicht missing, not measured, NOT met\n");
  }
  if (facing_sum < 0.0f) std::printf("\n");  // keeps the bare pass from being optimised away
  getloadavg(load, 3);
  std::printf("load at the end %.2f %.2f %.2f\n", load[0], load[1], load[2]);

#if BENCH_HAVE_IRRLICHT
  irr_peer::Close(peer);
  glfwMakeContextCurrent(host::Window());
#endif
  host::CloseDisplay();
  return 0;
}
