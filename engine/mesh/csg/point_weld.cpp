#include "engine/mesh/csg/point_weld.h"

#include <algorithm>
#include <limits>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

// Over the pool: a point with no other position within the reach of it
// joins the first point at its own position, and only the crowded rest,
// whose neighbours within the reach are all crowded too, are taken in
// order on one thread. The result is that of the one thread to the bit.
void ExactWeld(const Vec* pts, int32_t n, const Reach& reach, WeldScratch& ws, std::vector<int32_t>& vertex,
               std::vector<Vec>& pos) {
  constexpr int32_t kRun = 1024;
  const int32_t runs = (n + kRun - 1) / kRun;
  const double e2 = reach.within * reach.within, r = reach.box;
  CellTable& cells = ws.cells;
  cells.Reset(reach, n, runs);
  // A mesh repeats its positions, a vertex in every triangle round it: the
  // repeats within a run stand for each other, and only the first goes
  // into the cells. (A repeat the table misses, its position sharing an
  // entry with another, goes in too: a point's first and its crowd are
  // found among every point at its position, so the weld is the same.)
  ws.same.resize(static_cast<size_t>(n));
  auto insert = [&](int slot, int32_t begin, int32_t end) {
    HashTable<int32_t, uint32_t>& seen = ws.seen[slot];
    for (int32_t run = begin; run < end; ++run) {
      seen.Reset(kRun);
      for (int32_t i = run * kRun; i < std::min(n, (run + 1) * kRun); ++i) {
        const Vec& p = pts[i];
        bool inserted = false;
        const int32_t first = *seen.FindOrAdd(PositionKey(p), i, inserted);
        const int32_t same = inserted || !(pts[first] == p) ? i : first;
        ws.same[static_cast<size_t>(i)] = same;
        if (same == i) cells.Note(run, i, p);
      }
    }
  };
  ForEach(runs, 1, insert);
  cells.Place();
  auto put = [&](int, int32_t begin, int32_t end) {
    for (int32_t run = begin; run < end; ++run) {
      for (int32_t i = run * kRun; i < std::min(n, (run + 1) * kRun); ++i) {
        if (ws.same[static_cast<size_t>(i)] == i) cells.Put(run, i);
      }
    }
  };
  ForEach(runs, 1, put);
  auto build = [&](int, int32_t begin, int32_t end) {
    for (int32_t b = begin; b < end; ++b) cells.Build(b);
  };
  ForEach(CellTable::kBuckets, 8, build);
  ws.first.resize(static_cast<size_t>(n));
  ws.crowded.resize(static_cast<size_t>(n));
  // Each point's first at its position and whether it is crowded; the
  // crowded ones listed in order.
  const int32_t crowded = CountRuns(runs, ws.run_count, 0, [&](int32_t run) {
    int32_t count = 0;
    const Run items = RunOf(run, kRun, n);
    for (int32_t i = items.begin; i < items.end; ++i) {
      const int32_t same = ws.same[static_cast<size_t>(i)];
      if (same != i) {
        ws.first[static_cast<size_t>(i)] = ws.first[static_cast<size_t>(same)];
        ws.crowded[static_cast<size_t>(i)] = ws.crowded[static_cast<size_t>(same)];
        count += ws.crowded[static_cast<size_t>(i)];
        continue;
      }
      const Vec& p = pts[i];
      int32_t first = i;
      bool crowd = false;
      cells.ForNear(p, r, [&](int32_t j) {
        const Vec& q = pts[j];
        if (q == p) {
          first = std::min(first, j);
        } else {
          const Vec d = q - p;
          crowd = crowd || Dot(d, d) <= e2;
        }
      });
      ws.first[static_cast<size_t>(i)] = first;
      ws.crowded[static_cast<size_t>(i)] = crowd;
      count += crowd;
    }
    return count;
  });
  ws.crowd.resize(static_cast<size_t>(crowded));
  ws.rep.resize(static_cast<size_t>(n));
  WriteRuns(ws.run_count, [&](int32_t run, int32_t at) {
    const Run items = RunOf(run, kRun, n);
    for (int32_t i = items.begin; i < items.end; ++i) {
      ws.rep[static_cast<size_t>(i)] = ws.first[static_cast<size_t>(i)];
      if (ws.crowded[static_cast<size_t>(i)]) ws.crowd[static_cast<size_t>(at++)] = i;
    }
  });
  // The crowded ones in order, as the one thread would take them.
  PointGrid& grid = ws.grid;
  grid.Reset(reach, ws.crowd.size());
  ws.crowd_rep.clear();
  for (const int32_t i : ws.crowd) {
    int32_t v = grid.Near(pts[i]);
    if (v < 0) {
      v = grid.Add(pts[i]);
      ws.crowd_rep.push_back(i);
    }
    ws.rep[static_cast<size_t>(i)] = ws.crowd_rep[static_cast<size_t>(v)];
  }
  // The vertices numbered in the order they start.
  const int32_t vertices = CountRuns(runs, ws.run_count, 0, [&](int32_t run) {
    int32_t count = 0;
    const Run items = RunOf(run, kRun, n);
    for (int32_t i = items.begin; i < items.end; ++i) count += ws.rep[static_cast<size_t>(i)] == i;
    return count;
  });
  pos.resize(static_cast<size_t>(vertices));
  ws.id.resize(static_cast<size_t>(n));
  WriteRuns(ws.run_count, [&](int32_t run, int32_t at) {
    const Run items = RunOf(run, kRun, n);
    for (int32_t i = items.begin; i < items.end; ++i) {
      if (ws.rep[static_cast<size_t>(i)] != i) continue;
      pos[static_cast<size_t>(at)] = pts[i];
      ws.id[static_cast<size_t>(i)] = at++;
    }
  });
  vertex.resize(static_cast<size_t>(n));
  auto assign = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin * kRun; i < std::min(n, end * kRun); ++i) {
      vertex[static_cast<size_t>(i)] = ws.id[static_cast<size_t>(ws.rep[static_cast<size_t>(i)])];
    }
  };
  ForEach(runs, 1, assign);
}

// Over the pool. The points of one source share its position exactly, so
// a weld of the firsts, each point then taking its first's vertex
// (FollowFirsts), is the weld of every point: a later point at a position already met joins the first
// there, and takes no part in which other point lies nearest.
void TakeFirsts(const Vec* pts, const int32_t* src, int32_t n, int32_t sources, Firsts& f) {
  constexpr int32_t kRun = 4096;
  const int32_t runs = (n + kRun - 1) / kRun;
  f.first_of.assign(static_cast<size_t>(sources), std::numeric_limits<int32_t>::max());
  auto lowest = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin * kRun; i < std::min(n, end * kRun); ++i) {
      if (src[i] < 0) continue;
      int32_t* first = &f.first_of[static_cast<size_t>(src[i])];
      int32_t seen = __atomic_load_n(first, __ATOMIC_RELAXED);
      while (i < seen && !__atomic_compare_exchange_n(first, &seen, i, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
      }
    }
  };
  ForEach(runs, 1, lowest);
  auto is_first = [&](int32_t i) { return src[i] < 0 || f.first_of[static_cast<size_t>(src[i])] == i; };
  const int32_t firsts = CountRuns(runs, f.run_first, 0, [&](int32_t r) {
    int32_t c = 0;
    const Run items = RunOf(r, kRun, n);
    for (int32_t i = items.begin; i < items.end; ++i) c += is_first(i);
    return c;
  });
  f.pos.resize(static_cast<size_t>(firsts));
  f.place.resize(static_cast<size_t>(n));
  WriteRuns(f.run_first, [&](int32_t r, int32_t at) {
    const Run items = RunOf(r, kRun, n);
    for (int32_t i = items.begin; i < items.end; ++i) {
      if (!is_first(i)) continue;
      f.pos[static_cast<size_t>(at)] = pts[i];
      f.place[static_cast<size_t>(i)] = at++;
    }
  });
  auto follow = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin * kRun; i < std::min(n, end * kRun); ++i) {
      if (!is_first(i)) {
        f.place[static_cast<size_t>(i)] = f.place[static_cast<size_t>(f.first_of[static_cast<size_t>(src[i])])];
      }
    }
  };
  ForEach(runs, 1, follow);
}

void FollowFirsts(const Firsts& f, std::vector<int32_t>& vertex) {
  constexpr int32_t kRun = 4096;
  const int32_t n = static_cast<int32_t>(f.place.size());
  vertex.resize(static_cast<size_t>(n));
  auto take = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin * kRun; i < std::min(n, end * kRun); ++i) {
      vertex[static_cast<size_t>(i)] = f.vertex[static_cast<size_t>(f.place[static_cast<size_t>(i)])];
    }
  };
  ForEach((n + kRun - 1) / kRun, 1, take);
}

void WeldBySource(const Vec* pts, const int32_t* src, int32_t n, int32_t sources, const Reach& reach, WeldScratch& ws,
                  Firsts& f, std::vector<int32_t>& vertex, std::vector<Vec>& pos) {
  TakeFirsts(pts, src, n, sources, f);
  ExactWeld(f.pos.data(), static_cast<int32_t>(f.pos.size()), reach, ws, f.vertex, pos);
  FollowFirsts(f, vertex);
}

}  // namespace csg
