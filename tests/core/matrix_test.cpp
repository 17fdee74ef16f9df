// Matrix.
#include "engine/core/matrix.h"
#include "tests/support/allocation_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

// Counts heap allocations so the tests can show that the per-frame operations
// allocate nothing (and Copy exactly once).

namespace {

// Checks the matrix operations against small reference helpers that work the same results out by
// plain loops and elementary rotations. Vectors are rows multiplied from the left, so row 3 holds
// the translation and the order of products matters throughout. The tests go from identity and
// copying through rotations, products and inverses to vectors and quaternions, and end by counting
// heap allocations. This tolerance is the default for the comparison helpers; passing 0 instead
// demands equal values.
constexpr float kTol = 1e-5f;

// Relies on the default constructor giving the identity, which the first test below checks element
// by element.
Matrix Identity() { return Matrix(); }

// Taking the array by reference fixes its size at 4 by 4 and lets callers pass a nested brace
// list.
Matrix FromRows(const float (&g)[4][4]) {
  Matrix m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.grid[r][c] = g[r][c];
  return m;
}

// Reference product for row vectors: (a x b)[i][j] = sum a[i][k] b[k][j].
Matrix Product(const Matrix& a, const Matrix& b) {
  // The result goes into its own matrix, so a and b may be the same object, as in Product(a, a).
  Matrix m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // Summing in double keeps the rounding of the reference below that of the float code under
      // test.
      double s = 0;
      for (int k = 0; k < 4; ++k) s += double(a.grid[i][k]) * b.grid[k][j];
      m.grid[i][j] = float(s);
    }
  return m;
}

// p x m for the row vector p = (x, y, z, h).
void Apply(const Matrix& m, const float p[4], float out[4]) {
  for (int c = 0; c < 4; ++c) {
    out[c] = 0;
    for (int r = 0; r < 4; ++r) out[c] += p[r] * m.grid[r][c];
  }
}

::testing::AssertionResult GridNear(const Matrix& a, const Matrix& b, float tol = kTol) {
  // The comparison is written as not (difference <= tol) so that a NaN, which compares false with
  // everything, counts as a mismatch.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(std::fabs(a.grid[r][c] - b.grid[r][c]) <= tol))
        return ::testing::AssertionFailure()
               << "grid[" << r << "][" << c << "]: " << a.grid[r][c] << " vs " << b.grid[r][c];
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult RowNear(const Matrix& m, int row, float x, float y, float z,
                                   float tol = kTol) {
  // Looks at the first three columns only; tests that care about column 3 check it on its own.
  const float e[3] = {x, y, z};
  for (int c = 0; c < 3; ++c)
    if (!(std::fabs(m.grid[row][c] - e[c]) <= tol))
      return ::testing::AssertionFailure() << "row " << row << " element " << c << ": "
                                           << m.grid[row][c] << " vs " << e[c];
  return ::testing::AssertionSuccess();
}

// Builds a single rotation directly from sine and cosine, without the Rotate methods it is
// compared with. Pitch mixes rows 1 and 2, yaw rows 0 and 2, roll rows 0 and 1; a letter other
// than 'p' or 'y' means roll. For yaw 90, c is 0 and s is 1, so row 0 becomes (0, 0, -1) and row 2
// becomes (1, 0, 0).
Matrix Elementary(char axis, float angle) {
  const float c = float(std::cos(angle * 0.017453292519943295));
  const float s = float(std::sin(angle * 0.017453292519943295));
  Matrix m;
  if (axis == 'p') {
    m.grid[1][1] = c; m.grid[1][2] = s; m.grid[2][1] = -s; m.grid[2][2] = c;
  } else if (axis == 'y') {
    m.grid[0][0] = c; m.grid[0][2] = -s; m.grid[2][0] = s; m.grid[2][2] = c;
  } else {
    m.grid[0][0] = c; m.grid[0][1] = s; m.grid[1][0] = -s; m.grid[1][1] = c;
  }
  return m;
}

// ---------------------------------------------------------------------------
// Identity, copy, overwrite, translate rows

TEST(Matrix, StartsAsIdentityAndLoadIdentityRestoresIt) {
  Matrix m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m.grid[r][c], r == c ? 1.0f : 0.0f);
  m.RotateYaw(30);
  m.SetTranslate(1, 2, 3);
  // Rotating and setting the translation leave column 3 alone, so it is dirtied by hand to show
  // that LoadIdentity resets it too.
  m.grid[0][3] = 7;
  m.LoadIdentity();
  EXPECT_TRUE(GridNear(m, Identity(), 0));
}

TEST(Matrix, IsItsSixteenFloatsInRowOrder) {
  Matrix m;
  m.SetTranslate(4, 5, 6);
  const float* f = &m.grid[0][0];
  // Row 3 starts at float 12, so the translation sits at 12 to 14, where OpenGL expects it in a
  // matrix handed over as sixteen floats.
  EXPECT_EQ(f[12], 4.0f);
  EXPECT_EQ(f[13], 5.0f);
  EXPECT_EQ(f[14], 6.0f);
  // An added field or a virtual method would make the object larger and break its use as a bare
  // float array.
  EXPECT_EQ(sizeof(Matrix), 16 * sizeof(float));
}

TEST(Matrix, CopyAndOverwriteTakeAllSixteenValues) {
  Matrix a;
  // The values run from -3 in steps of 1.5, each different and exact in float, so a skipped or
  // swapped element shows up even at tolerance 0.
  for (int i = 0; i < 16; ++i) a.grid[i / 4][i % 4] = float(i) * 1.5f - 3;
  Matrix* b = a.Copy();
  ASSERT_NE(b, &a);
  EXPECT_TRUE(GridNear(*b, a, 0));
  Matrix c;
  c.Overwrite(a);
  EXPECT_TRUE(GridNear(c, a, 0));
  a.grid[2][3] = 99;  // the copies are independent
  // Element [2][3] has index 2 * 4 + 3 = 11, so the copy must still hold 13.5.
  EXPECT_EQ(b->grid[2][3], 11 * 1.5f - 3);
  // Copy returns a heap object that the caller owns.
  delete b;
}

TEST(Matrix, SetTranslateWritesOnlyTheTranslationRow) {
  Matrix m;
  m.RotateRoll(20);
  // The roll gives the upper rows values other than the identity's, so a call that reset them
  // would be noticed.
  Matrix before = m;
  m.SetTranslate(-1, 2.5f, 8);
  before.grid[3][0] = -1;
  before.grid[3][1] = 2.5f;
  before.grid[3][2] = 8;
  EXPECT_TRUE(GridNear(m, before, 0));
}

TEST(Matrix, TransposeSwapsAllSixteen) {
  Matrix m;
  // Each element holds its own index; after the swap [0][1], which held 1, must hold 4.
  for (int i = 0; i < 16; ++i) m.grid[i / 4][i % 4] = float(i);
  m.Transpose();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m.grid[r][c], float(c * 4 + r));
}

// ---------------------------------------------------------------------------
// Elementary rotations

struct RotationCase {
  const char* name;
  char axis;  // 'p' pitch, 'y' yaw, 'r' roll
  float angle;
  // The expected upper left 3 by 3 part, starting from the identity.
  float rows[3][3];
};

const RotationCase kRotationCases[] = {
    {"yaw 90", 'y', 90, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},
    {"yaw -90", 'y', -90, {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}},
    {"yaw 180", 'y', 180, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}},
    {"pitch 90", 'p', 90, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
    {"pitch -90", 'p', -90, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
    {"roll 90", 'r', 90, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
    {"roll 180", 'r', 180, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},
    {"yaw 0", 'y', 0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
};

TEST(Matrix, ElementaryRotationsOfIdentity) {
  for (const RotationCase& c : kRotationCases) {
    Matrix m;
    // Set before the rotation: turning happens about the matrix's own origin, so row 3 must come
    // through unchanged.
    m.SetTranslate(3, 4, 5);
    if (c.axis == 'p') m.RotatePitch(c.angle);
    if (c.axis == 'y') m.RotateYaw(c.angle);
    if (c.axis == 'r') m.RotateRoll(c.angle);
    for (int r = 0; r < 3; ++r)
      EXPECT_TRUE(RowNear(m, r, c.rows[r][0], c.rows[r][1], c.rows[r][2])) << c.name;
    // Translation and column 3 untouched.
    EXPECT_TRUE(RowNear(m, 3, 3, 4, 5, 0)) << c.name;
    for (int r = 0; r < 4; ++r) EXPECT_EQ(m.grid[r][3], r == 3 ? 1.0f : 0.0f) << c.name;
  }
}

TEST(Matrix, ElementaryRotationEqualsMultiplyWithElementaryMatrix) {
  // With an identity as the start, multiplying from the left or the right gives the same result. A
  // base with rotation, uneven scale and translation tells the two apart.
  Matrix base;
  base.Rotate(17, -33, 71);
  base.Scale(1.5f, 0.5f, 2);
  base.SetTranslate(1, 2, 3);
  for (char axis : {'p', 'y', 'r'}) {
    for (float angle : {-135.0f, -30.0f, 10.0f, 90.0f, 200.0f}) {
      Matrix m = base;
      if (axis == 'p') m.RotatePitch(angle);
      if (axis == 'y') m.RotateYaw(angle);
      if (axis == 'r') m.RotateRoll(angle);
      Matrix ref = base;
      // Multiply puts its operand on the left, so the turn happens in the matrix's own axes before
      // the base applies.
      ref.Multiply(Elementary(axis, angle));
      EXPECT_TRUE(GridNear(m, ref)) << axis << " " << angle;
    }
  }
}

TEST(Matrix, RotateAppliesYawThenPitchThenRoll) {
  const float p = 25, y = -60, r = 110;
  Matrix m;
  // The arguments come as pitch, yaw, roll, which is not the order in which they are applied.
  m.Rotate(p, y, r);
  Matrix ref;
  ref.RotateYaw(y);
  ref.RotatePitch(p);
  ref.RotateRoll(r);
  // Tolerance 0: Rotate has to give the same floats as the three separate calls.
  EXPECT_TRUE(GridNear(m, ref, 0));
  // A point run through the result is rolled first, then pitched, then yawed.
  const float v[4] = {0.3f, -1.2f, 2.0f, 1};
  float a[4], b[4], c[4], d[4];
  // One pass through the combined matrix on this line, then three single turns below, each fed
  // with the output of the one before.
  Apply(m, v, a);
  Apply(Elementary('r', r), v, b);
  Apply(Elementary('p', p), b, c);
  Apply(Elementary('y', y), c, d);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], d[i], kTol);
}

struct AnglesCase {
  float pitch, yaw, roll;
};

// Pitch stays within 89 degrees of level. At 90 the yaw and roll axes coincide, and the two angles
// could no longer be recovered separately.
const AnglesCase kAnglesCases[] = {
    {0, 0, 0},       {30, 0, 0},     {0, 45, 0},      {0, 0, 60},      {-45, 120, -170},
    {89, -179, 179}, {-89, 10, -10}, {12.5f, -90, 90}, {60, 180, 0},   {-20, -135, 45},
};

TEST(Matrix, GetAnglesInvertRotate) {
  for (const AnglesCase& c : kAnglesCases) {
    Matrix m;
    m.Rotate(c.pitch, c.yaw, c.roll);
    EXPECT_NEAR(m.GetPitch(), c.pitch, 1e-3) << c.pitch << "," << c.yaw << "," << c.roll;
    // 180 and -180 are the same yaw.
    EXPECT_NEAR(std::remainder(m.GetYaw() - c.yaw, 360.0f), 0, 1e-3)
        << c.pitch << "," << c.yaw << "," << c.roll;
    // Compared without wrapping, which works because no roll in the table is 180 or -180; adding
    // one would need the remainder used for yaw.
    EXPECT_NEAR(m.GetRoll(), c.roll, 1e-3) << c.pitch << "," << c.yaw << "," << c.roll;
  }
}

// ---------------------------------------------------------------------------
// Products

TEST(Matrix, MultiplyAndMultiply2OrderConventions) {
  Matrix t;
  t.SetTranslate(1, 0, 0);
  Matrix yaw;
  yaw.RotateYaw(90);

  Matrix a = t;
  a.Multiply(yaw);  // yaw x t: rotate first, then translate
  // With the rotation applied first, the translation is not turned and row 3 stays (1, 0, 0).
  EXPECT_TRUE(RowNear(a, 3, 1, 0, 0));
  EXPECT_TRUE(GridNear(a, Product(yaw, t)));

  Matrix b = t;
  b.Multiply2(yaw);  // t x yaw: translate first, then rotate
  // Here the translation itself is turned: (1, 0, 0) through yaw 90 picks out row 0 of that
  // matrix, (0, 0, -1).
  EXPECT_TRUE(RowNear(b, 3, 0, 0, -1));
  EXPECT_TRUE(GridNear(b, Product(t, yaw)));
}

TEST(Matrix, ProductsOfGeneralMatricesAndSelf) {
  Matrix a, b;
  // Small integers and quarters keep the sums exact in float. The fourth column is filled as well,
  // so a product that assumed it to be (0, 0, 0, 1) would fail.
  for (int i = 0; i < 16; ++i) {
    a.grid[i / 4][i % 4] = float((i * 7) % 11) - 5;
    b.grid[i / 4][i % 4] = float((i * 5) % 13) * 0.25f - 1;
  }
  Matrix m = a;
  m.Multiply(b);
  EXPECT_TRUE(GridNear(m, Product(b, a)));
  m = a;
  m.Multiply2(b);
  EXPECT_TRUE(GridNear(m, Product(a, b)));
  // The operand may be the matrix itself.
  m = a;
  // Writing results straight into the grid would spoil operand values still to be read, so this
  // passes only if the product is finished from the old elements.
  m.Multiply(m);
  EXPECT_TRUE(GridNear(m, Product(a, a)));
  m = b;
  m.Multiply2(m);
  EXPECT_TRUE(GridNear(m, Product(b, b)));
}

// ---------------------------------------------------------------------------
// Translate and Scale

TEST(Matrix, TranslateMovesAlongOwnAxes) {
  Matrix m;
  // The step is measured in the matrix's own scaled axes: (1, 2, 3) with a scale of 2 moves the
  // origin by (2, 4, 6).
  m.Scale(2, 2, 2);
  m.Translate(1, 2, 3);
  EXPECT_TRUE(RowNear(m, 3, 2, 4, 6));
  EXPECT_EQ(m.grid[3][3], 1.0f);

  // Equals Multiply with a pure translation.
  Matrix r;
  r.Rotate(30, 40, 50);
  r.SetTranslate(5, -6, 7);
  Matrix a = r;
  a.Translate(1, -2, 3);
  Matrix tr;
  tr.SetTranslate(1, -2, 3);
  Matrix b = r;
  b.Multiply(tr);
  EXPECT_TRUE(GridNear(a, b));
}

TEST(Matrix, ScaleScalesAxisRowsButNotTranslation) {
  Matrix m;
  m.Rotate(10, 20, 30);
  m.SetTranslate(1, 2, 3);
  Matrix before = m;
  // Each factor multiplies one whole axis row. The negative one mirrors the y axis and has to keep
  // its sign.
  m.Scale(2, -3, 0.5f);
  EXPECT_TRUE(RowNear(m, 3, 1, 2, 3, 0));
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(m.grid[0][c], before.grid[0][c] * 2);
    EXPECT_FLOAT_EQ(m.grid[1][c], before.grid[1][c] * -3);
    EXPECT_FLOAT_EQ(m.grid[2][c], before.grid[2][c] * 0.5f);
  }
  for (int r = 0; r < 4; ++r) EXPECT_EQ(m.grid[r][3], before.grid[r][3]);
}

// ---------------------------------------------------------------------------
// Inverses

TEST(Matrix, GetInverseOfRigidTransformRoundTrips) {
  // The table gives pure rotations, and with a translation added the matrices stay rigid: no scale
  // is involved.
  for (const AnglesCase& c : kAnglesCases) {
    Matrix m;
    m.Rotate(c.pitch, c.yaw, c.roll);
    m.SetTranslate(3, -7, 11);
    Matrix inv;
    inv.grid[0][3] = 5;  // overwritten
    m.GetInverse(inv);
    // The product is formed on both sides, inv x m here and m x inv below, and each must come back
    // to the identity.
    Matrix a = m;
    a.Multiply(inv);
    EXPECT_TRUE(GridNear(a, Identity(), 1e-5f));
    Matrix b = inv;
    b.Multiply(m);
    EXPECT_TRUE(GridNear(b, Identity(), 1e-5f));
  }
}

TEST(Matrix, GetInverse2InvertsOnlyThe3x3) {
  Matrix m;
  m.Rotate(20, -50, 80);
  // Uneven scale means that transposing the 3 by 3 part is not enough to invert it.
  m.Scale(2, 0.5f, 3);
  m.SetTranslate(9, 9, 9);
  Matrix out;
  // Marks row 3 and column 3 of the target with recognisable numbers; the corner [3][3] is written
  // twice and ends as 53.
  for (int i = 0; i < 4; ++i) {
    out.grid[3][i] = 40.0f + i;
    out.grid[i][3] = 50.0f + i;
  }
  Matrix sentinel = out;
  m.GetInverse2(out);
  // Row 3 and column 3 keep their values.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out.grid[3][i], sentinel.grid[3][i]);
    EXPECT_EQ(out.grid[i][3], sentinel.grid[i][3]);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float s = 0;
      // Summing over three elements only keeps the marker values out of the product.
      for (int k = 0; k < 3; ++k) s += m.grid[i][k] * out.grid[k][j];
      EXPECT_NEAR(s, i == j ? 1.0f : 0.0f, 1e-5) << i << "," << j;
    }
}

// ---------------------------------------------------------------------------
// TransformVec

struct TransformCase {
  const char* name;
  // 1 adds the translation, 0 leaves it out, as for a direction.
  int is_point;
  float in[3];
  float out[3];
};

TEST(Matrix, TransformVecFlipsZAndHonoursPointFlag) {
  // Translation (1, 2, 3) in the user's terms is stored with z negated.
  Matrix m;
  // For the point (1, 1, 1), z goes in as -1, the translation makes it -4, and it comes out as 4,
  // giving (2, 3, 4).
  m.SetTranslate(1, 2, -3);
  const TransformCase cases[] = {
      {"origin as point", 1, {0, 0, 0}, {1, 2, 3}},
      {"origin as direction", 0, {0, 0, 0}, {0, 0, 0}},
      {"point", 1, {1, 1, 1}, {2, 3, 4}},
      {"direction ignores translation", 0, {1, -1, 5}, {1, -1, 5}},
  };
  for (const TransformCase& c : cases) {
    float x = c.in[0], y = c.in[1], z = c.in[2];
    // The vector is changed in place, hence the fresh local copies for each case.
    m.TransformVec(x, y, z, c.is_point);
    EXPECT_NEAR(x, c.out[0], kTol) << c.name;
    EXPECT_NEAR(y, c.out[1], kTol) << c.name;
    EXPECT_NEAR(z, c.out[2], kTol) << c.name;
  }

  // The user's vector is negated in z on the way in and out: compare with
  // the stored vector (z negated) run through the matrix by hand.
  Matrix yaw;
  yaw.RotateYaw(90);
  // The forward vector (0, 0, 1) is stored as (0, 0, -1), which yaw 90 takes to (-1, 0, 0), so x
  // becomes -1.
  float x = 0, y = 0, z = 1;
  yaw.TransformVec(x, y, z, 0);
  const float v[4] = {0, 0, -1, 0};
  float r[4];
  Apply(yaw, v, r);
  EXPECT_NEAR(x, r[0], kTol);
  EXPECT_NEAR(y, r[1], kTol);
  EXPECT_NEAR(z, -r[2], kTol);
}

TEST(Matrix, TransformVecDividesByFourthColumnSum) {
  Matrix m;
  // The divisor is 2 here whether or not the vector is a point, so (2, -4, 6) must come out as (1,
  // -2, 3) for both flags.
  m.grid[3][3] = 2;
  for (int flag : {0, 1}) {
    float x = 2, y = -4, z = 6;
    m.TransformVec(x, y, z, flag);
    EXPECT_FLOAT_EQ(x, 1) << flag;
    EXPECT_FLOAT_EQ(y, -2) << flag;
    EXPECT_FLOAT_EQ(z, 3) << flag;
  }
}

// ---------------------------------------------------------------------------
// FromToRotation

struct FromToCase {
  const char* name;
  float f[3];
  float t[3];
};

// One over the square root of 2, which gives the diagonal vectors below length 1.
const float kS = 0.70710678f;
// The vectors all have unit length; the general pair gives 0.2304 + 0.36 + 0.4096 = 1 and 0.64 +
// 0.36 = 1. Equal and opposite pairs have a zero cross product and so give no rotation axis, which
// makes them the special cases.
const FromToCase kFromToCases[] = {
    {"same x", {1, 0, 0}, {1, 0, 0}},
    {"same diagonal", {kS, kS, 0}, {kS, kS, 0}},
    {"opposite x", {1, 0, 0}, {-1, 0, 0}},
    {"opposite y", {0, 1, 0}, {0, -1, 0}},
    {"opposite z", {0, 0, 1}, {0, 0, -1}},
    {"opposite diagonal", {0, kS, kS}, {0, -kS, -kS}},
    {"x to y", {1, 0, 0}, {0, 1, 0}},
    {"y to z", {0, 1, 0}, {0, 0, 1}},
    {"z to x", {0, 0, 1}, {1, 0, 0}},
    {"general", {0.48f, 0.6f, 0.64f}, {-0.8f, 0.0f, 0.6f}},
};

TEST(Matrix, FromToRotationMapsFromOntoTo) {
  for (const FromToCase& c : kFromToCases) {
    Matrix m;
    // Old translation and column 3 values are planted so that the checks below show the whole
    // matrix being rewritten.
    m.SetTranslate(5, 5, 5);
    m.grid[1][3] = 4;
    m.FromToRotation(c.f[0], c.f[1], c.f[2], c.t[0], c.t[1], c.t[2]);
    const float v[4] = {c.f[0], c.f[1], c.f[2], 0};
    float r[4];
    Apply(m, v, r);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], c.t[i], 1e-5) << c.name << " " << i;
    // Translation 0, column 3 (0, 0, 0, 1), and a rotation (orthonormal rows).
    EXPECT_TRUE(RowNear(m, 3, 0, 0, 0, 0)) << c.name;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.grid[i][3], i == 3 ? 1.0f : 0.0f) << c.name;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        float d = 0;
        // The dot product of rows i and j must be 1 for a row with itself and 0 for two different
        // rows.
        for (int k = 0; k < 3; ++k) d += m.grid[i][k] * m.grid[j][k];
        EXPECT_NEAR(d, i == j ? 1.0f : 0.0f, 1e-5) << c.name;
      }
  }
}

TEST(Matrix, FromToRotationSameVectorIsIdentity) {
  Matrix m;
  m.FromToRotation(0, 1, 0, 0, 1, 0);
  EXPECT_TRUE(GridNear(m, Identity(), 1e-6f));
}

TEST(Matrix, FromToRotationOppositeXTakesParallelBranch) {
  // The parallel branch reflects through the z axis here: the result is a
  // half turn about y, exactly.
  Matrix m;
  m.FromToRotation(1, 0, 0, -1, 0, 0);
  Matrix ref = FromRows({{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}});
  // A half turn about any axis at right angles to x would also map x to -x. Tolerance 0 pins down
  // the one about y.
  EXPECT_TRUE(GridNear(m, ref, 0));
}

// ---------------------------------------------------------------------------
// Quaternions

struct QuatCase {
  const char* name;
  float x, y, z, w;
};

TEST(Matrix, FromQuaternionMatchesElementaryRotations) {
  // A quaternion holds the sine and cosine of half the angle; for 90 degrees both are those of 45,
  // the square root of 0.5.
  const float h = float(std::sqrt(0.5));
  struct {
    char axis;
    float qx, qy, qz, qw;
  } cases[] = {{'p', h, 0, 0, h}, {'y', 0, h, 0, h}, {'r', 0, 0, h, h}};
  for (const auto& c : cases) {
    Matrix m;
    // The reference matrix has no translation, so the comparison also requires FromQuaternion to
    // clear this one.
    m.SetTranslate(1, 2, 3);
    m.FromQuaternion(c.qx, c.qy, c.qz, c.qw);
    EXPECT_TRUE(GridNear(m, Elementary(c.axis, 90))) << c.axis;
  }
}

TEST(Matrix, FromQuaternionDoesNotNormalise) {
  Matrix m;
  // The result is the exact identity, although a diagonal built from w squared would hold 4.
  m.FromQuaternion(0, 0, 0, 2);
  EXPECT_TRUE(GridNear(m, Identity(), 0));
  m.FromQuaternion(1, 0, 0, 0);  // half turn about x
  EXPECT_TRUE(RowNear(m, 0, 1, 0, 0, 0));
  EXPECT_TRUE(RowNear(m, 1, 0, -1, 0, 0));
  EXPECT_TRUE(RowNear(m, 2, 0, 0, -1, 0));
}

TEST(Matrix, ToQuatOfFromQuaternionRoundTrips) {
  // A quaternion and its negative describe the same rotation, so a round trip can return only one
  // of the two signs. Each case here has a positive w, which is the sign expected back.
  const QuatCase cases[] = {
      {"identity", 0, 0, 0, 1},
      {"yaw 90", 0, 0.70710678f, 0, 0.70710678f},
      {"general", 0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f},
      {"small w", 0.5f, -0.5f, 0.5f, 0.5f},
      {"near half turn", 0.99f, 0.0f, 0.0f, 0.14106736f},
      {"negative parts", -0.3f, 0.4f, -0.5f, 0.70710678f},
  };
  for (const QuatCase& c : cases) {
    Matrix m;
    m.FromQuaternion(c.x, c.y, c.z, c.w);
    float x, y, z, w;
    m.ToQuat(x, y, z, w);
    EXPECT_NEAR(x, c.x, 1e-5) << c.name;
    EXPECT_NEAR(y, c.y, 1e-5) << c.name;
    EXPECT_NEAR(z, c.z, 1e-5) << c.name;
    EXPECT_NEAR(w, c.w, 1e-5) << c.name;
  }
}

TEST(Matrix, ToQuatBranches) {
  const float h = 0.70710678f;
  // A half turn has w = 0 and a trace of -1, so the quaternion cannot be found by dividing by w.
  // The largest diagonal element decides which component is worked out first: yaw 180 has the
  // diagonal (-1, 1, -1) and takes y.
  struct {
    const char* name;
    Matrix m;
    QuatCase q;
  } cases[] = {
      {"identity", Identity(), {"", 0, 0, 0, 1}},
      // Trace + 1 = 0: the grid[1][1] branch.
      {"yaw 180", [] { Matrix m; m.RotateYaw(180); return m; }(), {"", 0, 1, 0, 0}},
      {"pitch 180 (x branch)", [] { Matrix m; m.RotatePitch(180); return m; }(), {"", 1, 0, 0, 0}},
      {"roll 180 (z branch)", [] { Matrix m; m.RotateRoll(180); return m; }(), {"", 0, 0, 1, 0}},
      // Half turn about (1, 1, 0)/sqrt 2: grid[0][0] == grid[1][1], so y is taken.
      {"tie x y takes y",
       FromRows({{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}),
       {"", h, h, 0, 0}},
      // Half turn about (1, 0, 1)/sqrt 2: grid[0][0] == grid[2][2], so z is taken.
      {"tie x z takes z",
       FromRows({{0, 0, 1, 0}, {0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}),
       {"", h, 0, h, 0}},
  };
  for (const auto& c : cases) {
    float x, y, z, w;
    c.m.ToQuat(x, y, z, w);
    EXPECT_NEAR(x, c.q.x, 1e-6) << c.name;
    EXPECT_NEAR(y, c.q.y, 1e-6) << c.name;
    EXPECT_NEAR(z, c.q.z, 1e-6) << c.name;
    EXPECT_NEAR(w, c.q.w, 1e-6) << c.name;
  }

}

TEST(Matrix, ToQuatTiesTakeTheLaterAxis) {
  // Half turns whose largest diagonal elements are equal give the same
  // quaternion in either branch, so each matrix carries a small antisymmetric
  // part that only the later axis's w formula sees.
  const float S = float(2.0 * std::sqrt(2.0));
  struct {
    const char* name;
    Matrix m;
    // The antisymmetric part is 0.001 on either side of the diagonal, and S is about 2.828, so w
    // should be 0.002 / 2.828, roughly 0.000707.
    float w;
  } cases[] = {
      // grid[0][0] == grid[1][1] > grid[2][2]: y branch, w = (g20 - g02)/S
      // (the x branch would give (g12 - g21)/S = 0).
      {"x y tie", FromRows({{0, 1, -0.001f, 0}, {1, 0, 0, 0}, {0.001f, 0, -1, 0}, {0, 0, 0, 1}}),
       0.002f * (1.0f / S)},
      // grid[0][0] == grid[2][2] > grid[1][1]: z branch, w = (g01 - g10)/S.
      {"x z tie", FromRows({{0, 0.001f, 1, 0}, {-0.001f, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}),
       0.002f * (1.0f / S)},
      // grid[1][1] == grid[2][2] > grid[0][0]: z branch again.
      {"y z tie", FromRows({{-1, 0.001f, 0, 0}, {-0.001f, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}}),
       0.002f * (1.0f / S)},
  };
  for (const auto& c : cases) {
    float x, y, z, w;
    c.m.ToQuat(x, y, z, w);
    // Both branches give the same x, y and z, so w alone shows which one ran.
    EXPECT_FLOAT_EQ(w, c.w) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Allocation

TEST(Matrix, HotOperationsAllocateNothing) {
  Matrix a, b, out;
  b.Rotate(10, 20, 30);
  float x = 1, y = 2, z = 3, w = 0;
  allocation_counter::counting = true;
  // Read as a starting value, so that only the difference made by the loop counts.
  const long before = allocation_counter::allocations;
  for (int i = 0; i < 100; ++i) {
    a.LoadIdentity();
    a.Rotate(1, 2, 3);
    a.RotatePitch(4);
    a.RotateYaw(5);
    a.RotateRoll(6);
    a.Translate(1, 2, 3);
    a.Scale(1, 1, 1);
    a.SetTranslate(0, 0, 0);
    a.Multiply(b);
    a.Multiply2(b);
    a.Overwrite(b);
    // The inverses go into a matrix supplied by the caller, which is how they can do without a
    // heap object.
    a.GetInverse(out);
    a.GetInverse2(out);
    a.FromQuaternion(0, 0, 0, 1);
    a.ToQuat(x, y, z, w);
    a.TransformVec(x, y, z, 1);
    a.Transpose();
    a.FromToRotation(1, 0, 0, 0, 1, 0);
    x += a.GetPitch() + a.GetYaw() + a.GetRoll();
  }
  EXPECT_EQ(allocation_counter::allocations, before);
  // Copy is the one operation here that may allocate, exactly once, and the result has to be
  // deleted.
  Matrix* c = a.Copy();
  EXPECT_EQ(allocation_counter::allocations, before + 1);
  delete c;
}

}  // namespace
