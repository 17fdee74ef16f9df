#pragma once
// The slide of the terrain bench, which the geosphere bench also runs as its
// yardstick: a sphere of radius 1 dragged over a terrain with gravity, one
// collision update (static pass, slide response) per move.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/content/terrain.h"
#include "engine/core/collision_manager.h"
#include "engine/core/pivot.h"

namespace terrain_slide {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The hills' grey at grid point (x, z), 0 to 255: heights are whole steps
// of a heightmap image, so both engines read exactly the same values.
inline int HillGrey(int x, int z) {
  const double h = 0.5 + 0.3 * std::sin(x / 40.0) * std::cos(z / 55.0) + 0.1 * std::sin((x + z) / 13.0);
  return std::clamp(static_cast<int>(std::lround(h * 255.0)), 0, 255);
}

// A terrain of the hills made in place, as the geosphere bench's yardstick.
inline Terrain* HillTerrain(int size) {
  Terrain* t = Terrain::CreateTerrain(size, nullptr);
  for (int x = 0; x < size; ++x) {
    for (int z = 0; z < size; ++z) t->ModifyTerrain(x, z, static_cast<float>(HillGrey(x, z)) / 255.0f);
  }
  t->UpdateNormals();
  return t;
}

// The slide's start and its move per update, in the engine's space.
constexpr float kStart[2] = {200.0f, -200.0f};  // x, z
constexpr float kMove[3] = {0.3f, -0.4f, -0.2f};

// One round of the slide: a fresh sphere from the same place, `updates`
// collision updates. Adds the time (ms) and the triangles gathered by each
// update's last sweep; returns how far along x it got.
struct SlideRun {
  double ms = 0.0;
  long long gathered = 0;
  float travelled = 0.0f, above = 0.0f;
};

inline SlideRun Slide(Terrain* t, int updates) {
  t->EntityType(2);
  Collisions(1, 2, 2, 2);
  Pivot* ball = Pivot::CreatePivot(nullptr);
  ball->EntityRadius(1.0f);
  ball->PositionEntity(kStart[0], t->TerrainY(kStart[0], 0, kStart[1]) + 5.0f, kStart[1]);
  ball->EntityType(1);
  ball->ResetEntity();
  SlideRun run;
  for (int i = 0; i < updates; ++i) {
    ball->TranslateEntity(kMove[0], kMove[1], kMove[2]);
    const Clock::time_point start = Clock::now();
    UpdateCollisions();
    run.ms += Ms(start);
    run.gathered += Terrain::triangleindex;  // the tree of the update's last sweep
    ball->old_x = ball->EntityX(1);
    ball->old_y = ball->EntityY(1);
    ball->old_z = ball->EntityZ(1);
  }
  run.travelled = ball->EntityX(1) - kStart[0];
  run.above = ball->EntityY(1) - t->TerrainY(ball->EntityX(1), 0, ball->EntityZ(1));
  ball->FreeEntity();
  ClearCollisions();
  t->EntityType(0);
  return run;
}

}  // namespace terrain_slide
