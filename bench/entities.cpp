// What creating and freeing entities costs as the world grows.
//
// rounds: 10 rounds, each creating 100,000 entities (50,000 pivots and
//   50,000 cubes with a collision type and a pick mode; one cube in two
//   hangs under a pivot) and freeing them all again, the top-level ones in a
//   shuffled order (a pivot takes its cube with it). Prints per round the
//   milliseconds to create, the microseconds per entity freed, the
//   resident memory after creating and after freeing and the heap bytes
//   still held after freeing, beside round 1's.
// scale: worlds of 10,000, 100,000 and 1,000,000 entities (one in ten a
//   cube, the rest pivots, all at the top level), from which 2,000 pivots
//   and 2,000 cubes picked at random are freed one by one; then the rest of
//   the world in a shuffled order; each figure the median of three worlds. Beside each figure stands what one walk
//   of entity_list to find an entity by value costs at that size: the price
//   every free paid per list before entities kept their places. A pivot's
//   free is its registry work and the release of its own object; a cube's
//   adds the release of its surface's vertex and triangle arrays, most of
//   its cost, which grows with how scattered the heap is.
//
// handles: worlds of 1,000 and 100,000 (--handle-world) pivots made
//   through the global commands and freed one by one through
//   Cmd::FreeEntity in a shuffled order, beside worlds of as many pivots
//   made and freed with the flat commands in the same order; the sizes and
//   the two ways interleaved, round by round, over --handle-rounds rounds
//   (medians); the 1,000-pivot world 50 times a round, each way's mean.
// clear: ClearWorld of one emitter's 1,000, 4,000 and 16,000 particles,
//   the emitter listed after them, beside the allocator alone giving back
//   the same blocks in the same order, and (for scale) one update whose
//   callback frees each particle; sizes interleaved over --clear-rounds
//   rounds (medians).
// growth: 10,000 and 100,000 (--growth-small, --growth-large) cubes made
//   through Cmd::CreateCube and freed one by one through Cmd::FreeEntity in
//   a shuffled order, and a pivot with as many child pivots freed through
//   Cmd::FreeEntity; sizes interleaved over --growth-rounds (5) rounds
//   (medians of the thread's processor time, the wall time beside).
//
// Goals: under 5 us per free, flat as the world grows (1M beside 10k), the
// heap held after each round's frees back at its level after round 1 (with
// two rounds or more), a free through a handle at most 2.39x a flat free at
// 1,000 (a quarter above the ratio measured when the bound was set) and at
// most 2x at 100,000, its cost growing from 1,000 entities to 100,000 no
// more than the flat free's does (when --handle-world is above 1,000);
// ClearWorld's growth from 1,000 particles to 16,000 at most 1.5 times the
// allocator's over the same blocks; the cubes' and the children's frees at
// 100,000 at most 12 times those at 10,000 (1.2 times the ratio of the
// counts). --clear-bound-tenths and --growth-bound-tenths set the last two
// bounds in tenths (15 and 120 by default), to see them fail.
//
//   bench_entities [--rounds N] [--round-size N] [--max-world N] [--handle-rounds N] [--handle-world N]
//                  [--clear-rounds N] [--growth-rounds N] [--growth-small N] [--growth-large N]
//                  [--clear-bound-tenths N] [--growth-bound-tenths N]
//
// No display is needed. Build it optimised, e.g.
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF
//   cmake --build build-bench --target bench_entities && build-bench/bench_entities

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "api/wrapper/cmd.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_surface.h"
#include "bench/bench_args.h"
#include "bench/bench_stats.h"
#include "bench/emitter_world.h"
#include "engine/content/particles.h"
#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCubeType = 2;
constexpr int kCubePickMode = 2;  // polygons
constexpr double kGoalMicros = 5.0;
constexpr int kScaleRepeats = 3;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Resident memory in MiB.
double RssMiB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0.0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Heap bytes the program holds, counted where every C++ allocation passes
// (the operators below), so freed blocks leave it at once. glibc's
// mallinfo2() cannot tell this: the blocks its per-thread cache keeps for
// reuse count there as in use, and that cache fills a few hundred bytes a
// round for sizes freed rarely, long after every entity's own memory is back
// (with GLIBC_TUNABLES=glibc.malloc.tcache_count=0 its figure is flat too).
// Both are printed; the goal reads the count.
std::atomic<size_t> g_live_bytes{0};  // atomic in case a thread allocates

double MallocInUseKiB() { return static_cast<double>(mallinfo2().uordblks) / 1024.0; }

Mesh* MakeCube(Entity* parent) {
  Mesh* cube = Mesh::CreateCube(parent);
  cube->EntityType(kCubeType);
  cube->EntityPickMode(kCubePickMode);
  return cube;
}

// Frees every entity in the list, in its order; they must not lie below
// one another.
void FreeAll(const std::vector<Entity*>& ents) {
  for (Entity* e : ents) e->FreeEntity();
}

// Microseconds one search of entity_list by value takes, averaged over
// `tries` entities picked at random.
double FindByValueMicros(std::mt19937& rng, int tries) {
  const std::vector<Entity*> all(Entity::entity_list.begin(), Entity::entity_list.end());
  size_t found = 0;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < tries; ++i) {
    const Entity* e = all[rng() % all.size()];
    auto it = std::find(Entity::entity_list.begin(), Entity::entity_list.end(), e);
    found += it != Entity::entity_list.end() ? 1 : 0;
  }
  const double us = Seconds(t0) * 1e6 / tries;
  return found == static_cast<size_t>(tries) ? us : -1.0;
}

void Rounds(int rounds, int round_size, std::mt19937& rng) {
  std::printf("rounds: %d x %d entities (half pivots, half cubes with type %d and pick mode %d; one cube\n"
              "in two under a pivot), top-level ones freed in a shuffled order\n\n",
              rounds, round_size, kCubeType, kCubePickMode);
  std::printf("%5s %10s %8s %13s %14s %10s %15s %10s %14s\n", "round", "create ms", "us/free", "RSS full MiB",
              "RSS freed MiB", "x round 1", "heap freed KiB", "x round 1", "malloc in use");
  // The bench's own list of entities, reserved once, is left out of the
  // heap figures.
  const size_t before_list = g_live_bytes.load();
  std::vector<Entity*> top;
  top.reserve(static_cast<size_t>(round_size));
  const size_t own_bytes = g_live_bytes.load() - before_list;
  auto engine_kib = [own_bytes]() { return static_cast<double>(g_live_bytes.load() - own_bytes) / 1024.0; };
  const double rss_start = RssMiB();
  const double heap_start = engine_kib();
  const double malloc_start = MallocInUseKiB();
  double rss_round1 = 0.0, heap_round1 = 0.0, malloc_round1 = 0.0;
  double worst_ratio = 0.0, worst_heap_ratio = 0.0, worst_malloc_ratio = 0.0, worst_free = 0.0;
  for (int round = 1; round <= rounds; ++round) {
    top.clear();
    const Clock::time_point c0 = Clock::now();
    int made = 0;
    while (made + 4 <= round_size) {
      Pivot* holder = Pivot::CreatePivot(nullptr);
      MakeCube(holder);
      top.push_back(holder);
      top.push_back(Pivot::CreatePivot(nullptr));
      top.push_back(MakeCube(nullptr));
      made += 4;
    }
    const double create_ms = Seconds(c0) * 1e3;
    const double rss_full = RssMiB();

    std::shuffle(top.begin(), top.end(), rng);
    const Clock::time_point f0 = Clock::now();
    FreeAll(top);
    const double us_per_free = Seconds(f0) * 1e6 / made;
    const double rss_freed = RssMiB();
    const double heap_freed = engine_kib();
    const double malloc_freed = MallocInUseKiB();
    if (round == 1) {
      rss_round1 = rss_freed;
      heap_round1 = heap_freed;
      malloc_round1 = malloc_freed;
    }
    const double ratio = rss_freed / rss_round1;
    const double heap_ratio = heap_freed / heap_round1;
    const double malloc_ratio = malloc_freed / malloc_round1;
    if (round > 1) {
      worst_ratio = std::max(worst_ratio, ratio);
      worst_heap_ratio = std::max(worst_heap_ratio, heap_ratio);
      worst_malloc_ratio = std::max(worst_malloc_ratio, malloc_ratio);
    }
    worst_free = std::max(worst_free, us_per_free);
    std::printf("%5d %10.1f %8.3f %13.1f %14.1f %10.3f %15.1f %10.3f %8.1f %5.3f\n", round, create_ms, us_per_free,
                rss_full, rss_freed, ratio, heap_freed, heap_ratio, malloc_freed, malloc_ratio);
  }
  std::printf("\nbefore round 1: RSS %.1f MiB, heap held %.1f KiB (malloc in use %.1f KiB)\n", rss_start, heap_start,
              malloc_start);
  std::printf("goal: under %.0f us per free: worst round %.3f us, %s\n", kGoalMicros, worst_free,
              worst_free < kGoalMicros ? "met" : "NOT met");
  // The heap the program holds is what a leak raises. Resident memory stays
  // at its peak once round 1 has been through (glibc keeps the freed chunks
  // for the next round), so it can tell nothing and is only shown.
  // With one round there is nothing to set beside round 1.
  if (rounds >= 2) {
    std::printf("goal: heap held after the frees back at round 1's level: rounds 2-%d at most %.3fx round 1, %s\n",
                rounds, worst_heap_ratio, worst_heap_ratio <= 1.05 ? "met" : "NOT met");
    std::printf("      (resident memory at most %.3fx round 1; malloc's in-use figure, freed blocks in its per-thread\n"
                "      cache included, at most %.3fx)\n\n",
                worst_ratio, worst_malloc_ratio);
  } else {
    std::printf("heap held after the frees: one round, nothing to compare it with (no goal)\n\n");
  }
}

struct ScaleRow {
  int size = 0;
  double pivot_us = 0.0, cube_us = 0.0, rest_us = 0.0, find_us = 0.0;
};

ScaleRow Scale(int size, std::mt19937& rng) {
  ScaleRow row;
  row.size = size;
  std::vector<Entity*> pivots, cubes;
  for (int i = 0; i < size; ++i) {
    if (i % 10 == 9) {
      cubes.push_back(MakeCube(nullptr));
    } else {
      pivots.push_back(Pivot::CreatePivot(nullptr));
    }
  }
  // Enough walks to take a while at every size.
  row.find_us = FindByValueMicros(rng, std::max(10, 2000000 / size));

  std::shuffle(pivots.begin(), pivots.end(), rng);
  std::shuffle(cubes.begin(), cubes.end(), rng);
  const size_t sample = std::min<size_t>(2000, cubes.size() / 2);
  const std::vector<Entity*> some_pivots(pivots.begin(), pivots.begin() + static_cast<long>(sample));
  const std::vector<Entity*> some_cubes(cubes.begin(), cubes.begin() + static_cast<long>(sample));
  Clock::time_point t0 = Clock::now();
  FreeAll(some_pivots);
  row.pivot_us = Seconds(t0) * 1e6 / static_cast<double>(sample);
  t0 = Clock::now();
  FreeAll(some_cubes);
  row.cube_us = Seconds(t0) * 1e6 / static_cast<double>(sample);

  std::vector<Entity*> rest(pivots.begin() + static_cast<long>(sample), pivots.end());
  rest.insert(rest.end(), cubes.begin() + static_cast<long>(sample), cubes.end());
  std::shuffle(rest.begin(), rest.end(), rng);
  t0 = Clock::now();
  FreeAll(rest);
  row.rest_us = Seconds(t0) * 1e6 / static_cast<double>(rest.size());
  return row;
}

// Each figure the median of kScaleRepeats worlds of the size: the machine
// may be shared.
ScaleRow MedianScale(int size, std::mt19937& rng) {
  std::vector<ScaleRow> runs;
  for (int i = 0; i < kScaleRepeats; ++i) runs.push_back(Scale(size, rng));
  auto median = [&runs](double ScaleRow::*field) {
    std::vector<double> v;
    for (const ScaleRow& r : runs) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  ScaleRow row;
  row.size = size;
  row.pivot_us = median(&ScaleRow::pivot_us);
  row.cube_us = median(&ScaleRow::cube_us);
  row.rest_us = median(&ScaleRow::rest_us);
  row.find_us = median(&ScaleRow::find_us);
  return row;
}

// Every collector object a handle binds, gathered before its free so that
// they can be given back after it: a run would otherwise pile them up.
void GatherBound(TEntity* e, std::vector<host::Object*>* out) {
  for (host::Object* o : {static_cast<host::Object*>(e), static_cast<host::Object*>(e->mat),
                          static_cast<host::Object*>(e->rotmat), static_cast<host::Object*>(e->old_mat),
                          static_cast<host::Object*>(e->brush), static_cast<host::Object*>(e->child_list)}) {
    if (o != nullptr) out->push_back(o);
  }
  if (TMesh* m = host::Cast<TMesh>(e)) {
    for (host::Object* o : {static_cast<host::Object*>(m->surf_list), static_cast<host::Object*>(m->anim_surf_list),
                            static_cast<host::Object*>(m->bones), static_cast<host::Object*>(m->mat_sp)}) {
      if (o != nullptr) out->push_back(o);
    }
    for (TSurface* surf : m->surf_list->Of<TSurface>()) {
      out->push_back(surf);
      if (surf->brush != nullptr) out->push_back(surf->brush);
    }
  }
}

// Microseconds per free of `size` pivots freed in a shuffled order: made and
// freed with the flat commands, or made through the global commands and
// freed through their handles. The handles themselves (and the matrix and
// brush handles each binds) are given back to the collector afterwards, so
// that rounds do not pile them up.
double HandleFreeMicros(int size, bool through_handles, std::mt19937& rng) {
  std::vector<host::Object*> spent;
  double us = 0.0;
  if (through_handles) {
    std::vector<TPivot*> pivots;
    pivots.reserve(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) pivots.push_back(Cmd::CreatePivot(nullptr));
    std::shuffle(pivots.begin(), pivots.end(), rng);
    for (TPivot* p : pivots) GatherBound(p, &spent);
    const Clock::time_point t0 = Clock::now();
    for (TPivot* p : pivots) Cmd::FreeEntity(p);
    us = Seconds(t0) * 1e6 / size;
  } else {
    std::vector<Pivot*> pivots;
    pivots.reserve(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) pivots.push_back(CreatePivot_(nullptr));
    std::shuffle(pivots.begin(), pivots.end(), rng);
    const Clock::time_point t0 = Clock::now();
    for (Pivot* p : pivots) FreeEntity_(p);
    us = Seconds(t0) * 1e6 / size;
  }
  for (host::Object* o : spent) host::Release(o);
  return us;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr int kSmallRepeats = 50;
constexpr int kSmallWorld = 1000;
// A free through a handle beside a flat free at 1,000 pivots: the median
// of three default runs before the bound was set (1.91x, 2.08x and 1.85x,
// at load 17-28 on 8 cores, beside other builds), and the bound a quarter
// above it, so that more wrapper work per free shows as NOT met.
constexpr double kHandleRatioSmallToday = 1.91;
constexpr double kHandleBoundSmall = 1.25 * kHandleRatioSmallToday;

void Handles(int rounds, int large, std::mt19937& rng) {
  // The wrapper from here on: every engine free now tells it, as in any
  // program that uses the global commands.
  InitWrapperModule();
  TGlobal::InitGlobals();
  // A world no larger than the small one is not a second size: only the
  // small world is timed, and nothing is said about growth.
  const int kinds = large > kSmallWorld ? 2 : 1;
  const int sizes[2] = {kSmallWorld, large};
  std::vector<double> flat[2], handle[2];
  std::printf("handles: pivots freed one by one in a shuffled order, through Cmd::FreeEntity beside\n"
              "FreeEntity_, %d rounds, sizes and ways interleaved\n\n",
              rounds);
  std::printf("%5s %9s %14s %15s %8s\n", "round", "entities", "us/FreeEntity_", "us/Cmd::Free..", "ratio");
  for (int round = 1; round <= rounds; ++round) {
    for (int k = 0; k < kinds; ++k) {
      // A small world frees in well under a millisecond, within a timer
      // tick or a preemption of noise: it is made and freed kSmallRepeats
      // times a round, so that the round times as many frees as the large
      // world's does. The way that goes first alternates, so neither always
      // meets a colder heap.
      const int repeats = k == 0 ? kSmallRepeats : 1;
      double f = 0.0, h = 0.0;
      for (int r = 0; r < repeats; ++r) {
        if ((round + k + r) % 2 == 0) {
          h += HandleFreeMicros(sizes[k], true, rng);
          f += HandleFreeMicros(sizes[k], false, rng);
        } else {
          f += HandleFreeMicros(sizes[k], false, rng);
          h += HandleFreeMicros(sizes[k], true, rng);
        }
      }
      f /= repeats;
      h /= repeats;
      flat[k].push_back(f);
      handle[k].push_back(h);
      std::printf("%5d %9d %14.3f %15.3f %7.2fx\n", round, sizes[k], f, h, h / f);
    }
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const double ratio_small = Median(handle[0]) / Median(flat[0]);
  std::printf("\nmedians: %d entities %.3f us flat, %.3f us through handles", sizes[0], Median(flat[0]),
              Median(handle[0]));
  if (kinds == 2) std::printf("; %d entities %.3f us flat, %.3f us\nthrough handles", sizes[1], Median(flat[1]),
                              Median(handle[1]));
  std::printf(" (load %.2f %.2f %.2f)\n", load[0], load[1], load[2]);
  std::printf("goal: a free through Cmd::FreeEntity at most %.2fx a FreeEntity_ at %d (today's %.2fx and a quarter):"
              " %.2fx, %s\n",
              kHandleBoundSmall, sizes[0], kHandleRatioSmallToday, ratio_small,
              ratio_small <= kHandleBoundSmall ? "met" : "NOT met");
  if (kinds == 1) return;
  const double ratio_large = Median(handle[1]) / Median(flat[1]);
  // The engine's own free costs more in a larger world (fewer of its
  // entities in the caches): a free through a handle must grow no faster.
  const double growth = Median(handle[1]) / Median(handle[0]);
  const double flat_growth = Median(flat[1]) / Median(flat[0]);
  std::printf("goal: a free through Cmd::FreeEntity at most 2x a FreeEntity_ at %d: %.2fx, %s\n", sizes[1],
              ratio_large, ratio_large <= 2.0 ? "met" : "NOT met");
  std::printf("goal: a free through Cmd::FreeEntity costs the same at %d entities as at %d, beside the flat free's\n"
              "      growth: %.2fx against %.2fx (at most 1.5 times as much), %s\n",
              sizes[1], sizes[0], growth, flat_growth, growth <= 1.5 * flat_growth ? "met" : "NOT met");
}

// --- ClearWorld with an emitter listed after its particles -----------------

// The particle counts of the clear row: each four times the one before.
constexpr int kClearSizes[3] = {1000, 4000, 16000};

// A world of `count` particles of one emitter (copies of a hidden pivot),
// then, timed in ms: ClearWorld with the emitter moved behind its particles
// in the root's list (way 0), or one update whose callback frees every
// particle (way 1).
double ParticleFreeMs(int count, int way) {
  ParticleEmitter* e = EmitterWithParticles(count);
  double ms = 0.0;
  if (way == 0) {
    e->EntityParent(nullptr);
    const Clock::time_point t0 = Clock::now();
    ClearWorld(1, 0, 0);
    ms = Seconds(t0) * 1e3;
  } else {
    e->EmitterParticleFunction(FreeSelf);
    const Clock::time_point t0 = Clock::now();
    UpdateWorld(1.0f);
    ms = Seconds(t0) * 1e3;
  }
  ClearWorld(1, 0, 0);
  return ms;
}

// The allocator's share of that ClearWorld, alone: the blocks a particle is
// made of (its entity, the nodes of its places in entity_list and the root's
// child list, its two one-element animation vectors) allocated particle by
// particle as an emission does, with the emitter's list of records grown
// beside them, then given back in the order the clear frees them. ms of the
// frees.
double AllocatorAloneMs(int count) {
  struct Blocks {
    void* block[5];
  };
  constexpr size_t kListNode = 3 * sizeof(void*);
  const size_t sizes[5] = {sizeof(Pivot), sizeof(int), sizeof(int), kListNode, kListNode};
  std::vector<Blocks> made;
  made.reserve(static_cast<size_t>(count));
  auto* records = new std::vector<Particle>();
  for (int i = 0; i < count; ++i) {
    Blocks b{};
    for (int k = 0; k < 5; ++k) b.block[k] = ::operator new(sizes[k]);
    made.push_back(b);
    records->push_back(Particle{});
  }
  const Clock::time_point t0 = Clock::now();
  for (const Blocks& b : made) {
    for (int k = 4; k >= 0; --k) ::operator delete(b.block[k]);
  }
  delete records;
  return Seconds(t0) * 1e3;
}

// ClearWorld's time grows with the particles as the allocator's own frees of
// the same blocks do: both walk memory that no longer fits the caches as the
// world grows, and glibc folds every freed block back together (and returns
// the heap to the system) once the emitter's list of 64 KiB or more is
// freed. The goal sets ClearWorld's growth from the smallest count to the
// largest beside the allocator's, so that only work of the engine's own that
// grows faster than the particles fails it.
void ClearRow(int rounds, double bound) {
  std::printf("clear: ClearWorld of one emitter's particles, the emitter listed after them, beside the\n"
              "allocator's frees of the same blocks alone and an update whose callback frees each particle\n"
              "(for scale); %d rounds, sizes interleaved\n\n", rounds);
  std::vector<double> clear[3], alone[3], callback[3];
  for (int round = 1; round <= rounds; ++round) {
    for (int j = 0; j < 3; ++j) {
      // The size that goes first alternates from round to round.
      const int k = round % 2 == 0 ? j : 2 - j;
      const int n = kClearSizes[k];
      clear[k].push_back(ParticleFreeMs(n, 0));
      alone[k].push_back(AllocatorAloneMs(n));
      callback[k].push_back(ParticleFreeMs(n, 1));
    }
  }
  std::printf("%9s %14s %14s %14s %10s\n", "particles", "ClearWorld ms", "allocator ms", "callback ms", "us/clear");
  for (int k = 0; k < 3; ++k) {
    const double c = Median(clear[k]);
    std::printf("%9d %14.3f %14.3f %14.3f %10.3f\n", kClearSizes[k], c, Median(alone[k]), Median(callback[k]),
                c * 1e3 / kClearSizes[k]);
  }
  const double growth = Median(clear[2]) / Median(clear[0]);
  const double alone_growth = Median(alone[2]) / Median(alone[0]);
  std::printf("growth from %d to %d: ClearWorld %.2fx, the allocator alone %.2fx, the callback %.2fx; "
              "from %d to %d: %.2fx, %.2fx, %.2fx\n",
              kClearSizes[0], kClearSizes[2], growth, alone_growth, Median(callback[2]) / Median(callback[0]),
              kClearSizes[0], kClearSizes[1], Median(clear[1]) / Median(clear[0]),
              Median(alone[1]) / Median(alone[0]), Median(callback[1]) / Median(callback[0]));
  std::printf("goal: ClearWorld's growth from %d to %d particles at most %.2f times the allocator's: %.2f, %s\n"
              "(load %s)\n\n",
              kClearSizes[0], kClearSizes[2], bound, growth / alone_growth,
              growth <= bound * alone_growth ? "met" : "NOT met", bench_stats::LoadAverage().c_str());
}

// --- growth: frees through the handles of many meshes and of many children ---

// Timed stretches: the processor time of this thread leaves out the waits
// for a core on a busy machine.
using bench_stats::Stopwatch;
using bench_stats::Timed;

// To free `size` cubes made with Cmd::CreateCube, one by one through
// Cmd::FreeEntity in a shuffled order.
Timed CubeFrees(int size, std::mt19937& rng) {
  std::vector<TMesh*> cubes;
  cubes.reserve(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) cubes.push_back(Cmd::CreateCube(nullptr));
  std::shuffle(cubes.begin(), cubes.end(), rng);
  std::vector<host::Object*> spent;
  for (TMesh* c : cubes) GatherBound(c, &spent);
  const Stopwatch watch;
  for (TMesh* c : cubes) Cmd::FreeEntity(c);
  const Timed t = watch.Read();
  for (host::Object* o : spent) host::Release(o);
  return t;
}

// One Cmd::FreeEntity of a pivot with `size` child pivots, all made through
// Cmd::CreatePivot.
Timed ChildFrees(int size) {
  TPivot* parent = Cmd::CreatePivot(nullptr);
  std::vector<host::Object*> spent;
  GatherBound(parent, &spent);
  for (int i = 0; i < size; ++i) GatherBound(Cmd::CreatePivot(parent), &spent);
  const Stopwatch watch;
  Cmd::FreeEntity(parent);
  const Timed t = watch.Read();
  for (host::Object* o : spent) host::Release(o);
  return t;
}

// A free through a handle costs the same however many meshes or siblings
// there are: freeing ten times as many may take at most `bound` times as
// long (12 for 10x the count by default, a fifth over linear for a larger
// world's colder caches), where a step that walks every mesh handle or the
// child list from its start takes about 100 times. Judged on the thread's
// processor time, which leaves out the waits for a core that half a second
// at 100,000 meets more often than 50 ms at 10,000 on a busy machine; the
// wall times are printed beside.
void GrowthRows(int rounds, int small, int large, double bound, std::mt19937& rng) {
  std::printf("growth: %d and %d cubes freed one by one through Cmd::FreeEntity; a pivot with %d and %d\n"
              "children freed through Cmd::FreeEntity; %d rounds, sizes interleaved\n\n",
              small, large, small, large, rounds);
  const int sizes[2] = {small, large};
  // [row][size]: row 0 the cubes, row 1 the children.
  std::vector<double> wall[2][2], cpu[2][2];
  std::printf("%5s %9s %21s %21s\n", "round", "entities", "cubes ms (processor)", "children ms (proc.)");
  for (int round = 1; round <= rounds; ++round) {
    for (int j = 0; j < 2; ++j) {
      const int k = round % 2 == 0 ? j : 1 - j;
      const Timed c = CubeFrees(sizes[k], rng);
      const Timed h = ChildFrees(sizes[k]);
      wall[0][k].push_back(c.wall);
      cpu[0][k].push_back(c.cpu);
      wall[1][k].push_back(h.wall);
      cpu[1][k].push_back(h.cpu);
      std::printf("%5d %9d %10.2f (%8.2f) %10.2f (%8.2f)\n", round, sizes[k], c.wall, c.cpu, h.wall, h.cpu);
    }
  }
  const double count_ratio = static_cast<double>(large) / small;
  for (int row = 0; row < 2; ++row) {
    const double growth = Median(cpu[row][1]) / Median(cpu[row][0]);
    std::printf("goal: %s at %d over %d (%.0fx the count) at most %.1fx: %.3f ms / %.3f ms = %.2fx "
                "(%.3f us each at %d; wall %.2fx), %s\n",
                row == 0 ? "cubes freed one by one" : "a pivot's children freed with it", large, small, count_ratio,
                bound, Median(cpu[row][1]), Median(cpu[row][0]), growth, Median(cpu[row][1]) * 1e3 / large, large,
                Median(wall[row][1]) / Median(wall[row][0]), growth <= bound ? "met" : "NOT met");
  }
  std::printf("(processor time of the thread, medians; load %s)\n", bench_stats::LoadAverage().c_str());
}

}  // namespace

// Counting replacements of the global allocation operators (the array and
// nothrow forms reach these through the standard library's defaults).
void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  g_live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  const int rounds = IntArg(argc, argv, "--rounds", 10);
  const int round_size = IntArg(argc, argv, "--round-size", 100000);
  const int max_world = IntArg(argc, argv, "--max-world", 1000000);
  const int handle_rounds = IntArg(argc, argv, "--handle-rounds", 5);
  const int handle_world = IntArg(argc, argv, "--handle-world", 100000);
  const int clear_rounds = IntArg(argc, argv, "--clear-rounds", 5);
  const int growth_rounds = IntArg(argc, argv, "--growth-rounds", 5);
  const int growth_small = IntArg(argc, argv, "--growth-small", 10000);
  const int growth_large = std::max(growth_small + 1, IntArg(argc, argv, "--growth-large", 100000));
  // Bounds to tighten, to see the lines fail; in tenths.
  const double clear_bound = IntArg(argc, argv, "--clear-bound-tenths", 15) / 10.0;
  const double growth_bound =
      IntArg(argc, argv, "--growth-bound-tenths", static_cast<int>(12.0 * growth_large / growth_small + 0.5)) / 10.0;
  std::mt19937 rng(2024);

  Rounds(rounds, round_size, rng);

  std::printf("scale: worlds of pivots with one cube in ten; 2,000 of each freed at random, then the rest;\n"
              "medians of %d worlds per size\n\n", kScaleRepeats);
  std::printf("%9s %14s %13s %13s %18s\n", "entities", "us/pivot free", "us/cube free", "us/free rest",
              "us/find by value");
  std::vector<ScaleRow> rows;
  // At least one size, the largest asked for when that is under 10,000.
  for (int size = std::min(10000, std::max(max_world, 1)); size <= max_world || rows.empty(); size *= 10) {
    rows.push_back(MedianScale(size, rng));
    const ScaleRow& r = rows.back();
    std::printf("%9d %14.3f %13.3f %13.3f %18.1f\n", r.size, r.pivot_us, r.cube_us, r.rest_us, r.find_us);
  }
  const ScaleRow& small = rows.front();
  const ScaleRow& large = rows.back();
  double worst_pivot = 0.0, worst_cube = 0.0;
  for (const ScaleRow& r : rows) {
    worst_pivot = std::max({worst_pivot, r.pivot_us, r.rest_us});
    worst_cube = std::max(worst_cube, r.cube_us);
  }
  // A pivot's free is the registry work and one object; a cube's also
  // releases its surface arrays.
  std::printf("\ngoal: under %.0f us per free beyond the entity's own storage: worst pivot or mixed free %.3f us, "
              "%s\n      (a cube, its surface arrays included: worst %.3f us)\n",
              kGoalMicros, worst_pivot, worst_pivot < kGoalMicros ? "met" : "NOT met", worst_cube);
  if (rows.size() > 1) {
    std::printf("flat: %d beside %d entities: pivots %.2fx, cubes %.2fx, the rest %.2fx (a search by value %.0fx)\n",
                large.size, small.size, large.pivot_us / small.pivot_us, large.cube_us / small.cube_us,
                large.rest_us / small.rest_us, large.find_us / small.find_us);
  }
  std::printf("\n");
  ClearRow(clear_rounds, clear_bound);
  Handles(handle_rounds, handle_world, rng);
  std::printf("\n");
  GrowthRows(growth_rounds, growth_small, growth_large, growth_bound, rng);
  return 0;
}
