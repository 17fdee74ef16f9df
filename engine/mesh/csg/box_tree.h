#pragma once
// The boolean's box tree: which triangles' boxes meet a box (a ray along an
// axis being a box of no width), or the boxes of another tree's triangles.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/mesh/csg/radix.h"
#include "engine/mesh/csg/vec.h"

namespace csg {

// A bounding-volume tree over boxes: the boxes in the order of their
// centres along a Morton curve (which keeps boxes near in space near in the
// order), each node's boxes split at the middle of that order. Building it
// takes one sort and no partitioning, and each node's place is fixed by the
// counts alone, so the tree built in parts on threads is the tree built
// whole. Queries keep their stack on their own frame, so that several
// threads can walk one tree at once.
class BoxTree {
 public:
  void Build(const std::vector<AABB>& boxes);
  // Build in steps, for threads to share: Order (the sort, on one thread;
  // trees may be ordered at once), SplitTop, which leaves the nodes of at
  // most `most` boxes as Parts() subtrees for BuildPart (any order, any
  // thread, each once), then FinishTop, which joins the boxes of the top.
  void Order(const std::vector<AABB>& boxes);
  void SplitTop(int32_t most);
  int32_t Parts() const { return static_cast<int32_t>(parts_.size()); }
  void BuildPart(const std::vector<AABB>& boxes, int32_t part);
  void FinishTop();
  bool Empty() const { return nodes_.empty(); }
  const AABB& Bounds() const { return nodes_[0].box; }
  // Calls f(i) for every box i of `boxes` (those it was built over)
  // overlapping q (touching counts).
  template <class F>
  void Overlap(const std::vector<AABB>& boxes, const AABB& q, F&& f) const;
  // Calls f(i, j) for each box i of this tree and each box j of other
  // that overlap (numbered as in the boxes each was built over), in no
  // fixed order, walking both trees at once below this tree's node `node`
  // and other's node `other_node`: far fewer nodes are read than by one
  // query per box.
  template <class F>
  void OverlapPairs(const BoxTree& other, int32_t node, int32_t other_node, F&& f) const;
  // Pairs of nodes (this tree's, other's) whose OverlapPairs together make
  // the walk from both roots, at least `want` of them where the trees
  // allow, for threads to share.
  void StartPairs(const BoxTree& other, size_t want, std::vector<std::array<int32_t, 2>>& out) const;

 private:
  struct Node {
    AABB box;
    int32_t first = 0;  // leaf: first of items; inner: left child
    int32_t count = 0;  // leaf: number of items; inner: 0 (right child = first + 1)
  };
  // A subtree yet to build: its node, its boxes [first, first + count) of
  // the order, and where its nodes below it go.
  struct Part {
    int32_t node, first, count, free;
  };
  // Nodes below a node of `count` boxes.
  static int32_t Below(int32_t count);
  void Leaf(const std::vector<AABB>& boxes, int32_t node, int32_t first, int32_t count);
  void Join(int32_t node);
  void Split(const std::vector<AABB>& boxes, int32_t node, int32_t first, int32_t count, int32_t free);
  std::vector<Node> nodes_;
  std::vector<int32_t> items_;
  // The boxes in the order of items_, so that a leaf's boxes lie together
  // (the pairs' walk reads them leaf by leaf, not scattered over the
  // boxes as they were given).
  std::vector<AABB> ordered_;
  // Kept between builds: the sort's keys and its spare lists.
  std::vector<uint32_t> keys_;
  RadixScratch<uint32_t> radix_;
  std::vector<Part> parts_;
  std::vector<int32_t> top_;  // inner nodes SplitTop made, parents first
};

// A query's stack of nodes still to visit. Splits at the middle keep the
// tree's depth at most 31 for any count of boxes an int32 can number, and a walk
// holds at most one node per level besides the one it visits.
constexpr int kMaxTreeStack = 64;

template <class F>
void BoxTree::Overlap(const std::vector<AABB>& boxes, const AABB& q, F&& f) const {
  if (nodes_.empty()) return;
  int32_t stack[kMaxTreeStack];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const int32_t at = stack[--top];
    if (!Overlaps(nodes_[static_cast<size_t>(at)].box, q)) continue;
    const Node& n = nodes_[static_cast<size_t>(at)];
    if (n.count > 0) {
      for (int32_t k = n.first; k < n.first + n.count; ++k) {
        const int32_t i = items_[static_cast<size_t>(k)];
        if (Overlaps(boxes[static_cast<size_t>(i)], q)) f(i);
      }
    } else {
      stack[top++] = n.first;
      stack[top++] = n.first + 1;
    }
  }
}

template <class F>
void BoxTree::OverlapPairs(const BoxTree& other, int32_t node, int32_t other_node, F&& f) const {
  if (nodes_.empty() || other.nodes_.empty()) return;
  // Each step takes one pair and puts back at most two, one level down on
  // one side: no more pairs wait than both depths together.
  int32_t stack[2 * kMaxTreeStack][2];
  int top = 0;
  auto push = [&](int32_t a, int32_t b) {
    stack[top][0] = a;
    stack[top++][1] = b;
  };
  // Both children of a with b, or a with both of b's: the first child on top.
  auto down_this = [&](const Node& na, int32_t b) {
    push(na.first + 1, b);
    push(na.first, b);
  };
  auto down_other = [&](int32_t a, const Node& nb) {
    push(a, nb.first + 1);
    push(a, nb.first);
  };
  push(node, other_node);
  while (top > 0) {
    --top;
    const int32_t a = stack[top][0], b = stack[top][1];
    const Node& na = nodes_[static_cast<size_t>(a)];
    const Node& nb = other.nodes_[static_cast<size_t>(b)];
    if (!Overlaps(na.box, nb.box)) continue;
    if (na.count > 0 && nb.count > 0) {
      for (int32_t k = na.first; k < na.first + na.count; ++k) {
        const AABB& box = ordered_[static_cast<size_t>(k)];
        if (!Overlaps(box, nb.box)) continue;
        for (int32_t m = nb.first; m < nb.first + nb.count; ++m) {
          if (Overlaps(box, other.ordered_[static_cast<size_t>(m)])) {
            f(items_[static_cast<size_t>(k)], other.items_[static_cast<size_t>(m)]);
          }
        }
      }
      continue;
    }
    // Down the side whose box is the larger, unless it is a leaf.
    auto extent = [](const AABB& x) { return std::max({x.hi.x - x.lo.x, x.hi.y - x.lo.y, x.hi.z - x.lo.z}); };
    if (nb.count > 0 || (na.count == 0 && extent(na.box) >= extent(nb.box))) {
      down_this(na, b);
    } else {
      down_other(a, nb);
    }
  }
}

}  // namespace csg
