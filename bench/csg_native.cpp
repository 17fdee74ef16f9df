// MeshCSG beside native Manifold (C++, its parallel backend on oneTBB), in
// one process, call by call: for each size and kind, rounds alternate one
// MeshCSG with one Manifold boolean step on solids built beforehand from the
// same triangles, and the medians are compared. Both run at their default
// thread counts, then both on one thread (tbb::global_control for Manifold,
// SetMeshCSGThreads for MeshCSG). MeshCSG's output is checked identical on
// one thread and on the default, and its edges left open (used other than
// once each way, equal positions welded) are counted. Past 90 segments,
// where one surface cannot address a sphere's vertices, the bench builds
// the engine's sphere over several surfaces itself. A goal line per thread
// setting: MeshCSG over Manifold on every sphere row at most 1.5x (--within)
// the ratio recorded for it before the booleans were made exact.
//
// Before that, MeshCSG against itself with its jobs scheduled by its own
// worker pool, by oneTBB (parallel_for over ranges of the pool's chunk,
// simple_partitioner, inside a task_arena of the job's thread count) and on
// one thread, rounds rotating the three in the same way, at MeshCSG's
// default thread count and on every core: the medians, the pool's time over
// oneTBB's and over one thread's, and whether the three results are
// identical. Two check lines say whether the pool came within 5% of oneTBB
// and within 10% of one thread (each a geometric mean over the rows).
//
// First of all, three chains as a modeller works, each result the next left
// operand (a cube drilled by ten cylinders, ten spheres added in a row,
// twelve seeded steps of random shapes and kinds), each in a process of its
// own that is stopped after --chain-limit seconds: MeshCSG's left operand is
// its own last result, Manifold's its own, the right operand the same
// triangles for both, both on one thread. Per step: both triangle counts,
// both times (the median of a few interleaved repeats), the edges left open
// at equal positions and after a weld of 1e-5 of the operands' size, the
// shortest edge and smallest height beside that size, both volumes. Goal
// lines per chain: at most 1.5x Manifold's triangles at every step, and the
// chain's time on one thread at most Manifold's; and the peak memory of the
// drilled cube's last step. After the sphere rows, rows of a cube minus a
// turned cylinder, of turned sphere pairs past one surface and of a chain's
// result minus a flat cylinder, held to Manifold's time; and rows of faces
// that coincide or nearly (near copies, and a cube with faces in the
// planes of its own), held to it on a line of their own with their median.
//
// Built only when the project is configured with ENGINE_MANIFOLD_DIR naming
// Manifold's source (see bench/README.md).
//
//   bench_csg_native [--rounds N] [--segments N] [--no-tbb] [--no-manifold] [--within X]
//                    [--chains-only] [--rows-only] [--chain-rounds N] [--chain-steps N] [--chain-limit SECONDS]
//                    [--tris-within X] [--time-within X]

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/csg_rows.h"
#include "bench/mesh_compare.h"
#include "engine/core/entity.h"
#include "engine/core/worker_pool.h"
#include "engine/mesh/csg/pool.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/spare_arrays.h"
#include "engine/mesh/surface.h"
#include "manifold/manifold.h"
#include "tests/mesh/csg_oracle.h"
#include "tests/mesh/csg_shapes.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_stats::Median;

struct Kind {
  int code;
  manifold::OpType op;
  const char* name;
};
const Kind kKinds[] = {{CSG_ADD, manifold::OpType::Add, "add"},
                       {CSG_SUBTRACT, manifold::OpType::Subtract, "subtract"},
                       {CSG_INTERSECT, manifold::OpType::Intersect, "intersect"}};
constexpr int kSegments[] = {32, 48, 64, 90, 128};
// MeshCSG over Manifold per row as recorded before the booleans were made
// exact (the median of three runs, --no-tbb --rounds 7, bench/README.md):
// each row may come out at most kSlowerWithin times that.
struct Recorded {
  const char* threads;
  int segments;
  const char* kind;
  double ratio;
};
const Recorded kRecorded[] = {
    {"default", 32, "add", 0.79},  // 0.82 0.79 0.68
    {"default", 32, "subtract", 0.95},  // 0.97 0.95 0.93
    {"default", 32, "intersect", 1.24},  // 1.07 1.24 1.42
    {"default", 48, "add", 0.61},  // 0.59 0.98 0.61
    {"default", 48, "subtract", 0.93},  // 0.93 0.97 0.90
    {"default", 48, "intersect", 0.79},  // 0.71 0.79 0.88
    {"default", 64, "add", 0.74},  // 1.14 0.74 0.67
    {"default", 64, "subtract", 0.89},  // 1.02 0.89 0.85
    {"default", 64, "intersect", 0.93},  // 0.93 1.21 0.92
    {"default", 90, "add", 0.92},  // 0.65 0.92 1.09
    {"default", 90, "subtract", 1.10},  // 1.25 1.10 0.85
    {"default", 90, "intersect", 0.86},  // 0.99 0.86 0.84
    {"default", 128, "add", 0.73},  // 0.62 0.73 0.88
    {"default", 128, "subtract", 0.83},  // 0.79 0.83 0.91
    {"default", 128, "intersect", 1.16},  // 1.16 1.16 0.92
    {"1", 32, "add", 1.12},  // 0.97 1.12 1.24
    {"1", 32, "subtract", 1.16},  // 1.10 1.29 1.16
    {"1", 32, "intersect", 1.24},  // 1.03 1.24 1.44
    {"1", 48, "add", 0.88},  // 0.78 0.91 0.88
    {"1", 48, "subtract", 0.84},  // 0.84 2.50 0.73
    {"1", 48, "intersect", 0.89},  // 0.89 0.90 0.75
    {"1", 64, "add", 0.85},  // 0.75 0.85 0.85
    {"1", 64, "subtract", 0.83},  // 0.86 0.83 0.82
    {"1", 64, "intersect", 0.93},  // 0.93 0.81 0.97
    {"1", 90, "add", 0.63},  // 0.72 0.63 0.58
    {"1", 90, "subtract", 0.77},  // 0.77 0.77 0.78
    {"1", 90, "intersect", 0.86},  // 0.86 0.93 0.84
    {"1", 128, "add", 0.61},  // 0.62 0.61 0.60
    {"1", 128, "subtract", 0.61},  // 0.71 0.58 0.61
    {"1", 128, "intersect", 0.75},  // 0.75 0.78 0.62
};
constexpr double kSlowerWithin = 1.5;
double RecordedRatio(int threads, int segments, const char* kind) {
  for (const Recorded& r : kRecorded) {
    if (std::strcmp(r.threads, threads == 0 ? "default" : "1") == 0 && r.segments == segments &&
        std::strcmp(r.kind, kind) == 0) {
      return r.ratio;
    }
  }
  return 0.0;
}
// The engine schedules its jobs on its own pool: it should come within this
// of oneTBB scheduling the same jobs, over the rows...
constexpr double kTbbWithin = 1.05;
// ...and sharing the work should never cost much over doing it on one
// thread, loaded machine or not (again over the rows).
constexpr double kOneWithin = 1.10;

// The mesh's world-space triangles as a Manifold solid, vertices that
// coincide (to a 1e-5 grid, which joins the seam points the sphere computes
// twice) welded, faces the weld closes into points dropped.
manifold::Manifold ToManifold(Mesh* m) {
  manifold::MeshGL gl;
  std::map<std::array<long long, 3>, uint32_t> index;
  for (int i = 1; i <= m->CountSurfaces(); ++i) {
    const Surface* s = m->GetSurface(i);
    for (int t = 0; t < s->CountTriangles(); ++t) {
      uint32_t face[3];
      for (int c = 0; c < 3; ++c) {
        const int v = s->TriangleVertex(t, c);
        Entity::TFormPoint(s->VertexX(v), s->VertexY(v), s->VertexZ(v), m, nullptr);
        const std::array<long long, 3> key = {std::llround(tformed_x * 1e5), std::llround(tformed_y * 1e5),
                                              std::llround(tformed_z * 1e5)};
        auto it = index.find(key);
        if (it == index.end()) {
          it = index.emplace(key, static_cast<uint32_t>(index.size())).first;
          gl.vertProperties.insert(gl.vertProperties.end(), {tformed_x, tformed_y, tformed_z});
        }
        face[c] = it->second;
      }
      if (face[0] == face[1] || face[1] == face[2] || face[2] == face[0]) continue;
      gl.triVerts.insert(gl.triVerts.end(), {face[0], face[1], face[2]});
    }
  }
  manifold::Manifold solid(gl);
  if (solid.Status() != manifold::Manifold::Error::NoError) return solid;
  // The engine's triangles wind the other way from Manifold's outward rule:
  // such a solid has a negative volume, and is turned inside out.
  if (solid.Volume() < 0) {
    for (size_t f = 0; f < gl.triVerts.size(); f += 3) std::swap(gl.triVerts[f + 1], gl.triVerts[f + 2]);
    solid = manifold::Manifold(gl);
  }
  return solid;
}

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double Spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() * 9 / 10] / v[v.size() / 10];
}

// The pool's jobs on oneTBB: one arena per thread count, made before the
// timing starts; the calling thread joins the arena and takes its slot 0.
struct TbbRunner {
  std::unique_ptr<tbb::task_arena> arenas[WorkerPool::kMaxThreads + 1];

  TbbRunner() {
    for (int n = 2; n <= WorkerPool::kMaxThreads; ++n) {
      arenas[n] = std::make_unique<tbb::task_arena>(n);
      arenas[n]->initialize();
    }
  }

  static void Run(void* self, int32_t count, WorkerPool::Job fn, void* ctx, int32_t chunk, int threads) {
    tbb::task_arena& arena = *static_cast<TbbRunner*>(self)->arenas[threads];
    arena.execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<int32_t>(0, count, static_cast<size_t>(chunk)),
          [&](const tbb::blocked_range<int32_t>& r) {
            fn(ctx, tbb::this_task_arena::current_thread_index(), r.begin(), r.end());
          },
          tbb::simple_partitioner());
    });
  }
};

// Two of the engine's spheres, the second moved by half the radius; false
// (with a line saying so) where the engine makes no sphere that fine.
bool SpherePair(int segments, const char* threads, Mesh** a, Mesh** b) {
  *a = BenchSphere(segments);
  *b = BenchSphere(segments);
  if (*a == nullptr || *b == nullptr) {
    std::printf("%-7s %-4d no sphere of this many segments\n", threads, segments);
    return false;
  }
  (*b)->MoveEntity(0.5f, 0.0f, 0.0f);
  return true;
}

void PrintLoad(const char* when) {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("%s: load %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

void PoolAgainstTbb(int rounds, int only) {
  TbbRunner tbb_runner;
  WorkerPool& pool = csg::Pool();
  const unsigned cores = std::thread::hardware_concurrency();
  std::printf("MeshCSG's jobs on its worker pool, on oneTBB (parallel_for, grain = the pool's chunk, "
              "simple_partitioner, task_arena of the job's threads) and on one thread\n");
  std::printf("threads segs kind       tris_in  same  pool_ms    tbb_ms    one_ms  pool/tbb  pool/one  "
              "spread(pool,tbb,one)\n");
  int rows = 0;
  double worst_tbb = 0, worst_one = 0, log_tbb = 0, log_one = 0;
  for (const int threads : {0, static_cast<int>(cores)}) {
    SetMeshCSGThreads(threads);
    for (const int segments : kSegments) {
      if (only != 0 && segments != only) continue;
      Mesh *a, *b;
      if (!SpherePair(segments, threads == 0 ? "default" : std::to_string(threads).c_str(), &a, &b)) continue;
      for (const Kind& kind : kKinds) {
        std::vector<double> ms[3];
        Mesh* result[3] = {nullptr, nullptr, nullptr};
        for (int r = -1; r < rounds; ++r) {
          for (int turn = 0; turn < 3; ++turn) {
            // 0 the pool, 1 oneTBB, 2 one thread; each round starts one
            // further on, so none always runs on another's warm cache.
            const int side = (turn + r + 1) % 3;
            pool.SetRunner(side == 1 ? &TbbRunner::Run : nullptr, &tbb_runner);
            SetMeshCSGThreads(side == 2 ? 1 : threads);
            if (result[side] != nullptr) result[side]->FreeEntity();
            const auto t0 = Clock::now();
            result[side] = MeshCSG(a, b, kind.code);
            if (r >= 0) ms[side].push_back(Ms(t0));
          }
        }
        pool.SetRunner(nullptr, nullptr);
        SetMeshCSGThreads(threads);
        const bool same = Identical(result[0], result[1]) && Identical(result[0], result[2]);
        const double p = Median(ms[0]), t = Median(ms[1]), one = Median(ms[2]);
        const bool ok_tbb = p <= kTbbWithin * t, ok_one = p <= kOneWithin * one;
        log_tbb += std::log(p / t);
        log_one += std::log(p / one);
        ++rows;
        worst_tbb = std::max(worst_tbb, p / t);
        worst_one = std::max(worst_one, p / one);
        std::printf("%-7s %-4d %-10s %7d  %-4s %8.3f %9.3f %9.3f  %7.3f%s %7.3f%s  %.2f %.2f %.2f\n",
                    threads == 0 ? "default" : std::to_string(threads).c_str(), segments, kind.name,
                    Triangles(a) + Triangles(b), same ? "yes" : "NO", p, t, one, p / t, ok_tbb ? " " : "!",
                    p / one, ok_one ? " " : "!", Spread(ms[0]), Spread(ms[1]), Spread(ms[2]));
        std::fflush(stdout);
        for (Mesh* m : result) m->FreeEntity();
      }
      a->FreeEntity();
      b->FreeEntity();
    }
  }
  SetMeshCSGThreads(0);
  PrintLoad("after the pool rows");
  // One row's median moves by 5-10% with the load from run to run (the
  // default and 8-thread rows at 64 segments and up are the same setting),
  // and by far more on a machine loaded three times over, where sharing
  // gains nothing (spreads of 2-4): so the pool is held to oneTBB and to one
  // thread over all rows; the '!' marks say where a row stands out.
  const double mean_tbb = rows > 0 ? std::exp(log_tbb / rows) : 0;
  const double mean_one = rows > 0 ? std::exp(log_one / rows) : 0;
  std::printf("check: MeshCSG on its pool <= %.2fx the same on oneTBB, geometric mean over the rows (%d rows, "
              "mean %.3f, worst row %.3f, '!' beyond): %s\n",
              kTbbWithin, rows, mean_tbb, worst_tbb, rows > 0 && mean_tbb <= kTbbWithin ? "met" : "NOT met");
  std::printf("check: MeshCSG on its pool <= %.2fx the same on one thread, geometric mean over the rows (%d "
              "rows, mean %.3f, worst row %.3f, '!' beyond): %s\n",
              kOneWithin, rows, mean_one, worst_one, rows > 0 && mean_one <= kOneWithin ? "met" : "NOT met");
}

// --- chains: each result the next left operand --------------------------------------

manifold::OpType OpOf(int kind) {
  return kind == CSG_ADD ? manifold::OpType::Add : kind == CSG_SUBTRACT ? manifold::OpType::Subtract
                                                                        : manifold::OpType::Intersect;
}
const char* KindName(int kind) { return kind == CSG_ADD ? "add" : kind == CSG_SUBTRACT ? "subtract" : "intersect"; }

// The goals of the chains and of the new rows, each with its option to
// tighten it (to see the line fail) or loosen it.
struct Goals {
  double tris_within = 1.5;  // MeshCSG's triangles over Manifold's, at every step of a chain
  double time_within = 1.0;  // MeshCSG's time over Manifold's, a chain's total and each new row
};

// One step of a chain: the right operand (a new mesh, placed) and the kind.
struct Step {
  Mesh* b = nullptr;
  int kind = CSG_SUBTRACT;
};

struct Chain {
  const char* name;
  int steps;
  Mesh* (*start)();
  Step (*step)(int i);  // i = 1 ... steps
  bool memory;          // measure the last step's peak memory
};

// A cube scaled 2, drilled by ten 24-segment cylinders (see
// tests/mesh/csg_shapes.h), the same chain the boolean chain test runs.
Step DrilledStep(int i) { return {csg_shapes::DrilledCylinder(i), CSG_SUBTRACT}; }

// Ten 24-segment spheres added one by one in a row along x, 1.2 apart, to
// the one at the origin.
Mesh* RowStart() { return Mesh::CreateSphere(24, nullptr); }
Step RowStep(int i) {
  Mesh* b = Mesh::CreateSphere(24, nullptr);
  b->PositionEntity(1.2f * static_cast<float>(i), 0, 0);
  return {b, CSG_ADD};
}

// A chain's step: a sphere, cylinder or cone, scaled, turned and moved,
// and the kind it is combined by.
struct ShapeStep {
  int shape, segments, kind;  // shape: 0 sphere, 1 cylinder, 2 cone
  float scale[3], turn[3], pos[3];
};
Mesh* ShapeOf(const ShapeStep& st) {
  Mesh* b = st.shape == 0   ? Mesh::CreateSphere(st.segments, nullptr)
            : st.shape == 1 ? Mesh::CreateCylinder(st.segments, 1, nullptr)
                            : Mesh::CreateCone(st.segments, 1, nullptr);
  b->ScaleEntity(st.scale[0], st.scale[1], st.scale[2]);
  b->RotateEntity(st.turn[0], st.turn[1], st.turn[2]);
  b->PositionEntity(st.pos[0], st.pos[1], st.pos[2]);
  return b;
}

// Twelve seeded steps, each a sphere, cylinder or cone of 16-32 segments,
// scaled, turned and moved at random, with a kind at random (an
// intersection's operand larger, so that the part does not vanish).
std::vector<ShapeStep> MakeRandomPlan() {
  std::mt19937 rng(11);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  std::vector<ShapeStep> plan(12);
  for (ShapeStep& p : plan) {
    p.shape = static_cast<int>(rng() % 3);
    p.segments = 16 + 8 * static_cast<int>(rng() % 3);
    const unsigned k = rng() % 10;
    p.kind = k < 4 ? CSG_ADD : k < 8 ? CSG_SUBTRACT : CSG_INTERSECT;
    const float lo = p.kind == CSG_INTERSECT ? 1.1f : 0.35f, hi = p.kind == CSG_INTERSECT ? 1.6f : 1.0f;
    for (int a = 0; a < 3; ++a) {
      p.scale[a] = uniform(lo, hi);
      p.turn[a] = uniform(-180.0f, 180.0f);
      p.pos[a] = uniform(-0.7f, 0.7f) * (p.kind == CSG_INTERSECT ? 0.3f : 1.0f);
    }
  }
  return plan;
}
Mesh* RandomStart() {
  Mesh* m = Mesh::CreateCube(nullptr);
  m->ScaleEntity(1.2f, 1.0f, 0.9f);
  return m;
}
Step RandomStep(int i) {
  static const std::vector<ShapeStep> plan = MakeRandomPlan();
  const ShapeStep& p = plan[static_cast<size_t>(i - 1)];
  return {ShapeOf(p), p.kind};
}

const Chain kChains[] = {
    {"drilled cube", 10, &csg_shapes::DrilledStart, &DrilledStep, true},
    {"spheres in a row", 10, &RowStart, &RowStep, false},
    {"random kinds", 12, &RandomStart, &RandomStep, false},
};

// What a chain's process leaves for the bench once it ends or is stopped.
struct ChainShared {
  int step_started;  // the step whose calls are running (0 before the first)
  int finished;      // 1 once every step and the goal lines are printed
};

// Resident memory figures of this process, in kB, from /proc/self/status.
long StatusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atol(line + n + 1);
  }
  std::fclose(f);
  return kb;
}

// Hands freed memory back and resets the peak resident size to the present
// one; false where the kernel does not allow it.
bool ResetPeak() {
  DropKeptArrays();
  malloc_trim(0);
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

double Mb(double kb) { return kb / 1024.0; }

// The chain on one thread for both, each step timed as the median of
// `rounds` interleaved repeats of it; runs in a process of its own.
void RunChain(const Chain& chain, int most_steps, int rounds, const Goals& goals, ChainShared* shared) {
  const int steps = std::min(chain.steps, most_steps);
  const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  SetMeshCSGThreads(1);
  std::printf("\nchain: %s, %d steps, both on one thread, each step the median of %d interleaved repeats\n",
              chain.name, steps, rounds);
  std::printf("step kind       csg_tris  mf_tris  tris/mf    csg_ms     mf_ms  open  open@1e-5  min_edge  "
              "min_height     csg_vol      mf_vol\n");
  std::fflush(stdout);
  // What the process holds before the chain: a call's scratch kept from
  // one call to the next counts above it, not in the moment before a call.
  const long start_kb = StatusKb("VmRSS");
  Mesh* a = chain.start();
  manifold::Manifold ma = ToManifold(a);
  double csg_total = 0.0, mf_total = 0.0, worst = 0.0;
  int worst_step = 0, first_bad = 0, last_bad = 0;
  for (int i = 1; i <= steps; ++i) {
    shared->step_started = i;
    const Step step = chain.step(i);
    const manifold::Manifold mb = ToManifold(step.b);
    const std::vector<oracle::Tri> ta = oracle::WorldTriangles(a), tb = oracle::WorldTriangles(step.b);
    const double size = oracle::Size(ta, tb);
    std::vector<double> csg_ms, mf_ms;
    Mesh* result = nullptr;
    manifold::Manifold mresult;
    size_t mf_tris = 0;
    for (int r = 0; r < rounds; ++r) {
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == (r % 2 == 0)) {
          if (result != nullptr) result->FreeEntity();
          const auto t0 = Clock::now();
          result = MeshCSG(a, step.b, step.kind);
          csg_ms.push_back(Ms(t0));
        } else {
          const auto t0 = Clock::now();
          mresult = ma.Boolean(mb, OpOf(step.kind));
          mf_tris = mresult.NumTri();  // evaluates the deferred boolean
          mf_ms.push_back(Ms(t0));
        }
      }
      // A call of many seconds says enough once.
      if (csg_ms.size() == mf_ms.size() && csg_ms.back() > 10000.0) break;
    }
    const std::vector<oracle::Tri> tr = oracle::WorldTriangles(result);
    const int tris = Triangles(result);
    const int open = OpenEdges(result);
    const int welded = oracle::BadEdgesAfterWeld(tr, 1e-5 * size);
    const oracle::Thinnest th = oracle::ThinnestOf(tr, false);
    const bool needle = oracle::HasNewNeedle(tr, ta, tb, size);
    const double csg = Median(csg_ms), mf = Median(mf_ms);
    const double ratio = mf_tris > 0 ? tris / static_cast<double>(mf_tris) : (tris > 0 ? 1e9 : 1.0);
    csg_total += csg;
    mf_total += mf;
    if (ratio > worst) {
      worst = ratio;
      worst_step = i;
    }
    if (open != 0 || welded != 0 || needle) {
      if (first_bad == 0) first_bad = i;
      last_bad = i;
    }
    std::printf("%4d %-9s %9d %8zu %7.2f%s %9.2f %9.2f %5d %10d  %8.1e%s %9.1e%s %11.5f %11.5f\n", i,
                KindName(step.kind), tris, mf_tris, ratio, ratio <= goals.tris_within ? " " : "!", csg, mf, open,
                welded, th.edge / size, needle && th.edge < 1e-5 * size ? "!" : " ", th.height / size,
                needle && th.height < 1e-5 * size ? "!" : " ", oracle::Volume(tr), mresult.Volume());
    std::fflush(stdout);
    if (chain.memory && i == steps) {
      // The same step once more, for each side from a freshly reset peak.
      if (ResetPeak()) {
        const long before = StatusKb("VmRSS");
        Mesh* again = MeshCSG(a, step.b, step.kind);
        const long peak = StatusKb("VmHWM");
        const double arrays = static_cast<double>(ArrayBytes(a) + ArrayBytes(step.b) + ArrayBytes(again));
        again->FreeEntity();
        ResetPeak();
        const long mf_before = StatusKb("VmRSS");
        size_t mf_again = 0;
        {
          const manifold::Manifold out = ma.Boolean(mb, OpOf(step.kind));
          mf_again = out.NumTri();
        }
        const long mf_peak = StatusKb("VmHWM");
        const double mb_a = ArrayBytes(a) / 1048576.0, mb_b = ArrayBytes(step.b) / 1048576.0;
        std::printf("memory, %s step %d on one thread: MeshCSG peak resident %.1f MB: +%.1f MB over the moment "
                    "before the call, +%.1f MB over the process before the chain (%.1f MB); the operands' and "
                    "result's arrays %.2f MB (%.2f + %.2f + %.2f), the peak over the process before the chain "
                    "%.1fx that\n",
                    chain.name, i, Mb(peak), Mb(peak - before), Mb(peak - start_kb), Mb(start_kb),
                    arrays / 1048576.0, mb_a, mb_b, arrays / 1048576.0 - mb_a - mb_b,
                    arrays > 0 ? (peak - start_kb) * 1024.0 / arrays : 0.0);
        std::printf("memory, %s step %d on one thread: Manifold (%zu triangles) peak resident %.1f MB: +%.1f MB over "
                    "the moment before the call\n",
                    chain.name, i, mf_again, Mb(mf_peak), Mb(mf_peak - mf_before));
      } else {
        std::printf("memory, %s step %d: the peak resident size cannot be reset here (/proc/self/clear_refs)\n",
                    chain.name, i);
      }
    }
    step.b->FreeEntity();
    a->FreeEntity();
    a = result;
    ma = mresult;
  }
  a->FreeEntity();
  std::printf("goal: %s, MeshCSG's triangles <= %.2fx Manifold's at every step (%d steps, worst %.2fx at step %d): "
              "%s\n",
              chain.name, goals.tris_within, steps, worst, worst_step, worst <= goals.tris_within ? "met" : "NOT met");
  const double time_ratio = mf_total > 0 ? csg_total / mf_total : 1e9;
  std::printf("goal: %s, MeshCSG's time <= %.2fx Manifold's over the chain, both on one thread (%.1f ms against "
              "%.1f ms, %.2fx): %s\n",
              chain.name, goals.time_within, csg_total, mf_total, time_ratio,
              time_ratio <= goals.time_within ? "met" : "NOT met");
  if (first_bad == 0) {
    std::printf("check: %s, every step closed at equal positions and after a weld of 1e-5 of the operands' size, "
                "no new needle: met\n", chain.name);
  } else {
    std::printf("check: %s, every step closed at equal positions and after a weld of 1e-5 of the operands' size, "
                "no new needle (failing at steps %d-%d): NOT met\n", chain.name, first_bad, last_bad);
  }
  std::fflush(stdout);
  shared->finished = 1;
}

// Each chain in a process of its own, started before anything here has
// started a thread, and stopped after `limit_s` seconds: a call that does
// not return cannot hold up the rest of the bench.
void RunChains(int most_steps, int rounds, double limit_s, const Goals& goals) {
  for (const Chain& chain : kChains) {
    void* mem = mmap(nullptr, sizeof(ChainShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
      std::printf("chain %s: no shared memory for its process\n", chain.name);
      continue;
    }
    auto* shared = new (mem) ChainShared{0, 0};
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      RunChain(chain, most_steps, rounds, goals, shared);
      std::fflush(stdout);
      _exit(0);
    }
    const auto t0 = Clock::now();
    int status = 0;
    bool ended = false;
    while (pid > 0 && !(ended = waitpid(pid, &status, WNOHANG) == pid) && Ms(t0) < limit_s * 1000.0) {
      usleep(20000);
    }
    if (pid > 0 && !ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (shared->finished == 0) {
      std::printf("%s: stopped in step %d after %.0f s (%s)\n", chain.name, shared->step_started, Ms(t0) / 1000.0,
                  ended ? "its process ended early" : "a call there had not returned");
      std::printf("goal: %s, MeshCSG's triangles <= %.2fx Manifold's at every step (stopped in step %d): NOT met\n",
                  chain.name, goals.tris_within, shared->step_started);
      std::printf("goal: %s, MeshCSG's time <= %.2fx Manifold's over the chain, both on one thread (stopped in step "
                  "%d): NOT met\n", chain.name, goals.time_within, shared->step_started);
      std::printf("check: %s, every step closed at equal positions and after a weld of 1e-5 of the operands' size, "
                  "no new needle (stopped in step %d): NOT met\n", chain.name, shared->step_started);
    }
    std::fflush(stdout);
    munmap(mem, sizeof(ChainShared));
  }
}

// --- single calls: the rows ----------------------------------------------------------

struct RowTimes {
  double csg = 0.0, mf = 0.0, csg_spread = 0.0, mf_spread = 0.0;
  int tris_out = 0, open = 0;
  size_t mf_tris = 0;
  bool same = false;
};

// Rounds alternate one MeshCSG with one Manifold boolean step on solids
// built beforehand from the same triangles, after a warm-up call of each;
// then MeshCSG's result on one thread is compared with this one.
RowTimes TimeRow(Mesh* a, Mesh* b, const manifold::Manifold& ma, const manifold::Manifold& mb, int kind,
                 int rounds, int threads) {
  RowTimes t;
  std::vector<double> csg_ms, mf_ms;
  Mesh* result = nullptr;
  for (int r = -1; r < rounds; ++r) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (r % 2 == 0)) {
        if (result != nullptr) result->FreeEntity();
        const auto t0 = Clock::now();
        result = MeshCSG(a, b, kind);
        if (r >= 0) csg_ms.push_back(Ms(t0));
      } else {
        const auto t0 = Clock::now();
        const manifold::Manifold out = ma.Boolean(mb, OpOf(kind));
        t.mf_tris = out.NumTri();  // evaluates the deferred boolean
        if (r >= 0) mf_ms.push_back(Ms(t0));
      }
    }
  }
  SetMeshCSGThreads(1);
  Mesh* one = MeshCSG(a, b, kind);
  SetMeshCSGThreads(threads);
  t.same = Identical(result, one);
  one->FreeEntity();
  t.csg = Median(csg_ms);
  t.mf = Median(mf_ms);
  t.csg_spread = Spread(csg_ms);
  t.mf_spread = Spread(mf_ms);
  t.tris_out = Triangles(result);
  t.open = OpenEdges(result);
  result->FreeEntity();
  return t;
}

// The rows added with the chains: a cube minus one long turned cylinder,
// pairs of turned spheres past what one surface holds, and a step of a
// chain: its result so far minus a flat 9-segment cylinder. Then near
// copies, whose faces nearly coincide everywhere (most of the triangles of
// both meet, and most of their tests are ties the step decides): a turned
// 45-segment cylinder and its copy moved by 2.5e-5, a fine cone and its
// copy scaled unevenly by about 1e-5, and spheres of 32 and 128 segments
// and their copies moved by about 1e-5. Last, a cube with faces lying in
// its planes (bench/csg_rows.h): a turned cube touching it face to face, a
// cube overlapping it, a cylinder standing on it and a cone in its face.
enum class Pair { kCubeCylinder, kTurnedSpheres, kChainSlab, kNearCopy, kCoplanar };
struct NewRow {
  const char* pair;
  Pair what;
  int segments;
  int which = 0;  // the coplanar pair (kCoplanar)
};
const NewRow kNewRows[] = {{"cube - turned cylinder", Pair::kCubeCylinder, 16},
                           {"cube - turned cylinder", Pair::kCubeCylinder, 64},
                           {"cube - turned cylinder", Pair::kCubeCylinder, 128},
                           {"turned spheres", Pair::kTurnedSpheres, 160},
                           {"turned spheres", Pair::kTurnedSpheres, 256},
                           {"chain - flat cylinder", Pair::kChainSlab, 9},
                           {"near copy: cylinder", Pair::kNearCopy, 45},
                           {"near copy: cone", Pair::kNearCopy, 64},
                           {"near copy: sphere", Pair::kNearCopy, 32},
                           {"near copy: sphere", Pair::kNearCopy, 128},
                           {"touching turned cubes", Pair::kCoplanar, 0, 0},
                           {"cubes overlapping", Pair::kCoplanar, 0, 1},
                           {"cylinder on a cube", Pair::kCoplanar, 32, 2},
                           {"cone in a cube's face", Pair::kCoplanar, 32, 3}};



// The chain before the flat cylinder: seven seeded steps on the cube scaled
// (1.2, 1, 0.9), the last a 64-segment sphere added (16,254 triangles). Its
// cut by the flat cylinder crosses faces fanned from one corner to hundreds
// of crossings, where the clean-up once compared every pair of a fan's
// triangles for every vertex it might collapse to.
const ShapeStep kChainSlabSteps[] = {
    {2, 9, 1, {2.39911103f, 2.21396112f, 2.45786285f}, {-63.6542358f, 86.7863159f, -36.6285858f},
     {0.184285283f, 0.0937591791f, 0.0425566435f}},
    {1, 48, 1, {3.0476613f, 0.487277627f, 0.664718568f}, {48.843689f, -31.0807648f, 122.108704f},
     {0.00350224972f, 0.114007294f, 0.013448894f}},
    {2, 16, 2, {1.47033846f, 1.4556582f, 1.34958458f}, {54.6974335f, -19.9418793f, 95.0106812f},
     {0.112452887f, -0.102896452f, 0.204391256f}},
    {1, 32, 0, {0.259797126f, 0.672679901f, 0.49863556f}, {-169.426254f, -45.0335541f, 65.5591278f},
     {-0.128743172f, -0.0392944217f, 0.317826569f}},
    {0, 16, 2, {1.49995828f, 1.39153647f, 1.54376376f}, {-178.769669f, 45.8405762f, -81.5029449f},
     {-0.1691484f, -0.00498134503f, 0.0786976591f}},
    {0, 16, 0, {3.09802747f, 2.43910193f, 1.46675384f}, {2.2676239f, -99.8645935f, 123.125031f},
     {0.458011448f, -0.010191977f, -0.441028982f}},
    {0, 64, 1, {0.543587804f, 0.692883074f, 3.12626958f}, {-99.2330627f, 110.119263f, 119.984833f},
     {-0.149645209f, 0.226189911f, -0.0802817345f}}};

Mesh* ChainSlabResult() {
  Mesh* a = Mesh::CreateCube(nullptr);
  a->ScaleEntity(1.2f, 1.0f, 0.9f);
  for (const ShapeStep& st : kChainSlabSteps) {
    Mesh* b = ShapeOf(st);
    Mesh* r = MeshCSG(a, b, st.kind);
    a->FreeEntity();
    b->FreeEntity();
    a = r;
  }
  return a;
}

bool MakeNewRow(const NewRow& row, Mesh** a, Mesh** b) {
  if (row.what == Pair::kCubeCylinder) {
    *a = Mesh::CreateCube(nullptr);
    *b = BenchCylinder(row.segments);
    (*b)->ScaleEntity(0.4f, 3.0f, 0.4f);
    (*b)->RotateEntity(30.0f, 20.0f, 40.0f);
    (*b)->PositionEntity(0.1f, 0.05f, -0.1f);
  } else if (row.what == Pair::kChainSlab) {
    *a = ChainSlabResult();
    *b = Mesh::CreateCylinder(row.segments, 1, nullptr);
    (*b)->ScaleEntity(0.27f, 3.2f, 3.2f);
    (*b)->RotateEntity(162.752136f, 147.314178f, -111.438278f);
    (*b)->PositionEntity(0.233463049f, 0.692992866f, 0.390022218f);
  } else if (row.what == Pair::kNearCopy) {
    return NearCopyPair(row.segments, a, b);
  } else if (row.what == Pair::kCoplanar) {
    CoplanarPair(row.which, a, b);
  } else {
    return TurnedSpheres(row.segments, a, b);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15, chain_rounds = 3, chain_steps = 1000;
  int only = 0;
  bool tbb_rows = true, manifold_rows = true, chains = true, rows = true;
  double within = kSlowerWithin, chain_limit = 150.0;
  Goals goals;
  const char* usage =
      "usage: %s [--rounds N] [--segments N] [--no-tbb] [--no-manifold] [--within X] [--chains-only] "
      "[--rows-only] [--chain-rounds N] [--chain-steps N] [--chain-limit SECONDS] [--tris-within X] "
      "[--time-within X]\n";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(3, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--segments") == 0 && i + 1 < argc) {
      only = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--no-tbb") == 0) {
      tbb_rows = false;
    } else if (std::strcmp(argv[i], "--no-manifold") == 0) {
      manifold_rows = false;
      chains = false;
    } else if (std::strcmp(argv[i], "--within") == 0 && i + 1 < argc) {
      within = std::atof(argv[++i]);  // to check that the goal line can fail
    } else if (std::strcmp(argv[i], "--chains-only") == 0) {
      tbb_rows = false;
      rows = false;
    } else if (std::strcmp(argv[i], "--rows-only") == 0) {
      chains = false;
    } else if (std::strcmp(argv[i], "--chain-rounds") == 0 && i + 1 < argc) {
      chain_rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--chain-steps") == 0 && i + 1 < argc) {
      chain_steps = std::max(1, std::atoi(argv[++i]));  // the first N steps of each chain
    } else if (std::strcmp(argv[i], "--chain-limit") == 0 && i + 1 < argc) {
      chain_limit = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--tris-within") == 0 && i + 1 < argc) {
      goals.tris_within = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--time-within") == 0 && i + 1 < argc) {
      goals.time_within = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, usage, argv[0]);
      return 2;
    }
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const unsigned cores = std::thread::hardware_concurrency();
  std::printf("cores %u, load %.2f %.2f %.2f; %d interleaved rounds per row, medians\n", cores, load[0], load[1],
              load[2], rounds);
  std::fflush(stdout);
  // First, while no thread has been started here: each chain's process is
  // forked from this one.
  if (chains) {
    RunChains(chain_steps, chain_rounds, chain_limit, goals);
    PrintLoad("\nafter the chains");
  }
  if (tbb_rows) PoolAgainstTbb(rounds, only);
  if (!manifold_rows || !rows) return 0;
  bool met_at[2] = {true, true}, new_met_at[2] = {true, true};
  int rows_at[2] = {0, 0}, new_rows_at[2] = {0, 0};
  double worst_at[2] = {0, 0}, new_worst_at[2] = {0, 0};
  // The rows of faces that coincide or nearly so, held to the same goal.
  bool near_met_at[2] = {true, true};
  std::vector<double> near_ratios_at[2];
  for (const int threads : {0, 1}) {
    // 0: both at their defaults (MeshCSG by size, TBB one per core).
    std::unique_ptr<tbb::global_control> limit;
    if (threads == 1) {
      limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
    }
    SetMeshCSGThreads(threads);
    std::printf("threads segs kind       tris_in tris_out  mf_tris  same  open  csg_ms   mf_bool_ms  csg/mf  (recorded)  spread(csg,mf)\n");
    for (const int segments : kSegments) {
      if (only != 0 && segments != only) continue;
      Mesh *a, *b;
      if (!SpherePair(segments, threads == 0 ? "default" : "1", &a, &b)) continue;
      const manifold::Manifold ma = ToManifold(a);
      const manifold::Manifold mb = ToManifold(b);
      if (ma.Status() != manifold::Manifold::Error::NoError || mb.Status() != manifold::Manifold::Error::NoError) {
        std::printf("%d segments: the spheres are not closed solids for Manifold\n", segments);
        continue;
      }
      for (const Kind& kind : kKinds) {
        const RowTimes t = TimeRow(a, b, ma, mb, kind.code, rounds, threads);
        const double recorded = RecordedRatio(threads, segments, kind.name);
        const bool met = recorded > 0.0 && t.csg / t.mf <= within * recorded;
        met_at[threads] = met_at[threads] && met;
        ++rows_at[threads];
        worst_at[threads] = std::max(worst_at[threads], recorded > 0.0 ? t.csg / t.mf / recorded : 1e9);
        std::printf("%-7s %-4d %-10s %7d %8d %8zu  %-4s %5d %8.3f %10.3f  %6.2f%s  (%.2f)  %.2f %.2f\n",
                    threads == 0 ? "default" : "1", segments, kind.name, Triangles(a) + Triangles(b), t.tris_out,
                    t.mf_tris, t.same ? "yes" : "NO", t.open, t.csg, t.mf, t.csg / t.mf, met ? " " : "!", recorded,
                    t.csg_spread, t.mf_spread);
        std::fflush(stdout);
      }
      a->FreeEntity();
      b->FreeEntity();
    }
    std::printf("threads pair                    segs kind       tris_in tris_out  mf_tris  same  open  csg_ms   "
                "mf_bool_ms  csg/mf  spread(csg,mf)\n");
    for (const NewRow& row : kNewRows) {
      if (only != 0 && row.segments != only) continue;
      Mesh *a = nullptr, *b = nullptr;
      if (!MakeNewRow(row, &a, &b)) {
        std::printf("%-7s %-23s %-4d no mesh of this many segments\n", threads == 0 ? "default" : "1", row.pair,
                    row.segments);
        continue;
      }
      const manifold::Manifold ma = ToManifold(a);
      const manifold::Manifold mb = ToManifold(b);
      if (ma.Status() != manifold::Manifold::Error::NoError || mb.Status() != manifold::Manifold::Error::NoError) {
        std::printf("%s %d: the operands are not closed solids for Manifold\n", row.pair, row.segments);
        continue;
      }
      // The large pairs take a quarter of a second a call and more: fewer
      // rounds keep the bench within minutes.
      const int row_rounds = Triangles(a) + Triangles(b) > 100000 ? std::max(5, rounds / 3) : rounds;
      const bool one_kind = row.what == Pair::kCubeCylinder || row.what == Pair::kChainSlab;
      const int kinds_of_row = one_kind ? 1 : 3;
      for (int k = 0; k < kinds_of_row; ++k) {
        const Kind& kind = one_kind ? kKinds[1] : kKinds[k];
        const RowTimes t = TimeRow(a, b, ma, mb, kind.code, row_rounds, threads);
        const bool met = t.csg <= goals.time_within * t.mf;
        if (row.what == Pair::kNearCopy || row.what == Pair::kCoplanar) {
          near_met_at[threads] = near_met_at[threads] && met;
          near_ratios_at[threads].push_back(t.csg / t.mf);
        } else {
          new_met_at[threads] = new_met_at[threads] && met;
          ++new_rows_at[threads];
          new_worst_at[threads] = std::max(new_worst_at[threads], t.csg / t.mf);
        }
        std::printf("%-7s %-23s %-4d %-10s %7d %8d %8zu  %-4s %5d %8.3f %10.3f  %6.2f%s  %.2f %.2f\n",
                    threads == 0 ? "default" : "1", row.pair, row.segments, kind.name, Triangles(a) + Triangles(b),
                    t.tris_out, t.mf_tris, t.same ? "yes" : "NO", t.open, t.csg, t.mf, t.csg / t.mf, met ? " " : "!",
                    t.csg_spread, t.mf_spread);
        std::fflush(stdout);
      }
      a->FreeEntity();
      b->FreeEntity();
    }
  }
  SetMeshCSGThreads(0);
  PrintLoad("at the end");
  const char* how[2] = {"both at their default thread counts", "both on one thread"};
  for (int t = 0; t < 2; ++t) {
    std::printf("goal: MeshCSG/Manifold <= %.2fx its recorded ratio on every row, %s (%d rows, worst %.2fx): %s\n",
                within, how[t], rows_at[t], worst_at[t], met_at[t] && rows_at[t] > 0 ? "met" : "NOT met");
  }
  for (int t = 0; t < 2; ++t) {
    std::printf("goal: MeshCSG <= %.2fx Manifold's time on every new row (cube - turned cylinder, turned spheres, "
                "chain - flat cylinder), "
                "%s (%d rows, worst %.2fx): %s\n",
                goals.time_within, how[t], new_rows_at[t], new_worst_at[t],
                new_met_at[t] && new_rows_at[t] > 0 ? "met" : "NOT met");
  }
  for (int t = 0; t < 2; ++t) {
    std::vector<double>& r = near_ratios_at[t];
    const double median = r.empty() ? 0.0 : Median(r);
    const double worst = r.empty() ? 0.0 : *std::max_element(r.begin(), r.end());
    std::printf("goal: MeshCSG <= %.2fx Manifold's time on every row of faces that coincide or nearly (near "
                "copies, coplanar faces), %s (%zu rows, median %.2fx, worst %.2fx): %s\n",
                goals.time_within, how[t], r.size(), median, worst,
                near_met_at[t] && !r.empty() ? "met" : "NOT met");
  }
  return 0;
}
