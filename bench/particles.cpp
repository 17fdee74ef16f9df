// Particle emitters and batches beside a hand-written particle loop and
// beside Irrlicht's particle system.
//
// Ten emitters of render-mode 3 sprites, each emitting on every update with
// a life of 10,000 updates, keep 100,000 live particles once warmed up. Then,
// over several rounds (3 by default) of frames (60 by default), frame by
// frame and interleaved:
//   - UpdateWorld (every emitter moves its particles, each an entity) beside
//     a loop moving 100,000 particles held in one array, with the same
//     gravity, life and one respawn per emitter per frame;
//   - RenderWorld (the camera walk gathers every particle sprite into the
//     batch, which draws them as point sprites) beside a hand-written frame
//     drawing the array as one point list with the same state;
//   - where Irrlicht's package is found, ten of its particle system nodes
//     with point emitters of the same rate, life, speed and spread and a
//     gravity affector, in an OpenGL device of its own on the same X server:
//     one update is doParticleSystem on every node with its virtual clock
//     one millisecond on (its emitter and life count in milliseconds), one
//     draw is drawAll. Its particles are camera-facing quads of the size
//     the engine's points have on screen; on a software rasteriser a draw
//     takes seconds, so only a few frames of each round draw (--peer-draws).
// Printed per round: ms per frame of each path (medians); then the ratios
// (medians of the rounds' ratios) against their bounds and goals (the
// update beside the array loop and beside Irrlicht's update, the render
// beside the point list; Irrlicht's draw is shown, set beside nothing),
// allocations per steady frame that are not the particles' own entity
// copies, and how the cost of particles freed by others grows with their
// number.
//
//   bench_particles [--frames N] [--rounds N] [--peer-draws N]
// Under a headless session: xvfb-run -a -s "-screen 0 1280x1024x24" bench_particles

#include <GL/glew.h>

#if BENCH_HAVE_IRRLICHT
#include <GL/glx.h>
#include <GLFW/glfw3.h>
#include <irrlicht.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_stats.h"
#include "bench/bench_window.h"
#include "bench/emitter_world.h"
#include "engine/content/particles.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"
#include "host/display.h"
#include "tests/support/allocation_counter.h"

namespace {

using allocation_counter::allocations;
using allocation_counter::counting;
using Clock = std::chrono::steady_clock;
using bench_stats::Median;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kEmitters = 10;
constexpr int kLife = 10000;
constexpr float kSpeed = 0.002f;
constexpr float kVariance = 0.004f;
constexpr float kGravityY = -0.0000005f;
constexpr int kMaxRounds = 20;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

float EmitterX(int i) { return -27.0f + 6.0f * static_cast<float>(i); }

// The standard generator's 0 .. 32767, as the emitters draw it.
float Rand15() { return static_cast<float>(static_cast<long long>(std::rand()) * 32768 / (RAND_MAX + 1LL)); }

// The emitters' template. Each particle is the sprite's own copy, made with
// the allocation counter paused: what the frames count is then what the
// engine allocates besides the particles' entities themselves, which the
// emitter makes and frees by design.
class UncountedCopies : public Entity {
 public:
  explicit UncountedCopies(Sprite* sprite) : sprite_(sprite) {}
  Entity* CopyEntity(Entity* parent) override {
    const bool was = counting;
    counting = false;
    Entity* copy = sprite_->CopyEntity(parent);
    counting = was;
    return copy;
  }

 private:
  Sprite* sprite_;
};

// The particles of the hand-written loop: one array of records, plus the
// positions (z negated, as GL takes them) and colours it draws from.
struct ArrayParticles {
  struct P {
    float x, y, z, vx, vy, vz;
    int life;
  };
  std::vector<P> p;
  std::vector<float> coords, colours;
  size_t next_respawn[kEmitters] = {};

  void Fill() {
    // The emitters' steady state: a full life of ages per emitter, the
    // oldest at each ring's head, the next to end.
    p.resize(static_cast<size_t>(kEmitters) * kLife);
    for (int e = 0; e < kEmitters; ++e) {
      for (int k = 0; k < kLife; ++k) {
        P& q = p[static_cast<size_t>(e) * kLife + k];
        Launch(q, e);
        q.life = k + 1;
        for (int step = 0; step < kLife - 1 - k; ++step) Move(q);
      }
    }
    coords.resize(p.size() * 3);
    colours.assign(p.size() * 4, 1.0f);
  }

  static void Launch(P& q, int e) {
    const float k = 3.0518509e-5f;
    q.x = EmitterX(e), q.y = 0.0f, q.z = 100.0f;
    q.vx = Rand15() * (kVariance * k) - kVariance * 0.5f;
    q.vy = Rand15() * (kVariance * k) - kVariance * 0.5f;
    q.vz = kSpeed + Rand15() * (kVariance * k) - kVariance * 0.5f;
    q.life = kLife;
  }

  static void Move(P& q) {
    q.vy += kGravityY;
    q.x += q.vx, q.y += q.vy, q.z += q.vz;
    --q.life;
  }

  // Moves [from, to) of a ring, writing positions in that order.
  static float* MoveRange(P* from, P* to, float* c) {
    for (P* q = from; q != to; ++q) {
      Move(*q);
      c[0] = q->x, c[1] = q->y, c[2] = -q->z;
      c += 3;
    }
    return c;
  }

  void Update() {
    float* c = coords.data();
    for (int e = 0; e < kEmitters; ++e) {
      // One particle per emitter ends and a new one starts, as emission
      // does; then all move, drawn oldest first as the batch holds them.
      P* ring = p.data() + static_cast<size_t>(e) * kLife;
      Launch(ring[next_respawn[e]], e);
      next_respawn[e] = (next_respawn[e] + 1) % kLife;
      c = MoveRange(ring + next_respawn[e], ring + kLife, c);
      c = MoveRange(ring, ring + next_respawn[e], c);
    }
  }
};

// The hand-written frame: the camera's clear and projection, then the
// batch's point-sprite state and one glDrawArrays.
void ArrayFrame(Camera* cam, const ArrayParticles& a, const Texture* t) {
  cam->Update();
  glDisable(GL_LIGHTING);
  glDisable(GL_ALPHA_TEST);
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glEnable(GL_COLOR_MATERIAL);
  // The points are in world space, drawn in the camera's view as it left it.
  const GLfloat attenuation[3] = {0.0f, 0.0f, 1.0f};
  glEnable(GL_POINT_SPRITE);
  glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
  glEnable(GL_POINT_SMOOTH);
  glPointSize(static_cast<float>(t->width * cam->vheight) * 0.5f);
  glActiveTexture(GL_TEXTURE0);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
  glBindTexture(GL_TEXTURE_2D, t->texture);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDisableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  glColorPointer(4, GL_FLOAT, 0, a.colours.data());
  glVertexPointer(3, GL_FLOAT, 0, a.coords.data());
  glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(a.p.size()));
  glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_FALSE);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_POINT_SPRITE);
  glDisable(GL_POINT_SMOOTH);
  glEnable(GL_LIGHTING);
  // The engine's caches no longer describe the arrays.
  Global::fx1 = -1;
  Global::fx2 = -1;
}

#if BENCH_HAVE_IRRLICHT
// Counts the particles of a node: affectors are handed the whole array on
// every update.
class CountingAffector : public irr::scene::IParticleAffector {
 public:
  void affect(irr::u32, irr::scene::SParticle*, irr::u32 count) override { live = count; }
  irr::scene::E_PARTICLE_AFFECTOR_TYPE getType() const override { return irr::scene::EPAT_NONE; }
  irr::u32 live = 0;
};

// Irrlicht's particle system in a device and GL context of its own.
struct IrrlichtPeer {
  irr::IrrlichtDevice* device = nullptr;
  irr::scene::IParticleSystemSceneNode* nodes[kEmitters] = {};
  CountingAffector* counters[kEmitters] = {};
  irr::u32 now = 0;
  Display* display = nullptr;
  GLXDrawable drawable = 0;
  GLXContext context = nullptr;

  bool Open() {
    using namespace irr;
    device = createDevice(video::EDT_OPENGL, core::dimension2d<u32>(kWidth, kHeight), 24);
    if (device == nullptr) return false;
    const video::SExposedVideoData& data = device->getVideoDriver()->getExposedVideoData();
    display = static_cast<Display*>(data.OpenGLLinux.X11Display);
    drawable = static_cast<GLXDrawable>(data.OpenGLLinux.X11Window);
    context = static_cast<GLXContext>(data.OpenGLLinux.X11Context);
    // Its clock moves only when told: one update is one millisecond.
    device->getTimer()->stop();
    device->getTimer()->setTime(0);
    scene::ISceneManager* smgr = device->getSceneManager();
    // The engine's camera: at the origin looking along +z, a 90 degree view,
    // range 1 to 1000.
    scene::ICameraSceneNode* cam = smgr->addCameraSceneNode(0, core::vector3df(0, 0, 0), core::vector3df(0, 0, 100));
    cam->setFOV(core::PI / 2);
    cam->setAspectRatio(static_cast<f32>(kWidth) / kHeight);
    cam->setNearValue(1);
    cam->setFarValue(1000);
    // A quad one unit wide covers what an engine point does at the same
    // distance: 384 / distance pixels, a unit being 384 / distance pixels
    // across in a 90 degree view 768 pixels high.
    const core::dimension2df size(1.0f, 1.0f);
    for (int i = 0; i < kEmitters; ++i) {
      scene::IParticleSystemSceneNode* ps = smgr->addParticleSystemSceneNode(false);
      ps->setPosition(core::vector3df(EmitterX(i), 0, 100));
      ps->setParticleSize(size);
      // Irrlicht emits every other millisecond at 1000 a second: 2000 gives
      // one a millisecond, the engine's one an update. The spread of the
      // engine's launch (half the speed each way) is some 45 degrees.
      scene::IParticleEmitter* em = ps->createPointEmitter(core::vector3df(0, 0, kSpeed), 2000, 2000,
                                                           video::SColor(255, 255, 255, 255),
                                                           video::SColor(255, 255, 255, 255), kLife, kLife, 45,
                                                           size, size);
      ps->setEmitter(em);
      em->drop();
      scene::IParticleAffector* gravity = ps->createGravityAffector(core::vector3df(0, kGravityY, 0), kLife);
      ps->addAffector(gravity);
      gravity->drop();
      counters[i] = new CountingAffector();
      ps->addAffector(counters[i]);
      ps->setMaterialFlag(video::EMF_LIGHTING, false);
      nodes[i] = ps;
    }
    return true;
  }

  void Use() const { glXMakeCurrent(display, drawable, context); }

  void Update() {
    ++now;
    device->getTimer()->setTime(now);
    for (irr::scene::IParticleSystemSceneNode* node : nodes) node->doParticleSystem(now);
  }

  // drawAll, finished; the buffers are shown after (outside the timing), as
  // the engine's frames never show theirs.
  double Draw() {
    irr::video::IVideoDriver* driver = device->getVideoDriver();
    const Clock::time_point start = Clock::now();
    driver->beginScene(true, true, irr::video::SColor(255, 0, 0, 0));
    device->getSceneManager()->drawAll();
    glFinish();
    const double ms = Ms(start);
    driver->endScene();
    return ms;
  }

  size_t Live() const {
    size_t n = 0;
    for (const CountingAffector* c : counters) n += c->live;
    return n;
  }
};
#endif

const char* Verdict(double ratio, double goal) { return ratio <= goal ? "met" : "NOT met"; }

// Regression bounds on the update: the median ratios of three default runs
// before the bounds were set (beside the array loop 3.49, 3.31 and 3.40;
// beside Irrlicht's update 1.17, 1.13 and 0.98; llvmpipe, 8 cores, a quiet
// machine at load 4-5 with the bench's own threads), a quarter above them,
// so that a slowdown of the emitters' update shows as NOT met. Runs beside
// other builds read two to three times these and fail the bounds.
constexpr double kUpdateRatioToday = 3.40;
constexpr double kPeerUpdateRatioToday = 1.13;
constexpr double kUpdateBound = 1.25 * kUpdateRatioToday;
constexpr double kPeerUpdateBound = 1.25 * kPeerUpdateRatioToday;

// One update of `count` particles whose callback frees each one it is handed,
// and ClearWorld with the emitter listed after its particles: ms of each,
// the least of three tries (each a single pass, which the machine's other
// work can stretch).
struct FreedByOthers {
  double callback_ms, clear_ms;
};
FreedByOthers TimeFreedByOthers(int count) {
  FreedByOthers out{1e30, 1e30};
  for (int pass = 0; pass < 6; ++pass) {
    ParticleEmitter* e = EmitterWithParticles(count);
    Clock::time_point start = Clock::now();
    if (pass % 2 == 0) {
      e->EmitterParticleFunction(FreeSelf);
      UpdateWorld(1.0f);
      out.callback_ms = std::min(out.callback_ms, Ms(start));
    } else {
      e->EntityParent(nullptr);  // behind its particles in the root's list
      start = Clock::now();
      ClearWorld(1, 0, 0);
      out.clear_ms = std::min(out.clear_ms, Ms(start));
    }
    ClearWorld(1, 0, 0);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = IntArg(argc, argv, "--frames", 60);
  const int rounds = std::min(kMaxRounds, std::max(3, IntArg(argc, argv, "--rounds", 3)));
  [[maybe_unused]] const int peer_draws = std::min(frames, IntArg(argc, argv, "--peer-draws", 3));

  if (!OpenBenchWindow(kWidth, kHeight, "particles bench")) return 1;

  Camera* cam = Camera::CreateCamera(nullptr);
  cam->CameraRange(1, 1000);
  // A one-texel white texture: points of a few pixels at this distance.
  Texture* tex = Texture::CreateTexture(1, 1, Texture::kFlagColour);
  const unsigned char white[4] = {255, 255, 255, 255};
  glBindTexture(GL_TEXTURE_2D, tex->texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);

  Sprite* sprite = Sprite::CreateSprite(nullptr);
  sprite->SpriteRenderMode(Sprite::kRenderParticle);
  sprite->EntityTexture(tex, 0, 0);
  sprite->HideEntity();
  UncountedCopies templ(sprite);
  for (int i = 0; i < kEmitters; ++i) {
    ParticleEmitter* e = ParticleEmitter::CreateParticleEmitter(&templ, nullptr);
    e->PositionEntity(EmitterX(i), 0, 100);
    e->EmitterRate(2);
    e->EmitterParticleLife(kLife);
    e->EmitterParticleSpeed(kSpeed);
    e->EmitterVariance(kVariance);
    e->EmitterVector(0, kGravityY, 0);
  }
  std::printf("%d rounds of %d frames, %dx%d, %s, %d emitters, life %d\n", rounds, frames, kWidth, kHeight,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), kEmitters, kLife);

  // Warm-up: until every emitter holds a full life of particles, and one
  // update more, in which the first particles end: what any path does only
  // the first time it runs is behind the frames measured.
  Clock::time_point warm = Clock::now();
  for (int i = 0; i <= kLife; ++i) UpdateWorld(1.0f);
  size_t live = 0;
  for (ParticleEmitter* e : ParticleEmitter::emitter_list) live += e->particles.size();
  RenderWorld();
  glFinish();
  // And one frame as measured: an update after a pass (the frees it makes
  // are noted for the next pass) and that pass.
  UpdateWorld(1.0f);
  RenderWorld();
  glFinish();
  std::printf("engine warm-up: %d updates in %.1f s, %zu live particles\n", kLife + 2, Ms(warm) / 1000.0, live);

  ArrayParticles arr;
  arr.Fill();
  arr.Update();
  ArrayFrame(cam, arr, tex);
  glFinish();

#if BENCH_HAVE_IRRLICHT
  IrrlichtPeer peer;
  const bool have_peer = peer.Open();
  if (have_peer) {
    warm = Clock::now();
    for (int i = 0; i < kLife; ++i) peer.Update();
    std::printf("Irrlicht %s warm-up: %d updates in %.1f s, %zu live particles\n", peer.device->getVersion(), kLife,
                Ms(warm) / 1000.0, peer.Live());
  } else {
    std::printf("Irrlicht: no OpenGL device could be made; its figures are left out\n");
  }
  glfwMakeContextCurrent(host::Window());
#else
  const bool have_peer = false;
  std::printf("Irrlicht (the peer) was not found when this was built; its figures are left out\n");
#endif

  struct Round {
    double eu, er, au, ar, pu, pd;
  };
  Round results[kMaxRounds] = {};
  long steady_allocations = 0;
  std::vector<double> eng_update, eng_render, arr_update, arr_render, peer_update, peer_draw;
  // Reserved, so that the timing's own records allocate nothing while the
  // engine's allocations are counted.
  for (std::vector<double>* v : {&eng_update, &eng_render, &arr_update, &arr_render, &peer_update, &peer_draw}) {
    v->reserve(static_cast<size_t>(frames));
  }
  for (int r = 0; r < rounds; ++r) {
    for (std::vector<double>* v : {&eng_update, &eng_render, &arr_update, &arr_render, &peer_update, &peer_draw}) {
      v->clear();
    }
    for (int i = 0; i < frames; ++i) {
      counting = true;
      allocations = 0;
      Clock::time_point start = Clock::now();
      UpdateWorld(1.0f);
      eng_update.push_back(Ms(start));
      start = Clock::now();
      RenderWorld();
      glFinish();
      eng_render.push_back(Ms(start));
      counting = false;
      steady_allocations += allocations;

      start = Clock::now();
      arr.Update();
      arr_update.push_back(Ms(start));
      start = Clock::now();
      ArrayFrame(cam, arr, tex);
      glFinish();
      arr_render.push_back(Ms(start));

#if BENCH_HAVE_IRRLICHT
      if (have_peer) {
        peer.Use();
        start = Clock::now();
        peer.Update();
        peer_update.push_back(Ms(start));
        // Spread over the round: a draw takes long on a software rasteriser.
        if (i % std::max(1, frames / peer_draws) == 0 && static_cast<int>(peer_draw.size()) < peer_draws) {
          peer_draw.push_back(peer.Draw());
        }
        glfwMakeContextCurrent(host::Window());
      }
#endif
    }
    Round& out = results[r];
    out = {Median(eng_update), Median(eng_render), Median(arr_update), Median(arr_render), Median(peer_update),
           Median(peer_draw)};
  }

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  live = 0;
  for (ParticleEmitter* e : ParticleEmitter::emitter_list) live += e->particles.size();
  std::printf("load %.2f %.2f %.2f; %zu live particles; medians of each round's frames\n", load[0], load[1], load[2],
              live);
  std::printf("%-8s %12s %12s %12s %12s %14s %14s\n", "", "engine upd", "array upd", "engine rnd", "array rnd",
              "Irrlicht upd", "Irrlicht draw");
  std::vector<double> update_ratio, render_ratio, peer_update_ratio;
  for (int r = 0; r < rounds; ++r) {
    const Round& x = results[r];
    std::printf("round %-2d %12.3f %12.3f %12.3f %12.3f", r + 1, x.eu, x.au, x.er, x.ar);
    if (have_peer) {
      std::printf(" %14.3f %14.1f\n", x.pu, x.pd);
      peer_update_ratio.push_back(x.eu / x.pu);
    } else {
      std::printf(" %14s %14s\n", "-", "-");
    }
    update_ratio.push_back(x.eu / x.au);
    render_ratio.push_back(x.er / x.ar);
  }
  std::printf("ratios, medians of %d rounds:\n", rounds);
  const double ur = Median(update_ratio), rr = Median(render_ratio);
  std::printf("update, UpdateWorld beside the array loop:              %6.2f   (bound <= %.2f: %s)\n", ur,
              kUpdateBound, Verdict(ur, kUpdateBound));
  std::printf("render, RenderWorld beside the point list:              %6.2f   (goal <= 1.5: %s)\n", rr,
              Verdict(rr, 1.5));
  if (have_peer) {
    // Only the update is set beside Irrlicht's: its draw is a software
    // rasteriser filling quads for seconds, against which any frame of the
    // engine's reads a few hundredths, so a frame line could never fail.
    const double pu = Median(peer_update_ratio);
    std::printf("update, UpdateWorld beside Irrlicht's doParticleSystem: %6.2f   (bound <= %.2f: %s)\n", pu,
                kPeerUpdateBound, Verdict(pu, kPeerUpdateBound));
  } else {
    std::printf("update beside Irrlicht: the peer is missing, no figures\n");
  }
  std::printf("allocations per steady frame (update and render), the particles' own entities aside: %.2f   (goal 0: %s)\n",
              static_cast<double>(steady_allocations) / (static_cast<double>(frames) * rounds),
              steady_allocations == 0 ? "met" : "NOT met");
  if (glGetError() != GL_NO_ERROR) std::printf("(GL error during the draws)\n");

  // Particles freed by others: linear in their number.
  ClearWorld(1, 0, 0);
  std::printf("particles freed by others, least of three tries (for scale, no goal):\n");
  for (int count : {1000, 4000, 8000}) {
    const FreedByOthers f = TimeFreedByOthers(count);
    std::printf("  %5d particles: a callback freeing each %8.3f ms (%.3f us each); ClearWorld, emitter last %8.3f ms"
                " (%.3f us each)\n",
                count, f.callback_ms, f.callback_ms * 1000.0 / count, f.clear_ms, f.clear_ms * 1000.0 / count);
  }

  host::CloseDisplay();
  return 0;
}
