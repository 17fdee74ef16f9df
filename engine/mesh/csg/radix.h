#pragma once
// A stable sort of keys, each with an item, by their digits, shared over
// the pool: the order is the one a sort on one thread gives, however the
// work is shared out.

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
  // Per thread: a bucket's keys and items while it is sorted.
  std::vector<Key> bucket_keys[WorkerPool::kMaxThreads];
  std::vector<int32_t> bucket_items[WorkerPool::kMaxThreads];
};

namespace radix_detail {

// Eight bits a pass: with more, every thread's keys scatter to thousands
// of places at once and the passes' writes miss the caches.
constexpr int kDigit = 8;
constexpr uint32_t kBuckets = 1u << kDigit;

// Keys [0, n) and their items sorted stably by bits [0, bits), by
// insertion: for a few keys the passes' tables cost more.
template <class Key>
void InsertionSort(Key* keys, int32_t* items, int32_t n, int bits) {
  const Key mask = bits >= static_cast<int>(sizeof(Key) * 8) ? ~Key{0} : static_cast<Key>((Key{1} << bits) - 1);
  for (int32_t i = 1; i < n; ++i) {
    const Key k = keys[i];
    const int32_t item = items[i];
    int32_t j = i;
    for (; j > 0 && (keys[j - 1] & mask) > (k & mask); --j) {
      keys[j] = keys[j - 1];
      items[j] = items[j - 1];
    }
    keys[j] = k;
    items[j] = item;
  }
}

// Keys [0, n) and their items sorted stably by bits [0, bits) on the
// calling thread, a digit a pass through tmp (at least n long). Every
// digit's counts come from one read of the keys, and a digit all keys
// share is passed over. Insertion takes only the fewest keys: it moves
// a key past a quarter of the others on average, which for a few hundred
// keys costs several times the passes.
template <class Key>
void SortOnOneThread(Key* keys, int32_t* items, int32_t n, int bits, Key* tmp_keys, int32_t* tmp_items) {
  if (n < 32 || bits <= 0) {
    InsertionSort(keys, items, n, bits);
    return;
  }
  constexpr int kMostPasses = static_cast<int>(sizeof(Key) * 8 + kDigit - 1) / kDigit;
  const int passes = (bits + kDigit - 1) / kDigit;
  uint32_t count[kMostPasses][kBuckets];
  for (int p = 0; p < passes; ++p) std::fill(count[p], count[p] + kBuckets, 0u);
  // The last digit may be narrower, and the bits above it are not the
  // sort's.
  const int last = bits - (passes - 1) * kDigit;
  const uint32_t last_mask = (1u << last) - 1;
  for (int32_t i = 0; i < n; ++i) {
    const Key k = keys[i];
    for (int p = 0; p + 1 < passes; ++p) ++count[p][static_cast<uint32_t>(k >> (p * kDigit)) & (kBuckets - 1)];
    ++count[passes - 1][static_cast<uint32_t>(k >> ((passes - 1) * kDigit)) & last_mask];
  }
  Key* from_k = keys;
  int32_t* from_i = items;
  Key* to_k = tmp_keys;
  int32_t* to_i = tmp_items;
  for (int p = 0; p < passes; ++p) {
    const int shift = p * kDigit;
    const int width = bits - shift < kDigit ? bits - shift : kDigit;
    const uint32_t mask = (1u << width) - 1;
    auto digit = [shift, mask](Key k) { return static_cast<uint32_t>(k >> shift) & mask; };
    uint32_t* at = count[p];
    // A digit all keys share leaves the order as it is.
    if (at[digit(from_k[0])] == static_cast<uint32_t>(n)) continue;
    uint32_t total = 0;
    for (uint32_t d = 0; d <= mask; ++d) {
      const uint32_t c = at[d];
      at[d] = total;
      total += c;
    }
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t to = at[digit(from_k[i])]++;
      to_k[to] = from_k[i];
      to_i[to] = from_i[i];
    }
    std::swap(from_k, to_k);
    std::swap(from_i, to_i);
  }
  if (from_k != keys) {
    std::copy(from_k, from_k + n, keys);
    std::copy(from_i, from_i + n, items);
  }
}

}  // namespace radix_detail

// Sorts keys[0, n) and items alike, stably, by the low `bits` bits of the
// keys (the keys hold no higher bits). A stable sort has one outcome
// whatever its method, so the split below changes no order.
//
// Over the pool, the keys are first put in buckets by their top digit:
// each run of keys counts its top digits, the counts are summed digit by
// digit and run by run, and each run puts its keys from there (the order
// a pass on one thread gives, however the runs are shared out). Each
// bucket is then sorted by the lower bits on its own, the buckets shared
// out over the pool: one hand-out for all the lower digits, not two per
// digit. Where one bucket holds too much of the keys for that to share
// out, every pass goes over all the keys the same way as the first, least
// significant digit first. On one thread, or for a few hundred keys, the
// passes run on the calling thread, all their counts taken at once.
template <class Key>
void RadixSort(std::vector<Key>& keys, std::vector<int32_t>& items, int bits, RadixScratch<Key>& s) {
  using radix_detail::kBuckets;
  using radix_detail::kDigit;
  // Below this many keys a pass takes less than handing it out.
  constexpr int32_t kOneRun = 1 << 13;
  const int32_t n = static_cast<int32_t>(keys.size());
  if (n < 32) {
    radix_detail::InsertionSort(keys.data(), items.data(), n, bits);
    return;
  }
  s.keys.resize(keys.size());
  s.items.resize(items.size());
  // On one thread, and below where a hand-out pays, the keys' passes stay
  // in the caches as they are.
  if (n < 256 || !CallShared()) {
    radix_detail::SortOnOneThread(keys.data(), items.data(), n, bits, s.keys.data(), s.items.data());
    return;
  }
  // Runs of keys (the order does not depend on where they split).
  const int32_t run = n < kOneRun ? n : std::max(Grain(n, 1 << 15), int32_t{4096});
  const int32_t runs = RunsOf(n, run);
  s.counts.resize(static_cast<size_t>(runs) * kBuckets);
  // Counts digit `shift` of every run; false where all keys share it.
  auto count_digits = [&](int shift, uint32_t mask, uint32_t* of_digit) {
    auto digit = [shift, mask](Key k) { return static_cast<uint32_t>(k >> shift) & mask; };
    ForRuns(n, run, [&](int, int32_t r, Run items_of) {
      uint32_t* mine = &s.counts[static_cast<size_t>(r) * kBuckets];
      std::fill(mine, mine + kBuckets, 0u);
      for (int32_t i = items_of.begin; i < items_of.end; ++i) ++mine[digit(keys[static_cast<size_t>(i)])];
    });
    // Digit-major: digit d's keys from each run in turn.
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
      if (of_digit != nullptr) of_digit[d] = of_d;
      if (of_d == static_cast<uint32_t>(n)) moves = false;
    }
    return moves;
  };
  auto scatter = [&](int shift, uint32_t mask) {
    auto digit = [shift, mask](Key k) { return static_cast<uint32_t>(k >> shift) & mask; };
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
  };
  if (bits > kDigit) {
    const int top = bits - kDigit;
    uint32_t of_digit[kBuckets];
    const bool moves = count_digits(top, kBuckets - 1, of_digit);
    const uint32_t largest = *std::max_element(of_digit, of_digit + kBuckets);
    // A bucket of more than an eighth of the keys would be sorted on one
    // thread while the others wait.
    if (largest <= static_cast<uint32_t>(n / 8)) {
      if (moves) scatter(top, kBuckets - 1);
      uint32_t first[kBuckets + 1];
      first[0] = 0;
      for (uint32_t d = 0; d < kBuckets; ++d) first[d + 1] = first[d] + of_digit[d];
      auto buckets = [&](int slot, int32_t begin, int32_t end) {
        std::vector<Key>& tmp_k = s.bucket_keys[slot];
        std::vector<int32_t>& tmp_i = s.bucket_items[slot];
        for (int32_t d = begin; d < end; ++d) {
          const int32_t m = static_cast<int32_t>(first[d + 1] - first[d]);
          if (m < 2) continue;
          if (tmp_k.size() < static_cast<size_t>(m)) {
            tmp_k.resize(static_cast<size_t>(m));
            tmp_i.resize(static_cast<size_t>(m));
          }
          radix_detail::SortOnOneThread(keys.data() + first[d], items.data() + first[d], m, top, tmp_k.data(),
                                        tmp_i.data());
        }
      };
      ForEach(static_cast<int32_t>(kBuckets), 1, buckets);
      return;
    }
  }
  for (int shift = 0; shift < bits; shift += kDigit) {
    const int width = bits - shift < kDigit ? bits - shift : kDigit;
    const uint32_t mask = (1u << width) - 1;
    if (count_digits(shift, mask, nullptr)) scatter(shift, mask);
  }
}

}  // namespace csg
