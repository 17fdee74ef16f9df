#include "engine/core/collision_sphere.h"

#include <cmath>

namespace {

// The rings are plain aggregates with identity defaults, so they are filled
// at compile time and exist before any start-up code can take from them.
CollisionMatrix matrix_pool[kCollisionPoolSize];
CollisionTransform transform_pool[kCollisionPoolSize];
unsigned matrix_pool_next = 0;
unsigned transform_pool_next = 0;

// The earlier root of a t^2 + b t + c = 0 (a > 0); false when there is none.
// The square root and the division run in double precision and the root is
// rounded to float, so every test solves its quadratics the same way.
bool SmallerRoot(float a, float b, float c, float& t) {
  const float disc = b * b - 4.0f * a * c;
  if (disc < 0.0f) return false;
  const double root = std::sqrt(static_cast<double>(disc));
  t = static_cast<float>((-static_cast<double>(b) - root) / (2.0 * static_cast<double>(a)));
  return true;
}

// The inward normal of the edge start->end of a face with unit normal n.
CollisionVector EdgePlane(const CollisionVector& n, const CollisionVector& start, const CollisionVector& end) {
  return CvNormalise(CvCross(n, CvSub(end, start)));
}

// Corners of each box face, listed so that (c1 - c0) x (c2 - c0) points out
// of a right-handed box (min below max on every axis).
constexpr int kBoxFaces[6][4] = {
    {2, 3, 1, 0},  // z = min z
    {3, 7, 5, 1},  // x = max x
    {7, 6, 4, 5},  // z = max z
    {6, 2, 0, 4},  // x = min x
    {6, 7, 3, 2},  // y = max y
    {0, 1, 5, 4},  // y = min y
};

// How far behind its start a sweep may find a contact: the sphere may sit up
// to this much inside what it touches (the float error of the last response).
constexpr float kBehindStart = 0.001f;

// A contact at a negative time is one the sphere is already in at the start
// of its sweep. Moving almost along a surface, that time can lie far behind
// the start although the sphere moves back barely at all along the normal,
// so what part of the target the sphere is in contact with is judged where
// it stands at the start, not where it stood that long before: there it first
// met the plane of a face or the line of an edge, perhaps far from any part
// of the target it can reach.
float JudgedAt(float t) { return t > 0.0f ? t : 0.0f; }

// With c = |start - feature|^2 - reach^2: whether the sphere at the start
// overlaps the feature, or stays within the tolerance of it.
bool OverlapsAtStart(float c, float reach) { return c <= (2.0f * reach + kBehindStart) * kBehindStart; }

}  // namespace

CollisionMatrix* TempCollisionMatrix() {
  return &matrix_pool[matrix_pool_next++ % kCollisionPoolSize];
}

CollisionTransform* TempCollisionTransform() {
  return &transform_pool[transform_pool_next++ % kCollisionPoolSize];
}

// --- records ------------------------------------------------------------------

CollisionHit* NewCollisionHit() { return new CollisionHit(); }
void DeleteCollisionHit(CollisionHit* hit) { delete hit; }

CollisionVector* NewCollisionVector(float x, float y, float z) { return new CollisionVector{x, y, z}; }
CollisionVector* SetCollisionVector(CollisionVector* v, float x, float y, float z) {
  *v = CollisionVector{x, y, z};
  return v;
}
float CollisionVectorX(const CollisionVector* v) { return v->x; }
float CollisionVectorY(const CollisionVector* v) { return v->y; }
float CollisionVectorZ(const CollisionVector* v) { return v->z; }
void DeleteCollisionVector(CollisionVector* v) { delete v; }

CollisionLine* NewCollisionLine(float ox, float oy, float oz, float dx, float dy, float dz) {
  return SetCollisionLine(new CollisionLine(), ox, oy, oz, dx, dy, dz);
}
CollisionLine* SetCollisionLine(CollisionLine* line, float ox, float oy, float oz, float dx, float dy,
                                float dz) {
  line->origin = CollisionVector{ox, oy, oz};
  line->direction = CollisionVector{dx, dy, dz};
  return line;
}
void DeleteCollisionLine(CollisionLine* line) { delete line; }

CollisionMatrix* NewCollisionMatrix(const CollisionVector* row0, const CollisionVector* row1,
                                    const CollisionVector* row2) {
  return SetCollisionMatrix(new CollisionMatrix(), row0, row1, row2);
}
CollisionMatrix* SetCollisionMatrix(CollisionMatrix* m, const CollisionVector* row0,
                                    const CollisionVector* row1, const CollisionVector* row2) {
  m->row0 = *row0;
  m->row1 = *row1;
  m->row2 = *row2;
  return m;
}
void DeleteCollisionMatrix(CollisionMatrix* m) { delete m; }

CollisionTransform* NewCollisionTransform(const CollisionMatrix* m, const CollisionVector* position) {
  return SetCollisionTransform(new CollisionTransform(), m, position);
}
CollisionTransform* SetCollisionTransform(CollisionTransform* t, const CollisionMatrix* m,
                                          const CollisionVector* position) {
  t->matrix = *m;
  t->position = *position;
  return t;
}
void DeleteCollisionTransform(CollisionTransform* t) { delete t; }

// --- tests --------------------------------------------------------------------

bool AcceptHit(CollisionHit* hit, const CollisionLine& line, float time, const CollisionVector& normal) {
  const float dn = CvDot(line.direction, normal);
  // Moving away from the surface or along it: no contact. A start inside
  // what it touches, moving further in, is a contact however deep: the float
  // error of the last response, or an ellipsoid placed on a slope, which
  // overlaps the slope although its centre stands over the point it was
  // meant to rest on. The response then puts the sphere back in front of the
  // surface; refusing the contact would let it sink through in one move.
  if (dn >= 0.0f) return false;
  hit->time = time;
  hit->normal = normal;
  return true;
}

bool AcceptSoonerHit(CollisionHit* hit, const CollisionLine& line, float time,
                     const CollisionVector& normal) {
  if (time > hit->time) return false;
  return AcceptHit(hit, line, time, normal);
}

bool CollideSphere(CollisionHit* hit, const CollisionLine& line, float radius, const CollisionVector& centre,
                   float target_radius) {
  const CollisionVector& d = line.direction;
  const float a = CvDot(d, d);
  if (a == 0.0f) return false;
  const float r = radius + target_radius;
  const CollisionVector q = CvSub(line.origin, centre);
  const float b = 2.0f * CvDot(q, d);
  const float c = CvDot(q, q) - r * r;
  float t;
  if (!SmallerRoot(a, b, c, t)) return false;
  if (t > hit->time) return false;
  if (t < 0.0f && !OverlapsAtStart(c, r)) return false;
  const CollisionVector normal = CvNormalise(CvAdd(q, CvScale(d, t)));
  return AcceptHit(hit, line, t, normal);
}

namespace {

// CollideTriangle once the face's unit normal n is known, its edge planes
// too where edges is given (else worked out here, only when needed).
bool CollideFace(CollisionHit* hit, const CollisionLine& line, float radius, const CollisionVector& p0,
                 const CollisionVector& p1, const CollisionVector& p2, const CollisionVector& n,
                 const CollisionVector* edges) {
  const CollisionVector& d = line.direction;
  const float dn = CvDot(d, n);
  // Only the front side is solid; from behind, the edges are not solid either.
  if (dn >= 0.0f) return false;

  // A centre behind the face's plane has passed through it, or came from
  // behind: the back is not solid, and neither are the edges from there.
  const float dist = CvDot(CvSub(line.origin, p0), n);
  if (dist < -kBehindStart) return false;
  const float t = (radius - dist) / dn;
  if (t > hit->time) return false;

  const CollisionVector p = CvAdd(line.origin, CvScale(d, JudgedAt(t)));
  const CollisionVector e0 = edges != nullptr ? edges[0] : EdgePlane(n, p0, p1);
  const CollisionVector e1 = edges != nullptr ? edges[1] : EdgePlane(n, p1, p2);
  const CollisionVector e2 = edges != nullptr ? edges[2] : EdgePlane(n, p2, p0);
  if (CvDot(CvSub(p, p0), e0) >= 0.0f && CvDot(CvSub(p, p1), e1) >= 0.0f && CvDot(CvSub(p, p2), e2) >= 0.0f) {
    return AcceptHit(hit, line, t, n);
  }
  // A ray has no thickness: it can only pass through a face.
  if (!(radius > 0.0f)) return false;
  // Every edge runs: a later edge may touch sooner than an earlier one.
  bool result = CollideEdge(hit, line, radius, p0, p1, n, e0);
  result = CollideEdge(hit, line, radius, p1, p2, n, e1) || result;
  result = CollideEdge(hit, line, radius, p2, p0, n, e2) || result;
  return result;
}

}  // namespace

bool TriangleFrame(const CollisionVector& p0, const CollisionVector& p1, const CollisionVector& p2,
                   CollisionVector* normal, CollisionVector edges[3]) {
  const CollisionVector cross = CvCross(CvSub(p1, p0), CvSub(p2, p0));
  const float area2 = CvLength(cross);
  if (!(area2 > 0.0f)) return false;
  const CollisionVector n = CvScale(cross, 1.0f / area2);
  *normal = n;
  edges[0] = EdgePlane(n, p0, p1);
  edges[1] = EdgePlane(n, p1, p2);
  edges[2] = EdgePlane(n, p2, p0);
  return true;
}

bool CollideTriangle(CollisionHit* hit, const CollisionLine& line, float radius, const CollisionVector& p0,
                     const CollisionVector& p1, const CollisionVector& p2) {
  const CollisionVector cross = CvCross(CvSub(p1, p0), CvSub(p2, p0));
  const float area2 = CvLength(cross);
  // No area, no plane: neither the face nor its edges can be touched.
  if (!(area2 > 0.0f)) return false;
  return CollideFace(hit, line, radius, p0, p1, p2, CvScale(cross, 1.0f / area2), nullptr);
}

bool CollideFramedTriangle(CollisionHit* hit, const CollisionLine& line, float radius, const CollisionVector& p0,
                           const CollisionVector& p1, const CollisionVector& p2, const CollisionVector& normal,
                           const CollisionVector edges[3]) {
  return CollideFace(hit, line, radius, p0, p1, p2, normal, edges);
}

bool CollideEdge(CollisionHit* hit, const CollisionLine& line, float radius, const CollisionVector& a,
                 const CollisionVector& b, const CollisionVector& n, const CollisionVector& e) {
  const CollisionVector edge = CvSub(b, a);
  const float edge_len = CvLength(edge);
  if (!(edge_len > 0.0f)) return false;

  // The edge's frame: x across the face (inward), y along the edge, z out of
  // the face. `frame` carries local values back, `inverse` (its transpose)
  // carries world values in.
  CollisionMatrix& frame = *TempCollisionMatrix();
  frame.row0 = e;
  frame.row1 = CvScale(edge, 1.0f / edge_len);
  frame.row2 = n;
  CollisionMatrix& inverse = *TempCollisionMatrix();
  inverse.row0 = CollisionVector{frame.row0.x, frame.row1.x, frame.row2.x};
  inverse.row1 = CollisionVector{frame.row0.y, frame.row1.y, frame.row2.y};
  inverse.row2 = CollisionVector{frame.row0.z, frame.row1.z, frame.row2.z};

  const CollisionVector rel = CvSub(line.origin, a);
  const CollisionVector q = CvRotate(inverse, rel);
  const CollisionVector w = CvRotate(inverse, line.direction);

  // The cylinder of the sphere's radius about the edge line.
  const float ca = w.x * w.x + w.z * w.z;
  if (ca == 0.0f) return false;
  const float cb = 2.0f * (q.x * w.x + q.z * w.z);
  const float cc = q.x * q.x + q.z * q.z - radius * radius;
  float t;
  if (!SmallerRoot(ca, cb, cc, t)) return false;
  if (t > hit->time) return false;

  const float s = q.y + w.y * JudgedAt(t);
  // Past the end: that corner is the start of the next edge and tested there.
  if (s > edge_len) return false;

  CollisionVector local;
  if (s >= 0.0f) {
    if (t < 0.0f && !OverlapsAtStart(cc, radius)) return false;
    local = CollisionVector{q.x + w.x * t, 0.0f, q.z + w.z * t};
  } else {
    // Before the start: the corner itself, as a sphere.
    const CollisionVector& d = line.direction;
    const float sa = CvDot(d, d);
    if (sa == 0.0f) return false;
    const float sb = 2.0f * CvDot(rel, d);
    const float sc = CvDot(rel, rel) - radius * radius;
    if (!SmallerRoot(sa, sb, sc, t)) return false;
    if (t > hit->time) return false;
    if (t < 0.0f && !OverlapsAtStart(sc, radius)) return false;
    local = CvAdd(q, CvScale(w, t));
  }
  const CollisionVector normal = CvNormalise(CvRotate(frame, local));
  if (t > hit->time) return false;
  return AcceptHit(hit, line, t, normal);
}

bool CollideBoxCorners(CollisionHit* hit, const CollisionLine& line, float radius,
                       const CollisionVector corners[8]) {
  // The face table assumes a right-handed corner numbering. A mirrored box
  // (a negative scale, or a size below zero) would turn every face normal
  // inward and make the box solid only from within; renumbering it with x
  // swapped restores outward faces.
  const float handedness = CvDot(CvSub(corners[1], corners[0]),
                                 CvCross(CvSub(corners[2], corners[0]), CvSub(corners[4], corners[0])));
  const int flip = handedness < 0.0f ? 1 : 0;

  const CollisionVector& d = line.direction;
  bool result = false;
  for (const auto& face : kBoxFaces) {
    const CollisionVector c[4] = {corners[face[0] ^ flip], corners[face[1] ^ flip], corners[face[2] ^ flip],
                                  corners[face[3] ^ flip]};
    const CollisionVector cross = CvCross(CvSub(c[1], c[0]), CvSub(c[2], c[0]));
    const float len = CvLength(cross);
    // A flat box has faces without area; their edges belong to the faces
    // that do have one.
    if (!(len > 0.0f)) continue;
    const CollisionVector n = CvScale(cross, 1.0f / len);
    const float dn = CvDot(d, n);
    if (dn >= 0.0f) continue;
    // As for a triangle: a centre behind the face's plane is not in front of
    // anything of this face.
    const float dist = CvDot(CvSub(line.origin, c[0]), n);
    if (dist < -kBehindStart) continue;

    const float t = (radius - dist) / dn;
    // The sphere meets this face's plane only after the best contact so far,
    // and it cannot reach a convex box before every front plane: nothing of
    // this box can do better. What earlier faces accepted stands.
    if (t > hit->time) return result;

    const CollisionVector p = CvAdd(line.origin, CvScale(d, JudgedAt(t)));
    CollisionVector e[4];
    bool inside = true;
    for (int k = 0; k < 4; ++k) {
      e[k] = EdgePlane(n, c[k], c[(k + 1) & 3]);
      if (CvDot(CvSub(p, c[k]), e[k]) < 0.0f) inside = false;
    }
    if (inside) {
      result = AcceptHit(hit, line, t, n) || result;
    } else if (radius > 0.0f) {
      for (int k = 0; k < 4; ++k) result = CollideEdge(hit, line, radius, c[k], c[(k + 1) & 3], n, e[k]) || result;
    }
  }
  return result;
}

bool CollideBox(CollisionHit* hit, const CollisionLine& line, float radius, const CollisionVector& box_min,
                const CollisionVector& box_max) {
  CollisionVector corners[8];
  for (int i = 0; i < 8; ++i) {
    corners[i] = CollisionVector{(i & 1) ? box_max.x : box_min.x, (i & 2) ? box_max.y : box_min.y,
                                 (i & 4) ? box_max.z : box_min.z};
  }
  return CollideBoxCorners(hit, line, radius, corners);
}
