#pragma once
// Points found by distance through a grid of cells: PointGrid, filled and
// asked on one thread, and CellTable, filled by many threads and then asked
// by many.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/mesh/csg/hash_table.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/vec.h"

namespace csg {

// Cells of a reach's width, addressed by a 64-bit key (never ~0; far
// cells may share one, so a cell's points are always told by distance).
struct CellIndex {
  double inv = 1.0;
  void Reset(const Reach& reach) {
    // No tolerance (operands with every corner at the origin): one cell.
    inv = reach.cell > 0.0 ? 1.0 / reach.cell : 0.0;
  }
  // floor(v * inv), without a call into the maths library: the products
  // stay far inside the int64 range (the tolerance is at least a few float
  // spacings of the largest coordinate).
  int64_t Cell(double v) const {
    const double x = v * inv;
    const int64_t t = static_cast<int64_t>(x);
    return t - (static_cast<double>(t) > x ? 1 : 0);
  }
  static uint64_t Key(int64_t x, int64_t y, int64_t z) {
    const uint64_t m = (uint64_t{1} << 21) - 1;
    const uint64_t k = ((static_cast<uint64_t>(x) & m) << 42) | ((static_cast<uint64_t>(y) & m) << 21) |
                       (static_cast<uint64_t>(z) & m);
    return k == ~uint64_t{0} ? k - 1 : k;
  }
  uint64_t KeyOf(const Vec& p) const { return Key(Cell(p.x), Cell(p.y), Cell(p.z)); }
  // Calls f(key) for every cell the box [p - r, p + r] touches.
  template <class F>
  void ForCells(const Vec& p, double r, F&& f) const {
    const int64_t x0 = Cell(p.x - r), x1 = Cell(p.x + r);
    const int64_t y0 = Cell(p.y - r), y1 = Cell(p.y + r);
    const int64_t z0 = Cell(p.z - r), z1 = Cell(p.z + r);
    for (int64_t cx = x0; cx <= x1; ++cx) {
      for (int64_t cy = y0; cy <= y1; ++cy) {
        for (int64_t cz = z0; cz <= z1; ++cz) f(Key(cx, cy, cz));
      }
    }
  }
};

// Points bucketed in cells (see Reach), for finding those within a reach of
// a point. A query looks only at the cells its box touches. Which point is
// found does not depend on the cells: the nearest, ties to the lower index.
class PointGrid {
 public:
  void Reset(const Reach& reach, size_t expected) {
    reach_ = reach;
    cells_.Reset(reach);
    map_.Reset(expected);
    next_.clear();
    pts_.clear();
    next_.reserve(expected);
    pts_.reserve(expected);
  }
  // Index of the stored point nearest p within the reach (ties to the
  // lower index), or -1.
  int32_t Near(const Vec& p) const {
    const double e2 = reach_.within * reach_.within;
    int32_t best = -1;
    double best_d = std::numeric_limits<double>::infinity();
    cells_.ForCells(p, reach_.box, [&](uint64_t key) {
      const int32_t* head = map_.Find(key);
      for (int32_t i = head != nullptr ? *head : -1; i >= 0; i = next_[static_cast<size_t>(i)]) {
        const Vec d = pts_[static_cast<size_t>(i)] - p;
        const double d2 = Dot(d, d);
        if (d2 <= e2 && (d2 < best_d || (d2 == best_d && i < best))) {
          best = i;
          best_d = d2;
        }
      }
    });
    return best;
  }
  int32_t Add(const Vec& p) {
    const int32_t id = static_cast<int32_t>(pts_.size());
    pts_.push_back(p);
    next_.push_back(-1);
    bool inserted = false;
    int32_t* head = map_.FindOrAdd(cells_.KeyOf(p), id, inserted);
    if (!inserted) {
      next_.back() = *head;
      *head = id;
    }
    return id;
  }
  const Vec& At(int32_t i) const { return pts_[static_cast<size_t>(i)]; }
  size_t Size() const { return pts_.size(); }
  // Hands the points over (the grid is empty after).
  void TakePoints(std::vector<Vec>& out) {
    out.swap(pts_);
    pts_.clear();
  }

 private:
  Reach reach_;
  CellIndex cells_;
  // The latest point of each cell; cells whose keys' 32 bits agree share
  // a list, the points told apart by distance.
  HashTable<int32_t, uint32_t> map_;
  std::vector<int32_t> next_;
  std::vector<Vec> pts_;
};

// Points in cells like PointGrid's, built by many threads and then read by
// many, without a write two threads share: the points are first shared out
// among kBuckets buckets by their cell (Note, per run of points, then
// Place), each bucket's table of cells is then built by one thread (Put,
// per run, then Build, per bucket), and lookups read the tables. Which
// points a cell lists, and in which order, follows from the points alone.
class CellTable {
 public:
  static constexpr int kBucketBits = 8;
  static constexpr int32_t kBuckets = int32_t{1} << kBucketBits;
  void Reset(const Reach& reach, int32_t points, int32_t runs) {
    cells_.Reset(reach);
    key_.resize(static_cast<size_t>(points));
    count_.assign(static_cast<size_t>(runs) * kBuckets, 0);
    runs_ = runs;
  }
  // Point i of run `run` goes in (each once, from the run's thread).
  void Note(int32_t run, int32_t i, const Vec& p) {
    const uint64_t key = cells_.KeyOf(p);
    key_[static_cast<size_t>(i)] = key;
    ++count_[static_cast<size_t>(run) * kBuckets + static_cast<size_t>(BucketOf(key))];
  }
  // Where each run's points go among each bucket's.
  void Place() {
    first_.assign(kBuckets + 1, 0);
    // Each bucket's count, then each run's place in it, the runs in order:
    // the counts are read run by run, as they lie.
    for (int32_t r = 0; r < runs_; ++r) {
      const int32_t* c = &count_[static_cast<size_t>(r) * kBuckets];
      for (int32_t b = 0; b < kBuckets; ++b) first_[static_cast<size_t>(b) + 1] += c[b];
    }
    int32_t at = 0;
    for (int32_t b = 0; b < kBuckets; ++b) {
      const int32_t here = first_[static_cast<size_t>(b) + 1];
      first_[static_cast<size_t>(b)] = at;
      at += here;
    }
    std::array<int32_t, kBuckets> cursor;
    std::copy(first_.begin(), first_.end() - 1, cursor.begin());
    for (int32_t r = 0; r < runs_; ++r) {
      int32_t* c = &count_[static_cast<size_t>(r) * kBuckets];
      for (int32_t b = 0; b < kBuckets; ++b) {
        const int32_t here = c[b];
        c[b] = cursor[static_cast<size_t>(b)];
        cursor[static_cast<size_t>(b)] += here;
      }
    }
    first_[kBuckets] = at;
    items_.resize(static_cast<size_t>(at));
    next_.resize(static_cast<size_t>(at));
  }
  // Point i, noted in run `run`, put in its bucket (the run's points in order).
  void Put(int32_t run, int32_t i) {
    const int32_t b = BucketOf(key_[static_cast<size_t>(i)]);
    items_[static_cast<size_t>(count_[static_cast<size_t>(run) * kBuckets + static_cast<size_t>(b)]++)] = i;
  }
  // Bucket b's table of cells, each listing its points in order.
  void Build(int32_t b) {
    const int32_t first = first_[static_cast<size_t>(b)], last = first_[static_cast<size_t>(b) + 1];
    HashTable<Cell>& table = tables_[static_cast<size_t>(b)];
    table.Reset(static_cast<size_t>(last - first));
    for (int32_t k = first; k < last; ++k) {
      next_[static_cast<size_t>(k)] = -1;
      bool inserted = false;
      Cell& c = *table.FindOrAdd(key_[static_cast<size_t>(items_[static_cast<size_t>(k)])], {k, k}, inserted);
      if (!inserted) {
        next_[static_cast<size_t>(c.last)] = k;
        c.last = k;
      }
    }
  }
  // Calls f(j) for every point j in the cells the box [p - r, p + r] touches.
  template <class F>
  void ForNear(const Vec& p, double r, F&& f) const {
    cells_.ForCells(p, r, [&](uint64_t key) {
      const Cell* c = tables_[static_cast<size_t>(BucketOf(key))].Find(key);
      if (c == nullptr) return;
      for (int32_t k = c->first; k >= 0; k = next_[static_cast<size_t>(k)]) f(items_[static_cast<size_t>(k)]);
    });
  }

 private:
  // A cell's points: the first and last of its list.
  struct Cell {
    int32_t first, last;
  };
  // The top bits of the key's mix for the bucket (the table of the bucket
  // takes its place from the low ones).
  static int32_t BucketOf(uint64_t key) { return static_cast<int32_t>(Mix(key) >> (64 - kBucketBits)); }
  CellIndex cells_;
  int32_t runs_ = 0;
  std::vector<uint64_t> key_;
  std::vector<int32_t> count_, first_, items_, next_;
  std::vector<HashTable<Cell>> tables_ = std::vector<HashTable<Cell>>(kBuckets);
};

}  // namespace csg
