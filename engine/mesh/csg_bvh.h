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

// A ray in double precision, as the tree's bounds read it.
struct CSGRay {
  double o[3];
  double d[3];
  double inv_d[3];    // 1 / d, infinite for a zero component
  double length;      // |d|
  double origin_abs;  // largest |o| component
  // Filled by the tree for its own use: how far its whole box reaches from
  // the origin (summed per axis) and the largest coordinate of either.
  double reach = 0.0;
  double coord_abs = 0.0;
};

// Triangles (three corners of 3 floats each) for nearest-hit ray casts. The
// first `boxed` of them sit under a box tree; any further ones are tested by
// every ray. Each node also records what the hit bounds need: the longest
// edge below it and the range of the face normals (q1 - q0) x (q2 - q0).
class CSGRayTree {
 public:
  std::vector<float> corners;  // 9 floats per triangle
  int32_t boxed = 0;
  CSGBoxTree tree;             // item i is triangle i

  void Clear() {
    corners.clear();
    boxed = 0;
  }
  void AddTriangle(const float q0[3], const float q1[3], const float q2[3]);
  int32_t Count() const { return static_cast<int32_t>(corners.size() / 9); }
  // Builds the tree over triangles 0 .. boxed - 1, whose boxes (any boxes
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
    double bound;
  };
  using Stack = std::vector<Pending>;

  // Visits the triangles a nearest-hit cast can need, nearer boxes first.
  // test(q) runs the exact test on the triangle with corners q[0 .. 8]; best is the caller's current
  // nearest distance and is read again after every test: boxes whose every
  // possible hit lies beyond it are skipped, as are boxes the ray misses.
  template <typename Fn>
  void VisitNearest(const CSGRay& cast, const float& best, Stack& stack, Fn&& test) const {
    for (int32_t t = boxed; t < Count(); ++t) test(&corners[static_cast<size_t>(t) * 9]);
    if (tree.nodes.empty()) return;
    CSGRay ray = cast;
    PrepareRay(ray);
    stack.clear();
    const double root = LowerBound(0, ray);
    if (root == kMiss) return;
    stack.push_back({0, root});
    while (!stack.empty()) {
      const Pending p = stack.back();
      stack.pop_back();
      if (p.bound > static_cast<double>(best)) continue;
      const CSGBoxTree::Node& node = tree.nodes[static_cast<size_t>(p.node)];
      if (node.count > 0) {
        for (int32_t i = node.first; i < node.first + node.count; ++i) {
          test(&leaf_corners_[static_cast<size_t>(i) * 9]);
        }
        continue;
      }
      const int32_t left = node.first;
      const int32_t right = node.first + 1;
      const double lb = LowerBound(left, ray);
      const double rb = LowerBound(right, ray);
      // The nearer child goes on top so it is searched first.
      if (lb <= rb) {
        if (rb != kMiss) stack.push_back({right, rb});
        if (lb != kMiss) stack.push_back({left, lb});
      } else {
        if (lb != kMiss) stack.push_back({left, lb});
        if (rb != kMiss) stack.push_back({right, rb});
      }
    }
  }

  static constexpr double kMiss = std::numeric_limits<double>::infinity();

  // A distance no accepted hit below the node can undercut, or kMiss when
  // the exact test can accept none of its triangles for this ray.
  double LowerBound(int32_t node, const CSGRay& ray) const;

 private:
  void PrepareRay(CSGRay& ray) const;
  double PrecisePad(int32_t node, const CSGRay& ray) const;

  struct Aux {
    double edge2;   // square of the longest edge below the node (infinite: no bound)
    double pad_k;   // 64u * edge2
    double edge;    // the longest edge
    double nlo[3];  // range of the face normals below the node
    double nhi[3];
  };
  // What every bound reads, apart from the rest for locality.
  struct Hot {
    double cheap_a, cheap_b;
    double refine_above;  // a cheap pad larger than this is worth refining
  };
  std::vector<Aux> aux_;
  std::vector<Hot> hot_;
  std::vector<float> leaf_corners_;  // the tree's triangles in leaf order
};
