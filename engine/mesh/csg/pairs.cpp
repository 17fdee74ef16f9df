#include "engine/mesh/csg/pairs.h"

#include <algorithm>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

namespace {

// The size of the parts of the operands' trees left to the queries.
constexpr int32_t kLeftPart = 512;

}  // namespace

const Trees& TreeBuilder::Build(const Solids& solids) {
  // The tops, split down to a part or two per thread, each on a thread,
  // after the six sorts. On one thread the parts are left to the queries
  // instead: a part no pair or ray reaches (the far side of a curved
  // operand) is never built.
  BoxTree* tree = out_.tree;
  const int32_t threads = Pool().Threads();
  const bool leave = !CallShared();
  auto prepare = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) tree[i].Prepare(solids.op[i].box);
  };
  ForEach(2, 1, prepare);
  auto sort = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) tree[i / 3].SortAlong(i % 3);
  };
  ForEach(6, 1, sort);
  auto top = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const int32_t count = static_cast<int32_t>(solids.op[i].box.size());
      tree[i].SplitTop(leave ? kLeftPart : std::max<int32_t>(1024, count / threads));
    }
  };
  ForEach(2, 1, top);
  const int32_t parts_a = tree[0].Parts(), parts = leave ? 0 : parts_a + tree[1].Parts();
  auto part = [&](int slot, int32_t begin, int32_t end) {
    for (int32_t k = begin; k < end; ++k) {
      const int s = k < parts_a ? 0 : 1;
      tree[s].BuildPart(solids.op[s].box, k < parts_a ? k : k - parts_a, slot);
    }
  };
  ForEach(parts, 1, part);
  for (int s = 0; s < 2; ++s) {
    if (leave) {
      tree[s].LeaveParts(solids.op[s].box);
    } else {
      tree[s].FinishTop();
    }
    out_.bounds[s] = tree[s].Empty() ? AABB{} : tree[s].Bounds();
  }
  return out_;
}

const Partners& PairWalker::Walk(const Solids& solids, const Trees& trees, int by) {
  const int other = 1 - by;
  const Solid& P = solids.op[by];
  const Solid& Q = solids.op[other];
  const BoxTree& tree_p = trees.tree[by];
  const BoxTree& tree_q = trees.tree[other];
  // From the roots on one thread where parts are left, as they are built
  // when reached.
  if (tree_p.PartsLeft() || tree_q.PartsLeft()) {
    start_pairs_.assign(1, {0, 0});
  } else {
    tree_p.StartPairs(tree_q, static_cast<size_t>(Pool().Threads()) * 16, start_pairs_);
  }
  for (Lane& lane : lanes_) lane.pairs.clear();
  auto walk = [&](int slot, int32_t begin, int32_t end) {
    std::vector<uint64_t>& pairs = lanes_[slot].pairs;
    for (int32_t k = begin; k < end; ++k) {
      const auto [p, q] = start_pairs_[static_cast<size_t>(k)];
      tree_p.OverlapPairs(P.box, tree_q, Q.box, p, q, [&](int32_t i, int32_t j) {
        pairs.push_back(static_cast<uint64_t>(i) << 32 | static_cast<uint32_t>(j));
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
