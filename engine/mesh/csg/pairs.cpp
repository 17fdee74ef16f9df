#include "engine/mesh/csg/pairs.h"

#include <algorithm>
#include <cmath>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

void TreeBuilder::Grid::Cells(const AABB& b, int lo[3], int hi[3]) const {
  // (v - box.lo) * scale rounds alike for every v, so it never puts a
  // larger coordinate in a lower cell: two boxes with a point in common
  // both touch that point's cell.
  auto cell = [](double v, double l, double s) {
    return static_cast<int>(std::min(std::max((v - l) * s, 0.0), double{kCells - 1}));
  };
  const double blo[3] = {b.lo.x, b.lo.y, b.lo.z}, bhi[3] = {b.hi.x, b.hi.y, b.hi.z};
  const double glo[3] = {box.lo.x, box.lo.y, box.lo.z};
  for (int k = 0; k < 3; ++k) {
    lo[k] = cell(blo[k], glo[k], scale[k]);
    hi[k] = cell(bhi[k], glo[k], scale[k]);
  }
}

namespace {

// Bits [lo, hi] of a row.
uint64_t RowMask(int lo, int hi) {
  const uint64_t upto_hi = hi >= 63 ? ~uint64_t{0} : (uint64_t{1} << (hi + 1)) - 1;
  return upto_hi & ~((uint64_t{1} << lo) - 1);
}

}  // namespace

bool TreeBuilder::Touches(int s, const Grid& grid, const AABB& b) const {
  if (!grid.used) return true;
  int lo[3], hi[3];
  grid.Cells(b, lo, hi);
  const uint64_t mask = RowMask(lo[0], hi[0]);
  const uint64_t* rows = marks_[s].data();
  for (int z = lo[2]; z <= hi[2]; ++z) {
    for (int y = lo[1]; y <= hi[1]; ++y) {
      if ((rows[static_cast<size_t>(y) + static_cast<size_t>(kCells) * static_cast<size_t>(z)] & mask) != 0) {
        return true;
      }
    }
  }
  return false;
}

const Trees& TreeBuilder::Build(const Solids& solids) {
  constexpr int32_t kRun = 8192;
  // Each operand's bounds, from those of runs of its boxes.
  for (int s = 0; s < 2; ++s) {
    const std::vector<AABB>& all = solids.op[s].box;
    const int32_t n = static_cast<int32_t>(all.size());
    const int32_t runs = RunsOf(n, kRun);
    run_bounds_.assign(static_cast<size_t>(runs), EmptyBox());
    ForRuns(n, kRun, [&](int, int32_t r, Run items) {
      for (int32_t t = items.begin; t < items.end; ++t)
        Grow(run_bounds_[static_cast<size_t>(r)], all[static_cast<size_t>(t)]);
    });
    AABB& b = out_.bounds[s];
    b = EmptyBox();
    for (const AABB& r : run_bounds_) Grow(b, r);
  }
  // The cells each operand's triangles touch where the bounds meet (of
  // those that reach the other's bounds: no other meets a triangle of the
  // other). A box across many cells costs a word per row it crosses:
  // where they come to more than a few per triangle, the grid is not
  // used.
  Grid grid;
  grid.box = {Vec{std::max(out_.bounds[0].lo.x, out_.bounds[1].lo.x), std::max(out_.bounds[0].lo.y, out_.bounds[1].lo.y),
                  std::max(out_.bounds[0].lo.z, out_.bounds[1].lo.z)},
              Vec{std::min(out_.bounds[0].hi.x, out_.bounds[1].hi.x), std::min(out_.bounds[0].hi.y, out_.bounds[1].hi.y),
                  std::min(out_.bounds[0].hi.z, out_.bounds[1].hi.z)}};
  {
    const double lo[3] = {grid.box.lo.x, grid.box.lo.y, grid.box.lo.z};
    const double hi[3] = {grid.box.hi.x, grid.box.hi.y, grid.box.hi.z};
    // Small operands are walked in less time than the cells take.
    grid.used = solids.op[0].box.size() + solids.op[1].box.size() >= 4096;
    for (int k = 0; k < 3; ++k) {
      const double span = hi[k] - lo[k];
      // Bounds that do not meet keep nothing anyway, and the cells of
      // unbounded or non-finite ones follow no order.
      if (!(span > 0.0) || !std::isfinite(span) || !std::isfinite(lo[k])) {
        grid.used = false;
        break;
      }
      grid.scale[k] = kCells / span;
      if (!std::isfinite(grid.scale[k])) grid.used = false;
    }
  }
  constexpr size_t kWords = static_cast<size_t>(kCells) * kCells;
  for (int s = 0; s < 2 && grid.used; ++s) {
    const AABB& other = out_.bounds[1 - s];
    const std::vector<AABB>& all = solids.op[s].box;
    const int32_t n = static_cast<int32_t>(all.size());
    const int lanes = CallShared() ? Pool().Threads() : 1;
    for (int l = 0; l < lanes; ++l) lane_marks_[l].assign(kWords, 0);
    // A run that would write more than its share of words gives up, and
    // the grid is not used.
    const int32_t runs = RunsOf(n, kRun);
    run_over_.assign(static_cast<size_t>(runs), 0);
    ForRuns(n, kRun, [&](int slot, int32_t r, Run items) {
      uint64_t* rows = lane_marks_[slot].data();
      int64_t left = 16 * int64_t{items.end - items.begin} + static_cast<int64_t>(kWords) / 4;
      for (int32_t t = items.begin; t < items.end; ++t) {
        const AABB& b = all[static_cast<size_t>(t)];
        if (!Overlaps(b, other)) continue;
        int lo[3], hi[3];
        grid.Cells(b, lo, hi);
        left -= int64_t{hi[1] - lo[1] + 1} * (hi[2] - lo[2] + 1);
        if (left < 0) {
          run_over_[static_cast<size_t>(r)] = 1;
          return;
        }
        const uint64_t mask = RowMask(lo[0], hi[0]);
        for (int z = lo[2]; z <= hi[2]; ++z) {
          for (int y = lo[1]; y <= hi[1]; ++y) {
            rows[static_cast<size_t>(y) + static_cast<size_t>(kCells) * static_cast<size_t>(z)] |= mask;
          }
        }
      }
    });
    for (const uint8_t over : run_over_) grid.used = grid.used && over == 0;
    if (!grid.used) break;
    marks_[s].assign(kWords, 0);
    for (int l = 0; l < lanes; ++l) {
      for (size_t w = 0; w < kWords; ++w) marks_[s][w] |= lane_marks_[l][w];
    }
  }
  // Where most of the cells either marks the other marks too (near copies,
  // whose surfaces meet everywhere), the grid would leave out next to
  // nothing: it is not read.
  if (grid.used) {
    int64_t cells = 0, shared = 0;
    for (size_t w = 0; w < kWords; ++w) {
      cells += __builtin_popcountll(marks_[0][w] | marks_[1][w]);
      shared += __builtin_popcountll(marks_[0][w] & marks_[1][w]);
    }
    grid.used = 2 * shared < cells;
  }
  // The triangles that reach the other operand's bounds and touch a cell
  // of its triangles, in order.
  for (int s = 0; s < 2; ++s) {
    const AABB& other = out_.bounds[1 - s];
    const std::vector<AABB>& all = solids.op[s].box;
    const int32_t n = static_cast<int32_t>(all.size());
    const int32_t runs = RunsOf(n, kRun);
    std::vector<int32_t>& items = out_.items[s];
    std::vector<AABB>& boxes = out_.boxes[s];
    keep_.resize(static_cast<size_t>(n));
    const int32_t kept = CountRuns(runs, run_first_, 0, [&](int32_t r) {
      int32_t c = 0;
      const Run of = RunOf(r, kRun, n);
      for (int32_t t = of.begin; t < of.end; ++t) {
        const AABB& b = all[static_cast<size_t>(t)];
        const bool keep = Overlaps(b, other) && Touches(1 - s, grid, b);
        keep_[static_cast<size_t>(t)] = keep;
        c += keep;
      }
      return c;
    });
    items.resize(static_cast<size_t>(kept));
    boxes.resize(static_cast<size_t>(kept));
    WriteRuns(run_first_, [&](int32_t r, int32_t at) {
      const Run of = RunOf(r, kRun, n);
      for (int32_t t = of.begin; t < of.end; ++t) {
        if (keep_[static_cast<size_t>(t)] == 0) continue;
        items[static_cast<size_t>(at)] = t;
        boxes[static_cast<size_t>(at++)] = all[static_cast<size_t>(t)];
      }
    });
  }
  // Each tree's sort (shared over the pool), then each tree's top split
  // down to a part or two per thread and the parts of both shared out.
  BoxTree* tree = out_.tree;
  const int32_t threads = CallShared() ? Pool().Threads() : 1;
  for (int s = 0; s < 2; ++s) tree[s].Order(out_.boxes[s]);
  for (int s = 0; s < 2; ++s) {
    const int32_t count = static_cast<int32_t>(out_.boxes[s].size());
    tree[s].SplitTop(threads > 1 ? std::max<int32_t>(1024, count / (2 * threads)) : count);
  }
  const int32_t parts_a = tree[0].Parts(), parts = parts_a + tree[1].Parts();
  auto part = [&](int, int32_t begin, int32_t end) {
    for (int32_t k = begin; k < end; ++k) {
      const int s = k < parts_a ? 0 : 1;
      tree[s].BuildPart(out_.boxes[s], k < parts_a ? k : k - parts_a);
    }
  };
  ForEach(parts, 1, part);
  for (int s = 0; s < 2; ++s) tree[s].FinishTop();
  return out_;
}

const Partners& PairWalker::Walk(const Solids& solids, const Trees& trees, int by) {
  const int other = 1 - by;
  const Solid& P = solids.op[by];
  const BoxTree& tree_p = trees.tree[by];
  const BoxTree& tree_q = trees.tree[other];
  const std::vector<int32_t>& items_p = trees.items[by];
  const std::vector<int32_t>& items_q = trees.items[other];
  tree_p.StartPairs(tree_q, CallShared() ? static_cast<size_t>(Pool().Threads()) * 16 : 1, start_pairs_);
  for (Lane& lane : lanes_) lane.pairs.clear();
  auto walk = [&](int slot, int32_t begin, int32_t end) {
    std::vector<uint64_t>& pairs = lanes_[slot].pairs;
    for (int32_t k = begin; k < end; ++k) {
      const auto [p, q] = start_pairs_[static_cast<size_t>(k)];
      tree_p.OverlapPairs(tree_q, p, q, [&](int32_t i, int32_t j) {
        pairs.push_back(static_cast<uint64_t>(items_p[static_cast<size_t>(i)]) << 32 |
                        static_cast<uint32_t>(items_q[static_cast<size_t>(j)]));
      });
    }
  };
  ForEach(static_cast<int32_t>(start_pairs_.size()), 1, walk);
  std::vector<int32_t>& first = out_.first;
  std::vector<int32_t>& list = out_.list;
  BucketLists(
      static_cast<size_t>(P.Count()),
      [&](auto&& put) {
        for (const Lane& lane : lanes_) {
          for (const uint64_t p : lane.pairs) put(static_cast<int32_t>(p >> 32), static_cast<int32_t>(p & 0xffffffffu));
        }
      },
      first, list, cursor_, run_sums_);
  auto order = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      std::sort(list.begin() + first[static_cast<size_t>(i)], list.begin() + first[static_cast<size_t>(i) + 1]);
    }
  };
  ForEach(P.Count(), 1024, order);
  return out_;
}

}  // namespace csg
