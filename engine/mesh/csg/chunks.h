#pragma once
// Work shared out in chunks whose outputs are kept by chunk, so that what
// the chunks give, taken in chunk order, does not depend on how many
// threads ran them.

#include <algorithm>
#include <cstdint>

#include "engine/mesh/csg/pool.h"

namespace csg {

inline int32_t ChunksOf(int32_t count, int32_t chunk) { return count <= 0 ? 0 : (count + chunk - 1) / chunk; }

// f(slot, chunk_index, begin, end) for each chunk of `chunk` items of
// [0, count), over the pool; slot numbers the thread for per-thread
// scratch (below WorkerPool::kMaxThreads).
template <class F>
void ForChunks(int32_t count, int32_t chunk, F& f) {
  auto run = [&](int slot, int32_t first, int32_t last) {
    for (int32_t c = first; c < last; ++c) f(slot, c, c * chunk, std::min(count, (c + 1) * chunk));
  };
  ForEach(ChunksOf(count, chunk), 1, run);
}

}  // namespace csg
