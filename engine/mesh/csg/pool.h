#pragma once
// The worker pool the boolean's stages share, and how one call uses it.

#include <cstdint>

#include "engine/core/worker_pool.h"

namespace csg {

// The pool MeshCSG's stages may share (SetMeshCSGThreads sets its count).
WorkerPool& Pool();

// At most this many threads for the call under way (0: the pool's count).
// Operands of a few hundred triangles are done in well under a millisecond
// on the calling thread, less than waking (or, on a first call, starting)
// helpers costs: MeshCSG limits such a call to one thread.
void SetCallThreads(int n);
// Whether the call's jobs can go to more than one thread.
bool CallShared();

void RunOnPool(int32_t count, WorkerPool::Job job, void* ctx, int32_t chunk);

// Items at a time for work on `count` independent items: a few chunks for
// each of the call's threads, at most `most` items and never so few that
// handing a chunk out costs more than its items.
int32_t Grain(int32_t count, int32_t most);

// Runs f(slot, begin, end) over items [0, count) on the pool, `chunk` items
// at a time; slot numbers the thread (below WorkerPool::kMaxThreads) for
// per-thread scratch.
template <class F>
void ForEach(int32_t count, int32_t chunk, F& f) {
  RunOnPool(
      count, [](void* ctx, int slot, int32_t begin, int32_t end) { (*static_cast<F*>(ctx))(slot, begin, end); }, &f,
      chunk);
}

}  // namespace csg
