#pragma once
// Bounding-volume hierarchies for the mesh boolean operations: one over
// axis-aligned boxes (which cutters can touch a triangle) and one over
// triangles for nearest-hit ray casts.
//
// Both only ever leave out what the exact tests would reject, so a caller
// that runs the exact test on what they hand back gets the same answers as a
// walk over every item. They keep their storage between builds: once warmed
// up, building and querying allocate nothing.

#include <cstddef>
#include <cstdint>
#include <limits>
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

// A ray as the ray tree's bounds read it. The casts' origins and directions
// are single-precision values already, so the bounds work in single
// precision too, four children at a time.
struct CSGRay {
  float o[3];
  float d[3];
  float inv_d[3];      // 1 / d, infinite (with d's sign) for a zero component
  float abs_inv_d[3];  // |1 / d|
  float neg_d[3];      // -d
  float sign[3];       // +1 or -1, d's sign bit
  int32_t near[3];     // the face a box is entered by on each axis: 0 lo, 1 hi
  bool steep;          // every component at least 1e-20 in size: 1 / d finite
  float length_lo;     // |d| rounded down
  float origin_abs;    // largest |o| component
  // Filled by the tree for its own use: how far its bounded triangles reach
  // from the origin (summed per axis, rounded up), the largest coordinate of
  // either, and for a steep ray the slab widening over |d| on each axis,
  // pad * shift_pad + shift_coord.
  float reach = 0.0f;
  float coord_abs = 0.0f;
  float shift_pad[3] = {0, 0, 0};
  float shift_coord[3] = {0, 0, 0};
};

// Triangles (three corners of 3 floats each) for nearest-hit ray casts. The
// first `boxed` of them sit under a tree; any further ones are tested by
// every ray. The box tree over the given boxes also serves other queries
// (which cutters touch a triangle); the casts walk a tree of their own made
// from it, each node holding the bounds of up to four children side by side
// (boxes around the children's triangles, their longest edge and the range
// of their face normals (q1 - q0) x (q2 - q0)), a child being a node or a
// single triangle.
class CSGRayTree {
 public:
  std::vector<float> corners;  // 9 floats per triangle
  int32_t boxed = 0;
  CSGBoxTree tree;             // item i is triangle i

  void Clear() {
    corners.clear();
    boxed = 0;
    nodes_.clear();
  }
  void AddTriangle(const float q0[3], const float q1[3], const float q2[3]);
  int32_t Count() const { return static_cast<int32_t>(corners.size() / 9); }
  // Builds the trees over triangles 0 .. boxed - 1, whose boxes (any boxes
  // that hold their corners) are given; tree.ForEachTouching may then be
  // asked with the same boxes.
  void Build(const CSGBox* boxes, int32_t boxed_count);

  // False when the origin or direction is too large or not finite for the
  // bounds: the caller then tests every triangle.
  static bool MakeRay(const float o[3], const float d[3], CSGRay& ray);

  // A cast's nodes still to visit. The caller keeps one per thread casting
  // at once (the tree itself is only read); once it has grown to the tree's
  // depth, casts allocate nothing.
  struct Pending {
    int32_t node;
    float bound;
  };
  using Stack = std::vector<Pending>;

  // Visits the triangles a nearest-hit cast can need, nearer ones first.
  // test(q) runs the exact test on the triangle with corners q[0 .. 8]; best
  // is the caller's current nearest distance and is read again after every
  // test: children whose every possible hit lies beyond it are skipped, as
  // are children the ray misses.
  template <typename Fn>
  void VisitNearest(const CSGRay& cast, const float& best, Stack& stack, Fn&& test) const {
    for (int32_t t = boxed; t < Count(); ++t) test(&corners[static_cast<size_t>(t) * 9]);
    if (nodes_.empty()) return;
    CSGRay ray = cast;
    PrepareRay(ray);
    // The stack is written through a plain pointer: it never holds more
    // than three children per level below the one being looked at.
    if (stack.size() < stack_room_) stack.resize(stack_room_);
    Pending* pending = stack.data();
    int32_t top = 1;
    pending[0].node = 0;
    pending[0].bound = -std::numeric_limits<float>::infinity();
    while (top > 0) {
      --top;
      if (pending[top].bound > best) continue;
      const Node& node = nodes_[static_cast<size_t>(pending[top].node)];
      float bound[4];
      const int hits = BoundChildren(node, ray, bound);
      if (hits == 0) continue;
      // Triangles met at once; nodes met go on the stack with the nearest on
      // top, so it is searched next.
      int order[4];
      int met = 0;
      for (int lane = 0; lane < 4; ++lane) {
        if ((hits & (1 << lane)) == 0 || bound[lane] > best) continue;
        const int32_t child = node.child[lane];
        if (child < 0) {
          test(&leaf_corners_[static_cast<size_t>(~child) * 9]);
          continue;
        }
        int at = met++;
        for (; at > 0 && bound[order[at - 1]] < bound[lane]; --at) order[at] = order[at - 1];
        order[at] = lane;
      }
      for (int i = 0; i < met; ++i) {
        pending[top].node = node.child[order[i]];
        pending[top].bound = bound[order[i]];
        ++top;
      }
    }
  }

 private:
  // Four children's bounds, each array indexed by child. Unused children
  // (from count on) are never reported as met.
  struct alignas(16) Node {
    Node() {}  // filled by the build, not cleared first
    float box[2][3][4];  // [lo, hi][axis]: a box around the child's triangles
    float nrm[2][3][4];  // [lo, hi][axis]: range of the child's face normals
    float edge[4];       // the child's longest edge, rounded up (infinite: no bound holds)
    int32_t child[4];    // >= 0: a node; < 0: ~t for triangle t in leaf order
    int32_t count;       // children in use
  };
  // What a child contributes to its parent's bounds.
  struct Summary {
    float lo[3], hi[3];
    float nlo[3], nhi[3];
    float edge;
    int32_t ref;
  };

  void PrepareRay(CSGRay& ray) const;
  // Bit c set when the cast can need child c's triangles, bound[c] then a
  // distance no accepted hit among them can undercut.
  int BoundChildren(const Node& node, const CSGRay& ray, float bound[4]) const;
  void TriangleSummary(int32_t t, Summary& s);
  void MakeNode(int32_t binary_node, int32_t depth, Summary& out);
  void MakeGroup(int32_t first, int32_t count, int32_t depth, Summary& out);
  void FillNode(int32_t index, const Summary* lanes, int count, Summary& all);

  std::vector<Node> nodes_;          // nodes_[0] is the root
  size_t stack_room_ = 0;            // what a cast's stack can need: 3 per level and 1
  std::vector<float> leaf_corners_;  // the tree's triangles in leaf order
  // Around every bounded triangle of the tree: what the rays' reach is
  // measured against.
  float reach_lo_[3] = {0, 0, 0};
  float reach_hi_[3] = {0, 0, 0};
  bool any_bounded_ = false;
};
