#pragma once
// The boolean's one scan: work in runs whose outputs must come out in run
// order however the pool shares the runs out. Each run counts its output
// (CountRuns, on the pool), the counts are summed in run order into where
// each run's output begins, and each run then writes its output from there
// (WriteRuns, on the pool).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/mesh/csg/pool.h"

namespace csg {

// first[r] := base plus the counts of the runs before r, for runs
// [0, first.size() - 1), whose counts are at first[r + 1] before.
template <class T>
void PrefixCounts(std::vector<T>& first, const T& base) {
  first[0] = base;
  for (size_t r = 0; r + 1 < first.size(); ++r) first[r + 1] = first[r] + first[r + 1];
}

// count(r) for each of `runs` runs on the pool, then first[r] where run
// r's output begins (from base) and first[runs] where the last one ends,
// which is returned.
template <class T, class Count>
T CountRuns(int32_t runs, std::vector<T>& first, const T& base, Count&& count) {
  first.assign(static_cast<size_t>(runs) + 1, T{});
  auto job = [&](int, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) first[static_cast<size_t>(r) + 1] = count(r);
  };
  ForEach(runs, 1, job);
  PrefixCounts(first, base);
  return first[static_cast<size_t>(runs)];
}

// write(r, first[r]) for each run on the pool.
template <class T, class Write>
void WriteRuns(const std::vector<T>& first, Write&& write) {
  auto job = [&](int, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) write(r, first[static_cast<size_t>(r)]);
  };
  ForEach(static_cast<int32_t>(first.size()) - 1, 1, job);
}

// The items [r * run, min(n, (r + 1) * run)) of run r.
struct Run {
  int32_t begin, end;
};
inline Run RunOf(int32_t r, int32_t run, int32_t n) {
  const int32_t begin = r * run;
  return {begin, n < begin + run ? n : begin + run};
}
inline int32_t RunsOf(int32_t n, int32_t run) { return (n + run - 1) / run; }

// f(slot, r, RunOf(r, run, n)) for each run of [0, n), over the pool; slot
// numbers the thread for per-thread scratch (below WorkerPool::kMaxThreads).
template <class F>
void ForRuns(int32_t n, int32_t run, F&& f) {
  auto job = [&](int slot, int32_t first, int32_t last) {
    for (int32_t r = first; r < last; ++r) f(slot, r, RunOf(r, run, n));
  };
  ForEach(RunsOf(n, run), 1, job);
}

// first[i + 1] += first[i] for i from 0 up, over the pool: counts at
// [1, size) become where each item's output begins. Runs sum their counts,
// the sums are taken in run order and each run adds up from its own start;
// the sums are integers, so any grouping gives the same.
template <class T>
void Accumulate(std::vector<T>& first, std::vector<T>& run_sums) {
  constexpr int32_t kRun = 1 << 15;
  const int32_t n = static_cast<int32_t>(first.size()) - 1;
  if (n <= 0) return;
  if (n <= kRun || !CallShared()) {
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) first[i + 1] += first[i];
    return;
  }
  const int32_t runs = RunsOf(n, kRun);
  run_sums.assign(static_cast<size_t>(runs) + 1, T{});
  auto sum = [&](int, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) {
      const Run items = RunOf(r, kRun, n);
      T total{};
      for (int32_t i = items.begin; i < items.end; ++i) total += first[static_cast<size_t>(i) + 1];
      run_sums[static_cast<size_t>(r) + 1] = total;
    }
  };
  ForEach(runs, 1, sum);
  PrefixCounts(run_sums, first[0]);
  auto add = [&](int, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) {
      const Run items = RunOf(r, kRun, n);
      T at = run_sums[static_cast<size_t>(r)];
      for (int32_t i = items.begin; i < items.end; ++i) {
        at += first[static_cast<size_t>(i) + 1];
        first[static_cast<size_t>(i) + 1] = at;
      }
    }
  };
  ForEach(runs, 1, add);
}

// Entries listed by bucket, each bucket's in the order they come: each(put)
// calls put(bucket, value) for every entry, the same entries in the same
// order each time, as it is called twice (once to count each bucket's
// entries, then to place them). Bucket b's values are then at
// [first[b], first[b + 1]) of list, for `buckets` buckets; cursor and
// run_sums are scratch.
template <class T, class Each>
void BucketLists(size_t buckets, Each&& each, std::vector<int32_t>& first, std::vector<T>& list,
                 std::vector<int32_t>& cursor, std::vector<int32_t>& run_sums) {
  first.assign(buckets + 1, 0);
  each([&](int32_t b, const T&) { ++first[static_cast<size_t>(b) + 1]; });
  Accumulate(first, run_sums);
  list.resize(static_cast<size_t>(first[buckets]));
  cursor.assign(first.begin(), first.end() - 1);
  each([&](int32_t b, const T& value) { list[static_cast<size_t>(cursor[static_cast<size_t>(b)]++)] = value; });
}

// fold(span, i) for each item i of [0, n) over the pool, into one span per
// thread, each started as `start`; the caller joins the spans, in any
// order, which suits what any grouping gives alike (least, greatest).
template <class Span, class Fold>
void FoldPerThread(int32_t n, const Span& start, Fold&& fold, Span (&spans)[WorkerPool::kMaxThreads]) {
  for (Span& span : spans) span = start;
  // Folded in a copy, written back once a chunk: the threads' spans share
  // cache lines, which writes to them item by item would pass to and fro.
  auto job = [&](int slot, int32_t begin, int32_t end) {
    Span mine = spans[slot];
    for (int32_t i = begin; i < end; ++i) fold(mine, i);
    spans[slot] = mine;
  };
  ForEach(n, Grain(n, 8192), job);
}

// The items i of [0, n) for which keep(i), in their order, into out, over
// the pool (keep is asked twice for each).
template <class Keep>
void Gather(int32_t n, Keep&& keep, std::vector<int32_t>& run_first, std::vector<int32_t>& out) {
  constexpr int32_t kRun = 8192;
  const int32_t total = CountRuns(RunsOf(n, kRun), run_first, 0, [&](int32_t r) {
    const Run items = RunOf(r, kRun, n);
    int32_t count = 0;
    for (int32_t i = items.begin; i < items.end; ++i) count += keep(i) ? 1 : 0;
    return count;
  });
  out.resize(static_cast<size_t>(total));
  WriteRuns(run_first, [&](int32_t r, int32_t at) {
    const Run items = RunOf(r, kRun, n);
    for (int32_t i = items.begin; i < items.end; ++i) {
      if (keep(i)) out[static_cast<size_t>(at++)] = i;
    }
  });
}

}  // namespace csg
