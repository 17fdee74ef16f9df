/*
 * Holds one lazily built pool and a thread limit that stays in force for later jobs until set
 * again.
 */
#include "engine/mesh/csg/pool.h"

#include <algorithm>

namespace csg {

namespace {
int call_threads = 0;
}  // namespace

WorkerPool& Pool() {
  static WorkerPool pool;
  return pool;
}

void SetCallThreads(int n) { call_threads = n; }

int32_t Grain(int32_t count, int32_t most) {
  constexpr int32_t kLeast = 256;
  constexpr int32_t kChunksPerThread = 4;
  // A limit of one is tested first, so Pool() isn't even built here.
  const int threads = call_threads == 1 ? 1 : Pool().Threads();
  if (threads <= 1) return most;
  // With 4 threads and `most` 8192, 100000 items give 6251; 1000 give 63, raised to 256.
  const int32_t even = count / (threads * kChunksPerThread) + 1;
  return std::max(std::min(even, most), std::min(kLeast, most));
}

bool CallShared() { return Pool().Threads() > 1 && call_threads != 1; }

void RunOnPool(int32_t count, WorkerPool::Job job, void* ctx, int32_t chunk) {
  Pool().Run(count, job, ctx, chunk, call_threads);
}

}  // namespace csg
