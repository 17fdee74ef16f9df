// Quaternions, SlerpMatrix and projection.
#include "engine/core/quaternion.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/maths.h"

namespace {

// GridNear falls back on this absolute tolerance. Tests that pass through ToQuat or several matrix
// products give a wider one, and tests of exact results give 0.
constexpr float kTol = 1e-5f;
// A quaternion holds half the angle, so this one number gives both non-zero components of a
// 90-degree turn: (w, y) = (cos 45, sin 45).
const float kH = 0.70710678f;  // cos 45 = sin 45

::testing::AssertionResult GridNear(const Matrix& a, const Matrix& b, float tol = kTol) {
  // The comparison is written as "not within tol" so that a NaN in either matrix counts as a
  // mismatch; a plain "greater than tol" would let it through. The first element that differs ends
  // the scan and is named in the message.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(std::fabs(a.grid[r][c] - b.grid[r][c]) <= tol))
        return ::testing::AssertionFailure()
               << "grid[" << r << "][" << c << "]: " << a.grid[r][c] << " vs " << b.grid[r][c];
  return ::testing::AssertionSuccess();
}

// Angles are in degrees, in the order pitch, yaw, roll.
Matrix Rotated(float pitch, float yaw, float roll) {
  Matrix m;
  m.Rotate(pitch, yaw, roll);
  return m;
}

// The order here is w first, as QuatToMat and QuatToEuler take it. ToQuat, FromQuaternion,
// AxisAngleToQuat and MultiplyQuat use x, y, z, w, so values must be reordered when they pass
// between the two groups.
struct Quat {
  float w, x, y, z;
};

// ---------------------------------------------------------------------------
// QuatToMat

TEST(QuatToMat, IdentityKeepsTranslationAndColumn3) {
  Matrix m;
  // The elements become 5 to 20 row by row, all different and none equal to 0 or 1, so a kept
  // element can be told from a written one: grid[3][0] is 5 + 12 = 17.
  for (int i = 0; i < 16; ++i) m.grid[i / 4][i % 4] = 5.0f + i;
  QuatToMat(1, 0, 0, 0, m);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m.grid[r][c], r == c ? 1.0f : 0.0f);
    EXPECT_EQ(m.grid[r][3], 5.0f + r * 4 + 3);  // grid[0..2][3] kept
  }
  EXPECT_EQ(m.grid[3][0], 17.0f);
  EXPECT_EQ(m.grid[3][1], 18.0f);
  EXPECT_EQ(m.grid[3][2], 19.0f);
  // Unlike the rest of row 3, the corner is written: it held 20 before the call.
  EXPECT_EQ(m.grid[3][3], 1.0f);
}

TEST(QuatToMat, SnapsNearZeroElementsToExactZero) {
  Matrix m;
  QuatToMat(kH, 0, kH, 0, m);  // 90 degrees about y; 1 - 2*0.5 is a tiny residue
  const float expected[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.grid[r][c], expected[r][c], 1e-6) << r << c;
  // The loop above would accept a tiny residue; only these exact comparisons show that the snap to
  // zero took place.
  EXPECT_EQ(m.grid[0][0], 0.0f);
  EXPECT_EQ(m.grid[2][2], 0.0f);
}

// The matrix starts as a 40-degree yaw, so the identity must come from the call itself, and the
// tolerance of 0 asks for it exactly.
TEST(QuatToMat, ZeroQuaternionGivesIdentityRotation) {
  Matrix m;
  m.RotateYaw(40);
  QuatToMat(0, 0, 0, 0, m);
  EXPECT_TRUE(GridNear(m, Matrix(), 0));
}

// The transpose of a rotation is its inverse, so the same quaternion turns opposite ways through
// the two functions. Code that swaps one for the other must also conjugate the quaternion. All the
// cases are unit length; the fourth is (4, 1, 2, 3) divided by the root of 30.
TEST(QuatToMat, IsTransposeOfFromQuaternion) {
  const Quat cases[] = {
      {1, 0, 0, 0}, {kH, kH, 0, 0}, {kH, 0, 0, kH}, {0.7302967f, 0.1825742f, 0.3651484f, 0.5477226f},
      {0.5f, -0.5f, 0.5f, -0.5f},
  };
  for (const Quat& q : cases) {
    Matrix a, b;
    QuatToMat(q.w, q.x, q.y, q.z, a);
    b.FromQuaternion(q.x, q.y, q.z, q.w);
    b.Transpose();
    EXPECT_TRUE(GridNear(a, b, 1e-4f)) << q.w << " " << q.x << " " << q.y << " " << q.z;
  }
}

TEST(QuatToMat, ReproducesMatrixFromToQuatWithWNegated) {
  // The animation code relies on this: ToQuat with w negated feeds QuatToMat.
  const float angles[][3] = {{0, 0, 0}, {30, 0, 0}, {0, 45, 0}, {0, 0, 60}, {-20, 135, 70},
                             {80, -100, 10}};
  for (const auto& a : angles) {
    Matrix m = Rotated(a[0], a[1], a[2]);
    float x, y, z, w;
    m.ToQuat(x, y, z, w);
    Matrix r;
    // (-w, x, y, z) is the negated conjugate of (w, x, y, z). Negating all four components leaves
    // the rotation alone, and the conjugate undoes the transpose between QuatToMat and
    // FromQuaternion, so the original matrix comes back.
    QuatToMat(-w, x, y, z, r);
    EXPECT_TRUE(GridNear(r, m, 1e-4f)) << a[0] << "," << a[1] << "," << a[2];
  }
}

// ---------------------------------------------------------------------------
// QuatToEuler

TEST(QuatToEuler, QuarterTurnAboutY) {
  float p, y, r;
  QuatToEuler(kH, 0, kH, 0, p, y, r);
  // The quaternion is +90 degrees about y, yet the yaw reads -90, because the angles are taken
  // from the QuatToMat matrix, the transpose of what RotateYaw(90) builds.
  EXPECT_NEAR(y, -90, 1e-4);
  EXPECT_NEAR(p, 0, 1e-4);
  EXPECT_NEAR(r, 0, 1e-4);
}

TEST(QuatToEuler, ZeroQuaternionGivesZeroAngles) {
  // Starting at 9 shows that the zeros are written and not merely left over.
  float p = 9, y = 9, r = 9;
  QuatToEuler(0, 0, 0, 0, p, y, r);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(r, 0);
}

TEST(QuatToEuler, RoundTripThroughMatrixAndToQuat) {
  // QuatToEuler reads the QuatToMat matrix: yaw and roll as GetYaw and
  // GetRoll would, pitch without GetPitch's negation.
  const float angles[][3] = {{0, 0, 0}, {30, 0, 0}, {0, 45, 0}, {0, 0, 60}, {-20, 135, 70},
                             {80, -100, 10}, {-45, -30, -150}};
  // The pitches stay between -45 and 80, clear of 90 either way, where yaw and roll turn about the
  // same axis and the three angles could no longer be recovered separately.
  for (const auto& a : angles) {
    Matrix m = Rotated(a[0], a[1], a[2]);
    float x, y, z, w;
    m.ToQuat(x, y, z, w);
    float p, yw, r;
    QuatToEuler(-w, x, y, z, p, yw, r);
    EXPECT_NEAR(p, -a[0], 2e-3) << a[0] << "," << a[1] << "," << a[2];
    EXPECT_NEAR(yw, a[1], 2e-3) << a[0] << "," << a[1] << "," << a[2];
    EXPECT_NEAR(r, a[2], 2e-3) << a[0] << "," << a[1] << "," << a[2];
  }
}

// ---------------------------------------------------------------------------
// Slerp

struct Q4 {
  // The tests below fill the slots as x, y, z, w.
  float v[4];
};

// Slerp takes its outputs by reference before the fraction t, which comes last. At t = 0 the
// result is a; at t = 1 it is b, or -b when the two lie on opposite hemispheres.
Q4 DoSlerp(const Q4& a, const Q4& b, float t) {
  Q4 r;
  Slerp(a.v[0], a.v[1], a.v[2], a.v[3], b.v[0], b.v[1], b.v[2], b.v[3], r.v[0], r.v[1], r.v[2],
        r.v[3], t);
  return r;
}

// No component differs by more than 0.0009, so a comes back bit for bit whatever t is, even 2,
// which lies outside the range from a to b.
TEST(Slerp, NearlyEqualReturnsAUnchanged) {
  const Q4 a{{0.1f, 0.2f, 0.3f, 0.927362f}};
  const Q4 b{{0.1005f, 0.1995f, 0.3009f, 0.9270f}};
  for (float t : {0.0f, 0.3f, 1.0f, 2.0f}) {
    const Q4 r = DoSlerp(a, b, t);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.v[i], a.v[i]) << t;
  }
}

// Here d is -1. Negating b makes it equal to a, so there is no arc left to travel and every t
// gives a.
TEST(Slerp, OppositeQuaternionGivesA) {
  const Q4 a{{0, kH, 0, kH}};
  const Q4 b{{0, -kH, 0, -kH}};
  for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
    const Q4 r = DoSlerp(a, b, t);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.v[i], a.v[i], 1e-6) << t;
  }
}

TEST(Slerp, EndpointsLinearBranchExact) {
  // d >= 0.9999 but the components differ by more than 0.001.
  const Q4 a{{0, 0, 0, 1}};
  // The sine is about 0.005, above the 0.001 that would return a unchanged, while d is about
  // 0.9999875, still above 0.9999. Both conditions are needed to land in the linear branch, whose
  // weights of 0 and 1 give exact endpoints.
  const float s = std::sin(0.005f), c = std::cos(0.005f);  // d = cos 0.005 rad
  const Q4 b{{0, s, 0, c}};
  Q4 r = DoSlerp(a, b, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.v[i], a.v[i]);
  r = DoSlerp(a, b, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.v[i], b.v[i]);
  // Negated b in the linear branch: t = 1 returns -(-b) = b exactly.
  const Q4 nb{{-0.0f, -s, -0.0f, -c}};
  r = DoSlerp(a, nb, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.v[i], b.v[i]);
}

TEST(Slerp, EndpointsSphericalBranch) {
  const Q4 a{{0, 0, 0, 1}};
  // d is about 0.707, far below 0.9999, so the weights come from sines and the endpoints are only
  // near, not exact.
  const Q4 b{{0, kH, 0, kH}};
  Q4 r = DoSlerp(a, b, 0);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.v[i], a.v[i], 1e-6);
  r = DoSlerp(a, b, 1);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.v[i], b.v[i], 1e-6);
}

TEST(Slerp, HalfwayIsHalfTheAngle) {
  // Order x, y, z, w as the animation passes them: 0 and 90 degrees about y.
  const Q4 a{{0, 0, 0, 1}};
  const Q4 b{{0, kH, 0, kH}};
  const Q4 r = DoSlerp(a, b, 0.5f);
  // Half of a 90-degree turn is 45 degrees, which the quaternion stores as 22.5.
  const float s = float(SinDeg(22.5)), c = float(CosDeg(22.5));
  EXPECT_NEAR(r.v[0], 0, 1e-6);
  EXPECT_NEAR(r.v[1], s, 1e-6);
  EXPECT_NEAR(r.v[2], 0, 1e-6);
  EXPECT_NEAR(r.v[3], c, 1e-6);
}

TEST(Slerp, TurnsAtAConstantRateOffTheHalfwayPoint) {
  // From no turn to `angle` degrees about y, a fraction t of the way round
  // is t * angle: half of it in the quaternion. A normalised linear blend
  // agrees only at the ends and half way, and falls furthest behind on wide
  // turns (about 0.008 in y at a quarter of 90 degrees).
  const struct {
    double angle;
    float t;
  } cases[] = {{90, 0.25f}, {90, 0.75f}, {160, 0.1f}, {160, 0.3f}, {160, 0.9f}};
  for (const auto& c : cases) {
    const Q4 a{{0, 0, 0, 1}};
    // Even at 160 degrees d is cos 80, about 0.17, so b is not negated. Past 180 degrees d would
    // be negative and Slerp would go round the other way, which breaks the expected values below.
    const Q4 b{{0, float(SinDeg(c.angle / 2)), 0, float(CosDeg(c.angle / 2))}};
    const Q4 r = DoSlerp(a, b, c.t);
    // For 90 degrees and t = 0.25 this is 11.25 degrees, so y should be about 0.195 and w about
    // 0.981.
    const double half = c.t * c.angle / 2;
    EXPECT_NEAR(r.v[0], 0, 1e-6) << c.angle << " " << c.t;
    EXPECT_NEAR(r.v[1], float(SinDeg(half)), 1e-5) << c.angle << " " << c.t;
    EXPECT_NEAR(r.v[2], 0, 1e-6) << c.angle << " " << c.t;
    EXPECT_NEAR(r.v[3], float(CosDeg(half)), 1e-5) << c.angle << " " << c.t;
  }
}

TEST(Slerp, TakesTheShorterArc) {
  // b on the far hemisphere: the same rotation as -b, which is 90 degrees
  // from a; the long way round would be 270.
  const Q4 a{{0, 0, 0, 1}};
  const Q4 b{{0, -kH, 0, -kH}};
  const Q4 r = DoSlerp(a, b, 0.5f);
  EXPECT_NEAR(r.v[1], float(SinDeg(22.5)), 1e-6);
  EXPECT_NEAR(r.v[3], float(CosDeg(22.5)), 1e-6);
  // The end point is -b, with both components positive: the same rotation as b, but not the same
  // four numbers.
  const Q4 e = DoSlerp(a, b, 1.0f);
  EXPECT_NEAR(e.v[1], kH, 1e-6);
  EXPECT_NEAR(e.v[3], kH, 1e-6);
  // d exactly 0 also flips.
  const Q4 c{{1, 0, 0, 0}};
  const Q4 f = DoSlerp(a, c, 1.0f);
  // With d at 0 both arcs are equally long, and the tie goes to the negated end: the result is -c,
  // not c.
  EXPECT_NEAR(f.v[0], -1, 1e-6);
}

// ---------------------------------------------------------------------------
// EulerToQuat, VectorLength

TEST(EulerToQuat, SingleAxes) {
  // EulerToQuat takes radians, unlike the matrix rotations and AxisAngleToQuat, which take
  // degrees. The expected signs show that pitch and roll enter negated and yaw does not.
  const float a = 0.8f;
  struct {
    const char* name;
    float pitch, yaw, roll;
    Quat q;  // w, x, y, z
  } cases[] = {
      {"none", 0, 0, 0, {1, 0, 0, 0}},
      {"yaw", 0, a, 0, {std::cos(a / 2), 0, std::sin(a / 2), 0}},
      {"pitch", a, 0, 0, {std::cos(a / 2), -std::sin(a / 2), 0, 0}},
      {"roll", 0, 0, a, {std::cos(a / 2), 0, 0, -std::sin(a / 2)}},
  };
  for (const auto& c : cases) {
    Vec4 q;
    EulerToQuat(q, c.pitch, c.yaw, c.roll);
    // The record's slots hold w, x, y, z in that order.
    EXPECT_NEAR(q.x, c.q.w, 1e-6) << c.name;
    EXPECT_NEAR(q.y, c.q.x, 1e-6) << c.name;
    EXPECT_NEAR(q.z, c.q.y, 1e-6) << c.name;
    EXPECT_NEAR(q.w, c.q.z, 1e-6) << c.name;
  }
}

TEST(EulerToQuat, IsProductOfMinusRollMinusPitchYaw) {
  const float p = 0.3f, y = -1.1f, r = 2.0f;
  // The angles are in radians for EulerToQuat, so each is converted to degrees for
  // AxisAngleToQuat.
  const double deg = kRadToDeg;
  float zx, zy, zz, zw, xx, xy, xz, xw, yx, yy, yz, yw;
  AxisAngleToQuat(float(-r * deg), 0, 0, 1, zx, zy, zz, zw);
  AxisAngleToQuat(float(-p * deg), 1, 0, 0, xx, xy, xz, xw);
  AxisAngleToQuat(float(y * deg), 0, 1, 0, yx, yy, yz, yw);
  float ax, ay, az, aw, bx, by, bz, bw;
  // The product is built left to right, roll by pitch and then by yaw; quaternion products depend
  // on order, so swapping any two factors gives another rotation.
  MultiplyQuat(zx, zy, zz, zw, xx, xy, xz, xw, ax, ay, az, aw);
  MultiplyQuat(ax, ay, az, aw, yx, yy, yz, yw, bx, by, bz, bw);
  Vec4 q;
  EulerToQuat(q, p, y, r);
  // The w of the product is compared with slot x, and x, y, z with the slots after it. The overall
  // sign must agree too, although the negated quaternion would be the same rotation.
  EXPECT_NEAR(q.x, bw, 1e-5);
  EXPECT_NEAR(q.y, bx, 1e-5);
  EXPECT_NEAR(q.z, by, 1e-5);
  EXPECT_NEAR(q.w, bz, 1e-5);
}

TEST(VectorLength, Table) {
  const float cases[][4] = {{0, 0, 0, 0}, {3, 4, 0, 5}, {3, 4, 12, 13}, {-2, 0, 0, 2}, {1, 1, 1, 1.7320508f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(VectorLength(c[0], c[1], c[2]), c[3]);
}

// ---------------------------------------------------------------------------
// AxisAngleToQuat, MultiplyQuat

TEST(AxisAngleToQuat, HalfTurnAboutY) {
  float x, y, z, w;
  AxisAngleToQuat(180, 0, 1, 0, x, y, z, w);
  EXPECT_NEAR(x, 0, 1e-6);
  EXPECT_NEAR(y, 1, 1e-6);
  EXPECT_NEAR(z, 0, 1e-6);
  EXPECT_NEAR(w, 0, 1e-6);
}

// With an axis of length 2 the vector part has length 2 x sin 30 = 1 while w stays cos 30, so the
// result is not a unit quaternion. Callers that need a rotation must pass a unit axis.
TEST(AxisAngleToQuat, AxisIsNotNormalised) {
  float x, y, z, w;
  AxisAngleToQuat(60, 0, 0, 2, x, y, z, w);
  EXPECT_NEAR(VectorLength(x, y, z), 2 * 0.5f, 1e-6);
  EXPECT_NEAR(w, CosDeg(30), 1e-6);
}

// This fixes the sign convention: a positive angle passed through AxisAngleToQuat and
// FromQuaternion turns the same way as RotatePitch, RotateYaw and RotateRoll. Through QuatToMat it
// would turn the opposite way.
TEST(AxisAngleToQuat, MatchesElementaryRotations) {
  struct {
    char axis;
    float ax, ay, az;
  } cases[] = {{'p', 1, 0, 0}, {'y', 0, 1, 0}, {'r', 0, 0, 1}};
  for (const auto& c : cases) {
    for (float angle : {-120.0f, 35.0f, 90.0f}) {
      float x, y, z, w;
      AxisAngleToQuat(angle, c.ax, c.ay, c.az, x, y, z, w);
      Matrix q;
      q.FromQuaternion(x, y, z, w);
      Matrix e;
      if (c.axis == 'p') e.RotatePitch(angle);
      if (c.axis == 'y') e.RotateYaw(angle);
      if (c.axis == 'r') e.RotateRoll(angle);
      EXPECT_TRUE(GridNear(q, e)) << c.axis << " " << angle;
    }
  }
}

// The pair i j = k and j i = -k is what catches swapped operands; the identity rows hold in either
// order.
TEST(MultiplyQuat, HamiltonFirstBySecond) {
  struct {
    const char* name;
    float a[4], b[4], r[4];  // x, y, z, w
  } cases[] = {
      {"identity left", {0, 0, 0, 1}, {0.1f, 0.2f, 0.3f, 0.9f}, {0.1f, 0.2f, 0.3f, 0.9f}},
      {"identity right", {0.1f, 0.2f, 0.3f, 0.9f}, {0, 0, 0, 1}, {0.1f, 0.2f, 0.3f, 0.9f}},
      {"i j = k", {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
      {"j i = -k", {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, -1, 0}},
      {"j k = i", {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}},
      {"i i = -1", {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, -1}},
  };
  for (const auto& c : cases) {
    float x, y, z, w;
    MultiplyQuat(c.a[0], c.a[1], c.a[2], c.a[3], c.b[0], c.b[1], c.b[2], c.b[3], x, y, z, w);
    EXPECT_NEAR(x, c.r[0], 1e-6) << c.name;
    EXPECT_NEAR(y, c.r[1], 1e-6) << c.name;
    EXPECT_NEAR(z, c.r[2], 1e-6) << c.name;
    EXPECT_NEAR(w, c.r[3], 1e-6) << c.name;
  }
}

TEST(MultiplyQuat, ComposesLikeMatrices) {
  // For row vectors, the matrix of q1 q2 turns a point by q2 first, then q1:
  // FromQuaternion(q1 q2) = FromQuaternion(q2) x FromQuaternion(q1).
  float ax, ay, az, aw, bx, by, bz, bw, x, y, z, w;
  // Both axes are unit length (0.48, 0.6, 0.64 squared sum to 1), as AxisAngleToQuat does not
  // normalise, and they are not parallel, so the order of the product matters.
  AxisAngleToQuat(40, 0.48f, 0.6f, 0.64f, ax, ay, az, aw);
  AxisAngleToQuat(-75, 0.8f, 0, 0.6f, bx, by, bz, bw);
  MultiplyQuat(ax, ay, az, aw, bx, by, bz, bw, x, y, z, w);
  Matrix prod;
  prod.FromQuaternion(x, y, z, w);
  Matrix m1, m2;
  m1.FromQuaternion(ax, ay, az, aw);
  m2.FromQuaternion(bx, by, bz, bw);
  // Multiply puts its argument on the left: m1 becomes m2 x m1, which is the order the product q1
  // q2 needs.
  m1.Multiply(m2);
  EXPECT_TRUE(GridNear(prod, m1));
}

// ---------------------------------------------------------------------------
// SlerpMatrix

TEST(SlerpMatrix, EndpointsAndHalfway) {
  const float angles[][3] = {{0, 90, 0}, {30, -40, 50}, {-10, 170, 5}, {60, 0, 0}};
  for (const auto& a : angles) {
    Matrix src = Rotated(a[0], a[1], a[2]);
    // The translation is there to be dropped: no result below may contain it.
    src.SetTranslate(4, 5, 6);
    Matrix out;
    // This stray value in column 3 must be gone after the call, since the result is compared with
    // a full identity.
    out.grid[0][3] = 3;

    SlerpMatrix(out, src, 0);
    EXPECT_TRUE(GridNear(out, Matrix(), 1e-6f)) << "t=0 " << a[0] << "," << a[1] << "," << a[2];

    SlerpMatrix(out, src, 1);
    Matrix rot = src;
    rot.SetTranslate(0, 0, 0);
    EXPECT_TRUE(GridNear(out, rot, 1e-4f)) << "t=1 " << a[0] << "," << a[1] << "," << a[2];

    // Twice the half turn is the whole turn.
    Matrix half;
    SlerpMatrix(half, src, 0.5f);
    Matrix twice = half;
    // Both factors are the same rotation, so their order does not matter here.
    twice.Multiply(half);
    EXPECT_TRUE(GridNear(twice, rot, 1e-4f)) << "t=.5 " << a[0] << "," << a[1] << "," << a[2];
  }
}

// Doubling the half turn, as above, cannot tell 45 degrees from -135, since both double to the
// same quarter turn. Comparing with a yaw of 45 pins the shorter way.
TEST(SlerpMatrix, PartOfAYaw) {
  Matrix src;
  src.RotateYaw(90);
  Matrix out;
  SlerpMatrix(out, src, 0.5f);
  Matrix ref;
  ref.RotateYaw(45);
  EXPECT_TRUE(GridNear(out, ref));
}

// This holds only if the source rotation is read completely before the first element of the output
// is written.
TEST(SlerpMatrix, OutMayBeTheSource) {
  Matrix m;
  m.RotateYaw(90);
  SlerpMatrix(m, m, 0.5f);
  Matrix ref;
  ref.RotateYaw(45);
  EXPECT_TRUE(GridNear(m, ref));
}

TEST(SlerpMatrix, ZeroWCopiesSourceWhole) {
  Matrix src;
  // With -1 at these two places the matrix is a half turn about y, whose quaternion has w = cos 90
  // = 0.
  src.grid[0][0] = -1;
  src.grid[2][2] = -1;
  src.SetTranslate(7, 8, 9);
  float x, y, z, w;
  src.ToQuat(x, y, z, w);
  // The case depends on w being exactly 0, so the test stops here if ToQuat returns even a tiny
  // residue.
  ASSERT_EQ(w, 0.0f);
  Matrix out;
  SlerpMatrix(out, src, 0.25f);
  // With w at 0 the fraction is ignored and the translation (7, 8, 9) is copied too, unlike the
  // ordinary path, which drops it.
  EXPECT_TRUE(GridNear(out, src, 0));
}

// ---------------------------------------------------------------------------
// MatMulVec4

TEST(MatMulVec4, RowVectorTimesMatrix) {
  Matrix m;
  for (int i = 0; i < 16; ++i) m.grid[i / 4][i % 4] = float(i + 1);
  // The unequal weights expose a transposed product: multiplying by rows instead would give 1 - 2
  // + 6 + 2 = 7 in the first slot, not 20.5.
  const Vec4 v{1, -1, 2, 0.5f};
  Vec4 o;
  MatMulVec4(o, m, v);
  // out[i] = g0i - g1i + 2 g2i + 0.5 g3i with g_ri = 4r + i + 1:
  // (i + 1) - (i + 5) + 2 (i + 9) + 0.5 (i + 13) = 20.5 + 2.5 i.
  const float want[4] = {20.5f, 23.0f, 25.5f, 28.0f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ((&o.x)[i], want[i]) << i;
}

// ---------------------------------------------------------------------------
// ProjectPoint / UnprojectPoint

// gluPerspective in the grid's layout (OpenGL column c is grid row c).
Matrix Perspective(float fovy, float aspect, float n, float f) {
  const float t = float(1.0 / TanDeg(fovy / 2));
  Matrix m;
  m.grid[0][0] = t / aspect;
  m.grid[1][1] = t;
  // A point at z = -n gets clip z = -n and clip w = n, so -1 after the division and window depth
  // 0; at z = -f the quotient is 1 and the depth 1.
  m.grid[2][2] = (f + n) / (n - f);
  m.grid[2][3] = -1;
  m.grid[3][2] = 2 * f * n / (n - f);
  // The default matrix is the identity, so this 1 must be cleared; clip w is then just -z, the
  // distance in front of the camera.
  m.grid[3][3] = 0;
  return m;
}

// The origin is not (0, 0), so a result that forgets the viewport offset fails.
const int32_t kViewport[4] = {10, 20, 800, 600};

TEST(ProjectPoint, OrthographicIdentityTable) {
  // With two identities the point is already in the -1 to 1 range. Each coordinate is mapped to 0
  // to 1 and then scaled: x = 0.5 gives 10 + 800 x 0.75 = 610, and y = -0.5 gives 20 + 600 x 0.25
  // = 170.
  const Matrix id;
  struct {
    float p[3];
    float w[3];
  } cases[] = {
      {{0, 0, 0}, {410, 320, 0.5f}},
      {{-1, -1, -1}, {10, 20, 0}},
      {{1, 1, 1}, {810, 620, 1}},
      {{0.5f, -0.5f, 0}, {610, 170, 0.5f}},
  };
  for (const auto& c : cases) {
    float wx, wy, wz;
    ASSERT_EQ(ProjectPoint(c.p[0], c.p[1], c.p[2], id, id, kViewport, wx, wy, wz), 1);
    EXPECT_NEAR(wx, c.w[0], 1e-4);
    EXPECT_NEAR(wy, c.w[1], 1e-4);
    EXPECT_NEAR(wz, c.w[2], 1e-6);
  }
}

TEST(ProjectPoint, PerspectiveCentreAndDepth) {
  const Matrix mv;
  const Matrix proj = Perspective(90, 800.0f / 600.0f, 1, 100);
  float wx, wy, wz;
  ASSERT_EQ(ProjectPoint(0, 0, -1, mv, proj, kViewport, wx, wy, wz), 1);
  EXPECT_NEAR(wx, 410, 1e-3);
  EXPECT_NEAR(wy, 320, 1e-3);
  EXPECT_NEAR(wz, 0, 1e-5);  // on the near plane
  ASSERT_EQ(ProjectPoint(0, 0, -100, mv, proj, kViewport, wx, wy, wz), 1);
  EXPECT_NEAR(wz, 1, 1e-5);  // on the far plane
  // Top edge of a 90-degree field of view at distance 5.
  ASSERT_EQ(ProjectPoint(0, 5, -5, mv, proj, kViewport, wx, wy, wz), 1);
  // y = 5 over w = 5 is 1, the top of the viewport: 20 + 600.
  EXPECT_NEAR(wy, 620, 1e-3);
}

TEST(ProjectPoint, PointOnCameraPlaneHasNoProjection) {
  const Matrix mv;
  const Matrix proj = Perspective(60, 1, 1, 100);
  // At z = 0 clip w is 0 and there is nothing to divide by. These marker values show that a failed
  // call leaves its outputs alone, so callers must check the return value.
  float wx = 7, wy = 8, wz = 9;
  EXPECT_EQ(ProjectPoint(3, -2, 0, mv, proj, kViewport, wx, wy, wz), 0);
  EXPECT_EQ(wx, 7);
  EXPECT_EQ(wy, 8);
  EXPECT_EQ(wz, 9);
}

TEST(UnprojectPoint, RoundTripsProjectPoint) {
  Matrix mv;
  mv.Rotate(10, -25, 5);
  mv.SetTranslate(1, -2, -3);
  const Matrix proj = Perspective(70, 800.0f / 600.0f, 0.5f, 200);
  const float points[][3] = {{0, 0, -10}, {2, 1, -5}, {-3, 4, -20}, {0.5f, -0.5f, -1.5f}};
  for (const auto& p : points) {
    float wx, wy, wz;
    ASSERT_EQ(ProjectPoint(p[0], p[1], p[2], mv, proj, kViewport, wx, wy, wz), 1);
    float x, y, z;
    ASSERT_EQ(UnprojectPoint(wx, wy, wz, mv, proj, kViewport, x, y, z), 1);
    // The tolerance grows with distance because window depth crowds toward 1: with near 0.5 and
    // far 200, a point 20 units from the eye already has a depth of about 0.977, so the same
    // rounding error there moves it much farther.
    const float tol = 1e-3f * (1 + std::fabs(p[2]));
    EXPECT_NEAR(x, p[0], tol) << p[0] << "," << p[1] << "," << p[2];
    EXPECT_NEAR(y, p[1], tol) << p[0] << "," << p[1] << "," << p[2];
    EXPECT_NEAR(z, p[2], tol) << p[0] << "," << p[1] << "," << p[2];
  }
}

TEST(UnprojectPoint, NearAndFarLieOnOneLineThroughTheEye) {
  Matrix mv;
  mv.RotateYaw(30);
  mv.SetTranslate(0, 0, -4);
  const Matrix proj = Perspective(60, 800.0f / 600.0f, 1, 50);
  // The eye in world space: the inverse modelview's translation.
  Matrix inv;
  mv.GetInverse(inv);
  const float e[3] = {inv.grid[3][0], inv.grid[3][1], inv.grid[3][2]};
  float a[3], b[3];
  ASSERT_EQ(UnprojectPoint(300, 100, 0, mv, proj, kViewport, a[0], a[1], a[2]), 1);
  ASSERT_EQ(UnprojectPoint(300, 100, 1, mv, proj, kViewport, b[0], b[1], b[2]), 1);
  const float u[3] = {a[0] - e[0], a[1] - e[1], a[2] - e[2]};
  const float v[3] = {b[0] - e[0], b[1] - e[1], b[2] - e[2]};
  // The length of this cross product over the product of both lengths is the sine of the angle
  // between u and v, so the limit below does not depend on how far away the points are.
  const float cx = u[1] * v[2] - u[2] * v[1];
  const float cy = u[2] * v[0] - u[0] * v[2];
  const float cz = u[0] * v[1] - u[1] * v[0];
  const float scale = VectorLength(u[0], u[1], u[2]) * VectorLength(v[0], v[1], v[2]);
  EXPECT_LT(VectorLength(cx, cy, cz) / scale, 1e-4);
  // Same direction from the eye, far point 50 times as far.
  EXPECT_GT(u[0] * v[0] + u[1] * v[1] + u[2] * v[2], 0);
  EXPECT_NEAR(VectorLength(v[0], v[1], v[2]) / VectorLength(u[0], u[1], u[2]), 50, 0.05);
}

// An all-zero projection makes the combined matrix singular, so it has no inverse to map the
// window point back with.
TEST(UnprojectPoint, SingularProductReturnsZero) {
  const Matrix mv;
  Matrix zero;
  for (auto& row : zero.grid)
    for (float& f : row) f = 0;
  float x = 1, y = 2, z = 3;
  EXPECT_EQ(UnprojectPoint(100, 100, 0.5f, mv, zero, kViewport, x, y, z), 0);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(z, 3);
}

TEST(UnprojectPoint, ZeroWReturnsZero) {
  // projection = identity with grid[2][3] = -1; its inverse has
  // grid[2][3] = +1, so o.w = n.z + 1 = 2 wz, which is 0 at depth 0.
  const Matrix mv;
  Matrix proj;
  proj.grid[2][3] = -1;
  float x = 1, y = 2, z = 3;
  EXPECT_EQ(UnprojectPoint(100, 100, 0, mv, proj, kViewport, x, y, z), 0);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(z, 3);
  // At depth 0.5 the same matrices give o.w = 1, so the failure above comes from the point and not
  // from the projection.
  EXPECT_EQ(UnprojectPoint(100, 100, 0.5f, mv, proj, kViewport, x, y, z), 1);
}

TEST(UnprojectPoint, PivotsOnTheLargestElement) {
  // A permutation-like matrix with a zero in the first pivot position needs a
  // row exchange; identity projection keeps the arithmetic plain.
  Matrix mv;
  for (auto& row : mv.grid)
    for (float& f : row) f = 0;
  mv.grid[0][1] = 1;
  mv.grid[1][0] = 2;
  mv.grid[2][2] = 1;
  mv.grid[3][3] = 1;
  mv.grid[3][0] = 0.25f;
  const Matrix proj;
  // By hand, x becomes 2 x -0.2 + 0.25 = -0.15 and y becomes 0.3, so the window point is (350,
  // 410) at depth 0.55. An inverse that mixed up the exchanged rows would not lead back to p.
  const float p[3] = {0.3f, -0.2f, 0.1f};
  float wx, wy, wz;
  ASSERT_EQ(ProjectPoint(p[0], p[1], p[2], mv, proj, kViewport, wx, wy, wz), 1);
  float x, y, z;
  ASSERT_EQ(UnprojectPoint(wx, wy, wz, mv, proj, kViewport, x, y, z), 1);
  EXPECT_NEAR(x, p[0], 1e-5);
  EXPECT_NEAR(y, p[1], 1e-5);
  EXPECT_NEAR(z, p[2], 1e-5);
}

}  // namespace
