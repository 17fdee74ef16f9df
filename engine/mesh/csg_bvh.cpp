#include "engine/mesh/csg_bvh.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kLeafSize = 4;

// Unit roundoff of single precision.
constexpr double kU = 1.0 / 16777216.0;

// Corners beyond this make the single-precision products of the ray test
// overflow; such triangles are not bounded and every ray tests them.
constexpr double kLargestBounded = 1e11;

// The ray test refuses determinants of smaller magnitude.
constexpr double kMinDet = 1e-5;

bool Bounded(float v) { return std::isfinite(v) && std::fabs(static_cast<double>(v)) <= kLargestBounded; }

}  // namespace

// --- box tree ----------------------------------------------------------------

void CSGBoxTree::Build(const CSGBox* boxes, int32_t count) {
  nodes.clear();
  items.resize(static_cast<size_t>(std::max(count, 0)));
  if (count <= 0) return;
  // The build moves compact entries rather than indices into the boxes, so
  // partitioning reads memory in order.
  entries_.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    Entry& e = entries_[static_cast<size_t>(i)];
    e.box = boxes[i];
    for (int axis = 0; axis < 3; ++axis) e.centre[axis] = boxes[i].lo[axis] * 0.5f + boxes[i].hi[axis] * 0.5f;
    e.item = i;
  }
  nodes.reserve(static_cast<size_t>(count / kLeafSize) * 2 + 1);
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

void CSGRayTree::AddTriangle(const float q0[3], const float q1[3], const float q2[3]) {
  corners.insert(corners.end(), q0, q0 + 3);
  corners.insert(corners.end(), q1, q1 + 3);
  corners.insert(corners.end(), q2, q2 + 3);
}

void CSGRayTree::Build(const CSGBox* boxes, int32_t boxed_count) {
  boxed = std::min(boxed_count, Count());
  tree.Build(boxes, boxed);

  // Children come after their parents, so a backward sweep sees every child
  // before the node above it.
  aux_.resize(tree.nodes.size());
  hot_.resize(tree.nodes.size());
  leaf_corners_.resize(static_cast<size_t>(boxed) * 9);
  for (int32_t i = 0; i < boxed; ++i) {
    const float* q = &corners[static_cast<size_t>(tree.items[static_cast<size_t>(i)]) * 9];
    std::copy(q, q + 9, &leaf_corners_[static_cast<size_t>(i) * 9]);
  }
  for (size_t n = tree.nodes.size(); n-- > 0;) {
    const CSGBoxTree::Node& node = tree.nodes[n];
    Aux& aux = aux_[n];
    if (node.count == 0) {
      const Aux& l = aux_[static_cast<size_t>(node.first)];
      const Aux& r = aux_[static_cast<size_t>(node.first) + 1];
      aux.edge = std::max(l.edge, r.edge);
      for (int axis = 0; axis < 3; ++axis) {
        aux.nlo[axis] = std::min(l.nlo[axis], r.nlo[axis]);
        aux.nhi[axis] = std::max(l.nhi[axis], r.nhi[axis]);
      }
    } else {
      aux.edge = 0.0;
      for (int axis = 0; axis < 3; ++axis) {
        aux.nlo[axis] = std::numeric_limits<double>::infinity();
        aux.nhi[axis] = -std::numeric_limits<double>::infinity();
      }
      for (int32_t i = node.first; i < node.first + node.count; ++i) {
        const float* q = &corners[static_cast<size_t>(tree.items[static_cast<size_t>(i)]) * 9];
        bool bounded = true;
        for (int k = 0; k < 9; ++k) bounded = bounded && Bounded(q[k]);
        if (!bounded) {
          // No bound holds for it: the node and all above it are never culled.
          aux.edge = std::numeric_limits<double>::infinity();
          continue;
        }
        double edges[3][3];
        for (int axis = 0; axis < 3; ++axis) {
          edges[0][axis] = static_cast<double>(q[3 + axis]) - q[axis];
          edges[1][axis] = static_cast<double>(q[6 + axis]) - q[axis];
          edges[2][axis] = static_cast<double>(q[6 + axis]) - q[3 + axis];
        }
        for (const auto& e : edges) {
          aux.edge = std::max(aux.edge, std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
        }
        // The normal as the ray test forms it, in single precision.
        const float e1[3] = {q[3] - q[0], q[4] - q[1], q[5] - q[2]};
        const float e2[3] = {q[6] - q[0], q[7] - q[1], q[8] - q[2]};
        const float nrm[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                              e1[0] * e2[1] - e1[1] * e2[0]};
        for (int axis = 0; axis < 3; ++axis) {
          aux.nlo[axis] = std::min(aux.nlo[axis], static_cast<double>(nrm[axis]));
          aux.nhi[axis] = std::max(aux.nhi[axis], static_cast<double>(nrm[axis]));
        }
      }
    }
    aux.edge2 = aux.edge * aux.edge;
    aux.pad_k = 64.0 * kU * aux.edge2;
    // The pad for any direction, from the smallest determinant the test
    // accepts: cheap_a * reach + cheap_b (+ rounding); infinite when that
    // determinant is not safely above its own rounding.
    Hot& hot = hot_[n];
    const double det_error = 16.0 * kU * aux.edge2;
    const double det_floor = kMinDet - det_error;
    if (det_floor > 2.0 * det_error) {
      hot.cheap_a = aux.pad_k / det_floor;
      hot.cheap_b = hot.cheap_a * 2.0 * aux.edge + 8.0 * kU * aux.edge;
    } else {
      hot.cheap_a = hot.cheap_b = std::numeric_limits<double>::infinity();
    }
    double extent = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
      extent = std::max(extent, static_cast<double>(node.box.hi[axis]) - node.box.lo[axis]);
    }
    hot.refine_above = 0.1 * extent;
  }
}

void CSGRayTree::PrepareRay(CSGRay& ray) const {
  const CSGBox& root = tree.nodes[0].box;
  ray.reach = 0.0;
  ray.coord_abs = ray.origin_abs;
  for (int axis = 0; axis < 3; ++axis) {
    const double lo = root.lo[axis];
    const double hi = root.hi[axis];
    ray.reach += std::max(std::fabs(ray.o[axis] - lo), std::fabs(ray.o[axis] - hi));
    ray.coord_abs = std::max({ray.coord_abs, std::fabs(lo), std::fabs(hi)});
  }
}

bool CSGRayTree::MakeRay(const float o[3], const float d[3], CSGRay& ray) {
  ray.origin_abs = 0.0;
  double len2 = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    if (!Bounded(o[axis]) || !Bounded(d[axis])) return false;
    ray.o[axis] = o[axis];
    ray.d[axis] = d[axis];
    ray.inv_d[axis] = 1.0 / ray.d[axis];
    ray.origin_abs = std::max(ray.origin_abs, std::fabs(ray.o[axis]));
    len2 += ray.d[axis] * ray.d[axis];
  }
  ray.length = std::sqrt(len2);
  // The error bounds below take the direction as about unit length, which is
  // what the boolean operations cast (negated unit plane normals).
  return ray.length > 0.5 && ray.length < 2.0;
}

// Why the bound holds. The exact test works in single precision with
// e1 = q1 - q0, e2 = q2 - q0, s = o - q0 and det = e2 . (dir x e1); it accepts
// only when |det| >= 1e-5 and the barycentric values and the ray parameter it
// computes lie in range. Taking the rounded e1, e2 and s as exact inputs, each
// computed quotient differs from the true one by at most about
// 16u |e|^2 (|s| + 2|e|) / D, with D a lower bound on the true |det|; the
// point the true values describe therefore lies within that distance (times
// the edge length, already folded in) of the triangle and of the ray, and the
// distance the test reports is off by no more than the same plus the rounding
// of the final subtraction. D comes from the accepted |det| >= 1e-5 and from
// the range of face normals below the node against this direction, less the
// rounding of det itself. The pad below doubles every term; a node where the
// rounding of det could swamp D is never culled.
// The pad for this node and direction, from the node's own reach and the
// smallest determinant its face normals allow; -1 when no bound holds.
double CSGRayTree::PrecisePad(int32_t index, const CSGRay& ray) const {
  const CSGBoxTree::Node& node = tree.nodes[static_cast<size_t>(index)];
  const Aux& aux = aux_[static_cast<size_t>(index)];
  double reach = 0.0;
  double coord_abs = ray.origin_abs;
  double dot_lo = 0.0, dot_hi = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    const double lo = node.box.lo[axis];
    const double hi = node.box.hi[axis];
    reach += std::max(std::fabs(ray.o[axis] - lo), std::fabs(ray.o[axis] - hi));
    coord_abs = std::max({coord_abs, std::fabs(lo), std::fabs(hi)});
    const double a = ray.d[axis] * aux.nlo[axis];
    const double b = ray.d[axis] * aux.nhi[axis];
    dot_lo += std::min(a, b);
    dot_hi += std::max(a, b);
  }
  const double normal_dot = dot_lo > 0.0 ? dot_lo : (dot_hi < 0.0 ? -dot_hi : 0.0);
  const double det_error = 16.0 * kU * aux.edge2;
  const double det_floor = std::max(kMinDet, normal_dot) - det_error;
  // Also false for an infinite edge (no bound) and for NaN.
  if (!(det_floor > 2.0 * det_error)) return -1.0;
  return aux.pad_k * (reach + 2.0 * aux.edge) / det_floor + 8.0 * kU * (coord_abs + reach + aux.edge);
}

double CSGRayTree::LowerBound(int32_t index, const CSGRay& ray) const {
  const CSGBoxTree::Node& node = tree.nodes[static_cast<size_t>(index)];
  const Hot& hot = hot_[static_cast<size_t>(index)];

  // First a pad that holds for every direction and for the whole tree's
  // reach (only larger than needed); where it is large against the node,
  // the node's own reach and normals usually give a much smaller one.
  double pad = hot.cheap_a * ray.reach + hot.cheap_b + 8.0 * kU * (ray.coord_abs + ray.reach);
  if (!(pad <= hot.refine_above)) {
    pad = PrecisePad(index, ray);
    if (pad < 0.0) return -std::numeric_limits<double>::infinity();
  }

  // Slab test of the half-line against the padded box.
  double t0 = 0.0;
  double t1 = std::numeric_limits<double>::infinity();
  for (int axis = 0; axis < 3; ++axis) {
    const double lo = node.box.lo[axis] - pad;
    const double hi = node.box.hi[axis] + pad;
    const double o = ray.o[axis];
    if (ray.d[axis] == 0.0) {
      if (o < lo || o > hi) return kMiss;
      continue;
    }
    double ta = (lo - o) * ray.inv_d[axis];
    double tb = (hi - o) * ray.inv_d[axis];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    if (t0 > t1) return kMiss;
  }
  return t0 * ray.length - pad;
}
