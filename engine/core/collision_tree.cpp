#include "engine/core/collision_tree.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numeric>

#include "engine/mesh/surface.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// One third as the nearest float; the centroid is the sum times this.
constexpr float kThird = 0.33333334f;

void EmptyBox(float box[6]) {
  box[0] = box[1] = box[2] = kInf;
  box[3] = box[4] = box[5] = -kInf;
}

void GrowBox(float box[6], const CollisionVector& p) {
  box[0] = std::min(box[0], p.x);
  box[1] = std::min(box[1], p.y);
  box[2] = std::min(box[2], p.z);
  box[3] = std::max(box[3], p.x);
  box[4] = std::max(box[4], p.y);
  box[5] = std::max(box[5], p.z);
}

// Boxes overlap when they share a point on every axis (touching counts).
// An empty box overlaps nothing.
bool Overlap(const float a[6], const float b[6]) {
  for (int i = 0; i < 3; ++i) {
    if (std::min(a[i + 3], b[i + 3]) < std::max(a[i], b[i])) return false;
  }
  return true;
}

// The box of the eight corners of `box` carried by the transform.
void CarryBox(const float box[6], const CollisionTransform& t, float out[6]) {
  EmptyBox(out);
  for (int i = 0; i < 8; ++i) {
    const CollisionVector corner{(i & 1) ? box[3] : box[0], (i & 2) ? box[4] : box[1],
                                 (i & 4) ? box[5] : box[2]};
    GrowBox(out, CvTransform(t, corner));
  }
}

float Axis(const CollisionVector& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// Where the edge a->b lying in a triangle's plane meets the triangle: the
// part of the edge inside all three inward edge planes (normals e, through
// the corners t) is not empty.
bool CoplanarEdgeMeetsTriangle(const CollisionVector t[3], const CollisionVector e[3], const CollisionVector& a,
                               const CollisionVector& b) {
  float lo = 0.0f, hi = 1.0f;
  for (int k = 0; k < 3; ++k) {
    const float f0 = CvDot(CvSub(a, t[k]), e[k]);
    const float f1 = CvDot(CvSub(b, t[k]), e[k]);
    const float df = f1 - f0;
    if (df == 0.0f) {
      if (f0 < 0.0f) return false;
      continue;
    }
    const float s = -f0 / df;
    if (df > 0.0f) {
      lo = std::max(lo, s);
    } else {
      hi = std::min(hi, s);
    }
  }
  return lo <= hi;
}

// One candidate triangle of a query, at `place` among the collider's, whose
// box overlaps the query's: the sphere test. A contact no later than the
// hit's: between the collider's own triangles met at the same time the
// later one in (surface, index, place) order wins, whatever order the walk
// meets them in, so that a collider over a subset of the same triangles in
// the same order answers alike. owner: the place of the collider's
// triangle the hit holds, -1 for none.
bool TryCarried(const CollisionVector& p0, const CollisionVector& p1, const CollisionVector& p2,
                const PackedTriangles::Carried* framed, int surface, int index, int place, const CollisionLine& line,
                float radius, CollisionHit* hit, int* owner) {
  CollisionHit trial = *hit;
  if (framed != nullptr ? !CollideFramedTriangle(&trial, line, radius, p0, p1, p2, framed->normal, framed->edges)
                        : !CollideTriangle(&trial, line, radius, p0, p1, p2)) {
    return false;
  }
  if (!(trial.time < hit->time) && *owner >= 0) {
    const bool later_in_order = surface != hit->surface     ? surface > hit->surface
                                : index != hit->triangle ? index > hit->triangle
                                                         : place > *owner;
    if (!later_in_order) return false;
  }
  *hit = trial;
  hit->surface = surface;
  hit->triangle = index;
  *owner = place;
  return true;
}

// The same with the corners in the collider's own space.
bool TrySphere(const CollisionVector& v0, const CollisionVector& v1, const CollisionVector& v2, int surface, int index,
               int place, const CollisionLine& line, float radius, const CollisionTransform& transform,
               CollisionHit* hit, int* owner) {
  return TryCarried(CvTransform(transform, v0), CvTransform(transform, v1), CvTransform(transform, v2), nullptr,
                    surface, index, place, line, radius, hit, owner);
}

// The piece's triangles carried into collision space by transform, unless
// they are there already.
void CarryPiece(const PackedTriangles& piece, const CollisionTransform& transform) {
  if (piece.carried_valid && std::memcmp(&piece.carried_by, &transform, sizeof transform) == 0) return;
  const size_t n = std::min(piece.triangles.size(), piece.carried.size());
  for (size_t i = 0; i < n; ++i) {
    const PackedTriangles::Triangle& t = piece.triangles[i];
    PackedTriangles::Carried& c = piece.carried[i];
    for (int k = 0; k < 3; ++k) c.corner[k] = CvTransform(transform, t.corner[k]);
    c.surface = t.surface;
    c.index = t.index;
    c.has_plane = TriangleFrame(c.corner[0], c.corner[1], c.corner[2], &c.normal, c.edges);
  }
  piece.carried_by = transform;
  piece.carried_valid = n == piece.triangles.size();
}

// Whether the sphere test of a carried triangle would refuse it at once, by
// the checks it opens with, done alike: no area; the sweep moving along or
// away from the face; the face's plane met later than the hit.
bool RefusedAtOnce(const PackedTriangles::Carried& c, const CollisionLine& line, float radius,
                   const CollisionHit& hit) {
  if (!c.has_plane) return true;
  const float dn = CvDot(line.direction, c.normal);
  if (dn >= 0.0f) return true;
  const float dist = CvDot(CvSub(line.origin, c.corner[0]), c.normal);
  const float t = (radius - dist) / dn;
  return t > hit.time;
}

// The triangle's own box against the query's first, then the sphere test.
bool TryTriangle(const CollisionVector& v0, const CollisionVector& v1, const CollisionVector& v2, int surface,
                 int index, int place, const float query[6], const CollisionLine& line, float radius,
                 const CollisionTransform& transform, CollisionHit* hit, int* owner) {
  float box[6];
  EmptyBox(box);
  GrowBox(box, v0);
  GrowBox(box, v1);
  GrowBox(box, v2);
  if (!Overlap(box, query)) return false;
  return TrySphere(v0, v1, v2, surface, index, place, line, radius, transform, hit, owner);
}

// A leaf's worth of a collider's triangles, its own or a run of a packed
// piece's, as Intersect pairs them.
struct Unit {
  const float* box;
  const MeshCollider* collider;
  const MeshColliderNode* leaf;  // null for a packed run
  const PackedTriangles* piece;
  int first, count;

  void Corners(int i, CollisionVector out[3]) const {
    if (leaf != nullptr) {
      const MeshInfo::Triangle& tri = collider->triangles[leaf->triangles[i]];
      out[0] = collider->vertices[tri.vert0];
      out[1] = collider->vertices[tri.vert1];
      out[2] = collider->vertices[tri.vert2];
      return;
    }
    const PackedTriangles::Triangle& tri = piece->triangles[first + i];
    for (int k = 0; k < 3; ++k) out[k] = tri.corner[k];
  }
};

template <typename Fn>
bool AnyUnit(const MeshCollider& c, Fn fn) {
  for (const MeshColliderNode* leaf : c.leaves) {
    if (fn(Unit{leaf->box, &c, leaf, nullptr, 0, static_cast<int>(leaf->triangles.size())})) return true;
  }
  for (const PackedTriangles* piece : c.packed) {
    const int n = static_cast<int>(piece->triangles.size());
    for (int first = 0, run = 0; first < n; first += PackedTriangles::kRunTriangles, ++run) {
      const float* box = piece->run_boxes.empty() ? piece->box : piece->run_boxes[run].box;
      if (fn(Unit{box, &c, nullptr, piece, first, std::min(PackedTriangles::kRunTriangles, n - first)})) return true;
    }
  }
  return false;
}

// The box about all of a collider's triangles.
void WholeBox(const MeshCollider& c, float box[6]) {
  EmptyBox(box);
  if (c.root != nullptr && !c.triangles.empty()) {
    for (int i = 0; i < 6; ++i) box[i] = c.root->box[i];
  }
  for (const PackedTriangles* piece : c.packed) {
    for (int i = 0; i < 3; ++i) {
      box[i] = std::min(box[i], piece->box[i]);
      box[i + 3] = std::max(box[i + 3], piece->box[i + 3]);
    }
  }
}

}  // namespace

static_assert(PackedTriangles::kRunTriangles <= MeshCollider::kMaxLeafTriangles,
              "Intersect carries a run of a piece as it carries a leaf");

// --- PackedTriangles ----------------------------------------------------------------

PackedTriangles::PackedTriangles() { EmptyBox(box); }

void PackedTriangles::Clear() {
  triangles.clear();
  boxes.clear();
  run_boxes.clear();
  carried.clear();
  carried_valid = false;
  EmptyBox(box);
}

void PackedTriangles::Add(int surface, int index, const CollisionVector& a, const CollisionVector& b,
                          const CollisionVector& c) {
  Triangle t;
  t.corner[0] = a;
  t.corner[1] = b;
  t.corner[2] = c;
  t.surface = surface;
  t.index = index;
  triangles.push_back(t);
}

void PackedTriangles::Finish() {
  EmptyBox(box);
  run_boxes.clear();
  const size_t n = triangles.size();
  carried.assign(n, Carried{});
  carried_valid = false;
  boxes.resize(n);
  for (size_t first = 0; first < n; first += kRunTriangles) {
    Box run;
    EmptyBox(run.box);
    for (size_t i = first; i < std::min(n, first + kRunTriangles); ++i) {
      const Triangle& t = triangles[i];
      float* tb = boxes[i].box;
      EmptyBox(tb);
      for (const CollisionVector& p : t.corner) GrowBox(tb, p);
      for (int k = 0; k < 3; ++k) {
        run.box[k] = std::min(run.box[k], tb[k]);
        run.box[k + 3] = std::max(run.box[k + 3], tb[k + 3]);
      }
    }
    for (int i = 0; i < 3; ++i) {
      box[i] = std::min(box[i], run.box[i]);
      box[i + 3] = std::max(box[i + 3], run.box[i + 3]);
    }
    if (n > static_cast<size_t>(kRunTriangles)) run_boxes.push_back(run);
  }
}

// --- MeshInfo -------------------------------------------------------------------

MeshInfo* NewMeshInfo() { return new MeshInfo(); }

void AddTriangleToInfo(MeshInfo* info, int index, int vert0, int vert1, int vert2, int surface) {
  info->triangles.push_back(MeshInfo::Triangle{surface, vert0, vert1, vert2, index});
}

void AddVertexToInfo(MeshInfo* info, float x, float y, float z) {
  info->vertices.push_back(CollisionVector{x, y, z});
}

void AddSurfaceToInfo(MeshInfo* info, int n, int m, const int32_t* indices, const float* positions,
                      int surface) {
  info->triangles.reserve(info->triangles.size() + static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    AddTriangleToInfo(info, i, indices[3 * i], indices[3 * i + 1], indices[3 * i + 2], surface);
  }
  info->vertices.reserve(info->vertices.size() + static_cast<size_t>(std::max(m, 0)));
  for (int i = 0; i < m; ++i) AddVertexToInfo(info, positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
}

void GatherSurfaceToInfo(MeshInfo* info, const Surface& surf, int surface_no, int32_t& offset) {
  // Never read past what the arrays actually hold, whatever the counts say.
  const int32_t no_tris =
      std::min<int64_t>(std::max(surf.no_tris, 0), static_cast<int64_t>(surf.tris.size() / 3));
  const int32_t no_verts =
      std::min<int64_t>(std::max(surf.no_verts, 0), static_cast<int64_t>(surf.vert_coords.size() / 3));
  if (no_tris < 1 || no_verts < 1) return;

  info->triangles.reserve(info->triangles.size() + static_cast<size_t>(no_tris));
  for (int32_t i = 0; i < no_tris; ++i) {
    // Stored reversed: the corners the user gave are the third, second, first.
    const int32_t a = surf.tris[3 * i + 2];
    const int32_t b = surf.tris[3 * i + 1];
    const int32_t c = surf.tris[3 * i];
    // A triangle left over after its vertices were cleared has nothing to
    // test against.
    if (a >= no_verts || b >= no_verts || c >= no_verts) continue;
    AddTriangleToInfo(info, i, offset + a, offset + b, offset + c, surface_no);
  }
  info->vertices.reserve(info->vertices.size() + static_cast<size_t>(no_verts));
  for (int32_t v = 0; v < no_verts; ++v) {
    AddVertexToInfo(info, surf.vert_coords[3 * v], surf.vert_coords[3 * v + 1], -surf.vert_coords[3 * v + 2]);
  }
  offset += no_verts;
}

void DeleteMeshInfo(MeshInfo* info) { delete info; }

// --- building -------------------------------------------------------------------

MeshColliderNode::MeshColliderNode() { EmptyBox(box); }

MeshColliderNode::~MeshColliderNode() {
  delete left;
  delete right;
}

MeshCollider::~MeshCollider() { delete root; }

MeshCollider* NewMeshCollider(const MeshInfo* info) {
  MeshCollider* collider = new MeshCollider();
  if (info != nullptr) {
    collider->vertices = info->vertices;
    const int64_t no_verts = static_cast<int64_t>(info->vertices.size());
    collider->triangles.reserve(info->triangles.size());
    for (const MeshInfo::Triangle& tri : info->triangles) {
      // A corner outside the vertex list cannot be placed; such a triangle
      // is dropped rather than read from memory that is not there.
      const bool valid = tri.vert0 >= 0 && tri.vert0 < no_verts && tri.vert1 >= 0 && tri.vert1 < no_verts &&
                         tri.vert2 >= 0 && tri.vert2 < no_verts;
      if (valid) collider->triangles.push_back(tri);
    }
  }

  collider_centroids.clear();
  collider_centroids.reserve(collider->triangles.size());
  for (const MeshInfo::Triangle& tri : collider->triangles) {
    const CollisionVector sum = CvAdd(CvAdd(collider->vertices[tri.vert0], collider->vertices[tri.vert1]),
                                      collider->vertices[tri.vert2]);
    collider_centroids.push_back(CvScale(sum, kThird));
  }

  std::vector<int> list(collider->triangles.size());
  std::iota(list.begin(), list.end(), 0);
  collider->root = collider->BuildNode(list.data(), static_cast<int>(list.size()));
  return collider;
}

void DeleteMeshCollider(MeshCollider* collider) { delete collider; }

MeshColliderNode* MeshCollider::BuildNode(int* list, int count) {
  MeshColliderNode* node = new MeshColliderNode();
  for (int i = 0; i < count; ++i) {
    const MeshInfo::Triangle& tri = triangles[list[i]];
    GrowBox(node->box, vertices[tri.vert0]);
    GrowBox(node->box, vertices[tri.vert1]);
    GrowBox(node->box, vertices[tri.vert2]);
  }
  if (count <= kMaxLeafTriangles) {
    node->triangles.assign(list, list + count);
    leaves.push_back(node);
    return node;
  }

  const float ex = node->box[3] - node->box[0];
  const float ey = node->box[4] - node->box[1];
  const float ez = node->box[5] - node->box[2];
  const float m = std::max(ex, std::max(ey, ez));
  const int axis = (ey == m) ? 1 : ((ez == m) ? 2 : 0);

  // Stable, so triangles with equal centroids keep their input order.
  std::stable_sort(list, list + count, [axis](int a, int b) {
    return Axis(collider_centroids[a], axis) < Axis(collider_centroids[b], axis);
  });
  const int half = count / 2;
  node->left = BuildNode(list, half);
  node->right = BuildNode(list + half, count - half);
  return node;
}

// --- queries --------------------------------------------------------------------

bool MeshCollider::Collide(const CollisionLine& line, float radius, const CollisionTransform& transform,
                           CollisionHit* hit) const {
  if (root == nullptr) return false;

  // The box the sphere sweeps through, in collision space.
  const CollisionVector& o = line.origin;
  const CollisionVector end = CvAdd(o, line.direction);
  const float swept[6] = {std::min(o.x, end.x) - radius, std::min(o.y, end.y) - radius,
                          std::min(o.z, end.z) - radius, std::max(o.x, end.x) + radius,
                          std::max(o.y, end.y) + radius, std::max(o.z, end.z) + radius};

  // Carried back into the tree's own space, so the nodes' boxes can be
  // compared as they stand.
  float query[6];
  const CollisionMatrix& m = transform.matrix;
  const CollisionVector bc = CvCross(m.row1, m.row2);
  const CollisionVector ca = CvCross(m.row2, m.row0);
  const CollisionVector ab = CvCross(m.row0, m.row1);
  const float det = CvDot(m.row0, bc);
  if (det != 0.0f && std::isfinite(det)) {
    const float inv = 1.0f / det;
    CollisionTransform& inverse = *TempCollisionTransform();
    inverse.matrix.row0 = CollisionVector{bc.x * inv, ca.x * inv, ab.x * inv};
    inverse.matrix.row1 = CollisionVector{bc.y * inv, ca.y * inv, ab.y * inv};
    inverse.matrix.row2 = CollisionVector{bc.z * inv, ca.z * inv, ab.z * inv};
    inverse.position = CvScale(CvRotate(inverse.matrix, transform.position), -1.0f);
    CarryBox(swept, inverse, query);
  } else {
    // A transform that flattens the tree has no inverse to narrow by; every
    // triangle stays a candidate (flattened ones have no area and are never
    // touched, the others still can be).
    query[0] = query[1] = query[2] = -kInf;
    query[3] = query[4] = query[5] = kInf;
  }
  int owner = -1;
  bool result = CollideNode(root, query, line, radius, transform, hit, &owner);
  int place = static_cast<int>(triangles.size());
#if defined(__GNUC__)
  // The pieces lie apart in memory: their reads are asked for together
  // before the first is needed, so that they overlap.
  for (const PackedTriangles* piece : packed) {
    __builtin_prefetch(piece->boxes.data());
    __builtin_prefetch(piece->carried.data());
  }
#endif
  for (const PackedTriangles* piece : packed) {
    const int n = static_cast<int>(piece->triangles.size());
    if (Overlap(piece->box, query)) {
      CarryPiece(*piece, transform);
      const bool carried = piece->carried_valid;
      for (int first = 0, run = 0; first < n; first += PackedTriangles::kRunTriangles, ++run) {
        if (!piece->run_boxes.empty() && !Overlap(piece->run_boxes[run].box, query)) continue;
        // Triangles added since the last Finish have no box yet and are met
        // by no query.
        const int end = std::min({n, first + PackedTriangles::kRunTriangles, static_cast<int>(piece->boxes.size())});
        for (int i = first; i < end; ++i) {
          if (!Overlap(piece->boxes[static_cast<size_t>(i)].box, query)) continue;
          if (carried) {
            const PackedTriangles::Carried& c = piece->carried[static_cast<size_t>(i)];
            if (RefusedAtOnce(c, line, radius, *hit)) continue;
            result = TryCarried(c.corner[0], c.corner[1], c.corner[2], &c, c.surface, c.index, place + i, line,
                                radius, hit, &owner) ||
                     result;
          } else {
            const PackedTriangles::Triangle& t = piece->triangles[i];
            result = TrySphere(t.corner[0], t.corner[1], t.corner[2], t.surface, t.index, place + i, line, radius,
                               transform, hit, &owner) ||
                     result;
          }
        }
      }
    }
    place += n;
  }
  return result;
}

size_t MeshCollider::TriangleCount() const {
  size_t n = triangles.size();
  for (const PackedTriangles* piece : packed) n += piece->triangles.size();
  return n;
}

bool MeshCollider::CollideNode(const MeshColliderNode* node, const float query[6], const CollisionLine& line,
                               float radius, const CollisionTransform& transform, CollisionHit* hit,
                               int* owner) const {
  if (!Overlap(node->box, query)) return false;
  bool result = false;
  if (!node->triangles.empty()) {
    for (int t : node->triangles) {
      const MeshInfo::Triangle& tri = triangles[t];
      result = TryTriangle(vertices[tri.vert0], vertices[tri.vert1], vertices[tri.vert2], tri.surface, tri.index, t,
                           query, line, radius, transform, hit, owner) ||
               result;
    }
    return result;
  }
  if (node->left != nullptr) result = CollideNode(node->left, query, line, radius, transform, hit, owner);
  if (node->right != nullptr) {
    result = CollideNode(node->right, query, line, radius, transform, hit, owner) || result;
  }
  return result;
}

bool EdgeCrossesTriangle(const CollisionVector t[3], const CollisionVector u[3]) {
  const CollisionVector cross = CvCross(CvSub(t[1], t[0]), CvSub(t[2], t[0]));
  const float len = CvLength(cross);
  if (!(len > 0.0f)) return false;  // no plane to cross
  const CollisionVector n = CvScale(cross, 1.0f / len);
  const CollisionVector e[3] = {CvNormalise(CvCross(n, CvSub(t[1], t[0]))),
                                CvNormalise(CvCross(n, CvSub(t[2], t[1]))),
                                CvNormalise(CvCross(n, CvSub(t[0], t[2])))};
  for (int k = 0; k < 3; ++k) {
    const CollisionVector& a = u[k];
    const CollisionVector& b = u[(k + 1) % 3];
    const CollisionVector ab = CvSub(b, a);
    const float den = CvDot(ab, n);
    const float num = CvDot(CvSub(t[0], a), n);
    if (den == 0.0f) {
      // Parallel to the plane: it crosses only when it lies in the plane and
      // overlaps the triangle there.
      if (num == 0.0f && CoplanarEdgeMeetsTriangle(t, e, a, b)) return true;
      continue;
    }
    const float s = num / den;
    if (s < 0.0f || s > 1.0f) continue;
    const CollisionVector p = CvAdd(a, CvScale(ab, s));
    if (CvDot(CvSub(p, t[0]), e[0]) >= 0.0f && CvDot(CvSub(p, t[1]), e[1]) >= 0.0f &&
        CvDot(CvSub(p, t[2]), e[2]) >= 0.0f) {
      return true;
    }
  }
  return false;
}

bool MeshCollider::Intersect(const MeshCollider& other, const CollisionTransform& transform) const {
  // An empty tree's box is empty: nothing to carry, nothing to cross.
  if (TriangleCount() == 0 || other.TriangleCount() == 0) return false;
  float whole[6], other_whole[6], box[6];
  WholeBox(*this, whole);
  WholeBox(other, other_whole);
  CarryBox(whole, transform, box);
  if (!Overlap(box, other_whole)) return false;

  CollisionVector carried[kMaxLeafTriangles][3];
  return AnyUnit(*this, [&](const Unit& a) {
    float carried_box[6];
    CarryBox(a.box, transform, carried_box);
    bool loaded = false;
    return AnyUnit(other, [&](const Unit& b) {
      if (!Overlap(carried_box, b.box)) return false;
      if (!loaded) {
        for (int i = 0; i < a.count; ++i) {
          CollisionVector c[3];
          a.Corners(i, c);
          for (int k = 0; k < 3; ++k) carried[i][k] = CvTransform(transform, c[k]);
        }
        loaded = true;
      }
      for (int j = 0; j < b.count; ++j) {
        CollisionVector tri_b[3];
        b.Corners(j, tri_b);
        for (int i = 0; i < a.count; ++i) {
          if (EdgeCrossesTriangle(carried[i], tri_b) || EdgeCrossesTriangle(tri_b, carried[i])) return true;
        }
      }
      return false;
    });
  });
}
