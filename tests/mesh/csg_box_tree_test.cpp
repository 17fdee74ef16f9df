// MeshCSG's box tree built in parts (as threads share it out, or as the
// queries reach them) must be the tree built whole: a tree whose nodes
// another part overwrote, or that a query saw half built, misses the pairs
// and the ray hits the boolean is made of.

#include "engine/mesh/csg/box_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using csg::AABB;
using csg::BoxTree;
using csg::Vec;

std::vector<AABB> RandomBoxes(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> at(-1.0, 1.0), size(0.0, 0.05);
  std::vector<AABB> boxes(static_cast<size_t>(count));
  for (AABB& b : boxes) {
    const Vec c{at(rng), at(rng), at(rng)};
    b.lo = c;
    b.hi = c + Vec{size(rng), size(rng), size(rng)};
  }
  return boxes;
}

// Every box each query meets, in the order met.
std::vector<int32_t> Walk(const BoxTree& tree, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> at(-1.0, 1.0);
  std::vector<int32_t> met;
  for (int q = 0; q < 40; ++q) {
    const Vec c{at(rng), at(rng), at(rng)};
    tree.Overlap(AABB{c - Vec{0.2, 0.2, 0.2}, c + Vec{0.2, 0.2, 0.2}}, [&](int32_t i) { met.push_back(i); });
    met.push_back(-1);
    // A ray along +x, as the windings cast it: a box of no width.
    tree.Overlap(AABB{c, Vec{std::numeric_limits<double>::infinity(), c.y, c.z}}, [&](int32_t i) { met.push_back(i); });
    met.push_back(-2);
  }
  return met;
}

TEST(MeshCSGBoxTree, BuiltInPartsIsTheTreeBuiltWhole) {
  struct Case {
    int boxes;
    int32_t most;  // the largest part left to BuildPart
  };
  // Counts on either side of a leaf's four and of powers of two, parts from
  // single leaves to the whole tree.
  const Case cases[] = {{1, 1},    {4, 1},    {5, 1},    {6, 2},     {9, 4},    {17, 5},
                        {100, 7},  {1000, 64}, {1023, 100}, {1025, 100}, {4097, 300}, {20000, 2500},
                        {20000, 1 << 30}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.boxes) + " boxes, parts of at most " + std::to_string(c.most);
    const std::vector<AABB> boxes = RandomBoxes(c.boxes, static_cast<unsigned>(c.boxes));
    BoxTree whole, parts;
    whole.Build(boxes);
    parts.BuildTop(boxes, c.most);
    ASSERT_GE(parts.Parts(), 1) << what;
    // Last part first: no part may rely on another being built before it.
    for (int32_t k = parts.Parts() - 1; k >= 0; --k) parts.BuildPart(boxes, k);
    parts.FinishTop();
    EXPECT_EQ(std::memcmp(&whole.Bounds(), &parts.Bounds(), sizeof(AABB)), 0) << what;
    EXPECT_EQ(Walk(whole, 7), Walk(parts, 7)) << what;
    // The parts left to the queries, each built by the first to reach it.
    BoxTree left;
    left.BuildTop(boxes, c.most);
    left.LeaveParts(boxes);
    EXPECT_EQ(std::memcmp(&whole.Bounds(), &left.Bounds(), sizeof(AABB)), 0) << what;
    EXPECT_EQ(Walk(whole, 7), Walk(left, 7)) << what;
    EXPECT_EQ(Walk(whole, 8), Walk(left, 8)) << what << ", walked again";
  }
}

// The halves are told by the double coordinates: boxes whose centres are
// closer than a float's spacing, numbered out of their order, still split
// into the lower and the upper half along the axis.
TEST(MeshCSGBoxTree, HalvesFollowCoordinatesCloserThanAFloatSpacing) {
  struct Case {
    double base, step;
  };
  const Case cases[] = {{1.0, 1e-10}, {-1.0, 1e-10}, {1e6, 1e-4}, {0.0, 1e-50}};
  // Item k lies at rank rank[k] along x; the lower half is items 0, 2, 4, 6.
  const int rank[] = {3, 6, 0, 5, 1, 7, 2, 4};
  // Enough boxes for the sort by digits: the same ranks over and over,
  // each copy a step further on.
  constexpr int kCopies = 64;
  for (const Case& c : cases) {
    std::vector<AABB> boxes;
    for (int copy = 0; copy < kCopies; ++copy) {
      for (const int r : rank) {
        const Vec at{c.base + c.step * (copy * 8 + r), 0.5, 0.5};
        boxes.push_back({at, at});
      }
    }
    BoxTree tree;
    tree.Build(boxes);
    // Each leaf's four, as met: each must lie on one side of every other
    // leaf, so the leaves met are runs of ranks.
    std::vector<int32_t> met;
    tree.Overlap(AABB{Vec{-1e7, 0, 0}, Vec{1e7, 1, 1}}, [&](int32_t i) { met.push_back(i); });
    ASSERT_EQ(met.size(), boxes.size()) << c.base;
    for (size_t leaf = 0; leaf < met.size(); leaf += 4) {
      int lo = 1 << 30, hi = -1;
      for (size_t k = leaf; k < leaf + 4; ++k) {
        const int32_t i = met[k];
        const int place = (i / 8) * 8 + rank[i % 8];
        lo = std::min(lo, place);
        hi = std::max(hi, place);
      }
      EXPECT_EQ(hi - lo, 3) << "base " << c.base << ", leaf " << leaf / 4;
    }
  }
}

// Walking two trees at once must report every pair of overlapping boxes,
// each once (the boolean takes its pairs of triangles from the walk): from
// the roots with every part left to the walk, and from the starting pairs
// threads would share, on trees built whole. Sizes and spreads that leave
// some subtrees apart and others overlapping.
TEST(MeshCSGBoxTree, PairedWalkReportsEveryOverlappingPairOnce) {
  struct Case {
    int a, b;
    unsigned seed;
  };
  const Case cases[] = {{1, 1, 1}, {3, 50, 2}, {50, 3, 3}, {700, 900, 4}, {5000, 3000, 5}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.a) + " and " + std::to_string(c.b) + " boxes";
    const std::vector<AABB> a = RandomBoxes(c.a, c.seed);
    std::vector<AABB> b = RandomBoxes(c.b, c.seed + 100);
    for (AABB& x : b) {
      x.lo = x.lo + Vec{0.6, 0.0, 0.0};
      x.hi = x.hi + Vec{0.6, 0.0, 0.0};
    }
    std::vector<std::vector<int32_t>> expected(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      for (size_t j = 0; j < b.size(); ++j) {
        if (csg::Overlaps(a[i], b[j])) expected[i].push_back(static_cast<int32_t>(j));
      }
    }
    auto check = [&](const BoxTree& ta, const BoxTree& tb, const std::vector<std::array<int32_t, 2>>& starts,
                     const std::string& how) {
      std::vector<std::vector<int32_t>> got(a.size());
      for (const auto& s : starts) {
        ta.OverlapPairs(a, tb, b, s[0], s[1], [&](int32_t i, int32_t j) { got[static_cast<size_t>(i)].push_back(j); });
      }
      for (std::vector<int32_t>& g : got) std::sort(g.begin(), g.end());
      EXPECT_EQ(got, expected) << what << ", " << how;
    };
    BoxTree left_a, left_b;
    left_a.BuildTop(a, 64);
    left_a.LeaveParts(a);
    left_b.BuildTop(b, 64);
    left_b.LeaveParts(b);
    check(left_a, left_b, {{0, 0}}, "parts left to the walk");
    BoxTree whole_a, whole_b;
    whole_a.Build(a);
    whole_b.Build(b);
    for (const size_t want : {size_t{1}, size_t{7}, size_t{200}}) {
      std::vector<std::array<int32_t, 2>> starts;
      whole_a.StartPairs(whole_b, want, starts);
      check(whole_a, whole_b, starts, "from " + std::to_string(starts.size()) + " starting pairs");
    }
  }
}

}  // namespace
