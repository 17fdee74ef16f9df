#include "engine/mesh/mesh_intersect.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/entity.h"
#include "engine/mesh/csg_bvh.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

// Signed distances (times the normal's length) below this count as 0.
constexpr double kOnPlane = 1e-6;

inline void Sub(const float a[3], const float b[3], float out[3]) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}

inline void Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

inline float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline float SnapToPlane(float d) { return std::fabs(static_cast<double>(d)) < kOnPlane ? 0.0f : d; }

// The interval a triangle covers on the line of the two planes, from its
// projected corners p and signed distances s (with s0s1 = s0·s1 and
// s0s2 = s0·s2). False when all three distances are 0: the planes coincide.
bool Interval(const float p[3], const float s[3], float s0s1, float s0s2, float& lo, float& hi) {
  auto lone = [&](int k, int i, int j) {
    lo = p[k] + (p[i] - p[k]) * s[k] / (s[k] - s[i]);
    hi = p[k] + (p[j] - p[k]) * s[k] / (s[k] - s[j]);
  };
  if (s0s1 > 0.0f) {
    lone(2, 0, 1);
  } else if (s0s2 > 0.0f) {
    lone(1, 0, 2);
  } else if (s[1] * s[2] > 0.0f || s[0] != 0.0f) {
    lone(0, 1, 2);
  } else if (s[1] != 0.0f) {
    lone(1, 0, 2);
  } else if (s[2] != 0.0f) {
    lone(2, 0, 1);
  } else {
    return false;
  }
  if (lo > hi) std::swap(lo, hi);
  return true;
}

// Whether the edge of V starting at e (direction ax, ay in the projection)
// crosses an edge of U.
bool EdgeAgainstEdges(const float e[3], float ax, float ay, const float* u[3], int i0, int i1) {
  for (int k = 0; k < 3; ++k) {
    const float* p = u[k];
    const float* q = u[(k + 1) % 3];
    const float bx = p[i0] - q[i0];
    const float by = p[i1] - q[i1];
    const float cx = e[i0] - p[i0];
    const float cy = e[i1] - p[i1];
    const float f = ay * bx - ax * by;
    const float d = by * cx - bx * cy;
    if ((f > 0.0f && d >= 0.0f && d <= f) || (f < 0.0f && d <= 0.0f && d >= f)) {
      const float g = ax * cy - ay * cx;
      if (f > 0.0f) {
        if (g >= 0.0f && g <= f) return true;
      } else if (g <= 0.0f && g >= f) {
        return true;
      }
    }
  }
  return false;
}

bool PointInTriangle(const float x[3], const float* t[3], int i0, int i1) {
  float side[3];
  for (int k = 0; k < 3; ++k) {
    const float* pa = t[k];
    const float* pb = t[(k + 1) % 3];
    const float a = pb[i1] - pa[i1];
    const float b = -(pb[i0] - pa[i0]);
    const float c = -a * pa[i0] - b * pa[i1];
    side[k] = a * x[i0] + b * x[i1] + c;
  }
  return side[0] * side[1] > 0.0f && side[0] * side[2] > 0.0f;
}

// World positions of every triangle corner of m, 9 floats per triangle,
// surfaces in order.
void WorldCorners(Mesh* m, std::vector<float>& out) {
  out.clear();
  const int32_t count = m->CountSurfaces();
  for (int32_t i = 1; i <= count; ++i) {
    const Surface* s = m->GetSurface(i);
    const int32_t tris = s->CountTriangles();
    for (int32_t t = 0; t < tris; ++t) {
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t v = s->TriangleVertex(t, c);
        Entity::TFormPoint(s->VertexX(v), s->VertexY(v), s->VertexZ(v), m, nullptr);
        out.push_back(tformed_x);
        out.push_back(tformed_y);
        out.push_back(tformed_z);
      }
    }
  }
}

// Corners whose products with a plane normal stay well inside single
// precision, so the bounds below hold.
bool Bounded(const float* q) {
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(q[i]) || std::fabs(q[i]) > 1e12f) return false;
  }
  return true;
}

bool PairIntersects(const float* a, const float* b) {
  return TriTriIntersect(a, a + 3, a + 6, b, b + 3, b + 6) == 1 ||
         TriTriIntersect(b + 6, b + 3, b, a + 6, a + 3, a) == 1;
}

// True when every point of box gives a single-precision signed distance to
// the plane (n, c) of one strict sign and of at least the on-plane epsilon:
// the plane test then rejects every triangle with its corners in the box.
// The margin covers the rounding of the four products and sums.
bool BoxOffPlane(const CSGBox& box, const float n[3], float c) {
  constexpr double kU = 1.0 / 16777216.0;
  double lo = c, hi = c;
  double magnitude = std::fabs(static_cast<double>(c));
  for (int axis = 0; axis < 3; ++axis) {
    const double p = static_cast<double>(n[axis]) * box.lo[axis];
    const double q = static_cast<double>(n[axis]) * box.hi[axis];
    lo += std::min(p, q);
    hi += std::max(p, q);
    magnitude += std::max(std::fabs(p), std::fabs(q));
  }
  const double margin = 8.0 * kU * magnitude + kOnPlane * 1e-6;
  return lo - margin > kOnPlane || hi + margin < -kOnPlane;
}

}  // namespace

int CoplanarTriTri(const float N[3], const float V0[3], const float V1[3], const float V2[3], const float U0[3],
                   const float U1[3], const float U2[3]) {
  const float a = std::fabs(N[0]);
  const float b = std::fabs(N[1]);
  const float c = std::fabs(N[2]);
  int i0, i1;
  if (a > b) {
    if (a > c) {
      i0 = 1;
      i1 = 2;
    } else {
      i0 = 0;
      i1 = 1;
    }
  } else if (c > b) {
    i0 = 0;
    i1 = 1;
  } else {
    i0 = 0;
    i1 = 2;
  }
  const float* v[3] = {V0, V1, V2};
  const float* u[3] = {U0, U1, U2};
  for (int k = 0; k < 3; ++k) {
    const float* e = v[k];
    const float* f = v[(k + 1) % 3];
    if (EdgeAgainstEdges(e, f[i0] - e[i0], f[i1] - e[i1], u, i0, i1)) return 1;
  }
  if (PointInTriangle(V0, u, i0, i1)) return 1;
  if (PointInTriangle(U0, v, i0, i1)) return 1;
  return 0;
}

int TriTriIntersect(const float V0[3], const float V1[3], const float V2[3], const float U0[3], const float U1[3],
                    const float U2[3]) {
  float e1[3], e2[3], n1[3], n2[3];
  Sub(V1, V0, e1);
  Sub(V2, V0, e2);
  Cross(e1, e2, n1);
  const float c1 = -Dot(n1, V0);
  const float du[3] = {SnapToPlane(Dot(n1, U0) + c1), SnapToPlane(Dot(n1, U1) + c1),
                       SnapToPlane(Dot(n1, U2) + c1)};
  const float du0du1 = du[0] * du[1];
  const float du0du2 = du[0] * du[2];
  if (du0du1 > 0.0f && du0du2 > 0.0f) return 0;

  Sub(U1, U0, e1);
  Sub(U2, U0, e2);
  Cross(e1, e2, n2);
  const float c2 = -Dot(n2, U0);
  const float dv[3] = {SnapToPlane(Dot(n2, V0) + c2), SnapToPlane(Dot(n2, V1) + c2),
                       SnapToPlane(Dot(n2, V2) + c2)};
  const float dv0dv1 = dv[0] * dv[1];
  const float dv0dv2 = dv[0] * dv[2];
  if (dv0dv1 > 0.0f && dv0dv2 > 0.0f) return 0;

  float line[3];
  Cross(n1, n2, line);
  float largest = std::fabs(line[0]);
  int index = 0;
  const float ly = std::fabs(line[1]);
  const float lz = std::fabs(line[2]);
  if (ly > largest) {
    largest = ly;
    index = 1;
  }
  if (lz > largest) index = 2;

  const float vp[3] = {V0[index], V1[index], V2[index]};
  const float up[3] = {U0[index], U1[index], U2[index]};
  float v_lo, v_hi, u_lo, u_hi;
  if (!Interval(vp, dv, dv0dv1, dv0dv2, v_lo, v_hi)) return CoplanarTriTri(n1, V0, V1, V2, U0, U1, U2);
  if (!Interval(up, du, du0du1, du0du2, u_lo, u_hi)) return CoplanarTriTri(n1, V0, V1, V2, U0, U1, U2);
  if (v_hi < u_lo || u_hi < v_lo) return 0;
  return 1;
}

int MeshesIntersect_AllPairs(Mesh* a, Mesh* b) {
  if (a == nullptr || b == nullptr) return 0;
  float pa[9], pb[9];
  const int32_t a_surfs = a->CountSurfaces();
  const int32_t b_surfs = b->CountSurfaces();
  for (int32_t i = 1; i <= a_surfs; ++i) {
    const Surface* sa = a->GetSurface(i);
    for (int32_t ta = 0; ta < sa->CountTriangles(); ++ta) {
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t v = sa->TriangleVertex(ta, c);
        Entity::TFormPoint(sa->VertexX(v), sa->VertexY(v), sa->VertexZ(v), a, nullptr);
        pa[c * 3] = tformed_x, pa[c * 3 + 1] = tformed_y, pa[c * 3 + 2] = tformed_z;
      }
      for (int32_t j = 1; j <= b_surfs; ++j) {
        const Surface* sb = b->GetSurface(j);
        for (int32_t tb = 0; tb < sb->CountTriangles(); ++tb) {
          for (int32_t c = 0; c < 3; ++c) {
            const int32_t v = sb->TriangleVertex(tb, c);
            Entity::TFormPoint(sb->VertexX(v), sb->VertexY(v), sb->VertexZ(v), b, nullptr);
            pb[c * 3] = tformed_x, pb[c * 3 + 1] = tformed_y, pb[c * 3 + 2] = tformed_z;
          }
          if (PairIntersects(pa, pb)) return 1;
        }
      }
    }
  }
  return 0;
}

int Mesh::MeshesIntersect(Mesh* other) {
  if (other == nullptr) return 0;
  // The answer is whether any pair intersects, so pairs may be tried in any
  // order. Each mesh's corners are carried to world space once; the walk
  // over every pair would compute the very same values again and again.
  std::vector<float> mine, theirs;
  WorldCorners(this, mine);
  WorldCorners(other, theirs);
  const size_t count = theirs.size() / 9;
  if (mine.empty() || count == 0) return 0;

  // Triangles with a corner that is not finite, or so large that the
  // single-precision products overflow, escape any bound: every triangle of
  // this mesh is tested against them directly.
  std::vector<CSGBox> boxes;
  std::vector<size_t> boxed, unboxed;
  for (size_t t = 0; t < count; ++t) {
    const float* q = &theirs[t * 9];
    if (!Bounded(q)) {
      unboxed.push_back(t);
      continue;
    }
    CSGBox box;
    for (int axis = 0; axis < 3; ++axis) {
      box.lo[axis] = std::min({q[axis], q[3 + axis], q[6 + axis]});
      box.hi[axis] = std::max({q[axis], q[3 + axis], q[6 + axis]});
    }
    boxes.push_back(box);
    boxed.push_back(t);
  }
  CSGBoxTree tree;
  tree.Build(boxes.data(), static_cast<int32_t>(boxes.size()));

  // Both orders of the pair test check the other triangle's corners against
  // this triangle's plane, each with its own rounding: the first with
  // (A1 - A0) x (A2 - A0) through A0, the second with (A1 - A2) x (A0 - A2)
  // through A2. A box of the other mesh whose every point is clearly off
  // both forms of the plane holds only pairs both orders reject.
  std::vector<int32_t> stack;
  for (size_t i = 0; i < mine.size(); i += 9) {
    const float* a = &mine[i];
    float e1[3], e2[3], n1[3], n2[3];
    Sub(a + 3, a, e1);
    Sub(a + 6, a, e2);
    Cross(e1, e2, n1);
    const float c1 = -Dot(n1, a);
    Sub(a + 3, a + 6, e1);
    Sub(a, a + 6, e2);
    Cross(e1, e2, n2);
    const float c2 = -Dot(n2, a + 6);
    const bool cull = Bounded(a);

    for (size_t t : unboxed) {
      if (PairIntersects(a, &theirs[t * 9])) return 1;
    }
    if (tree.nodes.empty()) continue;
    stack.clear();
    stack.push_back(0);
    while (!stack.empty()) {
      const CSGBoxTree::Node& node = tree.nodes[static_cast<size_t>(stack.back())];
      stack.pop_back();
      if (cull && BoxOffPlane(node.box, n1, c1) && BoxOffPlane(node.box, n2, c2)) continue;
      if (node.count == 0) {
        stack.push_back(node.first);
        stack.push_back(node.first + 1);
        continue;
      }
      for (int32_t k = node.first; k < node.first + node.count; ++k) {
        const size_t t = boxed[static_cast<size_t>(tree.items[static_cast<size_t>(k)])];
        if (PairIntersects(a, &theirs[t * 9])) return 1;
      }
    }
  }
  return 0;
}
