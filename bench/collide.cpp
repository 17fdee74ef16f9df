// Time per collision pass: 100 ellipsoids (radii 0.5 across, 1 tall) slide
// over a rolling floor of 20,000 triangles under a steady push forward and
// down, so every mover meets the floor and slides along it in every pass.
//
// The same run is timed three ways, each from the same start:
//   tree:  UpdateCollisions with the floor's collision tree;
//   flat:  UpdateCollisions with the floor's triangles in one single leaf,
//          so every triangle gets its box test and, on overlap, the exact one;
//   exact: the same sweeps and responses, every triangle tested exactly,
//          with no box test at all.
// For each the bench prints milliseconds per pass and microseconds per
// mover, the contacts per pass, and the ratio to the tree; it also prints how
// far the movers' final positions lie from the tree's (the three test the
// same triangles, so only ties between equally near triangles may differ).
// It ends with the goal (the tree at least 50 times faster than the flat
// sweep) and whether the exact sweep, which offers every triangle to the
// exact test, found the same contacts as the two that skip the triangles
// outside the swept box.
//
//   bench_collide [--passes N] [--baseline-passes N] [--rounds N]
//
// The three sweeps are timed in turn in each of N rounds (default 5), the
// order rotating, and each one's median per pass is printed with the
// spread of the rounds, and the flat-to-tree ratio of each round with its
// median, lowest and highest.
//
// No display is needed. Build it optimised, e.g.
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF
//   cmake --build build-bench --target bench_collide && build-bench/bench_collide

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_args.h"
#include "engine/core/collision.h"
#include "engine/core/collision_manager.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_sphere.h"
#include "engine/core/collision_tree.h"
#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMovers = 100;
constexpr int kQuadsPerSide = 100;  // 100 x 100 quads: 20,000 triangles
constexpr float kHalfSize = 50.0f;  // the floor spans -50 .. 50 on x and z
constexpr float kRadiusX = 0.5f;
constexpr float kRadiusY = 1.0f;
constexpr int kSourceType = 1;
constexpr int kFloorType = 2;

float Height(float x, float z) { return 1.5f * std::sin(x * 0.21f) * std::cos(z * 0.17f); }

Mesh* MakeFloor() {
  Mesh* mesh = Mesh::CreateMesh(nullptr);
  Surface* s = mesh->CreateSurface();
  const float step = 2.0f * kHalfSize / static_cast<float>(kQuadsPerSide);
  for (int r = 0; r <= kQuadsPerSide; ++r) {
    for (int c = 0; c <= kQuadsPerSide; ++c) {
      const float x = -kHalfSize + static_cast<float>(c) * step;
      const float z = -kHalfSize + static_cast<float>(r) * step;
      s->AddVertex(x, Height(x, z), z);
    }
  }
  const int w = kQuadsPerSide + 1;
  for (int r = 0; r < kQuadsPerSide; ++r) {
    for (int c = 0; c < kQuadsPerSide; ++c) {
      const int v = r * w + c;
      // Facing up: (p1 - p0) x (p2 - p0) points to +y.
      s->AddTriangle(v, v + w, v + w + 1);
      s->AddTriangle(v, v + w + 1, v + 1);
    }
  }
  return mesh;
}

struct Start {
  float x, z, dx, dz;
};

// Spread over the middle of the floor, each heading its own way.
std::vector<Start> MakeStarts() {
  std::vector<Start> starts;
  for (int i = 0; i < kMovers; ++i) {
    const float a = static_cast<float>(i) * 2.39996f;  // golden angle
    const float r = 30.0f * std::sqrt((static_cast<float>(i) + 0.5f) / kMovers);
    starts.push_back(Start{r * std::cos(a), r * std::sin(a), 0.25f * std::cos(a * 3.0f), 0.25f * std::sin(a * 3.0f)});
  }
  return starts;
}

// Puts each mover just above the floor at its start, where it counts as drawn.
void PlaceMovers(const std::vector<Pivot*>& movers, const std::vector<Start>& starts) {
  for (size_t i = 0; i < movers.size(); ++i) {
    Pivot* p = movers[i];
    p->PositionEntity(starts[i].x, Height(starts[i].x, starts[i].z) + kRadiusY + 0.01f, starts[i].z, 1);
    p->ResetEntity();
  }
}

// What the game and the camera do between two passes: the last positions
// become the sweeps' starts, and every mover is pushed forward and down.
// A mover near the edge turns back.
void PushMovers(const std::vector<Pivot*>& movers, std::vector<Start>& heading) {
  for (size_t i = 0; i < movers.size(); ++i) {
    Pivot* p = movers[i];
    p->old_x = p->EntityX(1);
    p->old_y = p->EntityY(1);
    p->old_z = p->EntityZ(1);
    if (std::fabs(p->old_x) > kHalfSize - 5.0f) heading[i].dx = -std::copysign(std::fabs(heading[i].dx), p->old_x);
    if (std::fabs(p->old_z) > kHalfSize - 5.0f) heading[i].dz = -std::copysign(std::fabs(heading[i].dz), p->old_z);
    p->PositionEntity(p->old_x + heading[i].dx, p->old_y - 0.3f, p->old_z + heading[i].dz, 1);
  }
}

// The static pass of the one pair, with every triangle of the floor tested
// exactly: no tree and no box test. The floor stands at the origin, so its
// triangles only need the ellipsoid's y scale, done once up front.
struct ExactFloor {
  std::vector<CollisionVector> vertices;  // y already scaled
  std::vector<MeshInfo::Triangle> triangles;
};

int ExactPass(const std::vector<Pivot*>& movers, const ExactFloor& floor) {
  int contacts = 0;
  for (Pivot* p : movers) {
    CollisionInfo* info = NewCollisionInfo(p->EntityX(1), p->EntityY(1), p->EntityZ(1), p->old_x, p->old_y,
                                           p->old_z, p->radius_x, p->radius_y, p->radius_x);
    for (;;) {
      CollisionHit hit;
      bool touched = false;
      for (const MeshInfo::Triangle& t : floor.triangles) {
        if (CollideTriangle(&hit, info->line, info->radius, floor.vertices[static_cast<size_t>(t.vert0)],
                            floor.vertices[static_cast<size_t>(t.vert1)], floor.vertices[static_cast<size_t>(t.vert2)]))
          touched = true;
      }
      if (!touched) break;
      ++contacts;
      if (!CollisionResponse(info, &hit, kCollisionResponseSlide)) break;
    }
    if (CollisionFinal(info)) {
      p->PositionEntity(collision_results.final.x, collision_results.final.y, collision_results.final.z, 1);
    }
    DeleteCollisionInfo(info);
  }
  return contacts;
}

// One leaf over every triangle: the collider without its tree.
MeshCollider* FlatCollider(const MeshCollider& tree) {
  MeshCollider* flat = new MeshCollider();
  flat->vertices = tree.vertices;
  flat->triangles = tree.triangles;
  MeshColliderNode* leaf = new MeshColliderNode();
  for (int i = 0; i < 3; ++i) {
    leaf->box[i] = tree.root->box[i];
    leaf->box[i + 3] = tree.root->box[i + 3];
  }
  leaf->triangles.resize(tree.triangles.size());
  for (size_t i = 0; i < leaf->triangles.size(); ++i) leaf->triangles[i] = static_cast<int>(i);
  flat->root = leaf;
  flat->leaves.push_back(leaf);
  return flat;
}

struct Run {
  const char* name;
  double seconds = 0.0;
  long contacts = 0;
  int passes = 0;
  std::vector<float> final_pos;  // x, y, z per mover
  // The lowest any mover's centre came to its radius above the floor's
  // height below it, after any pass (negative: sunk into the floor).
  float deepest = 0.0f;
};

enum class Mode { kTree, kFlat, kExact };

Run Simulate(const char* name, Mode mode, int passes, const std::vector<Pivot*>& movers,
             const std::vector<Start>& starts, const ExactFloor& exact) {
  Run run;
  run.name = name;
  run.passes = passes;
  std::vector<Start> heading = starts;
  PlaceMovers(movers, starts);
  for (int pass = 0; pass < passes; ++pass) {
    PushMovers(movers, heading);
    const Clock::time_point t0 = Clock::now();
    if (mode == Mode::kExact) {
      run.contacts += ExactPass(movers, exact);
    } else {
      UpdateCollisions();
    }
    run.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    if (mode != Mode::kExact) {
      for (Pivot* p : movers) run.contacts += p->CountCollisions();
    }
    for (Pivot* p : movers) {
      run.deepest = std::min(run.deepest, p->EntityY(1) - kRadiusY - Height(p->EntityX(1), p->EntityZ(1)));
    }
  }
  for (Pivot* p : movers) {
    run.final_pos.push_back(p->EntityX(1));
    run.final_pos.push_back(p->EntityY(1));
    run.final_pos.push_back(p->EntityZ(1));
  }
  return run;
}

float MaxDeviation(const Run& a, const Run& b) {
  if (a.passes != b.passes) return -1.0f;
  float worst = 0.0f;
  for (size_t i = 0; i < a.final_pos.size(); ++i) worst = std::max(worst, std::fabs(a.final_pos[i] - b.final_pos[i]));
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = IntArg(argc, argv, "--passes", 300);
  const int baseline_passes = IntArg(argc, argv, "--baseline-passes", 60);
  const int rounds = IntArg(argc, argv, "--rounds", 5);

  Mesh* floor = MakeFloor();
  floor->EntityType(kFloorType);
  floor->old_mat = floor->mat;
  std::vector<Pivot*> movers;
  for (int i = 0; i < kMovers; ++i) {
    Pivot* p = Pivot::CreatePivot(nullptr);
    p->EntityRadius(kRadiusX, kRadiusY);
    p->EntityType(kSourceType);
    movers.push_back(p);
  }
  Collisions(kSourceType, kFloorType, kCollisionMethodPolygon, kCollisionResponseSlide);
  const std::vector<Start> starts = MakeStarts();

  const Clock::time_point b0 = Clock::now();
  floor->TreeCheck();
  const double build_ms = std::chrono::duration<double, std::milli>(Clock::now() - b0).count();
  MeshCollider* tree = floor->col_tree;
  MeshCollider* flat = FlatCollider(*tree);

  ExactFloor exact;
  const float y_scale = kRadiusX / kRadiusY;
  exact.vertices = tree->vertices;
  for (CollisionVector& v : exact.vertices) v.y *= y_scale;
  exact.triangles = tree->triangles;

  std::printf("collision pass: %d movers (radii %.2f x %.2f), floor of %zu triangles, slide response\n", kMovers,
              kRadiusX, kRadiusY, tree->triangles.size());
  std::printf("tree build: %.2f ms, %zu leaves\n", build_ms, tree->leaves.size());
  std::printf("%d rounds, each timing the three sweeps in turn (the order rotating by round); tree over %d passes, "
              "flat and exact over %d\n\n",
              rounds, passes, baseline_passes);

  // Milliseconds per pass of each sweep, per round, and the last round's runs.
  const char* names[3] = {"tree", "flat", "exact"};
  const Mode modes[3] = {Mode::kTree, Mode::kFlat, Mode::kExact};
  std::vector<double> ms[3];
  std::vector<double> flat_ratio;
  Run last[3];
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 3; ++k) {
      const int which = (k + r) % 3;
      floor->col_tree = modes[which] == Mode::kFlat ? flat : tree;  // reset_col_tree is 0: used as it stands
      last[which] = Simulate(names[which], modes[which], which == 0 ? passes : baseline_passes, movers, starts, exact);
      ms[which].push_back(last[which].seconds * 1e3 / last[which].passes);
    }
    floor->col_tree = tree;
    flat_ratio.push_back(ms[1].back() / ms[0].back());
  }
  DeleteMeshCollider(flat);

  // The tree again over the baselines' passes, so the final positions can be
  // compared.
  Run tree_short = last[0];
  if (baseline_passes != passes) tree_short = Simulate("tree", Mode::kTree, baseline_passes, movers, starts, exact);

  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto lo = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  auto hi = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf("%-6s %7s %12s %21s %12s %14s %12s\n", "sweep", "passes", "ms/pass", "(min - max of rounds)",
              "us/mover", "contacts/pass", "max dev");
  for (int k = 0; k < 3; ++k) {
    const Run& run = last[k];
    const float dev = k == 0 ? 0.0f : MaxDeviation(tree_short, run);
    std::printf("%-6s %7d %12.4f %10.4f - %8.4f %12.3f %14.1f %12.6f\n", run.name, run.passes, median(ms[k]),
                lo(ms[k]), hi(ms[k]), median(ms[k]) * 1e3 / kMovers, static_cast<double>(run.contacts) / run.passes,
                static_cast<double>(dev));
  }

  const double ratio = median(flat_ratio);
  std::printf("\nflat / tree per round: median %.1fx, min %.1fx, max %.1fx\n", ratio, lo(flat_ratio), hi(flat_ratio));
  std::printf("goal: tree >= 50x flat (median of rounds): %.1fx, %s\n", ratio, ratio >= 50.0 ? "met" : "NOT met");
  const bool same = last[2].contacts == last[1].contacts && MaxDeviation(last[1], last[2]) == 0.0f;
  std::printf("exact vs flat over %d passes: %ld vs %ld contacts, max dev %.6f: %s\n", baseline_passes,
              last[2].contacts, last[1].contacts, static_cast<double>(MaxDeviation(last[1], last[2])),
              same ? "same contacts and positions" : "DIFFERENT");

  // Placed 0.01 above the floor and pushed down, no mover may sink into it;
  // the floor's triangles lie up to about 0.01 from the curve they sample.
  std::printf("deepest below the floor after any pass: tree %.3f, flat %.3f, exact %.3f (goal > -0.02: %s)\n",
              static_cast<double>(last[0].deepest), static_cast<double>(last[1].deepest),
              static_cast<double>(last[2].deepest),
              std::min({last[0].deepest, last[1].deepest, last[2].deepest}) > -0.02f ? "met" : "NOT met");

  ClearCollisions();
  for (Pivot* p : movers) p->FreeEntity();
  floor->FreeEntity();
  return 0;
}
