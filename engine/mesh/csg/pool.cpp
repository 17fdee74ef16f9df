#include "engine/mesh/csg/pool.h"

namespace csg {

namespace {
int call_threads = 0;
}  // namespace

WorkerPool& Pool() {
  static WorkerPool pool;
  return pool;
}

void SetCallThreads(int n) { call_threads = n; }

bool CallShared() { return Pool().Threads() > 1 && call_threads != 1; }

void RunOnPool(int32_t count, WorkerPool::Job job, void* ctx, int32_t chunk) {
  Pool().Run(count, job, ctx, chunk, call_threads);
}

}  // namespace csg
