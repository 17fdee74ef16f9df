#pragma once
// The boolean's box tree: which triangles' boxes meet a box (a ray along an
// axis being a box of no width), or the boxes of another tree's triangles.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/mesh/csg/vec.h"

namespace csg {

// A bounding-volume tree over boxes (median split on the longest axis).
// Queries keep their stack on their own frame, so that several threads can
// walk one tree at once.
class BoxTree {
 public:
  void Build(const std::vector<AABB>& boxes);
  // Build in parts, for threads to share: BuildTop splits the nodes of more
  // than `most` boxes, leaving Parts() subtrees for BuildPart (any order,
  // any thread, each once), then FinishTop joins the boxes of the top. Each
  // node's place is fixed by the counts alone, so the tree is Build's to
  // the bit.
  void BuildTop(const std::vector<AABB>& boxes, int32_t most);
  // BuildTop in steps, the three sorts on threads of their own if wanted:
  // Prepare, SortAlong for each axis (any order, at once), SplitTop.
  void Prepare(const std::vector<AABB>& boxes);
  // The items in order along one axis of their centres (ties in the order
  // of the items).
  void SortAlong(int axis);
  void SplitTop(int32_t most);
  int32_t Parts() const { return static_cast<int32_t>(parts_.size()); }
  // Parts built at once take different slots (below kSlots).
  void BuildPart(const std::vector<AABB>& boxes, int32_t part, int slot = 0);
  static constexpr int kSlots = 16;
  void FinishTop();
  // Instead of BuildPart and FinishTop: every part is left to the first
  // query that reaches it, which builds it then, its box known ahead (one
  // pass over its boxes), so that parts no query reaches cost little more.
  // For queries all made on one thread; the tree they see is the one built
  // whole. The boxes must outlive the queries.
  void LeaveParts(const std::vector<AABB>& boxes);
  bool Empty() const { return nodes_.empty(); }
  // Whether LeaveParts left parts to the queries (until the next build).
  bool PartsLeft() const { return left_boxes_ != nullptr; }
  const AABB& Bounds() const { return nodes_[0].box; }
  // Calls f(i) for every box i overlapping q (touching counts).
  template <class F>
  void Overlap(const AABB& q, F&& f) const;
  // Calls f(i, j) for each box i of this tree (`boxes`, the boxes it was
  // built over) and each box j of other (`other_boxes`, its boxes) that
  // overlap, in no fixed order, walking both trees at once below this
  // tree's node `node` and other's node `other_node`: far fewer nodes are
  // read than by one query per box.
  template <class F>
  void OverlapPairs(const std::vector<AABB>& boxes, const BoxTree& other, const std::vector<AABB>& other_boxes,
                    int32_t node, int32_t other_node, F&& f) const;
  // Pairs of nodes (this tree's, other's) whose OverlapPairs together make
  // the walk from both roots, at least `want` of them where the trees
  // allow, for threads to share. For trees built whole (not left in parts).
  void StartPairs(const BoxTree& other, size_t want, std::vector<std::array<int32_t, 2>>& out) const;

 private:
  struct Node {
    AABB box;
    int32_t first = 0;  // leaf: first of items; inner: left child
    int32_t count = 0;  // leaf: number of items; inner: 0 (right child = first + 1);
                        // a part left to build: -1 - the part
  };
  // Builds the part left at node (LeaveParts). Queries are const, and the
  // tree they see does not change, only how much of it is made.
  void Unfold(int32_t node) const;
  // A subtree yet to build: its node, its boxes [first, first + count),
  // the first node its descendants take and where its lists are (Halve).
  struct Part {
    int32_t node, first, count, free, where;
  };
  // Nodes below a node of `count` boxes.
  static int32_t Below(int32_t count);
  // Splits [first, first + count) of every list into the first half along
  // the longest axis of their centres and the rest, each half in order.
  // Bit a of `where` says which of the two lists of axis a holds the range
  // (1: spare_); the lists split are written to the other one, and the
  // result says where the halves are.
  int32_t Halve(int32_t first, int32_t count, int32_t where, std::vector<uint64_t>& bits);
  std::vector<int32_t>& List(int axis, int32_t where) { return (where >> axis & 1) != 0 ? spare_[axis] : order_[axis]; }
  void Leaf(const std::vector<AABB>& boxes, int32_t node, int32_t first, int32_t count, int32_t where);
  void Join(int32_t node);
  void Split(const std::vector<AABB>& boxes, int32_t node, int32_t first, int32_t count, int32_t free, int32_t where,
             std::vector<uint64_t>& bits);
  std::vector<Node> nodes_;
  std::vector<int32_t> items_;
  // Kept between builds: the centres by item; per axis, the items of each
  // node yet to split along that axis, in order, at the node's place, in
  // one of two copies (see Halve).
  std::vector<Vec> centres_;
  std::vector<int32_t> order_[3];
  std::vector<int32_t> spare_[3];
  // Per slot, a bit by item: in the second half of the node being split.
  std::vector<uint64_t> side_[kSlots];
  std::vector<uint64_t> sort_key_[3][2];
  std::vector<Part> parts_;
  std::vector<int32_t> top_;                       // inner nodes BuildTop made, parents first
  const std::vector<AABB>* left_boxes_ = nullptr;  // the boxes of the parts left
};

// A query's stack of nodes still to visit. Median splits keep the tree's
// depth at most 31 for any count of boxes an int32 can number, and a walk
// holds at most one node per level besides the one it visits.
constexpr int kMaxTreeStack = 64;

template <class F>
void BoxTree::Overlap(const AABB& q, F&& f) const {
  if (nodes_.empty()) return;
  int32_t stack[kMaxTreeStack];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const int32_t at = stack[--top];
    if (!Overlaps(nodes_[static_cast<size_t>(at)].box, q)) continue;
    if (nodes_[static_cast<size_t>(at)].count < 0) Unfold(at);
    const Node& n = nodes_[static_cast<size_t>(at)];
    if (n.count > 0) {
      for (int32_t k = n.first; k < n.first + n.count; ++k) f(items_[static_cast<size_t>(k)]);
    } else {
      stack[top++] = n.first;
      stack[top++] = n.first + 1;
    }
  }
}

template <class F>
void BoxTree::OverlapPairs(const std::vector<AABB>& boxes, const BoxTree& other, const std::vector<AABB>& other_boxes,
                           int32_t node, int32_t other_node, F&& f) const {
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
    // A part left to build is built only once the other side is down to
    // a leaf or a part of its own: most are passed over before then.
    if (na.count < 0 && nb.count == 0) {
      down_other(a, nb);
      continue;
    }
    if (nb.count < 0 && na.count == 0) {
      down_this(na, b);
      continue;
    }
    if (na.count < 0) Unfold(a);
    if (nb.count < 0) other.Unfold(b);
    if (na.count > 0 && nb.count > 0) {
      for (int32_t k = na.first; k < na.first + na.count; ++k) {
        const int32_t i = items_[static_cast<size_t>(k)];
        const AABB& box = boxes[static_cast<size_t>(i)];
        if (!Overlaps(box, nb.box)) continue;
        for (int32_t m = nb.first; m < nb.first + nb.count; ++m) {
          const int32_t j = other.items_[static_cast<size_t>(m)];
          if (Overlaps(box, other_boxes[static_cast<size_t>(j)])) f(i, j);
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
