// Terrain level of detail against a fixed-level grid drawn at the same
// screen-space error, and the cost of a sphere sliding over a terrain.
//
//   draw:  a 1024 terrain of rolling hills seen from a camera flying over it
//          for a number of frames (300 by default), the flight repeated for
//          a number of rounds (3). The engine splits the bintree for the
//          camera and draws the leaves with one glDrawArrays. The baseline
//          is a regular grid of one step over the whole terrain, drawn with
//          one hand-written glDrawArrays from a buffer object: the coarsest
//          step whose triangles, seen from the camera anywhere along the
//          path, are no larger on screen than the split lets its own leaves
//          be (see GridStep). Frame by frame, in alternating order: the
//          split alone, split plus draw through RenderWorld, and the grid.
//          Printed: ms per frame (median of the rounds, and their range) and
//          triangles per frame, with the ratios to the grid.
//   slide: a sphere dragged over the hills with gravity, one collision
//          update (static pass, slide response) per step, in rounds that
//          alternate the collision split's bounded form (the engine's) with
//          its infinite-line reference form: microseconds per update.
//
//   bench_terrain [frames] [rounds]
// Under a headless session: xvfb-run -a -s "-screen 0 1280x1024x24" bench_terrain

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/grid_baseline.h"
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

// The split's error bound: a leaf at depth d stays unsplit only while
// level2dzsize[d] <= dist^2 * 3e-9, dist being the distance from the eye to
// its hypotenuse's midpoint, and its hypotenuse is size * sqrt(2) / 2^(d/2)
// long; with the table's halving per depth the ratio hypotenuse / dist of
// every leaf it can still split stays at most this, the same at every depth.
double SplitErrorBound(const Terrain* t) {
  return t->size * std::sqrt(2.0) * std::sqrt(3e-9 / static_cast<double>(t->level2dzsize[0]));
}

// The coarsest regular grid no worse than the split. A grid of step s has
// cells of s x s grid units, each two triangles with a hypotenuse s * sqrt(2)
// long; its error along the path is the largest s * sqrt(2) / dist over every
// frame and every cell whose bounding sphere reaches into the camera's view,
// dist measured to the cell's diagonal midpoint as the split measures it.
// The step is the largest whose error stays within the split's bound.
struct GridChoice {
  int step = 1;
  double error = 0.0;    // along the path
  double nearest = 0.0;  // the nearest visible cell's midpoint, grid units
};

GridChoice GridStep(Camera* cam, Pivot* ahead, Terrain* t, int frames, double bound) {
  const int n = static_cast<int>(t->size);
  GridChoice best;
  for (int step = 64; step >= 1; --step) {
    double nearest = 1e30;
    for (int i = 0; i < frames; ++i) {
      PlaceCamera(cam, ahead, t, i, frames);
      cam->Update();
      const double ex = cam->EntityX(1), ey = cam->EntityY(1), ez = -cam->EntityZ(1);
      // Only cells near the eye can be the nearest: a window that holds the
      // camera's height over the ground several times over.
      const int lo_x = std::max(0, static_cast<int>(ex) - 200) / step, hi_x = std::min(n - 1, static_cast<int>(ex) + 200) / step;
      const int lo_z = std::max(0, static_cast<int>(ez) - 200) / step, hi_z = std::min(n - 1, static_cast<int>(ez) + 200) / step;
      for (int cx = lo_x; cx <= hi_x; ++cx) {
        for (int cz = lo_z; cz <= hi_z; ++cz) {
          const int x0 = cx * step, z0 = cz * step;
          const int x1 = std::min(n, x0 + step), z1 = std::min(n, z0 + step);
          // The diagonal runs from (x0, z1) to (x1, z0), as drawn below.
          const float mx = 0.5f * (x0 + x1), mz = 0.5f * (z0 + z1);
          const float my = 0.5f * t->vsize * (t->height[static_cast<size_t>(x0) * n + z1] +
                                              t->height[static_cast<size_t>(x1) * n + z0]);
          // The sphere about the midpoint that holds the cell's corners.
          float r2 = 0.0f;
          for (const int x : {x0, x1}) {
            for (const int z : {z0, z1}) {
              const float dy = t->vsize * t->height[static_cast<size_t>(x) * n + z] - my;
              r2 = std::max(r2, (x - mx) * (x - mx) + dy * dy + (z - mz) * (z - mz));
            }
          }
          const float r = std::sqrt(r2);
          bool inside = true;
          for (const float* plane : cam->frustum) {
            if (plane[0] * mx + plane[1] * my + plane[2] * mz + plane[3] <= -r) inside = false;
          }
          if (!inside) continue;
          const double d = std::sqrt((mx - ex) * (mx - ex) + (my - ey) * (my - ey) + (mz - ez) * (mz - ez));
          nearest = std::min(nearest, d);
        }
      }
    }
    const double error = step * std::sqrt(2.0) / nearest;
    if (error <= bound || step == 1) {
      best.step = step;
      best.error = error;
      best.nearest = nearest;
      return best;
    }
  }
  return best;
}

// The grid of one step as two triangles per cell in the terrain's own
// vertex layout and winding, in one buffer.
GridBuffer BuildFixedGrid(const Terrain* t, int step) {
  const int n = static_cast<int>(t->size);
  std::vector<float> v;
  const auto put = [&](int x, int z) {
    const size_t k = static_cast<size_t>(x) * n + z;
    const float* nm = &t->normals[3 * k];
    const float row[8] = {static_cast<float>(x), t->vsize * t->height[k], static_cast<float>(z), nm[0], nm[1], nm[2],
                          static_cast<float>(x), static_cast<float>(z)};
    v.insert(v.end(), row, row + 8);
  };
  for (int x0 = 0; x0 < n; x0 += step) {
    for (int z0 = 0; z0 < n; z0 += step) {
      const int x1 = std::min(n, x0 + step), z1 = std::min(n, z0 + step);
      // Counter-clockwise seen from above, as the split's leaves are.
      put(x0, z1), put(x1, z1), put(x1, z0);
      put(x1, z0), put(x0, z0), put(x0, z1);
    }
  }
  return UploadGrid(v);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t k = v.size() / 2;
  return v.size() % 2 == 1 ? v[k] : 0.5 * (v[k - 1] + v[k]);
}

// One round of the slide: a fresh sphere from the same place, `updates`
// collision updates. Adds the time (ms) and the triangles gathered by each
// update's last sweep; returns how far along x it got.
struct SlideRun {
  double ms = 0.0;
  long long gathered = 0;
  float travelled = 0.0f, above = 0.0f;
};

SlideRun Slide(Terrain* t, int updates) {
  t->EntityType(2);
  Collisions(1, 2, 2, 2);
  Pivot* ball = Pivot::CreatePivot(nullptr);
  ball->EntityRadius(1.0f);
  ball->PositionEntity(200, t->TerrainY(200, 0, -200) + 5.0f, -200);
  ball->EntityType(1);
  ball->ResetEntity();
  SlideRun run;
  for (int i = 0; i < updates; ++i) {
    ball->TranslateEntity(0.3f, -0.4f, -0.2f);
    const Clock::time_point start = Clock::now();
    UpdateCollisions();
    run.ms += Ms(start);
    run.gathered += Terrain::triangleindex;  // the tree of the update's last sweep
    ball->old_x = ball->EntityX(1);
    ball->old_y = ball->EntityY(1);
    ball->old_z = ball->EntityZ(1);
  }
  run.travelled = ball->EntityX(1) - 200.0f;
  run.above = ball->EntityY(1) - t->TerrainY(ball->EntityX(1), 0, ball->EntityZ(1));
  ball->FreeEntity();
  ClearCollisions();
  t->EntityType(0);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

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
  std::printf("%d frames x %d rounds, %dx%d, %s, terrain %d\n", frames, rounds, kWidth, kHeight,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), kSize);

  const double bound = SplitErrorBound(t);
  const GridChoice choice = GridStep(cam, ahead, t, frames, bound);
  const GridBuffer grid = BuildFixedGrid(t, choice.step);
  const long long grid_triangles = grid.vertices / 3;
  std::printf("split's error bound (leaf hypotenuse / distance to the eye): %.4f\n", bound);
  std::printf("fixed grid: step %d, %lld triangles, error along the path %.4f (nearest visible cell %.1f units)\n",
              choice.step, grid_triangles, choice.error, choice.nearest);

  // Frame by frame, the three in alternating order, over several rounds.
  std::vector<double> split_round, engine_round, grid_round;
  long long split_triangles = 0;
  t->eyepoint = cam;
  RenderWorld();
  GridFrame(cam, t, grid);
  glFinish();
  for (int round = 0; round < rounds; ++round) {
    double split_ms = 0.0, engine_ms = 0.0, grid_ms = 0.0;
    for (int i = 0; i < frames; ++i) {
      PlaceCamera(cam, ahead, t, i, frames);
      cam->Update();
      Clock::time_point start = Clock::now();
      t->RecreateROAM();
      split_ms += Ms(start);
      if (round == 0) split_triangles += Terrain::triangleindex;
      for (int k = 0; k < 2; ++k) {
        if ((k + i) % 2 == 0) {
          start = Clock::now();
          RenderWorld();
          glFinish();
          engine_ms += Ms(start);
        } else {
          start = Clock::now();
          GridFrame(cam, t, grid);
          glFinish();
          grid_ms += Ms(start);
        }
      }
    }
    split_round.push_back(split_ms / frames);
    engine_round.push_back(engine_ms / frames);
    grid_round.push_back(grid_ms / frames);
  }
  glDeleteBuffers(1, &grid.buffer);

  const double grid_med = Median(grid_round);
  const double split_tris = static_cast<double>(split_triangles) / frames;
  const auto range = [](const std::vector<double>& v) {
    static char text[64];
    std::snprintf(text, sizeof text, "%.3f-%.3f", *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return std::string(text);
  };
  std::printf("%-30s %9s %13s %10s %12s %12s\n", "", "ms/frame", "rounds", "triangles", "ms vs grid",
              "tris vs grid");
  std::printf("%-30s %9.3f %13s %10s %12.4f %12s   (goal < 0.25)%s\n", "split alone", Median(split_round),
              range(split_round).c_str(), "", Median(split_round) / grid_med, "",
              Median(split_round) / grid_med < 0.25 ? "" : "  NOT met");
  std::printf("%-30s %9.3f %13s %10.0f %12.4f %12.4f\n", "split + draw (RenderWorld)", Median(engine_round),
              range(engine_round).c_str(), split_tris, Median(engine_round) / grid_med,
              split_tris / static_cast<double>(grid_triangles));
  std::printf("%-30s %9.3f %13s %10lld %12.4f %12.4f\n", "fixed grid, one glDrawArrays", grid_med,
              range(grid_round).c_str(), grid_triangles, 1.0, 1.0);
  if (glGetError() != GL_NO_ERROR) std::printf("(GL error during the draws)\n");

  // The slide, in rounds alternating the collision split's two forms.
  constexpr int kUpdates = 1000;
  std::vector<double> bounded_us, line_us;
  SlideRun bounded_last, line_last;
  for (int round = 0; round < rounds; ++round) {
    for (int form = 0; form < 2; ++form) {
      const bool line_form = (form + round) % 2 == 1;
      Terrain::col_unbounded_line = line_form;
      const SlideRun run = Slide(t, kUpdates);
      Terrain::col_unbounded_line = false;
      (line_form ? line_us : bounded_us).push_back(run.ms * 1000.0 / kUpdates);
      (line_form ? line_last : bounded_last) = run;
    }
  }
  for (int form = 0; form < 2; ++form) {
    const SlideRun& run = form == 0 ? bounded_last : line_last;
    std::printf("slide  %s: %d updates, %.1f units travelled, ends %.2f over the ground (radius 1), %lld triangles per tree\n",
                form == 0 ? "bounded" : "infinite line", kUpdates, run.travelled, run.above, run.gathered / kUpdates);
  }
  const double us = Median(bounded_us);
  std::printf("slide  %.2f us per update   (goal < 20)%s   [rounds %s]\n", us, us < 20.0 ? "" : "  NOT met",
              range(bounded_us).c_str());
  std::printf("slide  %.2f us per update with the infinite-line form   [rounds %s]\n", Median(line_us),
              range(line_us).c_str());

  host::CloseDisplay();
  return 0;
}
