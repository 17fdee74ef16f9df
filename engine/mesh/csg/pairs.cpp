#include "engine/mesh/csg/pairs.h"

#include <algorithm>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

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
  // The triangles that reach the other operand's bounds, in order.
  for (int s = 0; s < 2; ++s) {
    const AABB& other = out_.bounds[1 - s];
    const std::vector<AABB>& all = solids.op[s].box;
    const int32_t n = static_cast<int32_t>(all.size());
    const int32_t runs = RunsOf(n, kRun);
    std::vector<int32_t>& items = out_.items[s];
    std::vector<AABB>& boxes = out_.boxes[s];
    const int32_t kept = CountRuns(runs, run_first_, 0, [&](int32_t r) {
      int32_t c = 0;
      const Run of = RunOf(r, kRun, n);
      for (int32_t t = of.begin; t < of.end; ++t) c += Overlaps(all[static_cast<size_t>(t)], other);
      return c;
    });
    items.resize(static_cast<size_t>(kept));
    boxes.resize(static_cast<size_t>(kept));
    WriteRuns(run_first_, [&](int32_t r, int32_t at) {
      const Run of = RunOf(r, kRun, n);
      for (int32_t t = of.begin; t < of.end; ++t) {
        if (!Overlaps(all[static_cast<size_t>(t)], other)) continue;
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
  first.assign(static_cast<size_t>(P.Count()) + 1, 0);
  for (const Lane& lane : lanes_) {
    for (const uint64_t p : lane.pairs) ++first[static_cast<size_t>(p >> 32) + 1];
  }
  PrefixCounts(first, 0);
  cursor_.assign(first.begin(), first.end() - 1);
  std::vector<int32_t>& list = out_.list;
  list.resize(static_cast<size_t>(first.back()));
  for (const Lane& lane : lanes_) {
    for (const uint64_t p : lane.pairs) {
      list[static_cast<size_t>(cursor_[static_cast<size_t>(p >> 32)]++)] = static_cast<int32_t>(p & 0xffffffffu);
    }
  }
  auto order = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      std::sort(list.begin() + first[static_cast<size_t>(i)], list.begin() + first[static_cast<size_t>(i) + 1]);
    }
  };
  ForEach(P.Count(), 1024, order);
  return out_;
}

}  // namespace csg
