// Particle emitters and batches beside a hand-written particle loop.
//
// Ten emitters of render-mode 3 sprites, each emitting on every update with
// a life of 10,000 updates, keep 100,000 live particles once warmed up. Then,
// frame by frame and interleaved, the same number of frames (300 by default):
//   - UpdateWorld (every emitter moves its particles, each an entity) beside
//     a loop moving 100,000 particles held in one array, with the same
//     gravity, life and one respawn per emitter per frame;
//   - RenderWorld (the camera walk gathers every particle sprite into the
//     batch, which draws them as point sprites) beside a hand-written frame
//     drawing the array as one point list with the same state.
// Printed: ms per frame of each path, the ratios against the goals (update
// <= 3x, render <= 1.5x), and heap allocations per steady frame beyond the
// entity copies and frees that emission itself is.
//
//   bench_particles [--frames N]
// Under a headless session: xvfb-run -a -s "-screen 0 1280x1024x24" bench_particles

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_args.h"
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

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kEmitters = 10;
constexpr int kLife = 10000;
constexpr float kSpeed = 0.002f;
constexpr float kVariance = 0.004f;
constexpr float kGravityY = -0.0000005f;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

float EmitterX(int i) { return -27.0f + 6.0f * static_cast<float>(i); }

// The standard generator's 0 .. 32767, as the emitters draw it.
float Rand15() { return static_cast<float>(static_cast<long long>(std::rand()) * 32768 / (RAND_MAX + 1LL)); }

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

// The camera walk alone, gathering every particle into the batch, then the
// batch's draw alone (into draw_ms).
double WalkMs(Camera* cam, double* draw_ms) {
  cam->Update();
  const Clock::time_point start = Clock::now();
  root_ent->WalkVisibleTree([](Entity* e, void* c) { Camera::UpdateEntityRender(e, static_cast<Camera*>(c)); }, cam);
  const double ms = Ms(start);
  Camera::render_list.clear();
  glFinish();
  const Clock::time_point draw = Clock::now();
  for (ParticleBatch* b : ParticleBatch::particle_batch_list) b->Render();
  glFinish();
  *draw_ms = Ms(draw);
  Global::fx1 = Global::fx2 = Global::alpha_enable = Global::blend_mode = -1;
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const char* Verdict(double ratio, double goal) { return ratio <= goal ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char** argv) {
  const int frames = IntArg(argc, argv, "--frames", 300);

  host::DisplayOptions options;
  options.width = kWidth;
  options.height = kHeight;
  options.title = "particles bench";
  if (!host::OpenDisplay(options)) return 1;
  Global::width = kWidth;
  Global::height = kHeight;
  GraphicsInit();

  Camera* cam = Camera::CreateCamera(nullptr);
  cam->CameraRange(1, 1000);
  // A one-texel white texture: points of a few pixels at this distance.
  Texture* tex = Texture::CreateTexture(1, 1, Texture::kFlagColour);
  const unsigned char white[4] = {255, 255, 255, 255};
  glBindTexture(GL_TEXTURE_2D, tex->texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);

  Sprite* templ = Sprite::CreateSprite(nullptr);
  templ->SpriteRenderMode(Sprite::kRenderParticle);
  templ->EntityTexture(tex, 0, 0);
  templ->HideEntity();
  for (int i = 0; i < kEmitters; ++i) {
    ParticleEmitter* e = ParticleEmitter::CreateParticleEmitter(templ, nullptr);
    e->PositionEntity(EmitterX(i), 0, 100);
    e->EmitterRate(2);
    e->EmitterParticleLife(kLife);
    e->EmitterParticleSpeed(kSpeed);
    e->EmitterVariance(kVariance);
    e->EmitterVector(0, kGravityY, 0);
  }
  std::printf("%d frames, %dx%d, %s, %d emitters, life %d\n", frames, kWidth, kHeight,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), kEmitters, kLife);

  // Warm-up: until every emitter holds a full life of particles.
  const Clock::time_point warm = Clock::now();
  for (int i = 0; i < kLife; ++i) UpdateWorld(1.0f);
  size_t live = 0;
  for (ParticleEmitter* e : ParticleEmitter::emitter_list) live += e->particles.size();
  RenderWorld();
  glFinish();
  std::printf("warm-up: %d updates in %.1f s, %zu live particles\n", kLife, Ms(warm) / 1000.0, live);

  ArrayParticles arr;
  arr.Fill();
  arr.Update();
  ArrayFrame(cam, arr, tex);
  glFinish();

  // What one emission and one expiry cost in allocations on their own.
  counting = true;
  allocations = 0;
  templ->CopyEntity(nullptr)->FreeEntity();
  const long per_copy = allocations;
  counting = false;

  std::vector<double> eng_update, eng_render, arr_update, arr_render, walk, batch_draw;
  for (std::vector<double>* v : {&eng_update, &eng_render, &arr_update, &arr_render, &walk, &batch_draw}) {
    v->reserve(static_cast<size_t>(frames));
  }
  long steady_allocations = 0;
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
    steady_allocations += allocations - per_copy * kEmitters;

    start = Clock::now();
    arr.Update();
    arr_update.push_back(Ms(start));
    start = Clock::now();
    ArrayFrame(cam, arr, tex);
    glFinish();
    arr_render.push_back(Ms(start));
  }
  // Apart from the frames timed above: the walk lists the batch straight
  // into render_list, which the next pass would then relist.
  for (int i = 0; i < 30; ++i) {
    double draw = 0.0;
    walk.push_back(WalkMs(cam, &draw));
    batch_draw.push_back(draw);
  }

  const double eu = Median(eng_update), er = Median(eng_render);
  const double au = Median(arr_update), ar = Median(arr_render);
  live = 0;
  for (ParticleEmitter* e : ParticleEmitter::emitter_list) live += e->particles.size();
  std::printf("%zu live particles; medians over %d interleaved frames\n", live, frames);
  std::printf("%-34s %10s %10s %8s\n", "", "engine ms", "array ms", "ratio");
  std::printf("%-34s %10.3f %10.3f %8.2f   (goal <= 3.0: %s)\n", "update (UpdateWorld / array loop)", eu, au, eu / au,
              Verdict(eu / au, 3.0));
  std::printf("%-34s %10.3f %10.3f %8.2f   (goal <= 1.5: %s)\n", "render (RenderWorld / point list)", er, ar, er / ar,
              Verdict(er / ar, 1.5));
  std::printf("allocations per steady frame beyond the %d entity copies and frees (%ld each): %.2f   (goal 0: %s)\n",
              kEmitters, per_copy, static_cast<double>(steady_allocations) / frames,
              steady_allocations == 0 ? "met" : "NOT met");
  std::printf("of the render, the camera walk gathering the points: %.3f ms; the batch's draw alone: %.3f ms\n",
              Median(walk), Median(batch_draw));
  if (glGetError() != GL_NO_ERROR) std::printf("(GL error during the draws)\n");

  host::CloseDisplay();
  return 0;
}
