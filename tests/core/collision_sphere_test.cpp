// Swept-sphere tests against spheres, triangles (faces, edges, corners) and
// boxes.
#include "engine/core/collision_sphere.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace {

constexpr float kTol = 1e-5f;

CollisionVector V(float x, float y, float z) { return CollisionVector{x, y, z}; }

CollisionLine Line(const CollisionVector& o, const CollisionVector& d) { return CollisionLine{o, d}; }

// One sweep and what it should find. A miss leaves the hit as it was.
struct SweepCase {
  const char* name;
  CollisionVector origin;
  CollisionVector direction;
  float radius;
  bool hit;
  float time;
  CollisionVector normal;
};

void ExpectSweep(const SweepCase& c, bool result, const CollisionHit& hit) {
  SCOPED_TRACE(c.name);
  ASSERT_EQ(result, c.hit);
  if (!c.hit) {
    EXPECT_EQ(hit.time, 1.0f);
    EXPECT_EQ(hit.normal.x, 0.0f);
    EXPECT_EQ(hit.normal.y, 0.0f);
    EXPECT_EQ(hit.normal.z, 0.0f);
    return;
  }
  EXPECT_NEAR(hit.time, c.time, kTol);
  EXPECT_NEAR(hit.normal.x, c.normal.x, kTol);
  EXPECT_NEAR(hit.normal.y, c.normal.y, kTol);
  EXPECT_NEAR(hit.normal.z, c.normal.z, kTol);
  EXPECT_NEAR(CvLength(hit.normal), 1.0f, kTol);
}

// sqrt(0.5): the horizontal offset of the edge and corner cases below.
constexpr float kH = 0.70710678f;
// A unit sphere dropped 5 units onto an edge 0.7071 to its side touches when
// its centre is 0.7071 above the edge.
constexpr float kEdgeTime = (5.0f - kH) / 5.0f;

TEST(CollideSphere, SweepsAgainstAUnitSphereAtTheOrigin) {
  const SweepCase cases[] = {
      {"head on", V(-5, 0, 0), V(10, 0, 0), 1, true, 0.3f, V(-1, 0, 0)},
      {"glancing", V(-5, 1, 0), V(10, 0, 0), 1, true, (5.0f - std::sqrt(3.0f)) / 10.0f,
       V(-std::sqrt(3.0f) / 2, 0.5f, 0)},
      {"passes beside", V(-5, 2.5f, 0), V(10, 0, 0), 1, false, 0, V(0, 0, 0)},
      {"moving away", V(-5, 0, 0), V(-10, 0, 0), 1, false, 0, V(0, 0, 0)},
      {"stops short", V(-5, 0, 0), V(2, 0, 0), 1, false, 0, V(0, 0, 0)},
      {"zero-length sweep", V(-2, 0, 0), V(0, 0, 0), 1, false, 0, V(0, 0, 0)},
      {"starts 0.0005 inside", V(-1.9995f, 0, 0), V(1, 0, 0), 1, true, -0.0005f, V(-1, 0, 0)},
      // Deeper than a response's float error, but still moving in: a contact
      // at the start, so the response can put the sphere back out.
      {"starts 0.01 inside", V(-1.99f, 0, 0), V(1, 0, 0), 1, true, -0.01f, V(-1, 0, 0)},
      {"ray", V(-5, 0, 0), V(10, 0, 0), 0, true, 0.4f, V(-1, 0, 0)},
  };
  for (const SweepCase& c : cases) {
    CollisionHit hit;
    const bool r = CollideSphere(&hit, Line(c.origin, c.direction), c.radius, V(0, 0, 0), 1.0f);
    ExpectSweep(c, r, hit);
  }
}

// Front face up: (p1 - p0) x (p2 - p0) = +y. The hypotenuse runs along
// x + z = 0.
const CollisionVector kP0 = V(-10, 0, -10);
const CollisionVector kP1 = V(-10, 0, 10);
const CollisionVector kP2 = V(10, 0, -10);

TEST(CollideTriangle, FaceEdgeAndCornerContacts) {
  const SweepCase cases[] = {
      {"face, straight down", V(-2, 3, -2), V(0, -4, 0), 1, true, 0.5f, V(0, 1, 0)},
      {"face, diagonal", V(-4, 3, -2), V(2, -4, 0), 1, true, 0.5f, V(0, 1, 0)},
      {"edge", V(0.5f, 5, 0.5f), V(0, -5, 0), 1, true, kEdgeTime, V(0.5f, kH, 0.5f)},
      {"corner", V(-10.5f, 5, -10.5f), V(0, -5, 0), 1, true, kEdgeTime, V(-0.5f, kH, -0.5f)},
      {"passes beside", V(2, 5, 2), V(0, -5, 0), 1, false, 0, V(0, 0, 0)},
      {"moves along the face", V(-2, 1.5f, -2), V(3, 0, 0), 1, false, 0, V(0, 0, 0)},
      {"moves away", V(-2, 3, -2), V(0, 4, 0), 1, false, 0, V(0, 0, 0)},
      {"from behind", V(-2, -3, -2), V(0, 4, 0), 1, false, 0, V(0, 0, 0)},
      // Would graze the edge from below if edges were tested from behind.
      {"edge from behind", V(0.5f, -5, 0.5f), V(0, 5, 0), 1, false, 0, V(0, 0, 0)},
      {"starts 0.0005 behind", V(-2, 0.9995f, -2), V(0, -1, 0), 1, true, -0.0005f, V(0, 1, 0)},
      {"starts 0.002 behind", V(-2, 0.998f, -2), V(0, -1, 0), 1, true, -0.002f, V(0, 1, 0)},
      {"starts 0.5 inside, centre in front", V(-2, 0.5f, -2), V(0, -1, 0), 1, true, -0.5f, V(0, 1, 0)},
      {"centre behind the plane", V(-2, -0.01f, -2), V(0, -1, 0), 1, false, 0, V(0, 0, 0)},
      {"stops short", V(-2, 10, -2), V(0, -4, 0), 1, false, 0, V(0, 0, 0)},
      {"zero-length sweep", V(-2, 1, -2), V(0, 0, 0), 1, false, 0, V(0, 0, 0)},
      {"ray through the face", V(-2, 3, -2), V(0, -4, 0), 0, true, 0.75f, V(0, 1, 0)},
      {"ray beside the edge", V(0.5f, 5, 0.5f), V(0, -5, 0), 0, false, 0, V(0, 0, 0)},
      {"ray beside the corner", V(-10.5f, 5, -10.5f), V(0, -5, 0), 0, false, 0, V(0, 0, 0)},
  };
  for (const SweepCase& c : cases) {
    CollisionHit hit;
    const bool r = CollideTriangle(&hit, Line(c.origin, c.direction), c.radius, kP0, kP1, kP2);
    ExpectSweep(c, r, hit);
  }
}

TEST(CollideTriangle, EdgeNormalIsPerpendicularToTheEdge) {
  CollisionHit hit;
  ASSERT_TRUE(CollideTriangle(&hit, Line(V(0.5f, 5, 0.5f), V(0, -5, 0)), 1, kP0, kP1, kP2));
  EXPECT_NEAR(CvDot(hit.normal, CvSub(kP2, kP1)), 0.0f, kTol);
}

TEST(CollideTriangle, ZeroAreaTriangleIsNeverTouched) {
  // Collinear corners: no face, and its "edges" are not solid either.
  const CollisionVector a = V(-1, 0, 0), b = V(0, 0, 0), c = V(1, 0, 0);
  const CollisionLine lines[] = {Line(V(0, 3, 0), V(0, -6, 0)), Line(V(0, 3, 0.5f), V(0, -6, 0)),
                                 Line(V(-3, 0, 0), V(6, 0, 0))};
  for (const CollisionLine& line : lines) {
    CollisionHit hit;
    EXPECT_FALSE(CollideTriangle(&hit, line, 1, a, b, c));
    EXPECT_FALSE(CollideTriangle(&hit, line, 1, a, c, b));
    EXPECT_EQ(hit.time, 1.0f);
  }
}

TEST(CollideEdge, ContactBeyondTheEndIsLeftToTheNextEdge) {
  // Edge from the origin along +x, face normal +y, inward plane normal +z.
  const CollisionVector a = V(0, 0, 0), b = V(2, 0, 0), n = V(0, 1, 0), e = V(0, 0, 1);
  struct Case {
    const char* name;
    float x;
    bool hit;
    float time;
    CollisionVector normal;
  } cases[] = {
      {"along the edge", 1.0f, true, 0.8f, V(0, 1, 0)},
      {"before the start: corner a", -0.5f, true, (5.0f - std::sqrt(0.75f)) / 5.0f,
       V(-0.5f, std::sqrt(0.75f), 0)},
      {"past the end", 2.5f, false, 0, V(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionHit hit;
    const bool r = CollideEdge(&hit, Line(V(c.x, 5, 0), V(0, -5, 0)), 1, a, b, n, e);
    ASSERT_EQ(r, c.hit);
    if (!r) continue;
    EXPECT_NEAR(hit.time, c.time, kTol);
    EXPECT_NEAR(hit.normal.x, c.normal.x, kTol);
    EXPECT_NEAR(hit.normal.y, c.normal.y, kTol);
    EXPECT_NEAR(hit.normal.z, c.normal.z, kTol);
  }
}

TEST(CollideBox, SweepsAgainstTheUnitBox) {
  // Box from (-1, -1, -1) to (1, 1, 1); a sphere of radius 0.5 sweeping 10
  // units from 5 away touches a face at time 0.35.
  const float corner_h = std::sqrt(0.07f);  // height above a corner 0.4243 to the side
  const SweepCase cases[] = {
      {"x = min face", V(-5, 0, 0), V(10, 0, 0), 0.5f, true, 0.35f, V(-1, 0, 0)},
      {"x = max face", V(5, 0.3f, 0.2f), V(-10, 0, 0), 0.5f, true, 0.35f, V(1, 0, 0)},
      {"y = max face", V(0.2f, 5, -0.4f), V(0, -10, 0), 0.5f, true, 0.35f, V(0, 1, 0)},
      {"y = min face", V(0, -5, 0), V(0, 10, 0), 0.5f, true, 0.35f, V(0, -1, 0)},
      {"z = min face", V(0, 0, -5), V(0, 0, 10), 0.5f, true, 0.35f, V(0, 0, -1)},
      {"z = max face", V(0, 0, 5), V(0, 0, -10), 0.5f, true, 0.35f, V(0, 0, 1)},
      {"edge", V(1.3f, 5, 0), V(0, -10, 0), 0.5f, true, 0.36f, V(0.6f, 0.8f, 0)},
      {"corner", V(1.3f, 5, 1.3f), V(0, -10, 0), 0.5f, true, (5.0f - 1.0f - corner_h) / 10.0f,
       V(0.6f, 2.0f * corner_h, 0.6f)},
      {"passes beside", V(2, 5, 0), V(0, -10, 0), 0.5f, false, 0, V(0, 0, 0)},
      {"moves away", V(-5, 0, 0), V(-10, 0, 0), 0.5f, false, 0, V(0, 0, 0)},
      {"stops short", V(-5, 0, 0), V(2, 0, 0), 0.5f, false, 0, V(0, 0, 0)},
      {"starts inside", V(0, 0, 0), V(10, 0, 0), 0.5f, false, 0, V(0, 0, 0)},
      {"zero-length sweep", V(-1.5f, 0, 0), V(0, 0, 0), 0.5f, false, 0, V(0, 0, 0)},
      {"ray through a face", V(-5, 0, 0), V(10, 0, 0), 0, true, 0.4f, V(-1, 0, 0)},
      {"ray beside an edge", V(1.3f, 5, 0), V(0, -10, 0), 0, false, 0, V(0, 0, 0)},
  };
  for (const SweepCase& c : cases) {
    CollisionHit hit;
    const bool r = CollideBox(&hit, Line(c.origin, c.direction), c.radius, V(-1, -1, -1), V(1, 1, 1));
    ExpectSweep(c, r, hit);
    // Corners given the other way round on one axis describe the same box,
    // still solid from outside.
    CollisionHit swapped;
    const bool rs = CollideBox(&swapped, Line(c.origin, c.direction), c.radius, V(1, -1, -1), V(-1, 1, 1));
    ExpectSweep(c, rs, swapped);
  }
}

TEST(CollideBox, NothingLaterThanTheHitIsConsidered) {
  CollisionHit hit;
  hit.time = 0.2f;
  EXPECT_FALSE(CollideBox(&hit, Line(V(-5, 0, 0), V(10, 0, 0)), 0.5f, V(-1, -1, -1), V(1, 1, 1)));
  EXPECT_EQ(hit.time, 0.2f);
}

// A contact however deep at the start counts while the sphere moves further
// in: refusing it would let the sphere sink through in one move.
TEST(AcceptHit, AcceptsOnlyContactsBeingMovedInto) {
  struct Case {
    const char* name;
    CollisionVector direction;
    float time;
    bool accepted;
  } cases[] = {
      {"moving into it", V(0, -1, 0), 0.5f, true},
      {"moving along it", V(1, 0, 0), 0.5f, false},
      {"moving away", V(0, 1, 0), 0.5f, false},
      {"0.0005 behind the start", V(0, -1, 0), -0.0005f, true},
      {"0.002 behind the start", V(0, -1, 0), -0.002f, true},
      {"0.3 behind the start", V(0, -1, 0), -0.3f, true},
      {"behind the start, moving out", V(0, 1, 0), -0.3f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionHit hit;
    EXPECT_EQ(AcceptHit(&hit, Line(V(0, 0, 0), c.direction), c.time, V(0, 1, 0)), c.accepted);
    EXPECT_EQ(hit.time, c.accepted ? c.time : 1.0f);
    EXPECT_EQ(hit.normal.y, c.accepted ? 1.0f : 0.0f);
  }
  // The sooner-only variant refuses what comes later than the hit.
  CollisionHit hit;
  hit.time = 0.25f;
  EXPECT_FALSE(AcceptSoonerHit(&hit, Line(V(0, 0, 0), V(0, -1, 0)), 0.5f, V(0, 1, 0)));
  EXPECT_TRUE(AcceptSoonerHit(&hit, Line(V(0, 0, 0), V(0, -1, 0)), 0.25f, V(0, 1, 0)));
}

// Moving almost along a plane, a sphere that starts within its radius of the
// plane met it at a time far behind the start while barely moving along the
// normal, so the 0.001 allowance along the normal is met. Where it met it
// may lie far from the target, or far from the part of it the sphere is in
// now: what the sphere touches is judged where it stands at the start. Each
// refused case below met the plane or line at about time -1 to -20 with
// |time x (direction . normal)| below 0.001; a sphere that overlaps the
// target at its start by less than 0.001 touches it, at a negative time.
TEST(SweptSphere, ContactsTheSphereCannotReachFromItsStartAreRefused) {
  struct Case {
    const char* name;
    std::function<bool(CollisionHit*)> sweep;
    bool hit;
    float time;
    CollisionVector normal;
  };
  // Edge from the origin along +x, face normal +y, inward plane normal +z.
  const CollisionVector a = V(0, 0, 0), b = V(2, 0, 0), n = V(0, 1, 0), e = V(0, 0, 1);
  const Case cases[] = {
      // The centre starts at (20, 0.9998, -2), 18 beyond the hypotenuse
      // (x + z = 0), and sinks 0.00001 per unit moved along +x: it was 1
      // above the plane y = 0 at t = -0.0002 / 0.00001 = -20, over (0, -2)
      // on the triangle.
      {"triangle face behind the start",
       [](CollisionHit* h) { return CollideTriangle(h, Line(V(20, 0.9998f, -2), V(1, -0.00001f, 0)), 1, kP0, kP1, kP2); },
       false, 0, V(0, 0, 0)},
      // 2^-11 = 0.00048828125 inside the face at (-2, -2), moving along +x
      // and sinking 2^-17 per unit: the face's plane was 1 away at
      // t = -2^-11 / 2^-17 = -64, when the centre stood at x = -66, beyond
      // the triangle; it is over the face now, so it touches the face.
      {"triangle face overlapped at the start, grazing",
       [](CollisionHit* h) {
         return CollideTriangle(h, Line(V(-2, 1.0f - 0.00048828125f, -2), V(1, -0.00000762939453125f, 0)), 1, kP0,
                                kP1, kP2);
       },
       true, -64.0f, V(0, 1, 0)},
      // Starts at x = 11, 9 past the edge's end, 0.9999 from its line and
      // sinking 0.00001 per unit: inside the edge's cylinder since about
      // t = -0.0001 / 0.00001 = -10, when the centre stood over x = 1.
      {"edge behind the start",
       [&](CollisionHit* h) { return CollideEdge(h, Line(V(11, 0.9999f, 0), V(1, -0.00001f, 0)), 1, a, b, n, e); },
       false, 0, V(0, 0, 0)},
      // 0.0005 inside the edge's cylinder, moving straight in: touched at
      // t = -0.0005 with the normal straight up.
      {"edge overlapped at the start",
       [&](CollisionHit* h) { return CollideEdge(h, Line(V(1, 0.9995f, 0), V(0, -1, 0)), 1, a, b, n, e); },
       true, -0.0005f, V(0, 1, 0)},
      // Box -1 .. 1, radius 0.5. Starts 0.4995 out from the face x = 1 at
      // height 5, rising 1 per 0.0001 it closes in: the face's plane is 0.5
      // away at t = -0.0005 / 0.0001 = -5, at height 0 on the face.
      {"box face behind the start",
       [](CollisionHit* h) { return CollideBox(h, Line(V(1.4995f, 5, 0), V(-0.0001f, 1, 0)), 0.5f, V(-1, -1, -1), V(1, 1, 1)); },
       false, 0, V(0, 0, 0)},
      // Two unit spheres touch with their centres 2 apart. The mover starts
      // at (-1, 1.9999995, 0), 2.236 from the target, moving along -x: it
      // passed 1.9999995 from it at t = -1 and was within 2 from about
      // t = -1 - sqrt(4 - 1.9999995^2) = -1.0014, where the normal's x is
      // 0.0014 / 2, so time x (direction . normal) = -0.0007.
      {"sphere grazed behind the start",
       [](CollisionHit* h) { return CollideSphere(h, Line(V(-1, 1.9999995f, 0), V(-1, 0, 0)), 1, V(0, 0, 0), 1); },
       false, 0, V(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionHit hit;
    const bool r = c.sweep(&hit);
    EXPECT_EQ(r, c.hit);
    if (r != c.hit) continue;
    if (!c.hit) {
      EXPECT_EQ(hit.time, 1.0f);
      continue;
    }
    EXPECT_NEAR(hit.time, c.time, kTol);
    EXPECT_NEAR(hit.normal.x, c.normal.x, kTol);
    EXPECT_NEAR(hit.normal.y, c.normal.y, kTol);
    EXPECT_NEAR(hit.normal.z, c.normal.z, kTol);
  }
}

TEST(CollisionHit, KeepsTheSoonestContactOverSeveralTargets) {
  const CollisionLine line = Line(V(-10, 0, 0), V(20, 0, 0));
  const float near_x = -3, far_x = 4;
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order);
    CollisionHit* hit = NewCollisionHit();
    const float first = order == 0 ? near_x : far_x;
    const float second = order == 0 ? far_x : near_x;
    EXPECT_TRUE(CollideSphere(hit, line, 1, V(first, 0, 0), 1));
    EXPECT_EQ(CollideSphere(hit, line, 1, V(second, 0, 0), 1), order == 1);
    EXPECT_NEAR(hit->time, (near_x - 2 + 10) / 20.0f, kTol);
    DeleteCollisionHit(hit);
  }
}

TEST(CollisionPools, EveryTakeHandsOutTheNextOfSixtyFourEntries) {
  std::set<const void*> seen;
  const CollisionMatrix* first_m = TempCollisionMatrix();
  const CollisionTransform* first_t = TempCollisionTransform();
  seen.insert(first_m);
  for (int i = 1; i < kCollisionPoolSize; ++i) seen.insert(TempCollisionMatrix());
  EXPECT_EQ(seen.size(), static_cast<size_t>(kCollisionPoolSize));
  EXPECT_EQ(TempCollisionMatrix(), first_m);
  // The two pools turn independently.
  for (int i = 1; i < kCollisionPoolSize; ++i) TempCollisionTransform();
  EXPECT_EQ(TempCollisionTransform(), first_t);
}

TEST(CollisionRecords, TransformCopiesItsParts) {
  CollisionVector* r0 = NewCollisionVector(2, 0, 0);
  CollisionVector* r1 = NewCollisionVector(0, 3, 0);
  CollisionVector* r2 = NewCollisionVector(0, 0, 4);
  CollisionVector* pos = NewCollisionVector(1, 2, 3);
  CollisionMatrix* m = NewCollisionMatrix(r0, r1, r2);
  CollisionTransform* t = NewCollisionTransform(m, pos);
  SetCollisionVector(pos, 9, 9, 9);
  m->row0.x = 9;
  const CollisionVector p = CvTransform(*t, V(1, 1, 1));
  EXPECT_EQ(p.x, 3.0f);
  EXPECT_EQ(p.y, 5.0f);
  EXPECT_EQ(p.z, 7.0f);
  EXPECT_EQ(CollisionVectorX(pos), 9.0f);
  DeleteCollisionTransform(t);
  DeleteCollisionMatrix(m);
  for (CollisionVector* v : {r0, r1, r2, pos}) DeleteCollisionVector(v);
}

}  // namespace
