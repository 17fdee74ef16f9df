// Geosphere level of detail against drawing the whole grid, and the cost of
// a sphere sliding over a planet.
//
//   draw:  a 1024 geosphere (radius 512, hills of up to 5%) approached by a
//          camera from 50,000 units to 5 over the surface in a number of
//          frames (300 by default), looking at the centre. Each frame the
//          engine splits the eight faces for the camera and draws the leaves
//          with one glDrawArrays (RenderWorld); in turn with it, the baseline
//          draws every grid triangle (8 x 4^8 = 2 x 512^2) with one
//          hand-written glDrawArrays from a buffer object, from the same
//          place into the same viewport. Printed per stretch of the approach:
//          the split's triangles per frame, ms per frame of the split alone,
//          of split plus draw and of the baseline, and their ratio.
//   slide: a sphere of radius 1 pulled toward the centre and pushed along
//          the surface, one collision update (slide response) per move,
//          1,000 moves a round, beside the terrain bench's slide over a 512
//          terrain of its hills: the same number of triangles at full
//          detail (2 x 512^2 = 8 x 4^8), moves of about the same length.
//          Irrlicht has no geosphere; the terrain's slide, the engine's
//          fastest sliding, is the yardstick. Rounds interleave the two
//          (3 by default); printed: microseconds per move (median of the
//          rounds), the triangles in each move's last tree, and the ratio.
//
//   bench_geosphere [--frames N] [--updates N] [--rounds N]
// Under a headless session: xvfb-run -a -s "-screen 0 1280x1024x24" bench_geosphere

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_stats.h"
#include "bench/bench_window.h"
#include "bench/grid_baseline.h"
#include "bench/terrain_slide.h"
#include "engine/content/geosphere.h"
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
constexpr int kStretches = 6;
constexpr double kGoal = 0.10;

using bench_stats::LoadAverage;
using bench_stats::Median;
using bench_stats::Range;
using terrain_slide::Clock;
using terrain_slide::Ms;

// Rolling hills, a function of each grid point's place on the sphere (its
// longitude and colatitude from its texture coordinates), so the map's folded
// borders agree; normals turned out from a level (0, 256, 0).
Geosphere* Planet() {
  Geosphere* g = Geosphere::CreateGeosphere(kSize, nullptr);
  const int s = static_cast<int>(g->size);
  const double pi = 3.14159265358979323846;
  for (int x = 0; x <= s; ++x) {
    for (int z = 0; z <= s; ++z) {
      const size_t k = static_cast<size_t>(x) * s + z;
      float* e = &g->vertex_grid[Geosphere::kGridFloats * k];
      const double lon = 2.0 * pi * e[3] / s, colat = pi * e[4] / s;
      const double h = 0.5 + 0.3 * std::sin(colat) * std::sin(3 * lon) * std::cos(2 * colat) +
                       0.2 * std::sin(colat) * std::sin(11 * lon + 7 * colat);
      g->height[k] = static_cast<float>(h);
      if (x < s && z < s) e[0] = 0.0f, e[1] = 256.0f, e[2] = 0.0f;
    }
  }
  g->ComputeNormals();
  g->EntityColor(120, 160, 220);
  return g;
}

// The camera's distance from the centre on frame i of n: geometric from
// 50,000 down to 5 over the surface's base radius.
float Distance(const Geosphere* g, int i, int n) {
  const double f = static_cast<double>(i) / std::max(1, n - 1);
  const double from = 50000.0, to = g->size + 5.0;
  return static_cast<float>(from * std::pow(to / from, f));
}

void PlaceCamera(Camera* cam, Pivot* centre, float distance) {
  // In from above the equator, a little off every axis.
  cam->PositionEntity(0.6f * distance, 0.48f * distance, -0.64f * distance);
  cam->PointEntity(centre);
}

// Every grid triangle, in the split's vertex layout and winding: the eight
// faces subdivided to grid resolution with every vertex on the surface.
void Subdivide(const Geosphere* g, int depth, const Geosphere::SplitVertex& a, const Geosphere::SplitVertex& b,
               const Geosphere::SplitVertex& c, std::vector<float>& out) {
  if (depth == 0) {
    for (const Geosphere::SplitVertex* v : {&c, &b, &a}) {
      const size_t k = static_cast<size_t>(v->gx) * static_cast<size_t>(g->size) + static_cast<size_t>(v->gz);
      const float* e = &g->vertex_grid[Geosphere::kGridFloats * k];
      const float row[8] = {v->x, v->y, v->z, e[0], e[1], e[2], e[3], e[4]};
      out.insert(out.end(), row, row + 8);
    }
    return;
  }
  const auto mid = [&](const Geosphere::SplitVertex& p, const Geosphere::SplitVertex& q) {
    Geosphere::SplitVertex m{(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2, (p.gx + q.gx) / 2, (p.gz + q.gz) / 2};
    const size_t k = static_cast<size_t>(m.gx) * static_cast<size_t>(g->size) + static_cast<size_t>(m.gz);
    const float r = (1.0f + g->vsize * g->height[k]) * g->size / std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
    m.x *= r, m.y *= r, m.z *= r;
    return m;
  };
  const Geosphere::SplitVertex cb = mid(c, b), ba = mid(b, a), ca = mid(c, a);
  Subdivide(g, depth - 1, c, ca, cb, out);
  Subdivide(g, depth - 1, b, cb, ba, out);
  Subdivide(g, depth - 1, a, ba, ca, out);
  Subdivide(g, depth - 1, ca, ba, cb, out);
}

GridBuffer BuildFullGrid(const Geosphere* g) {
  const int depth = static_cast<int>(std::lround(std::log2(g->half_size)));
  std::vector<float> v;
  v.reserve((size_t{8} << (2 * depth)) * 3 * 8);
  Geosphere::SplitVertex corner[9];
  g->RootVertices(corner);
  for (const auto& f : Geosphere::kFaces) Subdivide(g, depth, corner[f[0]], corner[f[1]], corner[f[2]], v);
  return UploadGrid(v);
}

// One round of the slide: a fresh sphere from over the north pole.
terrain_slide::SlideRun GeoSlide(Geosphere* g, int updates) {
  g->EntityType(2);
  Collisions(1, 2, 2, 2);
  Pivot* ball = Pivot::CreatePivot(nullptr);
  ball->EntityRadius(1.0f);
  ball->PositionEntity(0, g->size * 1.06f, 0);
  ball->EntityType(1);
  ball->ResetEntity();
  terrain_slide::SlideRun run;
  for (int i = 0; i < updates; ++i) {
    const float x = ball->EntityX(1), y = ball->EntityY(1), z = ball->EntityZ(1);
    const float r = std::sqrt(x * x + y * y + z * z);
    // Toward the centre, and along the surface about the z axis.
    ball->TranslateEntity(-0.4f * x / r + 0.3f * y / r, -0.4f * y / r - 0.3f * x / r, -0.4f * z / r);
    const Clock::time_point start = Clock::now();
    UpdateCollisions();
    run.ms += Ms(start);
    run.gathered += Terrain::triangleindex;  // the tree of the update's last sweep
    const float dx = ball->EntityX(1) - x, dy = ball->EntityY(1) - y, dz = ball->EntityZ(1) - z;
    run.travelled += std::sqrt(dx * dx + dy * dy + dz * dz);
    ball->old_x = ball->EntityX(1);
    ball->old_y = ball->EntityY(1);
    ball->old_z = ball->EntityZ(1);
  }
  const float x = ball->EntityX(1), y = ball->EntityY(1), z = ball->EntityZ(1);
  run.above = std::sqrt(x * x + y * y + z * z);  // from the centre
  ball->FreeEntity();
  ClearCollisions();
  g->EntityType(0);
  return run;
}

struct Stretch {
  float far_distance = 0, near_distance = 0;
  long long triangles = 0;
  double split_ms = 0, engine_ms = 0, full_ms = 0;
  int frames = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int frames = IntArg(argc, argv, "--frames", 300);
  const int updates = IntArg(argc, argv, "--updates", 1000);
  const int rounds = IntArg(argc, argv, "--rounds", 3);

  if (!OpenBenchWindow(kWidth, kHeight, "geosphere bench")) return 1;

  Camera* cam = Camera::CreateCamera(nullptr);
  cam->CameraRange(1, 100000);
  Pivot* centre = Pivot::CreatePivot(nullptr);
  Light* light = Light::CreateLight(1, nullptr);
  light->RotateEntity(-30, 40, 0);
  Geosphere* g = Planet();
  const GridBuffer grid = BuildFullGrid(g);
  std::printf("%d frames, %dx%d, %s, geosphere %d (radius %.0f), full grid %d triangles\n", frames, kWidth, kHeight,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), kSize, g->size, grid.vertices / 3);

  // Warm both paths up once.
  PlaceCamera(cam, centre, Distance(g, 0, frames));
  RenderWorld();
  GridFrame(cam, g, grid);
  glFinish();

  // Each frame: the split alone, then split and draw through RenderWorld,
  // then the full grid, all from the same place.
  std::vector<Stretch> stretches(kStretches);
  g->eyepoint = cam;
  for (int i = 0; i < frames; ++i) {
    const float distance = Distance(g, i, frames);
    Stretch& s = stretches[static_cast<size_t>(i) * kStretches / frames];
    if (s.frames == 0) s.far_distance = distance;
    s.near_distance = distance;
    PlaceCamera(cam, centre, distance);
    cam->Update();

    Clock::time_point start = Clock::now();
    g->RecreateROAM();
    s.split_ms += Ms(start);
    s.triangles += Terrain::triangleindex;

    start = Clock::now();
    RenderWorld();
    glFinish();
    s.engine_ms += Ms(start);

    start = Clock::now();
    GridFrame(cam, g, grid);
    glFinish();
    s.full_ms += Ms(start);
    s.frames += 1;
  }
  glDeleteBuffers(1, &grid.buffer);

  std::printf("%-22s %10s %10s %14s %10s %8s\n", "distance from centre", "triangles", "split ms", "split+draw ms",
              "full ms", "ratio");
  for (const Stretch& s : stretches) {
    if (s.frames == 0) continue;
    const double split = s.split_ms / s.frames, engine = s.engine_ms / s.frames, full = s.full_ms / s.frames;
    const double ratio = engine / full;
    std::printf("%9.0f to %9.0f %10lld %10.3f %14.3f %10.3f %8.4f   (goal < %.2f) %s\n", s.far_distance,
                s.near_distance, s.triangles / s.frames, split, engine, full, ratio, kGoal,
                ratio < kGoal ? "met" : "NOT met");
  }
  if (glGetError() != GL_NO_ERROR) std::printf("(GL error during the draws)\n");

  // The slide beside the terrain's, interleaved round by round.
  Terrain* yardstick = terrain_slide::HillTerrain(kSize / 2);
  g->eyepoint = nullptr;
  std::vector<double> geo_us, terrain_us;
  terrain_slide::SlideRun geo_last, terrain_last;
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      if ((k + round) % 2 == 0) {
        geo_last = GeoSlide(g, updates);
        geo_us.push_back(geo_last.ms * 1000.0 / updates);
      } else {
        terrain_last = terrain_slide::Slide(yardstick, updates);
        terrain_us.push_back(terrain_last.ms * 1000.0 / updates);
      }
    }
  }
  std::printf("slide  geosphere %d: %8.2f us per move [rounds %s]; %.1f units travelled, ends %.2f from the centre "
              "(base radius %.0f, hills to %.0f), %lld triangles a tree\n",
              kSize, Median(geo_us), Range(geo_us).c_str(), geo_last.travelled, geo_last.above, g->size,
              g->size * (1 + g->vsize), geo_last.gathered / updates);
  std::printf("slide  terrain %d:   %8.2f us per move [rounds %s]; %.1f units along x, ends %.2f over the ground, "
              "%lld triangles a tree\n",
              kSize / 2, Median(terrain_us), Range(terrain_us).c_str(), terrain_last.travelled, terrain_last.above,
              terrain_last.gathered / updates);
  const double ratio = Median(geo_us) / Median(terrain_us);
  std::printf("slide  geosphere / terrain at the same triangle count %.3f   (goal <= 1.2) %s   [load %s]\n",
              ratio, ratio <= 1.2 ? "met" : "NOT met", LoadAverage().c_str());

  host::CloseDisplay();
  return 0;
}
