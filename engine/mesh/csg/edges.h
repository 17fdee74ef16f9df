#pragma once
// The edges of a triangle mesh listed at their lower corner, a corner's few
// edges read together rather than hashed all over memory, and which edges
// are used more one way than the other.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

// A directed edge as listed at its lower corner: its upper corner and
// whether it runs upward.
inline uint32_t EdgeCode(int32_t u, int32_t v) {
  return u < v ? static_cast<uint32_t>(v) << 1 | 1u : static_cast<uint32_t>(u) << 1;
}

// The lists of edges (ListEdgesOf): corner v's at [at[v], at[v + 1]) of
// the list, with what listing them takes.
struct EdgeLists {
  std::vector<int32_t> at, cursor;
  // Listing over the pool.
  std::vector<int32_t> slot, range_first, lower;
  std::vector<uint64_t> code;
};

// The edges of `tris` triangles (corner(t, k) their corners) listed at
// their lower corner as EdgeCode, a corner's few edges read together rather
// than hashed all over memory. An edge whose ends are one vertex is left out.
// With `pool` the listing is shared over the pool (never from one of its
// jobs), to the same lists: each run of triangles counts its edges by
// range of corners, writes them at its place among its range's, and each
// range of corners then sorts its own by corner, in their order.
template <class Corner, class Entry = uint32_t, class Code = uint32_t (*)(int32_t, int32_t, int32_t),
          class Keep = bool (*)(int32_t)>
void ListEdgesOf(
    int32_t tris, size_t vertices, Corner corner, bool pool, EdgeLists& lists, std::vector<Entry>& list,
    Code code = [](int32_t u, int32_t v, int32_t) { return EdgeCode(u, v); },
    Keep keep = [](int32_t) { return true; }) {
  std::vector<int32_t>& at = lists.at;
  std::vector<int32_t>& cursor = lists.cursor;
  at.assign(vertices + 1, 0);
  constexpr int32_t kRun = 512;
  const int32_t runs = (tris + kRun - 1) / kRun;
  auto each = [&](int32_t run, auto&& f) {
    for (int32_t t = run * kRun; t < std::min(tris, (run + 1) * kRun); ++t) {
      if (!keep(t)) continue;
      for (int k = 0; k < 3; ++k) {
        const int32_t u = corner(t, k), v = corner(t, k == 2 ? 0 : k + 1);
        if (u != v) f(u, v, t);
      }
    }
  };
  if (!(pool && runs > 1 && vertices > 0 && CallShared())) {
    for (int32_t r = 0; r < runs; ++r) {
      each(r, [&](int32_t u, int32_t v, int32_t) { ++at[static_cast<size_t>(std::min(u, v)) + 1]; });
    }
    for (size_t v = 0; v + 1 < at.size(); ++v) at[v + 1] += at[v];
    cursor.assign(at.begin(), at.end() - 1);
    list.resize(static_cast<size_t>(at.back()));
    for (int32_t r = 0; r < runs; ++r) {
      each(r, [&](int32_t u, int32_t v, int32_t t) {
        list[static_cast<size_t>(cursor[static_cast<size_t>(std::min(u, v))]++)] = code(u, v, t);
      });
    }
    return;
  }
  constexpr int64_t kRanges = 64;
  const int64_t n = static_cast<int64_t>(vertices);
  auto range_of = [&](int32_t c) { return static_cast<size_t>(c * kRanges / n); };
  EdgeLists& el = lists;
  std::vector<int32_t>& slot = el.slot;
  slot.assign(static_cast<size_t>(runs * kRanges), 0);
  auto count = [&](int, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) {
      int32_t* mine = &slot[static_cast<size_t>(r * kRanges)];
      each(r, [&](int32_t u, int32_t v, int32_t) { ++mine[range_of(std::min(u, v))]; });
    }
  };
  ForEach(runs, 1, count);
  // Range-major: range q's edges from each run in turn.
  std::vector<int32_t>& range_first = el.range_first;
  range_first.assign(kRanges + 1, 0);
  int32_t total = 0;
  for (int64_t q = 0; q < kRanges; ++q) {
    range_first[static_cast<size_t>(q)] = total;
    for (int64_t r = 0; r < runs; ++r) {
      int32_t& s = slot[static_cast<size_t>(r * kRanges + q)];
      const int32_t here = s;
      s = total;
      total += here;
    }
  }
  range_first[kRanges] = total;
  el.lower.resize(static_cast<size_t>(total));
  el.code.resize(static_cast<size_t>(total));
  auto scatter = [&](int, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) {
      int32_t* mine = &slot[static_cast<size_t>(r * kRanges)];
      each(r, [&](int32_t u, int32_t v, int32_t t) {
        const int32_t lo = std::min(u, v);
        const size_t to = static_cast<size_t>(mine[range_of(lo)]++);
        el.lower[to] = lo;
        el.code[to] = static_cast<uint64_t>(code(u, v, t));
      });
    }
  };
  ForEach(runs, 1, scatter);
  list.resize(static_cast<size_t>(total));
  cursor.resize(vertices);
  auto sort = [&](int, int32_t begin, int32_t end) {
    for (int64_t q = begin; q < end; ++q) {
      // The corners c of range q: q n <= c kRanges < (q + 1) n.
      const size_t c0 = static_cast<size_t>((q * n + kRanges - 1) / kRanges);
      const size_t c1 = static_cast<size_t>(((q + 1) * n + kRanges - 1) / kRanges);
      const size_t e0 = static_cast<size_t>(range_first[static_cast<size_t>(q)]);
      const size_t e1 = static_cast<size_t>(range_first[static_cast<size_t>(q) + 1]);
      for (size_t e = e0; e < e1; ++e) ++at[static_cast<size_t>(el.lower[e]) + 1];
      int32_t start = static_cast<int32_t>(e0);
      for (size_t c = c0; c < c1; ++c) {
        cursor[c] = start;
        start += at[c + 1];
        at[c + 1] = start;
      }
      for (size_t e = e0; e < e1; ++e) {
        list[static_cast<size_t>(cursor[static_cast<size_t>(el.lower[e])]++)] = static_cast<Entry>(el.code[e]);
      }
    }
  };
  ForEach(static_cast<int32_t>(kRanges), 1, sort);
}

// The edges of the triangles in `corners` (three per triangle) as EdgeCode.
void ListEdges(const std::vector<int32_t>& corners, size_t vertices, bool pool, EdgeLists& lists,
               std::vector<uint32_t>& list);
// For entry i of corner v's list (from ListEdges): whether it is its edge's
// first entry there, and then the edge's uses upward less its uses downward.
bool FirstEntry(const std::vector<int32_t>& at, const std::vector<uint32_t>& list, size_t v, int32_t i,
                int32_t& balance);
// Calls f(slot, lower, upper) once for each listed edge used more one way
// than the other, over the pool in runs of `run` corners (in no fixed
// order; slot numbers the thread).
template <class F>
void EachUnpaired(const EdgeLists& lists, const std::vector<uint32_t>& list, int32_t run, F&& f) {
  const std::vector<int32_t>& at = lists.at;
  const int32_t corners = static_cast<int32_t>(at.size()) - 1;
  auto look = [&](int slot, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) {
      const Run items = RunOf(r, run, corners);
      for (int32_t v = items.begin; v < items.end; ++v) {
        for (int32_t i = at[static_cast<size_t>(v)]; i < at[static_cast<size_t>(v) + 1]; ++i) {
          int32_t balance = 0;
          if (FirstEntry(at, list, static_cast<size_t>(v), i, balance) && balance != 0) {
            f(slot, v, static_cast<int32_t>(list[static_cast<size_t>(i)] >> 1));
          }
        }
      }
    }
  };
  ForEach(RunsOf(corners, run), 1, look);
}
}  // namespace csg
