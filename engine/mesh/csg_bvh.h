#pragma once
// A bounding-volume hierarchy over axis-aligned float boxes: which boxes
// touch a box. The step-by-step booleans' box test and the mesh
// intersection's walk use it (MeshCSG has its own, in double precision:
// engine/mesh/csg/box_tree.h).
//
// It only ever leaves out what the box test would reject, so a caller that
// runs the exact test on what it hands back gets the same answers as a walk
// over every item. It keeps its storage between builds: once warmed up,
// building and querying allocate nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

struct CSGBox {
  float lo[3];
  float hi[3];
};

// Touching boxes overlap. The same comparisons as the boolean operations'
// box test, so a tree query and a direct test never disagree.
inline bool CSGBoxesTouch(const CSGBox& a, const CSGBox& b) {
  for (int axis = 0; axis < 3; ++axis) {
    if (a.lo[axis] > b.hi[axis] || b.lo[axis] > a.hi[axis]) return false;
  }
  return true;
}

class CSGBoxTree {
 public:
  struct Node {
    CSGBox box;     // union of everything below
    int32_t first;  // leaf: first slot in items; inner node: left child (right is first + 1)
    int32_t count;  // leaf: number of items (> 0); inner node: 0
  };

  std::vector<Node> nodes;     // nodes[0] is the root; children come after their parent
  std::vector<int32_t> items;  // item numbers, grouped by leaf

  // Builds over boxes[0 .. count - 1]; items are numbered by their index.
  void Build(const CSGBox* boxes, int32_t count);

  // Calls fn(item) for every item whose box touches q, in no fixed order.
  template <typename Fn>
  void ForEachTouching(const CSGBox* boxes, const CSGBox& q, Fn&& fn) const {
    ForEachTouching(boxes, q, stack_, fn);
  }
  // The same with the caller's stack, for queries from several threads at
  // once (the tree itself is only read).
  template <typename Fn>
  void ForEachTouching(const CSGBox* boxes, const CSGBox& q, std::vector<int32_t>& stack, Fn&& fn) const {
    if (nodes.empty()) return;
    stack.clear();
    stack.push_back(0);
    while (!stack.empty()) {
      const Node& node = nodes[static_cast<size_t>(stack.back())];
      stack.pop_back();
      if (!CSGBoxesTouch(node.box, q)) continue;
      if (node.count > 0) {
        for (int32_t i = node.first; i < node.first + node.count; ++i) {
          const int32_t item = items[static_cast<size_t>(i)];
          if (CSGBoxesTouch(boxes[item], q)) fn(item);
        }
      } else {
        stack.push_back(node.first);
        stack.push_back(node.first + 1);
      }
    }
  }

 private:
  struct Entry {
    CSGBox box;
    float centre[3];
    int32_t item;
  };
  void BuildRange(int32_t node, int32_t begin, int32_t end);
  std::vector<Entry> entries_;
  mutable std::vector<int32_t> stack_;
};
