// MeshCSG's box tree built in parts (as threads share it out) must be the
// tree built whole, and its queries must find what testing every box finds:
// a tree whose nodes another part overwrote, or whose boxes miss an item,
// misses the pairs and the ray hits the boolean is made of.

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
std::vector<int32_t> Walk(const BoxTree& tree, const std::vector<AABB>& boxes, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> at(-1.0, 1.0);
  std::vector<int32_t> met;
  for (int q = 0; q < 40; ++q) {
    const Vec c{at(rng), at(rng), at(rng)};
    tree.Overlap(boxes, AABB{c - Vec{0.2, 0.2, 0.2}, c + Vec{0.2, 0.2, 0.2}}, [&](int32_t i) { met.push_back(i); });
    met.push_back(-1);
    // A ray along +x, as the windings cast it: a box of no width.
    tree.Overlap(boxes, AABB{c, Vec{std::numeric_limits<double>::infinity(), c.y, c.z}},
                 [&](int32_t i) { met.push_back(i); });
    met.push_back(-2);
  }
  return met;
}

// Every box each query meets, sorted: what a query must find, whatever
// the tree's shape.
std::vector<int32_t> Met(const BoxTree& tree, const std::vector<AABB>& boxes, const AABB& q) {
  std::vector<int32_t> met;
  tree.Overlap(boxes, q, [&](int32_t i) { met.push_back(i); });
  std::sort(met.begin(), met.end());
  return met;
}

std::vector<int32_t> MetByAll(const std::vector<AABB>& boxes, const AABB& q) {
  std::vector<int32_t> met;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (csg::Overlaps(boxes[i], q)) met.push_back(static_cast<int32_t>(i));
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
    parts.Order(boxes);
    parts.SplitTop(c.most);
    ASSERT_GE(parts.Parts(), 1) << what;
    // Last part first: no part may rely on another being built before it.
    for (int32_t k = parts.Parts() - 1; k >= 0; --k) parts.BuildPart(boxes, k);
    parts.FinishTop();
    EXPECT_EQ(std::memcmp(&whole.Bounds(), &parts.Bounds(), sizeof(AABB)), 0) << what;
    EXPECT_EQ(Walk(whole, boxes, 7), Walk(parts, boxes, 7)) << what;
  }
}

// Queries find every box they meet and no other, on boxes as the boolean
// has them: spread out, all at one place, far apart in size (a cube's face
// beside a sphere's small triangles), far from the origin, and of no width
// (a ray along an axis, a box of a point).
TEST(MeshCSGBoxTree, QueriesMeetWhatEveryBoxWouldMeet) {
  struct Case {
    const char* what;
    std::vector<AABB> boxes;
  };
  std::vector<Case> cases;
  cases.push_back({"spread", RandomBoxes(3000, 11)});
  cases.push_back({"one place", std::vector<AABB>(200, AABB{Vec{0.5, 0.5, 0.5}, Vec{0.5, 0.5, 0.5}})});
  {
    std::vector<AABB> mixed = RandomBoxes(2000, 12);
    mixed.push_back({Vec{-1, -1, -1}, Vec{1, 1, -1}});
    mixed.push_back({Vec{-1, -1, -1}, Vec{1, -1, 1}});
    cases.push_back({"large and small", mixed});
  }
  {
    std::vector<AABB> far = RandomBoxes(2000, 13);
    for (AABB& b : far) {
      b.lo = b.lo * 1e-6 + Vec{1e6, -1e6, 3e5};
      b.hi = b.hi * 1e-6 + Vec{1e6, -1e6, 3e5};
    }
    cases.push_back({"small and far", far});
  }
  for (const Case& c : cases) {
    BoxTree tree;
    tree.Build(c.boxes);
    std::mt19937 rng(5);
    std::uniform_int_distribution<size_t> pick(0, c.boxes.size() - 1);
    for (int q = 0; q < 100; ++q) {
      // Round a box of the set, and a ray along +x from its centre.
      const AABB& b = c.boxes[pick(rng)];
      const Vec centre = (b.lo + b.hi) * 0.5;
      const Vec half = (b.hi - b.lo) * (0.5 * (q % 3));
      const AABB around{centre - half, centre + half};
      const AABB ray{centre, Vec{std::numeric_limits<double>::infinity(), centre.y, centre.z}};
      EXPECT_EQ(Met(tree, c.boxes, around), MetByAll(c.boxes, around)) << c.what << ", query " << q;
      EXPECT_EQ(Met(tree, c.boxes, ray), MetByAll(c.boxes, ray)) << c.what << ", ray " << q;
    }
  }
}

// Walking two trees at once must report every pair of overlapping boxes,
// each once (the boolean takes its pairs of triangles from the walk): from
// the roots, and from the starting pairs threads would share. Sizes and spreads that leave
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
        ta.OverlapPairs(tb, s[0], s[1], [&](int32_t i, int32_t j) { got[static_cast<size_t>(i)].push_back(j); });
      }
      for (std::vector<int32_t>& g : got) std::sort(g.begin(), g.end());
      EXPECT_EQ(got, expected) << what << ", " << how;
    };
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
