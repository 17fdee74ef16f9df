// The boolean's stable sort of keys with items. Over the pool it first puts
// the keys in buckets by their top digit and then sorts each bucket by the
// rest, or, where one bucket holds too many keys, sorts every digit over
// all of them; on one thread it takes every digit over all of them. Every
// way must give std::stable_sort's order, on keys that reach every path:
// spread evenly, crowded into one top digit, sharing digits, few enough
// for insertion, and buckets both above and below the point where a bucket
// is sorted by insertion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/radix.h"
#include "engine/mesh/mesh_csg.h"

namespace {

struct Case {
  const char* name;
  int32_t n;
  int bits;
  // A key from a random draw.
  uint64_t (*key)(std::mt19937_64& rng, int bits);
};

uint64_t Low(uint64_t x, int bits) { return bits >= 64 ? x : x & ((uint64_t{1} << bits) - 1); }

const Case kCases[] = {
    {"spread", 200000, 63, [](std::mt19937_64& r, int b) { return Low(r(), b); }},
    {"spread 32", 100000, 32, [](std::mt19937_64& r, int b) { return Low(r(), b); }},
    {"few distinct, many repeats", 100000, 17, [](std::mt19937_64& r, int) { return uint64_t{r() % 300} * 401; }},
    {"one top digit", 100000, 40,
     [](std::mt19937_64& r, int b) { return (uint64_t{5} << (b - 8)) | Low(r(), b - 12); }},
    {"two top digits, one crowded",
     100000, 24,
     [](std::mt19937_64& r, int b) {
       return (r() % 10 == 0 ? uint64_t{200} : uint64_t{3}) << (b - 8) | Low(r(), b - 8);
     }},
    {"low digit shared", 100000, 48, [](std::mt19937_64& r, int b) { return Low(r(), b) & ~uint64_t{0xff}; }},
    {"small buckets", 3000, 30, [](std::mt19937_64& r, int b) { return Low(r(), b); }},
    {"under the first pass", 200, 20, [](std::mt19937_64& r, int b) { return Low(r(), b); }},
    {"under one run", 5000, 9, [](std::mt19937_64& r, int b) { return Low(r(), b); }},
};

// The order std::stable_sort gives the items, keyed alike.
template <class Key>
void Expected(const std::vector<Key>& keys, const std::vector<int32_t>& items, std::vector<Key>& out_keys,
              std::vector<int32_t>& out_items) {
  std::vector<size_t> at(keys.size());
  std::iota(at.begin(), at.end(), size_t{0});
  std::stable_sort(at.begin(), at.end(), [&](size_t x, size_t y) { return keys[x] < keys[y]; });
  out_keys.clear();
  out_items.clear();
  for (size_t i : at) {
    out_keys.push_back(keys[i]);
    out_items.push_back(items[i]);
  }
}

template <class Key>
void CheckAll(const char* type) {
  for (const Case& c : kCases) {
    if (c.bits > static_cast<int>(sizeof(Key) * 8)) continue;
    std::mt19937_64 rng(static_cast<uint64_t>(c.n) * 31 + static_cast<uint64_t>(c.bits));
    std::vector<Key> keys(static_cast<size_t>(c.n));
    std::vector<int32_t> items(static_cast<size_t>(c.n));
    for (int32_t i = 0; i < c.n; ++i) {
      keys[static_cast<size_t>(i)] = static_cast<Key>(c.key(rng, c.bits));
      // Items in no order of their own, so that only stability keeps them.
      items[static_cast<size_t>(i)] = static_cast<int32_t>(rng() % 1000000);
    }
    std::vector<Key> want_keys;
    std::vector<int32_t> want_items;
    Expected(keys, items, want_keys, want_items);
    csg::RadixScratch<Key> scratch;
    for (int threads : {1, 3, 8}) {
      SetMeshCSGThreads(threads);
      csg::SetCallThreads(0);
      std::vector<Key> k = keys;
      std::vector<int32_t> it = items;
      csg::RadixSort(k, it, c.bits, scratch);
      EXPECT_TRUE(k == want_keys && it == want_items) << type << " " << c.name << " on " << threads << " threads";
    }
  }
  SetMeshCSGThreads(0);
}

TEST(MeshCSGRadix, SortsAsAStableSortOnAnyNumberOfThreads) {
  CheckAll<uint32_t>("32-bit");
  CheckAll<uint64_t>("64-bit");
}

}  // namespace
