// MeshCSG's box tree built in parts (as threads share it out) must be the
// tree built whole: the boolean takes each triangle's cuts in the order a
// walk of the tree meets them, so a tree of another shape, or one whose
// nodes another part overwrote, changes the result.

#include "engine/mesh/csg_core.h"

#include <gtest/gtest.h>

#include <cstring>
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
    const Vec d{0.5377, 0.8236, 0.1803};
    double t_max = 10.0;
    tree.Ray(c, Vec{1.0 / d.x, 1.0 / d.y, 1.0 / d.z}, t_max, [&](int32_t i, double&) { met.push_back(i); });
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
  }
}

}  // namespace
