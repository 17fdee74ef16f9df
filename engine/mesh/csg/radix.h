#pragma once
// A stable sort of keys, each with an item, least significant digit first,
// shared over the pool. Each pass counts the digits of every run of keys,
// sums the counts digit by digit and run by run, and lets each run put its
// keys from there: the order is the one a pass on one thread gives, however
// the runs are shared out.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

template <class Key>
struct RadixScratch {
  std::vector<Key> keys;
  std::vector<int32_t> items;
  std::vector<uint32_t> counts;  // per run, per digit
};

// Sorts keys[0, n) and items alike by the low `bits` bits of the keys.
template <class Key>
void RadixSort(std::vector<Key>& keys, std::vector<int32_t>& items, int bits, RadixScratch<Key>& s) {
  // Eight bits a pass: with more, every thread's keys scatter to thousands
  // of places at once and the passes' writes miss the caches.
  constexpr int kDigit = 8;
  constexpr uint32_t kBuckets = 1u << kDigit;
  // Below this many keys a pass takes less than handing it out.
  constexpr int32_t kOneRun = 1 << 13;
  const int32_t n = static_cast<int32_t>(keys.size());
  // A few keys are sorted by insertion (stable too): the passes' tables
  // cost more than they.
  if (n < 256) {
    for (int32_t i = 1; i < n; ++i) {
      const Key k = keys[static_cast<size_t>(i)];
      const int32_t item = items[static_cast<size_t>(i)];
      int32_t j = i;
      for (; j > 0 && keys[static_cast<size_t>(j) - 1] > k; --j) {
        keys[static_cast<size_t>(j)] = keys[static_cast<size_t>(j) - 1];
        items[static_cast<size_t>(j)] = items[static_cast<size_t>(j) - 1];
      }
      keys[static_cast<size_t>(j)] = k;
      items[static_cast<size_t>(j)] = item;
    }
    return;
  }
  // Runs of keys (the order does not depend on where they split).
  const int32_t run = n < kOneRun ? n : std::max(Grain(n, 1 << 15), int32_t{4096});
  const int32_t runs = RunsOf(n, run);
  s.keys.resize(keys.size());
  s.items.resize(items.size());
  s.counts.resize(static_cast<size_t>(runs) * kBuckets);
  for (int shift = 0; shift < bits; shift += kDigit) {
    auto digit = [shift](Key k) { return static_cast<uint32_t>(k >> shift) & (kBuckets - 1); };
    ForRuns(n, run, [&](int, int32_t r, Run items_of) {
      uint32_t* mine = &s.counts[static_cast<size_t>(r) * kBuckets];
      std::fill(mine, mine + kBuckets, 0u);
      for (int32_t i = items_of.begin; i < items_of.end; ++i) ++mine[digit(keys[static_cast<size_t>(i)])];
    });
    // Digit-major: digit d's keys from each run in turn. A digit all keys
    // share leaves the order as it is.
    uint32_t total = 0;
    bool moves = true;
    for (uint32_t d = 0; d < kBuckets; ++d) {
      uint32_t of_d = 0;
      for (int32_t r = 0; r < runs; ++r) {
        uint32_t& here = s.counts[static_cast<size_t>(r) * kBuckets + d];
        const uint32_t c = here;
        here = total;
        total += c;
        of_d += c;
      }
      if (of_d == static_cast<uint32_t>(n)) moves = false;
    }
    if (!moves) continue;
    ForRuns(n, run, [&](int, int32_t r, Run items_of) {
      uint32_t* mine = &s.counts[static_cast<size_t>(r) * kBuckets];
      for (int32_t i = items_of.begin; i < items_of.end; ++i) {
        const size_t to = mine[digit(keys[static_cast<size_t>(i)])]++;
        s.keys[to] = keys[static_cast<size_t>(i)];
        s.items[to] = items[static_cast<size_t>(i)];
      }
    });
    keys.swap(s.keys);
    items.swap(s.items);
  }
}

}  // namespace csg
