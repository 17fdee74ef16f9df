#pragma once
// The geometry under collisions and picks: a sphere swept along a segment,
// tested against a sphere, a triangle (with its edges and corners) or a box.
// Every test keeps the soonest contact in a CollisionHit and accepts a new
// contact only when it comes no later than the hit's current time, so a run
// of tests over many targets ends with the nearest one.
//
// Everything works in collision space: world space with z as the user gives
// it and every y multiplied by the moving ellipsoid's y scale, which turns the
// ellipsoid into a sphere.
//
// The records are plain data made by their New... functions and freed by
// their Delete... functions. The tests allocate nothing.

#include <cmath>

// A point or direction.
class CollisionVector {
 public:
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

// The sweep: the sphere's centre at time t is origin + direction * t, from
// t = 0 (start) to t = 1 (end).
class CollisionLine {
 public:
  CollisionVector origin;
  CollisionVector direction;
};

// Three rows of three floats.
class CollisionMatrix {
 public:
  CollisionVector row0{1.0f, 0.0f, 0.0f};
  CollisionVector row1{0.0f, 1.0f, 0.0f};
  CollisionVector row2{0.0f, 0.0f, 1.0f};
};

// Carries p to p.x * row0 + p.y * row1 + p.z * row2 + position.
class CollisionTransform {
 public:
  CollisionMatrix matrix;
  CollisionVector position;
};

// The soonest contact found so far. Time starts at 1, the end of the sweep:
// only contacts up to the current time are accepted.
class CollisionHit {
 public:
  float time = 1.0f;
  CollisionVector normal;
  int surface = 0;   // set by triangle contacts of a collision tree
  int triangle = 0;  // set by triangle contacts of a collision tree
};

// --- small vector helpers shared by the collision units -------------------
inline CollisionVector CvMake(float x, float y, float z) { return CollisionVector{x, y, z}; }
inline CollisionVector CvAdd(const CollisionVector& a, const CollisionVector& b) {
  return CollisionVector{a.x + b.x, a.y + b.y, a.z + b.z};
}
inline CollisionVector CvSub(const CollisionVector& a, const CollisionVector& b) {
  return CollisionVector{a.x - b.x, a.y - b.y, a.z - b.z};
}
inline CollisionVector CvScale(const CollisionVector& a, float s) {
  return CollisionVector{a.x * s, a.y * s, a.z * s};
}
inline float CvDot(const CollisionVector& a, const CollisionVector& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline CollisionVector CvCross(const CollisionVector& a, const CollisionVector& b) {
  return CollisionVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float CvLength(const CollisionVector& a) { return std::sqrt(CvDot(a, a)); }
// a divided by its length; the zero vector stays zero (it has no direction,
// and the callers that care test the length first).
inline CollisionVector CvNormalise(const CollisionVector& a) {
  const float len = CvLength(a);
  return len > 0.0f ? CvScale(a, 1.0f / len) : a;
}
// p carried by the transform.
inline CollisionVector CvTransform(const CollisionTransform& t, const CollisionVector& p) {
  const CollisionMatrix& m = t.matrix;
  return CollisionVector{p.x * m.row0.x + p.y * m.row1.x + p.z * m.row2.x + t.position.x,
                         p.x * m.row0.y + p.y * m.row1.y + p.z * m.row2.y + t.position.y,
                         p.x * m.row0.z + p.y * m.row1.z + p.z * m.row2.z + t.position.z};
}
// p carried by the matrix alone (a direction).
inline CollisionVector CvRotate(const CollisionMatrix& m, const CollisionVector& p) {
  return CollisionVector{p.x * m.row0.x + p.y * m.row1.x + p.z * m.row2.x,
                         p.x * m.row0.y + p.y * m.row1.y + p.z * m.row2.y,
                         p.x * m.row0.z + p.y * m.row1.z + p.z * m.row2.z};
}

// --- temporaries --------------------------------------------------------
// Two engine-wide rings of 64 entries each, identity at start-up. Each call
// hands out the next entry in turn, so an entry is overwritten 64 takes later:
// a temporary may not be held across more than 63 further takes of its pool.
constexpr int kCollisionPoolSize = 64;
CollisionMatrix* TempCollisionMatrix();
CollisionTransform* TempCollisionTransform();

// --- hit records ----------------------------------------------------------
CollisionHit* NewCollisionHit();
void DeleteCollisionHit(CollisionHit* hit);

// --- value records ------------------------------------------------------
CollisionVector* NewCollisionVector(float x, float y, float z);
CollisionVector* SetCollisionVector(CollisionVector* v, float x, float y, float z);
float CollisionVectorX(const CollisionVector* v);
float CollisionVectorY(const CollisionVector* v);
float CollisionVectorZ(const CollisionVector* v);
void DeleteCollisionVector(CollisionVector* v);

CollisionLine* NewCollisionLine(float ox, float oy, float oz, float dx, float dy, float dz);
CollisionLine* SetCollisionLine(CollisionLine* line, float ox, float oy, float oz, float dx, float dy,
                                float dz);
void DeleteCollisionLine(CollisionLine* line);

CollisionMatrix* NewCollisionMatrix(const CollisionVector* row0, const CollisionVector* row1,
                                    const CollisionVector* row2);
CollisionMatrix* SetCollisionMatrix(CollisionMatrix* m, const CollisionVector* row0,
                                    const CollisionVector* row1, const CollisionVector* row2);
void DeleteCollisionMatrix(CollisionMatrix* m);

// Both arguments are copied.
CollisionTransform* NewCollisionTransform(const CollisionMatrix* m, const CollisionVector* position);
CollisionTransform* SetCollisionTransform(CollisionTransform* t, const CollisionMatrix* m,
                                          const CollisionVector* position);
void DeleteCollisionTransform(CollisionTransform* t);

// --- tests ----------------------------------------------------------------
// Records the contact (time, normal) in the hit unless the sphere moves away
// from or along the surface, or the contact lies more than 0.001 (along the
// normal) behind the start. It does not compare with the hit's time: every
// caller does that first.
bool AcceptHit(CollisionHit* hit, const CollisionLine& line, float time, const CollisionVector& normal);
// AcceptHit for a contact no later than the hit's time.
bool AcceptSoonerHit(CollisionHit* hit, const CollisionLine& line, float time,
                     const CollisionVector& normal);

// Against a sphere of target_radius at centre.
bool CollideSphere(CollisionHit* hit, const CollisionLine& line, float radius, const CollisionVector& centre,
                   float target_radius);
// Against the front face (the side of (p1 - p0) x (p2 - p0)) of a triangle,
// then, for radius > 0, its edges and corners. A zero-area triangle is never
// touched.
bool CollideTriangle(CollisionHit* hit, const CollisionLine& line, float radius, const CollisionVector& p0,
                     const CollisionVector& p1, const CollisionVector& p2);
// A triangle's unit normal and its edges' inward unit plane normals (edge k
// from corner k to the next), as CollideTriangle works them out; false, and
// nothing written, for a triangle of no area.
bool TriangleFrame(const CollisionVector& p0, const CollisionVector& p1, const CollisionVector& p2,
                   CollisionVector* normal, CollisionVector edges[3]);
// CollideTriangle for a triangle of some area whose frame TriangleFrame has
// made: the same answer, to the bit, without working the frame out again.
bool CollideFramedTriangle(CollisionHit* hit, const CollisionLine& line, float radius, const CollisionVector& p0,
                           const CollisionVector& p1, const CollisionVector& p2, const CollisionVector& normal,
                           const CollisionVector edges[3]);
// Against the edge a->b of a face with unit normal n and unit inward edge-plane
// normal e: the cylinder along the edge, and the sphere at a where the contact
// falls before a. Beyond b it reports nothing (b is the next edge's start).
bool CollideEdge(CollisionHit* hit, const CollisionLine& line, float radius, const CollisionVector& a,
                 const CollisionVector& b, const CollisionVector& n, const CollisionVector& e);
// Against the axis-aligned box from box_min to box_max.
bool CollideBox(CollisionHit* hit, const CollisionLine& line, float radius, const CollisionVector& box_min,
                const CollisionVector& box_max);
// Against a box given by its eight corners, numbered as CollideBox numbers
// them (bit 1 x from max, bit 2 y, bit 4 z); the corners may be those of any
// parallelepiped, in either handedness.
bool CollideBoxCorners(CollisionHit* hit, const CollisionLine& line, float radius,
                       const CollisionVector corners[8]);
