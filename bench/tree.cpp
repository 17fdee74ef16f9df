// What freeing, drawing and copying a deep hierarchy costs as it deepens.
//
// A chain of N entities, each the only child of the one before (pivots, and
// every 16th a cube, so that the draw has meshes to cull and list all down
// the chain), and one of 4N, sizes interleaved over --rounds (5) rounds:
//   copy: CopyEntity of the chain's top (the copy is freed again, untimed);
//   draw: one RenderWorld of the chain, the median of three frames;
//   free: FreeEntity of the chain's top.
// Each figure is the median over the rounds of this thread's processor time
// (the GL driver's own threads left out), the wall time printed beside.
//
// Goal: each step's time on the 4N chain at most twice the linear ratio,
// 8 times its time on the N chain (--bound-tenths sets the bound in tenths,
// 80 by default, to see the lines fail). A step that does work for every
// ancestor of every entity grows 16 times; one that recurses once a level
// overflows the stack long before 100,000 levels.
//
//   bench_tree [--small N] [--rounds N] [--bound-tenths N]
// Under a headless session: xvfb-run -a -s "-screen 0 1280x1024x24" bench_tree

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_stats.h"
#include "bench/bench_window.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "host/display.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 256;
constexpr int kCubeEvery = 16;

using bench_stats::Median;
using bench_stats::Stopwatch;
using bench_stats::Timed;

// The chain's top, 40 ahead of the camera; the chain runs 20 to the right
// of it, so every cube along it is in view.
Entity* MakeChain(int length) {
  Entity* top = Pivot::CreatePivot(nullptr);
  top->PositionEntity(-10.0f, 0.0f, 40.0f);
  const float step = 20.0f / static_cast<float>(length);
  Entity* at = top;
  for (int i = 1; i < length; ++i) {
    at = i % kCubeEvery == 0 ? static_cast<Entity*>(Mesh::CreateCube(at)) : Pivot::CreatePivot(at);
    at->PositionEntity(step, 0.0f, 0.0f);
  }
  return top;
}

struct Round {
  Timed copy, draw, free;
};

Round OneRound(int length) {
  Round r;
  Entity* top = MakeChain(length);
  {
    const Stopwatch watch;
    Entity* copy = top->CopyEntity(nullptr);
    r.copy = watch.Read();
    copy->FreeEntity();
  }
  RenderWorld();  // the buffers made once, outside the figure
  std::vector<Timed> frames;
  for (int i = 0; i < 3; ++i) {
    const Stopwatch watch;
    RenderWorld();
    frames.push_back(watch.Read());
  }
  std::sort(frames.begin(), frames.end(), [](const Timed& a, const Timed& b) { return a.cpu < b.cpu; });
  r.draw = frames[1];
  {
    const Stopwatch watch;
    top->FreeEntity();
    r.free = watch.Read();
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int small = IntArg(argc, argv, "--small", 10000);
  const int rounds = IntArg(argc, argv, "--rounds", 5);
  const double bound = IntArg(argc, argv, "--bound-tenths", 80) / 10.0;
  const int sizes[2] = {small, 4 * small};

  if (!OpenBenchWindow(kWidth, kHeight, "tree bench")) return 1;
  Camera::CreateCamera(nullptr);

  std::printf("tree: chains of %d and %d entities (a cube every %d), copied, drawn and freed from the top;\n"
              "%d rounds, sizes interleaved; processor ms of this thread (wall ms)\n\n",
              sizes[0], sizes[1], kCubeEvery, rounds);
  std::printf("%5s %9s %21s %21s %21s\n", "round", "entities", "copy", "draw", "free");
  // [step][size]: step 0 copy, 1 draw, 2 free.
  std::vector<double> cpu[3][2], wall[3][2];
  for (int round = 1; round <= rounds; ++round) {
    for (int j = 0; j < 2; ++j) {
      const int k = round % 2 == 0 ? j : 1 - j;
      const Round r = OneRound(sizes[k]);
      const Timed* steps[3] = {&r.copy, &r.draw, &r.free};
      for (int s = 0; s < 3; ++s) {
        cpu[s][k].push_back(steps[s]->cpu);
        wall[s][k].push_back(steps[s]->wall);
      }
      std::printf("%5d %9d %10.2f (%8.2f) %10.2f (%8.2f) %10.2f (%8.2f)\n", round, sizes[k], r.copy.cpu, r.copy.wall,
                  r.draw.cpu, r.draw.wall, r.free.cpu, r.free.wall);
    }
  }
  const char* names[3] = {"copy", "draw", "free"};
  for (int s = 0; s < 3; ++s) {
    const double growth = Median(cpu[s][1]) / Median(cpu[s][0]);
    std::printf("goal: %s of a chain of %d over one of %d (4x the entities) at most %.1fx: %.3f ms / %.3f ms = "
                "%.2fx (wall %.2fx), %s\n",
                names[s], sizes[1], sizes[0], bound, Median(cpu[s][1]), Median(cpu[s][0]), growth,
                Median(wall[s][1]) / Median(wall[s][0]), growth <= bound ? "met" : "NOT met");
  }
  std::printf("(processor time of the thread, medians; load %s)\n", bench_stats::LoadAverage().c_str());
  ClearWorld(1, 0, 1);
  host::CloseDisplay();
  return 0;
}
