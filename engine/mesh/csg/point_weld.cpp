#include "engine/mesh/csg/point_weld.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/radix.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

namespace {

// The sweep's direction: slanted against every axis, unit length.
const Vec kAlong = Vec{1.0, 1.4142135623730951, 1.7320508075688772} * (1.0 / 2.449489742783178);

// Points per job of a sweep.
constexpr int32_t kSweepChunk = 4096;

}  // namespace

SweepScale SweepScale::Over(double lo, double hi) {
  SweepScale s;
  s.lo = lo;
  // Just under 2^32 steps over the range, so that hi's stays in range.
  s.scale = hi > lo ? 4294967040.0 / (hi - lo) : 0.0;
  return s;
}

// Each product and sum of the dot product rounds by half a step of its
// size at most, so two points' `along` are off by a few steps of their
// coordinate sums; a point within the reach of p has a sum at most that
// of p and the reach's sum (the reach's √3 times, below 2).
double SweepOrder::Window(double reach, const Vec& p) {
  const double sum = std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z) + 2.0 * reach;
  return reach + 16.0 * std::numeric_limits<double>::epsilon() * sum;
}

uint64_t SweepScale::Place(double along) const {
  if (exact) {
    // The bits of a double, the sign's flipped and a negative's all
    // flipped, keep the order; a zero's sign is dropped first.
    const double a = along + 0.0;
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
  }
  // Rounding keeps the order (a - lo and its product with a positive scale
  // never decrease as a grows): points farther along never get a lower place.
  const double x = (along - lo) * scale;
  return x <= 0.0 ? 0u : (x >= 4294967040.0 ? 4294967040u : static_cast<uint64_t>(x));
}

void SweepOrder::Range(const Vec* pts, int32_t n, double& lo, double& hi) {
  // Per thread, then together: the least and the greatest of a set are
  // the same whichever way it is split.
  struct Span {
    double lo, hi;
  };
  Span spans[WorkerPool::kMaxThreads];
  FoldPerThread(
      n, Span{lo, hi},
      [&](Span& s, int32_t i) {
        const double a = Dot(pts[i], kAlong);
        s.lo = std::min(s.lo, a);
        s.hi = std::max(s.hi, a);
      },
      spans);
  for (const Span& s : spans) {
    lo = std::min(lo, s.lo);
    hi = std::max(hi, s.hi);
  }
}

void SweepOrder::SortUncrowded(const Vec* pts, int32_t n, SweepScale& scale) {
  if (!Sort(pts, n, scale)) return;
  scale.exact = true;
  Sort(pts, n, scale);
}

bool SweepOrder::Sort(const Vec* pts, int32_t n, const SweepScale& scale) {
  // Steps in 32 bits, so that the common sort moves half the bytes.
  return scale.exact ? SortBy(pts, n, scale, exact_place, exact_radix_) : SortBy(pts, n, scale, place, radix_);
}

template <class Key>
bool SweepOrder::SortBy(const Vec* pts, int32_t n, const SweepScale& scale, std::vector<Key>& place,
                        RadixScratch<Key>& radix) {
  const size_t count = static_cast<size_t>(n);
  along.resize(count);
  along_of_point_.resize(count);
  place.resize(count);
  order.resize(count);
  pos.resize(count);
  if (count == 0) return false;
  auto key = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      along_of_point_[static_cast<size_t>(i)] = Dot(pts[i], kAlong);
      place[static_cast<size_t>(i)] = static_cast<Key>(scale.Place(along_of_point_[static_cast<size_t>(i)]));
      order[static_cast<size_t>(i)] = i;
    }
  };
  ForEach(n, Grain(n, 8192), key);
  // Stable, so that equal places keep the points' order.
  RadixSort(place, order, scale.Bits(), radix);
  // Crowded: more than kCrowd points at one place that are not all at
  // one position along the direction (points at one position are repeats
  // the weld's tables missed, or rare, and finer places would not part
  // them).
  constexpr int32_t kCrowd = 64;
  uint8_t crowded[WorkerPool::kMaxThreads] = {};
  auto take = [&](int slot, int32_t begin, int32_t end) {
    for (int32_t k = begin; k < end; ++k) {
      pos[static_cast<size_t>(k)] = pts[order[static_cast<size_t>(k)]];
      along[static_cast<size_t>(k)] = along_of_point_[static_cast<size_t>(order[static_cast<size_t>(k)])];
    }
    // Places first, in a loop of compares alone; positions only where
    // places repeat.
    bool repeats = false;
    for (int32_t k = std::max(begin, kCrowd); k < end; ++k) {
      repeats |= place[static_cast<size_t>(k)] == place[static_cast<size_t>(k - kCrowd)];
    }
    if (!repeats) return;
    for (int32_t k = std::max(begin, kCrowd); k < end; ++k) {
      const size_t at = static_cast<size_t>(k);
      if (place[at] == place[at - kCrowd] &&
          along_of_point_[static_cast<size_t>(order[at])] != along_of_point_[static_cast<size_t>(order[at - kCrowd])]) {
        crowded[slot] = 1;
        return;
      }
    }
  };
  ForEach(n, Grain(n, 8192), take);
  return std::any_of(crowded, crowded + WorkerPool::kMaxThreads, [](uint8_t c) { return c != 0; });
}

namespace {

// Bits of a position for a small table's slot.
uint32_t PositionHash(const Vec& p) {
  uint64_t b[3];
  std::memcpy(&b[0], &p.x, 8);
  std::memcpy(&b[1], &p.y, 8);
  std::memcpy(&b[2], &p.z, 8);
  const uint64_t k = b[0] * 0x9e3779b97f4a7c15ULL ^ (b[1] * 0xc2b2ae3d27d4eb4fULL + (b[1] >> 29)) ^
                     (b[2] * 0x165667b19e3779f9ULL + (b[2] >> 31));
  return static_cast<uint32_t>(k >> 40);
}

// A mesh repeats its positions, a vertex in every triangle round it, and
// the repeats come close together: per point, an earlier point at exactly
// its position found among the latest few thousand positions (else the
// point itself), and the points that are no such repeat, in order. A
// repeat the table misses goes on as a point of its own; the weld joins
// it with its first all the same.
void DropRepeats(const Vec* pts, int32_t n, WeldScratch& ws) {
  // In runs of points over the pool, each run with a table of its own:
  // which repeats a run misses (those of points of an earlier run) changes
  // nothing welded, only how many points the weld sorts.
  constexpr uint32_t kSlots = 1u << 17;
  const int32_t run = std::max(Grain(n, 1 << 16), int32_t{4096});
  const int32_t runs = RunsOf(n, run);
  std::vector<int32_t>& rep = ws.rep;
  std::vector<int32_t>& run_first = ws.run_first;
  rep.resize(static_cast<size_t>(n));
  run_first.assign(static_cast<size_t>(runs) + 1, 0);
  // First rep[i] := an earlier point of the run at p_i, or -1.
  // A table twice the run's length (the demo's cubes would otherwise clear
  // half a megabyte per weld for two dozen points).
  uint32_t slots = 64;
  while (slots < kSlots && slots < 2u * static_cast<uint32_t>(std::min(n, run))) slots *= 2;
  ForRuns(n, run, [&](int slot, int32_t r, Run items) {
    std::vector<int32_t>& recent = ws.recent[slot];
    recent.assign(slots, -1);
    int32_t count = 0;
    for (int32_t i = items.begin; i < items.end; ++i) {
      int32_t& at = recent[PositionHash(pts[i]) & (slots - 1)];
      if (at >= 0 && pts[at] == pts[i]) {
        rep[static_cast<size_t>(i)] = at;
        continue;
      }
      at = i;
      rep[static_cast<size_t>(i)] = -1;
      ++count;
    }
    run_first[static_cast<size_t>(r) + 1] = count;
  });
  PrefixCounts(run_first, 0);
  ws.distinct_pos.resize(static_cast<size_t>(run_first[static_cast<size_t>(runs)]));
  // Then rep[i] := its first's place among the distinct points.
  ForRuns(n, run, [&](int, int32_t r, Run items) {
    int32_t at = run_first[static_cast<size_t>(r)];
    for (int32_t i = items.begin; i < items.end; ++i) {
      const int32_t first = rep[static_cast<size_t>(i)];
      if (first >= 0) {
        rep[static_cast<size_t>(i)] = rep[static_cast<size_t>(first)];
        continue;
      }
      ws.distinct_pos[static_cast<size_t>(at)] = pts[i];
      rep[static_cast<size_t>(i)] = at++;
    }
  });
}

void WeldDistinct(const Vec* pts, int32_t n, const Reach& reach, const SweepScale& scale, WeldScratch& ws,
                  std::vector<int32_t>& vertex, std::vector<Vec>& pos);

// The weld of the n points whose distinct ones ws.distinct_pos holds (with
// each point's place among them in ws.rep), sorted along the direction
// into ws.sweep by `scale`.
void WeldSorted(int32_t n, const Reach& reach, const SweepScale& scale, WeldScratch& ws,
                std::vector<int32_t>& vertex, std::vector<Vec>& pos) {
  WeldDistinct(ws.distinct_pos.data(), static_cast<int32_t>(ws.distinct_pos.size()), reach, scale, ws,
               ws.distinct_vertex, pos);
  vertex.resize(static_cast<size_t>(n));
  auto follow = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      vertex[static_cast<size_t>(i)] = ws.distinct_vertex[static_cast<size_t>(ws.rep[static_cast<size_t>(i)])];
    }
  };
  ForEach(n, Grain(n, 8192), follow);
}

void WeldDistinct(const Vec* pts, int32_t n, const Reach& reach, const SweepScale& scale, WeldScratch& ws,
                  std::vector<int32_t>& vertex, std::vector<Vec>& pos) {
  const size_t count = static_cast<size_t>(n);
  vertex.resize(count);
  pos.clear();
  if (n == 0) return;
  const SweepOrder& sweep = ws.sweep;
  const double e2 = reach.within * reach.within;
  // Each point's first point at its position (the points at one position
  // share their place along the direction, so they come together in the
  // order, the first of them first), and the pairs within the reach at
  // different positions.
  std::vector<int32_t>& same = ws.same;
  same.resize(count);
  const std::vector<int32_t>& order = sweep.order;
  const std::vector<Vec>& sorted = sweep.pos;
  // In chunks over the pool, each chunk's pairs in the points' order. A
  // point's first at its position is the earliest in the order of those
  // on its place at that position (the serial sweep's first to reach it).
  const int32_t chunks = RunsOf(n, kSweepChunk);
  ws.near_of_chunk.resize(static_cast<size_t>(chunks));
  auto sweep_chunk = [&](const auto& place, int32_t begin, int32_t end) {
    for (int32_t c = begin; c < end; ++c) {
      std::vector<std::pair<int32_t, int32_t>>& near = ws.near_of_chunk[static_cast<size_t>(c)];
      near.clear();
      const Run ks = RunOf(c, kSweepChunk, n);
      for (size_t k = static_cast<size_t>(ks.begin); k < static_cast<size_t>(ks.end); ++k) {
        const int32_t a = order[k];
        const Vec& p = sorted[k];
        size_t first = k;
        for (size_t j = k; j-- > 0 && place[j] == place[k];) {
          if (sorted[j] == p) first = j;
        }
        same[static_cast<size_t>(a)] = order[first];
        const uint64_t limit = scale.Place(sweep.along[k] + SweepOrder::Window(reach.box, p));
        for (size_t j = k + 1; j < count && place[j] <= limit; ++j) {
          const Vec& q = sorted[j];
          if (q == p) continue;
          const Vec d = q - p;
          if (Dot(d, d) <= e2) near.emplace_back(a, order[j]);
        }
      }
    }
  };
  sweep.WithPlaces(scale, [&](const auto& place) {
    auto job = [&](int, int32_t begin, int32_t end) { sweep_chunk(place, begin, end); };
    ForEach(chunks, 1, job);
  });
  ws.near.clear();
  for (const auto& part : ws.near_of_chunk) ws.near.insert(ws.near.end(), part.begin(), part.end());
  // A crowded point has another position within the reach; every point
  // within the reach of a crowded one is crowded too. The others start a
  // vertex at their position's first point and join it elsewhere.
  std::vector<uint8_t>& crowded = ws.crowded;
  crowded.assign(count, 0);
  for (auto& [a, b] : ws.near) {
    a = same[static_cast<size_t>(a)];
    b = same[static_cast<size_t>(b)];
    crowded[static_cast<size_t>(a)] = crowded[static_cast<size_t>(b)] = 1;
  }
  // Per crowded first point, the first points near it.
  std::vector<int32_t>& first = ws.near_first;
  std::vector<int32_t>& list = ws.near_list;
  BucketLists(
      count,
      [&](auto&& put) {
        for (const auto& [a, b] : ws.near) {
          put(a, b);
          put(b, a);
        }
      },
      first, list, ws.vertex_of, ws.gather_first);
  // Which first points start a vertex: each one that is not crowded, and,
  // in the points' order, each crowded one with no vertex started before it
  // among the points near it; the other crowded ones join the nearest of
  // those (ties to the earlier, whose vertex comes first). Only the crowded
  // ones, all near only each other, are taken in turn; the vertices are
  // then numbered in the order of the points that start them.
  std::vector<uint8_t>& starts = ws.starts;
  std::vector<int32_t>& joins = ws.joins;  // per crowded first point that joins: the point it joins
  starts.resize(count);
  joins.resize(count);
  auto plain = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      starts[static_cast<size_t>(i)] = same[static_cast<size_t>(i)] == i && !crowded[static_cast<size_t>(i)];
    }
  };
  ForEach(n, Grain(n, 8192), plain);
  Gather(
      n, [&](int32_t i) { return crowded[static_cast<size_t>(i)] && same[static_cast<size_t>(i)] == i; },
      ws.gather_first, ws.crowded_firsts);
  for (const int32_t i : ws.crowded_firsts) {
    int32_t best = -1;
    double best_d = std::numeric_limits<double>::infinity();
    for (int32_t k = first[static_cast<size_t>(i)]; k < first[static_cast<size_t>(i) + 1]; ++k) {
      const int32_t j = list[static_cast<size_t>(k)];
      if (j > i || !starts[static_cast<size_t>(j)]) continue;
      const Vec d = pts[j] - pts[i];
      const double d2 = Dot(d, d);
      if (d2 < best_d || (d2 == best_d && j < best)) {
        best = j;
        best_d = d2;
      }
    }
    starts[static_cast<size_t>(i)] = best < 0;
    joins[static_cast<size_t>(i)] = best;
  }
  std::vector<int32_t>& starters = ws.starters;
  Gather(n, [&](int32_t i) { return starts[static_cast<size_t>(i)] != 0; }, ws.gather_first, starters);
  std::vector<int32_t>& number = ws.leader_vertex;  // per point that starts a vertex: its vertex
  number.resize(count);
  pos.resize(starters.size());
  auto started = [&](int, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) {
      const int32_t i = starters[static_cast<size_t>(r)];
      pos[static_cast<size_t>(r)] = pts[i];
      number[static_cast<size_t>(i)] = r;
    }
  };
  const int32_t vertices = static_cast<int32_t>(starters.size());
  ForEach(vertices, Grain(vertices, 8192), started);
  auto of_firsts = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      if (same[static_cast<size_t>(i)] != i) continue;
      const int32_t leader = starts[static_cast<size_t>(i)] ? i : joins[static_cast<size_t>(i)];
      vertex[static_cast<size_t>(i)] = number[static_cast<size_t>(leader)];
    }
  };
  ForEach(n, Grain(n, 8192), of_firsts);
  auto of_repeats = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const int32_t f = same[static_cast<size_t>(i)];
      if (f != i) vertex[static_cast<size_t>(i)] = vertex[static_cast<size_t>(f)];
    }
  };
  ForEach(n, Grain(n, 8192), of_repeats);
}

}  // namespace

void WeldPoints(const Vec* pts, int32_t n, const Reach& reach, WeldScratch& ws, std::vector<int32_t>& vertex,
                std::vector<Vec>& pos) {
  DropRepeats(pts, n, ws);
  const Vec* distinct = ws.distinct_pos.data();
  const int32_t count = static_cast<int32_t>(ws.distinct_pos.size());
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  SweepOrder::Range(distinct, count, lo, hi);
  SweepScale scale = SweepScale::Over(lo, hi);
  ws.sweep.SortUncrowded(distinct, count, scale);
  WeldSorted(n, reach, scale, ws, vertex, pos);
}

void WeldSnapped(int32_t n, const Reach& reach, WeldScratch& ws, std::vector<int32_t>& vertex,
                 std::vector<Vec>& pos) {
  WeldSorted(n, reach, ws.snap_scale, ws, vertex, pos);
}

bool SnapPoints(const Vec* pts_in, int32_t n_in, const std::vector<Vec>& onto, const Reach& reach, WeldScratch& ws,
                std::vector<Vec>& out_all) {
  if (n_in == 0 || onto.empty()) {
    out_all.assign(pts_in, pts_in + n_in);
    return true;
  }
  out_all.resize(static_cast<size_t>(n_in));
  // Repeats snap as their first does.
  DropRepeats(pts_in, n_in, ws);
  const Vec* pts = ws.distinct_pos.data();
  const int32_t n = static_cast<int32_t>(ws.distinct_pos.size());
  std::vector<Vec>& out = ws.snapped;
  const size_t count = static_cast<size_t>(n);
  out.resize(count);
  SweepOrder& sweep = ws.sweep;
  SweepOrder& targets = ws.onto;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  SweepOrder::Range(pts, n, lo, hi);
  SweepOrder::Range(onto.data(), static_cast<int32_t>(onto.size()), lo, hi);
  SweepScale scale = SweepScale::Over(lo, hi);
  // One scale for both sets: where either is crowded, both go exact.
  const bool crowded = sweep.Sort(pts, n, scale);
  if (targets.Sort(onto.data(), static_cast<int32_t>(onto.size()), scale) || crowded) {
    scale.exact = true;
    sweep.Sort(pts, n, scale);
    targets.Sort(onto.data(), static_cast<int32_t>(onto.size()), scale);
  }
  ws.snap_scale = scale;
  const double e2 = reach.within * reach.within;
  // Both in order along the direction. Each point's window starts where
  // no later point's does before it (the least start from it on): so the
  // starts never go back, and the targets of each point's window start
  // where those of the point before start, or later. The starts first,
  // then the points in chunks over the pool.
  std::vector<uint64_t>& from = ws.from;
  from.resize(count);
  auto starts = [&](int, int32_t begin, int32_t end) {
    for (int32_t k = begin; k < end; ++k) {
      const double at = sweep.along[static_cast<size_t>(k)];
      from[static_cast<size_t>(k)] = scale.Place(at - SweepOrder::Window(reach.box, sweep.pos[static_cast<size_t>(k)]));
    }
  };
  ForEach(n, Grain(n, 8192), starts);
  for (size_t k = count - 1; k-- > 0;) from[k] = std::min(from[k], from[k + 1]);
  const size_t targets_count = onto.size();
  // Per thread: whether a point it took moved (to other bits: a zero's
  // sign counts, since the weld hashes the bits).
  uint8_t moved[WorkerPool::kMaxThreads] = {};
  auto snap = [&](const auto& place, int slot, int32_t begin, int32_t end) {
    size_t first = static_cast<size_t>(
        std::lower_bound(place.begin(), place.end(), from[static_cast<size_t>(begin)]) - place.begin());
    for (size_t k = static_cast<size_t>(begin); k < static_cast<size_t>(end); ++k) {
      const int32_t i = sweep.order[k];
      const Vec& p = sweep.pos[k];
      const double at = sweep.along[k];
      const uint64_t to = scale.Place(at + SweepOrder::Window(reach.box, p));
      while (first < targets_count && place[first] < from[k]) ++first;
      int32_t best = -1;
      double best_d = std::numeric_limits<double>::infinity();
      for (size_t j = first; j < targets_count && place[j] <= to; ++j) {
        const int32_t v = targets.order[j];
        const Vec d = targets.pos[j] - p;
        const double d2 = Dot(d, d);
        if (d2 <= e2 && (d2 < best_d || (d2 == best_d && v < best))) {
          best = v;
          best_d = d2;
        }
      }
      Vec& put = out[static_cast<size_t>(i)];
      put = best >= 0 ? onto[static_cast<size_t>(best)] : p;
      if (std::memcmp(&put, &p, sizeof(Vec)) != 0) moved[slot] = 1;
    }
  };
  targets.WithPlaces(scale, [&](const auto& place) {
    auto job = [&](int slot, int32_t begin, int32_t end) { snap(place, slot, begin, end); };
    ForEach(n, Grain(n, kSweepChunk), job);
  });
  auto follow = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      out_all[static_cast<size_t>(i)] = out[static_cast<size_t>(ws.rep[static_cast<size_t>(i)])];
    }
  };
  ForEach(n_in, Grain(n_in, 8192), follow);
  return std::any_of(moved, moved + WorkerPool::kMaxThreads, [](uint8_t m) { return m != 0; });
}

void TakeFirsts(const Vec* source_pos, const int32_t* src, int32_t n, int32_t sources, Firsts& f) {
  constexpr int32_t kRun = 4096;
  const int32_t runs = RunsOf(n, kRun);
  f.first_of.assign(static_cast<size_t>(sources), std::numeric_limits<int32_t>::max());
  auto lowest = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      int32_t* first = &f.first_of[static_cast<size_t>(src[i])];
      int32_t seen = __atomic_load_n(first, __ATOMIC_RELAXED);
      while (i < seen && !__atomic_compare_exchange_n(first, &seen, i, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
      }
    }
  };
  ForEach(n, Grain(n, kRun), lowest);
  auto is_first = [&](int32_t i) { return f.first_of[static_cast<size_t>(src[i])] == i; };
  const int32_t firsts = CountRuns(runs, f.run_first, 0, [&](int32_t r) {
    int32_t c = 0;
    const Run items = RunOf(r, kRun, n);
    for (int32_t i = items.begin; i < items.end; ++i) c += is_first(i);
    return c;
  });
  f.pos.resize(static_cast<size_t>(firsts));
  f.place_of_source.resize(static_cast<size_t>(sources));
  // A first's place goes to its source (the source's other points follow
  // it from there).
  WriteRuns(f.run_first, [&](int32_t r, int32_t at) {
    const Run items = RunOf(r, kRun, n);
    for (int32_t i = items.begin; i < items.end; ++i) {
      if (!is_first(i)) continue;
      const size_t s = static_cast<size_t>(src[i]);
      f.pos[static_cast<size_t>(at)] = source_pos[s];
      f.place_of_source[s] = at++;
    }
  });
}

void FollowFirsts(const Firsts& f, const int32_t* src, int32_t n, std::vector<int32_t>& vertex) {
  constexpr int32_t kRun = 4096;
  vertex.resize(static_cast<size_t>(n));
  auto take = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const int32_t place = f.place_of_source[static_cast<size_t>(src[i])];
      vertex[static_cast<size_t>(i)] = f.vertex[static_cast<size_t>(place)];
    }
  };
  ForEach(n, Grain(n, kRun), take);
}

}  // namespace csg
