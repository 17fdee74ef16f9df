#pragma once
// The boolean's one scan: work in runs whose outputs must come out in run
// order however the pool shares the runs out. Each run counts its output
// (CountRuns, on the pool), the counts are summed in run order into where
// each run's output begins, and each run then writes its output from there
// (WriteRuns, on the pool).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/mesh/csg/pool.h"

namespace csg {

// A count of two kinds of item at once (say polygons and their corners).
using Count2 = std::array<int32_t, 2>;
inline Count2 AddCounts(const Count2& a, const Count2& b) { return {a[0] + b[0], a[1] + b[1]}; }
inline int32_t AddCounts(int32_t a, int32_t b) { return a + b; }

// first[r] := base plus the counts of the runs before r, for runs
// [0, first.size() - 1), whose counts are at first[r + 1] before.
template <class T>
void PrefixCounts(std::vector<T>& first, const T& base) {
  first[0] = base;
  for (size_t r = 0; r + 1 < first.size(); ++r) first[r + 1] = AddCounts(first[r], first[r + 1]);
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

// Where one item's (or run's) output lies in the lists of the pool thread
// that made it: [first[k], last[k]) of its k-th list. Read back in the
// items' order, the outputs come out as one thread taking the items in
// turn would have made them.
struct Span {
  int32_t lane;
  int32_t first[2], last[2];
};

// f(slot, item) for items [0, count) over the pool, `chunk` at a time, each
// item's span noted around it: sizes(slot, k) is the length of list k of
// thread slot's lane (0 for a lane of one list).
template <class Sizes, class F>
void ForEachInLanes(int32_t count, int32_t chunk, std::vector<Span>& spans, Sizes&& sizes, F&& f) {
  spans.resize(static_cast<size_t>(count));
  auto job = [&](int slot, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      Span& span = spans[static_cast<size_t>(i)];
      span.lane = slot;
      for (int k = 0; k < 2; ++k) span.first[k] = sizes(slot, k);
      f(slot, i);
      for (int k = 0; k < 2; ++k) span.last[k] = sizes(slot, k);
    }
  };
  ForEach(count, chunk, job);
}

}  // namespace csg
