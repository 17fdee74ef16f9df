#include "engine/mesh/csg_bvh.h"

#include "engine/core/mapped_room.h"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int32_t kLeafSize = 4;

// Corners beyond this make the single-precision products of the ray test
// overflow; such triangles are not bounded and every ray tests them.
constexpr double kLargestBounded = 1e11;

// The ray test refuses determinants of smaller magnitude.
constexpr double kMinDet = 1e-5;

// False for infinities and NaN too. No float lies between the single-precision
// 1e11 and kLargestBounded, so the comparison in single precision is exact.
bool Bounded(float v) { return std::fabs(v) <= static_cast<float>(kLargestBounded); }

}  // namespace

// --- box tree ----------------------------------------------------------------

void CSGBoxTree::Build(const CSGBox* boxes, int32_t count) {
  nodes.clear();
  ReserveMapped(items, static_cast<size_t>(std::max(count, 0)));
  items.resize(static_cast<size_t>(std::max(count, 0)));
  if (count <= 0) return;
  // The build moves compact entries rather than indices into the boxes, so
  // partitioning reads memory in order.
  ReserveMapped(entries_, static_cast<size_t>(count));
  entries_.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    Entry& e = entries_[static_cast<size_t>(i)];
    e.box = boxes[i];
    for (int axis = 0; axis < 3; ++axis) e.centre[axis] = boxes[i].lo[axis] * 0.5f + boxes[i].hi[axis] * 0.5f;
    e.item = i;
  }
  ReserveMapped(nodes, static_cast<size_t>(count / kLeafSize) * 2 + 1);
  nodes.push_back(Node{});
  BuildRange(0, 0, count);
  for (int32_t i = 0; i < count; ++i) items[static_cast<size_t>(i)] = entries_[static_cast<size_t>(i)].item;
}

void CSGBoxTree::BuildRange(int32_t node, int32_t begin, int32_t end) {
  Entry* e = entries_.data();
  if (end - begin > kLeafSize) {
    float clo[3], chi[3];
    for (int axis = 0; axis < 3; ++axis) clo[axis] = chi[axis] = e[begin].centre[axis];
    for (int32_t i = begin + 1; i < end; ++i) {
      for (int axis = 0; axis < 3; ++axis) {
        clo[axis] = std::min(clo[axis], e[i].centre[axis]);
        chi[axis] = std::max(chi[axis], e[i].centre[axis]);
      }
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
      if (chi[a] - clo[a] > chi[axis] - clo[axis]) axis = a;
    }
    // Items whose centres all coincide cannot be told apart: they share a leaf.
    if (chi[axis] - clo[axis] > 0.0f) {
      // Split at the middle of the widest spread of centres; when that leaves
      // one side nearly empty, at the median instead (ties broken by item
      // number, so a build depends on nothing but its input).
      const float cut = clo[axis] * 0.5f + chi[axis] * 0.5f;
      int32_t mid = static_cast<int32_t>(
          std::partition(e + begin, e + end, [axis, cut](const Entry& a) { return a.centre[axis] < cut; }) - e);
      const int32_t quarter = (end - begin) / 4;
      if (mid - begin < quarter || end - mid < quarter) {
        mid = begin + (end - begin) / 2;
        std::nth_element(e + begin, e + mid, e + end, [axis](const Entry& a, const Entry& b) {
          return a.centre[axis] < b.centre[axis] || (a.centre[axis] == b.centre[axis] && a.item < b.item);
        });
      }
      const int32_t left = static_cast<int32_t>(nodes.size());
      nodes.push_back(Node{});
      nodes.push_back(Node{});
      BuildRange(left, begin, mid);
      BuildRange(left + 1, mid, end);
      // Boxes from the children up.
      const CSGBox& l = nodes[static_cast<size_t>(left)].box;
      const CSGBox& r = nodes[static_cast<size_t>(left) + 1].box;
      CSGBox box;
      for (int a = 0; a < 3; ++a) {
        box.lo[a] = std::min(l.lo[a], r.lo[a]);
        box.hi[a] = std::max(l.hi[a], r.hi[a]);
      }
      nodes[static_cast<size_t>(node)] = Node{box, left, 0};
      return;
    }
  }
  CSGBox box = e[begin].box;
  for (int32_t i = begin + 1; i < end; ++i) {
    for (int axis = 0; axis < 3; ++axis) {
      box.lo[axis] = std::min(box.lo[axis], e[i].box.lo[axis]);
      box.hi[axis] = std::max(box.hi[axis], e[i].box.hi[axis]);
    }
  }
  nodes[static_cast<size_t>(node)] = Node{box, begin, end - begin};
}

// --- ray tree ----------------------------------------------------------------
//
// Why the bounds hold. The exact test works in single precision with
// e1 = q1 - q0, e2 = q2 - q0, s = o - q0 and det = e2 . (dir x e1); it accepts
// only when |det| >= 1e-5 and the barycentric values and the ray parameter it
// computes lie in range. Taking the rounded e1, e2 and s as exact inputs, each
// computed quotient differs from the true one by at most about
// 16u |e|^2 (|s| + 2|e|) / D, with D a lower bound on the true |det|; the
// point the true values describe therefore lies within that distance (times
// the edge length, already folded in) of the triangle and of the ray, and the
// distance the test reports is off by no more than the same plus the rounding
// of the final subtraction. D comes from the accepted |det| >= 1e-5 and from
// the range of face normals below a child against this direction, less the
// rounding of det itself (16u |e|^2) and of that dot product (under
// 11u |e|^2: the normal's components are at most |e|^2 and the direction's
// at most 2 long). The pad below doubles every term; a child where the
// rounding of det could swamp D is never culled, nor is one holding a
// triangle no bound holds for (an infinite edge).
//
// So every hit the test can accept among a child's triangles lies within the
// pad of the child's box and reports a distance no less than where the ray
// enters the padded box times |d|, less the pad; |s| is at most the ray's
// reach over all of the tree's bounded triangles. The bounds evaluate this in
// single precision, four children at once. Each product, sum and quotient of
// the pad is off by a relative u at most and the reciprocal of D by
// 1.5 * 2^-12: the 2^-10 slack on every constant covers both, all the pad's
// terms being positive (the normal range's dot product, where terms of both
// signs meet, has its own term above). The slab test widens the pad by 16u pad + 32u c, c the
// largest coordinate of the origin and of the tree's bounded triangles:
// either way of computing an entry or exit, (face -+ pad - o) / d or
// (face - o) / d -+ pad / |d|, is off by at most about (7u c + 4u pad) / |d|
// on that axis, so a computed entry is never later and a computed exit never
// earlier than the true ones for the padded box. The distance bound, the
// entry times |d| rounded down less the widened pad, is then never above the
// true one: its two roundings are at most u (4c + pad) each.
//
// Where a direction component is 0, 1 / d is infinite and only the first way
// is used: an origin outside that slab gives an infinite entry or a negative
// infinite exit (a miss), one inside a negative infinite entry, one on a face
// a NaN, which the max and min below leave out (never a miss). The second
// way, which need not wait for the pad, is used when every component is at
// least 1e-20 in size, so that no product overflows.

namespace {

// Unit roundoff of single precision, and the slack on every constant below.
constexpr float kUf = 1.0f / 16777216.0f;
constexpr float kSlack = 1.0f + 1.0f / 1024.0f;
// Over |e|^2: the pad's factor; det's rounding and the normal dot's (16u and
// 11u); twice det's, below which D is not trusted.
constexpr float kPadK = 64.0f * kUf * kSlack;
constexpr float kDetErr = 32.0f * kUf * kSlack;
constexpr float kDetGuard = 32.0f * kUf * kSlack;
// The reported distance's rounding, over the reach and coordinates.
constexpr float kDistErr = 8.0f * kUf * kSlack;
// The slab test's widening: pad * kWidenPad + c * kWidenCoord.
constexpr float kWidenPad = 1.0f + 16.0f * kUf;
constexpr float kWidenCoord = 32.0f * kUf;
// Just below the smallest |det| the test accepts.
const float kMinDetF = static_cast<float>(kMinDet * (1.0 - 1e-6));
constexpr float kInf = std::numeric_limits<float>::infinity();

float RoundDown(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) f = std::nextafter(f, -kInf);
  return f;
}

float HalfArea(const CSGBox& b) {
  const float x = b.hi[0] - b.lo[0], y = b.hi[1] - b.lo[1], z = b.hi[2] - b.lo[2];
  return x * y + y * z + z * x;
}

// Four floats at a time: SSE where there is SSE, else a loop the compiler
// may vectorise. Max(a, b) and Min(a, b) give b when either is NaN, as the
// SSE instructions do.
#if defined(__SSE2__)
struct F4 {
  __m128 v;
};
inline F4 Load(const float* p) { return {_mm_load_ps(p)}; }
inline F4 Splat(float x) { return {_mm_set1_ps(x)}; }
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
// At least 1 / a, to within 1.5 * 2^-12 of it (for positive a).
inline F4 Reciprocal(F4 a) { return {_mm_rcp_ps(a.v)}; }
inline F4 Max(F4 a, F4 b) { return {_mm_max_ps(a.v, b.v)}; }
inline F4 Min(F4 a, F4 b) { return {_mm_min_ps(a.v, b.v)}; }
// x where a > b holds, else y (also when either of a, b is NaN).
inline F4 IfGreater(F4 a, F4 b, F4 x, F4 y) {
  const __m128 m = _mm_cmpgt_ps(a.v, b.v);
  return {_mm_or_ps(_mm_and_ps(m, x.v), _mm_andnot_ps(m, y.v))};
}
inline int LessEqualBits(F4 a, F4 b) { return _mm_movemask_ps(_mm_cmple_ps(a.v, b.v)); }
inline void Store(float* p, F4 a) { _mm_storeu_ps(p, a.v); }
#else
struct F4 {
  float v[4];
};
template <typename Op>
inline F4 Each(F4 a, F4 b, Op op) {
  F4 r;
  for (int i = 0; i < 4; ++i) r.v[i] = op(a.v[i], b.v[i]);
  return r;
}
inline F4 Load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline F4 Splat(float x) { return {{x, x, x, x}}; }
inline F4 operator+(F4 a, F4 b) { return Each(a, b, [](float x, float y) { return x + y; }); }
inline F4 operator-(F4 a, F4 b) { return Each(a, b, [](float x, float y) { return x - y; }); }
inline F4 operator*(F4 a, F4 b) { return Each(a, b, [](float x, float y) { return x * y; }); }
inline F4 Reciprocal(F4 a) { return Splat(1.0f) / a; }
inline F4 Max(F4 a, F4 b) { return Each(a, b, [](float x, float y) { return x > y ? x : y; }); }
inline F4 Min(F4 a, F4 b) { return Each(a, b, [](float x, float y) { return x < y ? x : y; }); }
inline F4 IfGreater(F4 a, F4 b, F4 x, F4 y) {
  F4 r;
  for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] > b.v[i] ? x.v[i] : y.v[i];
  return r;
}
inline int LessEqualBits(F4 a, F4 b) {
  int bits = 0;
  for (int i = 0; i < 4; ++i) bits |= (a.v[i] <= b.v[i] ? 1 : 0) << i;
  return bits;
}
inline void Store(float* p, F4 a) { std::copy(a.v, a.v + 4, p); }
#endif

}  // namespace

void CSGRayTree::AddTriangle(const float q0[3], const float q1[3], const float q2[3]) {
  corners.insert(corners.end(), q0, q0 + 3);
  corners.insert(corners.end(), q1, q1 + 3);
  corners.insert(corners.end(), q2, q2 + 3);
}

void CSGRayTree::Build(const CSGBox* boxes, int32_t boxed_count) {
  boxed = std::min(boxed_count, Count());
  tree.Build(boxes, boxed);
  nodes_.clear();
  stack_room_ = 0;
  ReserveMapped(leaf_corners_, static_cast<size_t>(boxed) * 9);
  leaf_corners_.resize(static_cast<size_t>(boxed) * 9);
  for (int32_t i = 0; i < boxed; ++i) {
    const float* q = &corners[static_cast<size_t>(tree.items[static_cast<size_t>(i)]) * 9];
    std::copy(q, q + 9, &leaf_corners_[static_cast<size_t>(i) * 9]);
  }
  any_bounded_ = false;
  if (tree.nodes.empty()) return;
  ReserveMapped(nodes_, static_cast<size_t>(boxed) / 2 + 1);
  Summary root;
  MakeNode(0, 1, root);
}

// Also takes a bounded triangle into the box the rays' reach is measured
// against; the nodes are made visiting each triangle once.
void CSGRayTree::TriangleSummary(int32_t t, Summary& s) {
  const float* q = &leaf_corners_[static_cast<size_t>(t) * 9];
  s.ref = ~t;
  bool bounded = true;
  for (int k = 0; k < 9; ++k) bounded = bounded && Bounded(q[k]);
  if (!bounded) {
    // No bound holds for it: the children above it are never culled.
    for (int axis = 0; axis < 3; ++axis) {
      s.lo[axis] = -kInf;
      s.hi[axis] = kInf;
      s.nlo[axis] = kInf;
      s.nhi[axis] = -kInf;
    }
    s.edge = kInf;
    return;
  }
  float longest2 = 0.0f;
  for (const auto& [from, to] : {std::pair{0, 3}, std::pair{0, 6}, std::pair{3, 6}}) {
    const float x = q[to] - q[from], y = q[to + 1] - q[from + 1], z = q[to + 2] - q[from + 2];
    longest2 = std::max(longest2, x * x + y * y + z * z);
  }
  // The square's six roundings and the root's are under 4u of the edge: a
  // hair over it, so that none leaves it short.
  s.edge = std::sqrt(longest2) * (1.0f + 1.0f / 65536.0f);
  // The normal as the ray test forms it, in single precision.
  const float e1[3] = {q[3] - q[0], q[4] - q[1], q[5] - q[2]};
  const float e2[3] = {q[6] - q[0], q[7] - q[1], q[8] - q[2]};
  const float nrm[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  for (int axis = 0; axis < 3; ++axis) {
    s.lo[axis] = std::min({q[axis], q[3 + axis], q[6 + axis]});
    s.hi[axis] = std::max({q[axis], q[3 + axis], q[6 + axis]});
    s.nlo[axis] = s.nhi[axis] = nrm[axis];
    reach_lo_[axis] = any_bounded_ ? std::min(reach_lo_[axis], s.lo[axis]) : s.lo[axis];
    reach_hi_[axis] = any_bounded_ ? std::max(reach_hi_[axis], s.hi[axis]) : s.hi[axis];
  }
  any_bounded_ = true;
}

// The node for a node of the box tree: its children's children taken in as
// long as four fit, the largest first, and leaves of the box tree opened
// into their triangles where they fit.
void CSGRayTree::MakeNode(int32_t binary_node, int32_t depth, Summary& out) {
  const CSGBoxTree::Node& top = tree.nodes[static_cast<size_t>(binary_node)];
  if (top.count > 0) return MakeGroup(top.first, top.count, depth, out);
  struct Entry {
    int32_t node;  // a node of the box tree, or -1
    int32_t tri;   // else a triangle in leaf order
  };
  Entry entries[4] = {{top.first, -1}, {top.first + 1, -1}, {-1, -1}, {-1, -1}};
  int used = 2;
  for (;;) {
    int pick = -1;
    float area = -1.0f;
    for (int i = 0; i < used; ++i) {
      if (entries[i].node < 0) continue;
      const CSGBoxTree::Node& n = tree.nodes[static_cast<size_t>(entries[i].node)];
      const int grow = n.count == 0 ? 1 : n.count - 1;
      if (used + grow > 4) continue;
      const float a = HalfArea(n.box);
      if (pick < 0 || a > area) {
        pick = i;
        area = a;
      }
    }
    if (pick < 0) break;
    const CSGBoxTree::Node& n = tree.nodes[static_cast<size_t>(entries[pick].node)];
    if (n.count == 0) {
      entries[pick] = {n.first, -1};
      entries[used++] = {n.first + 1, -1};
    } else {
      entries[pick] = {-1, n.first};
      for (int32_t k = 1; k < n.count; ++k) entries[used++] = {-1, n.first + k};
    }
  }
  const int32_t index = static_cast<int32_t>(nodes_.size());
  nodes_.emplace_back();
  stack_room_ = std::max(stack_room_, static_cast<size_t>(depth) * 3 + 1);
  Summary lanes[4];
  for (int i = 0; i < used; ++i) {
    if (entries[i].node >= 0) {
      MakeNode(entries[i].node, depth + 1, lanes[i]);
    } else {
      TriangleSummary(entries[i].tri, lanes[i]);
    }
  }
  FillNode(index, lanes, used, out);
}

// A node over triangles [first, first + count) in leaf order; more than four
// (a leaf whose centres coincide) are shared out among child nodes.
void CSGRayTree::MakeGroup(int32_t first, int32_t count, int32_t depth, Summary& out) {
  const int32_t index = static_cast<int32_t>(nodes_.size());
  nodes_.emplace_back();
  stack_room_ = std::max(stack_room_, static_cast<size_t>(depth) * 3 + 1);
  Summary lanes[4];
  int used = 0;
  if (count <= 4) {
    for (int32_t k = 0; k < count; ++k) TriangleSummary(first + k, lanes[used++]);
  } else {
    int32_t at = first;
    for (int i = 0; i < 4; ++i) {
      const int32_t n = count / 4 + (i < count % 4 ? 1 : 0);
      if (n == 1) {
        TriangleSummary(at, lanes[used++]);
      } else {
        MakeGroup(at, n, depth + 1, lanes[used++]);
      }
      at += n;
    }
  }
  FillNode(index, lanes, used, out);
}

void CSGRayTree::FillNode(int32_t index, const Summary* lanes, int count, Summary& all) {
  Node& node = nodes_[static_cast<size_t>(index)];
  // Unused children get an empty box and no edge, so their bounds stay finite.
  for (int i = count; i < 4; ++i) {
    for (int side = 0; side < 2; ++side) {
      for (int axis = 0; axis < 3; ++axis) node.box[side][axis][i] = node.nrm[side][axis][i] = 0.0f;
    }
    node.edge[i] = 0.0f;
    node.child[i] = 0;
  }
  node.count = count;
  all = lanes[0];
  all.ref = index;
  for (int i = 0; i < count; ++i) {
    const Summary& s = lanes[i];
    for (int axis = 0; axis < 3; ++axis) {
      node.box[0][axis][i] = s.lo[axis];
      node.box[1][axis][i] = s.hi[axis];
      node.nrm[0][axis][i] = s.nlo[axis];
      node.nrm[1][axis][i] = s.nhi[axis];
      all.lo[axis] = std::min(all.lo[axis], s.lo[axis]);
      all.hi[axis] = std::max(all.hi[axis], s.hi[axis]);
      all.nlo[axis] = std::min(all.nlo[axis], s.nlo[axis]);
      all.nhi[axis] = std::max(all.nhi[axis], s.nhi[axis]);
    }
    node.edge[i] = s.edge;
    node.child[i] = s.ref;
    all.edge = std::max(all.edge, s.edge);
  }
}

bool CSGRayTree::MakeRay(const float o[3], const float d[3], CSGRay& ray) {
  ray.origin_abs = 0.0f;
  double len2 = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    if (!Bounded(o[axis]) || !Bounded(d[axis])) return false;
    ray.o[axis] = o[axis];
    ray.d[axis] = d[axis];
    ray.inv_d[axis] = 1.0f / d[axis];
    const bool negative = std::signbit(d[axis]);
    ray.sign[axis] = negative ? -1.0f : 1.0f;
    ray.near[axis] = negative ? 1 : 0;
    ray.abs_inv_d[axis] = std::fabs(ray.inv_d[axis]);
    ray.neg_d[axis] = -d[axis];
    ray.origin_abs = std::max(ray.origin_abs, std::fabs(o[axis]));
    len2 += static_cast<double>(d[axis]) * d[axis];
  }
  ray.steep = std::fabs(d[0]) >= 1e-20f && std::fabs(d[1]) >= 1e-20f && std::fabs(d[2]) >= 1e-20f;
  const double length = std::sqrt(len2);
  ray.length_lo = RoundDown(length * (1.0 - 1e-12));
  // The error bounds take the direction as about unit length, which is
  // what the boolean operations cast (negated unit plane normals).
  return length > 0.5 && length < 2.0;
}

void CSGRayTree::PrepareRay(CSGRay& ray) const {
  // Each difference and sum is rounded by a relative u at most: the factor
  // makes the reach an upper bound. The coordinates are exact.
  float reach = 0.0f;
  float coord_abs = ray.origin_abs;
  if (any_bounded_) {
    for (int axis = 0; axis < 3; ++axis) {
      const float o = ray.o[axis];
      reach += std::max(std::fabs(o - reach_lo_[axis]), std::fabs(o - reach_hi_[axis]));
      coord_abs = std::max({coord_abs, std::fabs(reach_lo_[axis]), std::fabs(reach_hi_[axis])});
    }
  }
  ray.reach = reach * (1.0f + 1.0f / 65536.0f);
  ray.coord_abs = coord_abs;
  for (int axis = 0; axis < 3; ++axis) {
    ray.shift_pad[axis] = kWidenPad * ray.abs_inv_d[axis];
    ray.shift_coord[axis] = kWidenCoord * coord_abs * ray.abs_inv_d[axis];
  }
}

int CSGRayTree::BoundChildren(const Node& node, const CSGRay& ray, float bound[4]) const {
  // The chain from the normals to the hit bits is what a cast waits on, so
  // it is kept short: sums as pairs, and what only the ray decides made
  // once per ray.
  const F4 edge = Load(node.edge);
  const F4 edge2 = edge * edge;
  // The least |n . d| over each child's normals (0 when the range holds both
  // signs): the lower end of the dot product's range, or the negated upper.
  // Below the smallest determinant accepted it does not matter.
  auto dot = [&](int side, const float* d) {
    const int a0 = side == 0 ? ray.near[0] : 1 - ray.near[0];
    const int a1 = side == 0 ? ray.near[1] : 1 - ray.near[1];
    const int a2 = side == 0 ? ray.near[2] : 1 - ray.near[2];
    return (Splat(d[0]) * Load(node.nrm[a0][0]) + Splat(d[1]) * Load(node.nrm[a1][1])) +
           Splat(d[2]) * Load(node.nrm[a2][2]);
  };
  const F4 det_floor = Max(Max(dot(0, ray.d), dot(1, ray.neg_d)), Splat(kMinDetF)) - edge2 * Splat(kDetErr);
  const F4 reach = Splat(ray.reach);
  const F4 coord_abs = Splat(ray.coord_abs);
  // Infinite where no bound holds (also for NaN).
  const F4 pad = IfGreater(det_floor, edge2 * Splat(kDetGuard),
                           edge2 * Splat(kPadK) * (reach + edge + edge) * Reciprocal(det_floor) +
                               Splat(kDistErr) * (coord_abs + reach + edge),
                           Splat(kInf));
  // Widened for the slab test's own rounding.
  const F4 wide = pad * Splat(kWidenPad) + coord_abs * Splat(kWidenCoord);

  F4 t0, t1;
  if (ray.steep) {
    // The bare box's slab, then the widened pad taken off. No NaN arises:
    // an infinite face comes with an infinite pad of the other sign.
    F4 enter[3], leave[3];
    for (int axis = 0; axis < 3; ++axis) {
      const F4 o = Splat(ray.o[axis]);
      const F4 inv = Splat(ray.inv_d[axis]);
      const F4 shift = pad * Splat(ray.shift_pad[axis]) + Splat(ray.shift_coord[axis]);
      enter[axis] = (Load(node.box[ray.near[axis]][axis]) - o) * inv - shift;
      leave[axis] = (Load(node.box[1 - ray.near[axis]][axis]) - o) * inv + shift;
    }
    t0 = Max(Max(enter[0], enter[1]), Max(enter[2], Splat(0.0f)));
    t1 = Min(Min(leave[0], leave[1]), leave[2]);
  } else {
    t0 = Splat(0.0f);
    t1 = Splat(kInf);
    for (int axis = 0; axis < 3; ++axis) {
      const F4 o = Splat(ray.o[axis]);
      const F4 inv = Splat(ray.inv_d[axis]);
      const F4 shift = Splat(ray.sign[axis]) * wide;
      const F4 enter = (Load(node.box[ray.near[axis]][axis]) - shift - o) * inv;
      const F4 leave = (Load(node.box[1 - ray.near[axis]][axis]) + shift - o) * inv;
      // A NaN (an origin on a face along a zero component) is left out.
      t0 = Max(enter, t0);
      t1 = Min(leave, t1);
    }
  }
  Store(bound, t0 * Splat(ray.length_lo) - wide);
  return LessEqualBits(t0, t1) & ((1 << node.count) - 1);
}
