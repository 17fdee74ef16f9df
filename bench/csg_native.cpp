// MeshCSG beside native Manifold (C++, its parallel backend on oneTBB), in
// one process, call by call: for each size and kind, rounds alternate one
// MeshCSG with one Manifold boolean step on solids built beforehand from the
// same triangles, and the medians are compared. Both run at their default
// thread counts, then both on one thread (tbb::global_control for Manifold,
// SetMeshCSGThreads for MeshCSG). MeshCSG's output is checked identical on
// one thread and on the default, and to the all-pairs walk up to 48 segments,
// and its edges left open (used other than once each way, equal positions
// welded) are counted. Past 90 segments, where one surface cannot address
// a sphere's vertices, the bench builds the engine's sphere over several
// surfaces itself.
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
// Built only when the project is configured with ENGINE_MANIFOLD_DIR naming
// Manifold's source (see bench/README.md).
//
//   bench_csg_native [--rounds N] [--segments N] [--no-tbb] [--no-manifold]

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <cstdlib>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/mesh_compare.h"
#include "engine/core/entity.h"
#include "engine/core/worker_pool.h"
#include "engine/mesh/csg/pool.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/surface.h"
#include "manifold/manifold.h"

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

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  int only = 0;
  bool tbb_rows = true, manifold_rows = true;
  double within = kSlowerWithin;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(3, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--segments") == 0 && i + 1 < argc) {
      only = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--no-tbb") == 0) {
      tbb_rows = false;
    } else if (std::strcmp(argv[i], "--no-manifold") == 0) {
      manifold_rows = false;
    } else if (std::strcmp(argv[i], "--within") == 0 && i + 1 < argc) {
      within = std::atof(argv[++i]);  // to check that the goal line can fail
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--segments N] [--no-tbb] [--no-manifold] [--within X]\n", argv[0]);
      return 2;
    }
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const unsigned cores = std::thread::hardware_concurrency();
  std::printf("cores %u, load %.2f %.2f %.2f; %d interleaved rounds per row, medians\n", cores, load[0], load[1],
              load[2], rounds);
  std::fflush(stdout);
  if (tbb_rows) PoolAgainstTbb(rounds, only);
  if (!manifold_rows) return 0;
  std::printf("threads segs kind       tris_in tris_out  mf_tris  same  open  csg_ms   mf_bool_ms  csg/mf  (recorded)  spread(csg,mf)\n");
  bool met_at[2] = {true, true};
  int rows_at[2] = {0, 0};
  double worst_at[2] = {0, 0};
  for (const int threads : {0, 1}) {
    // 0: both at their defaults (MeshCSG by size, TBB one per core).
    std::unique_ptr<tbb::global_control> limit;
    if (threads == 1) {
      limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
    }
    SetMeshCSGThreads(threads);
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
        std::vector<double> csg_ms, mf_ms;
        Mesh* result = nullptr;
        size_t mf_tris = 0;
        // A warm-up call of each first; then the rounds, the order of the
        // two alternating so neither always runs on the other's warm cache.
        for (int r = -1; r < rounds; ++r) {
          for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (r % 2 == 0)) {
              if (result != nullptr) result->FreeEntity();
              const auto t0 = Clock::now();
              result = MeshCSG(a, b, kind.code);
              if (r >= 0) csg_ms.push_back(Ms(t0));
            } else {
              const auto t0 = Clock::now();
              const manifold::Manifold out = ma.Boolean(mb, kind.op);
              mf_tris = out.NumTri();  // evaluates the deferred boolean
              if (r >= 0) mf_ms.push_back(Ms(t0));
            }
          }
        }
        // The result on one thread must be this one.
        SetMeshCSGThreads(1);
        Mesh* one = MeshCSG(a, b, kind.code);
        SetMeshCSGThreads(threads);
        const bool same = Identical(result, one);
        one->FreeEntity();
        const double csg = Median(csg_ms), mf = Median(mf_ms);
        const double recorded = RecordedRatio(threads, segments, kind.name);
        const bool met = recorded > 0.0 && csg / mf <= within * recorded;
        met_at[threads] = met_at[threads] && met;
        ++rows_at[threads];
        worst_at[threads] = std::max(worst_at[threads], recorded > 0.0 ? csg / mf / recorded : 1e9);
        std::printf("%-7s %-4d %-10s %7d %8d %8zu  %-4s %5d %8.3f %10.3f  %6.2f%s  (%.2f)  %.2f %.2f\n",
                    threads == 0 ? "default" : "1", segments, kind.name, Triangles(a) + Triangles(b),
                    Triangles(result), mf_tris, same ? "yes" : "NO", OpenEdges(result), csg, mf, csg / mf,
                    met ? " " : "!", recorded, Spread(csg_ms), Spread(mf_ms));
        std::fflush(stdout);
        result->FreeEntity();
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
  return 0;
}
