// The engine's 4x4 matrix. Single precision throughout, except
// where a double-precision comparison or root keeps results stable; those places
// say so.
#include "engine/core/matrix.h"

#include <cmath>
#include <cstring>

#include "engine/core/maths.h"

// Builds, combines and decodes transforms held in the 16 floats of grid. Translate, Scale and the
// elementary rotations are shortcuts for Multiply with a simple matrix: each puts the new step
// before the old transform and touches just the rows it changes. They leave column 3 alone, which
// is right while it is (0, 0, 0, 1). GetPitch, GetYaw and GetRoll undo the order fixed in Rotate,
// and ToQuat undoes the signs of FromQuaternion, so a change to one side needs the same change on
// the other.
void Matrix::LoadIdentity() {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) grid[r][c] = (r == c) ? 1.0f : 0.0f;
  }
}

Matrix* Matrix::Copy() const { return new Matrix(*this); }

void Matrix::Overwrite(const Matrix& other) { std::memcpy(grid, other.grid, sizeof(grid)); }

// For a rotation the transpose is the inverse. A scaled matrix comes out wrong: a scale of 2 stays
// 2 instead of becoming 0.5. Writing into this matrix would overwrite elements the transposition
// has yet to read.
void Matrix::GetInverse(Matrix& out) const {
  // Transposed 3x3 part; the translation is run back through it.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.grid[r][c] = grid[c][r];
  }
  out.grid[0][3] = 0.0f;
  out.grid[1][3] = 0.0f;
  out.grid[2][3] = 0.0f;
  out.grid[3][3] = 1.0f;
  const float t0 = grid[3][0], t1 = grid[3][1], t2 = grid[3][2];
  for (int c = 0; c < 3; ++c) {
    // Minus the old translation measured along each old axis, so that the old translation maps
    // back to the origin.
    out.grid[3][c] = -(grid[c][0] * t0 + grid[c][1] * t1 + grid[c][2] * t2);
  }
}

// Cofactors divided by the determinant, so scale and shear are inverted too. The nine inputs are
// copied first, which lets out be this matrix. A determinant of 0 makes k infinite and spoils the
// result.
void Matrix::GetInverse2(Matrix& out) const {
  const float a00 = grid[0][0], a01 = grid[0][1], a02 = grid[0][2];
  const float a10 = grid[1][0], a11 = grid[1][1], a12 = grid[1][2];
  const float a20 = grid[2][0], a21 = grid[2][1], a22 = grid[2][2];
  const float det = a00 * (a11 * a22 - a21 * a12) + a01 * (a20 * a12 - a10 * a22) +
                    a02 * (a21 * a10 - a11 * a20);
  const float k = 1.0f / det;
  out.grid[0][0] = (a11 * a22 - a21 * a12) * k;
  out.grid[0][1] = (a21 * a02 - a22 * a01) * k;
  out.grid[0][2] = (a12 * a01 - a11 * a02) * k;
  out.grid[1][0] = (a20 * a12 - a10 * a22) * k;
  out.grid[1][1] = (a22 * a00 - a20 * a02) * k;
  out.grid[1][2] = (a02 * a10 - a12 * a00) * k;
  out.grid[2][0] = (a21 * a10 - a11 * a20) * k;
  out.grid[2][1] = (a20 * a01 - a21 * a00) * k;
  out.grid[2][2] = (a00 * a11 - a01 * a10) * k;
}

void Matrix::Multiply(const Matrix& other) {
  // Both operands are read in full before anything is written, so other may
  // be this matrix.
  float a[4][4], b[4][4];
  std::memcpy(a, other.grid, sizeof(a));
  std::memcpy(b, grid, sizeof(b));
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      grid[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    }
  }
}

// The same product as Multiply with the operands swapped; the copies again allow other to be this
// matrix.
void Matrix::Multiply2(const Matrix& other) {
  float a[4][4], b[4][4];
  std::memcpy(a, grid, sizeof(a));
  std::memcpy(b, other.grid, sizeof(b));
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      grid[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    }
  }
}

// The offset is weighted by the axis rows, so earlier rotation and scale apply to it. After
// RotateYaw(90) on an identity, row 2 is (1, 0, 0) and Translate(0, 0, 5) adds (5, 0, 0).
void Matrix::Translate(float x, float y, float z) {
  for (int c = 0; c < 3; ++c) {
    grid[3][c] += x * grid[0][c] + y * grid[1][c] + z * grid[2][c];
  }
}

void Matrix::Scale(float x, float y, float z) {
  for (int c = 0; c < 3; ++c) {
    grid[0][c] *= x;
    grid[1][c] *= y;
    grid[2][c] *= z;
  }
}

void Matrix::SetTranslate(float x, float y, float z) {
  grid[3][0] = x;
  grid[3][1] = y;
  grid[3][2] = z;
}

void Matrix::RotatePitch(float angle) {
  const float c = static_cast<float>(CosDeg(angle));
  const float s = static_cast<float>(SinDeg(angle));
  for (int k = 0; k < 3; ++k) {
    // Both old rows are saved because each new row mixes the two.
    const float r1 = grid[1][k], r2 = grid[2][k];
    grid[1][k] = c * r1 + s * r2;
    grid[2][k] = c * r2 - s * r1;
  }
}

void Matrix::RotateYaw(float angle) {
  const float c = static_cast<float>(CosDeg(angle));
  const float s = static_cast<float>(SinDeg(angle));
  for (int k = 0; k < 3; ++k) {
    const float r0 = grid[0][k], r2 = grid[2][k];
    grid[0][k] = c * r0 - s * r2;
    grid[2][k] = s * r0 + c * r2;
  }
}

void Matrix::RotateRoll(float angle) {
  const float c = static_cast<float>(CosDeg(angle));
  const float s = static_cast<float>(SinDeg(angle));
  for (int k = 0; k < 3; ++k) {
    const float r0 = grid[0][k], r1 = grid[1][k];
    grid[0][k] = c * r0 + s * r1;
    grid[1][k] = c * r1 - s * r0;
  }
}

void Matrix::Rotate(float pitch, float yaw, float roll) {
  // Argument order pitch, yaw, roll; application order yaw, pitch, roll.
  RotateYaw(yaw);
  // Each call turns about the axes left by the one before, so the order of the three matters.
  RotatePitch(pitch);
  RotateRoll(roll);
}

// After Rotate on an identity, row 2 is (cos p sin y, -sin p, cos p cos y) for pitch p and yaw y.
// The root h is |cos p|, which keeps the result within -90 to 90.
float Matrix::GetPitch() const {
  const float h = std::sqrt(grid[2][0] * grid[2][0] + grid[2][2] * grid[2][2]);
  return static_cast<float>(-Atan2Deg(grid[2][1], h));
}

float Matrix::GetYaw() const { return static_cast<float>(Atan2Deg(grid[2][0], grid[2][2])); }

// Both elements carry the factor cos(pitch), which cancels in the ratio. Different scales on rows
// 0 and 1 would not cancel and would skew the angle.
float Matrix::GetRoll() const { return static_cast<float>(Atan2Deg(grid[0][1], grid[1][1])); }

// Expects a unit quaternion. With x = y = 0 and z = w = 0.7071, row 0 is (0, 1, 0) and row 1 is
// (-1, 0, 0), the same as RotateRoll(90).
void Matrix::FromQuaternion(float x, float y, float z, float w) {
  grid[0][0] = 1.0f - 2.0f * (y * y + z * z);
  grid[0][1] = 2.0f * (x * y + w * z);
  grid[0][2] = 2.0f * (x * z - w * y);
  grid[0][3] = 0.0f;
  grid[1][0] = 2.0f * (x * y - w * z);
  grid[1][1] = 1.0f - 2.0f * (x * x + z * z);
  grid[1][2] = 2.0f * (y * z + w * x);
  grid[1][3] = 0.0f;
  grid[2][0] = 2.0f * (x * z + w * y);
  grid[2][1] = 2.0f * (y * z - w * x);
  grid[2][2] = 1.0f - 2.0f * (x * x + y * y);
  grid[2][3] = 0.0f;
  grid[3][0] = 0.0f;
  grid[3][1] = 0.0f;
  grid[3][2] = 0.0f;
  grid[3][3] = 1.0f;
}

void Matrix::ToQuat(float& x, float& y, float& z, float& w) const {
  // For a pure rotation t is 4w², so s below is 1 / (4w) and the differences, such as 4wx, reduce
  // to x, y and z. The identity gives t = 4, s = 0.25, w = 1.
  const float t = grid[0][0] + grid[1][1] + grid[2][2] + 1.0f;
  if (static_cast<double>(t) > 0.0001) {
    const float s = 0.5f / std::sqrt(t);
    w = 0.25f / s;
    x = (grid[1][2] - grid[2][1]) * s;
    y = (grid[2][0] - grid[0][2]) * s;
    z = (grid[0][1] - grid[1][0]) * s;
    return;
  }
  // Near a half turn: build from the largest diagonal element; on a tie the
  // later axis wins (the comparisons are strict). The root is taken in double.
  if (grid[0][0] > grid[1][1] && grid[0][0] > grid[2][2]) {
    // S is 4|x|, kept well away from 0 by choosing the largest diagonal element. A half turn about
    // x has diagonal (1, -1, -1), so S = 4 and x = 1.
    const float S = static_cast<float>(
        2.0 * std::sqrt(static_cast<double>(1.0f + grid[0][0] - grid[1][1] - grid[2][2])));
    const float k = 1.0f / S;
    w = (grid[1][2] - grid[2][1]) * k;
    x = S / 4.0f;
    y = (grid[1][0] + grid[0][1]) * k;
    z = (grid[2][0] + grid[0][2]) * k;
  } else if (grid[1][1] > grid[2][2]) {
    const float S = static_cast<float>(
        2.0 * std::sqrt(static_cast<double>(1.0f + grid[1][1] - grid[0][0] - grid[2][2])));
    const float k = 1.0f / S;
    w = (grid[2][0] - grid[0][2]) * k;
    x = (grid[1][0] + grid[0][1]) * k;
    y = S / 4.0f;
    z = (grid[2][1] + grid[1][2]) * k;
  } else {
    const float S = static_cast<float>(
        2.0 * std::sqrt(static_cast<double>(1.0f + grid[2][2] - grid[0][0] - grid[1][1])));
    const float k = 1.0f / S;
    w = (grid[0][1] - grid[1][0]) * k;
    x = (grid[2][0] + grid[0][2]) * k;
    y = (grid[2][1] + grid[1][2]) * k;
    z = S / 4.0f;
  }
}

void Matrix::TransformVec(float& x, float& y, float& z, int is_point) const {
  // The caller's z is flipped into the matrix's z-negated space and back.
  const float v0 = x, v1 = y, v2 = -z, v3 = is_point ? 1.0f : 0.0f;
  // The divisor is the fourth column's sum, not the transformed fourth
  // component: 1 for every affine matrix, whatever the flag.
  const float d = grid[0][3] + grid[1][3] + grid[2][3] + grid[3][3];
  const float r0 = v0 * grid[0][0] + v1 * grid[1][0] + v2 * grid[2][0] + v3 * grid[3][0];
  const float r1 = v0 * grid[0][1] + v1 * grid[1][1] + v2 * grid[2][1] + v3 * grid[3][1];
  const float r2 = v0 * grid[0][2] + v1 * grid[1][2] + v2 * grid[2][2] + v3 * grid[3][2];
  x = r0 / d;
  y = r1 / d;
  z = -(r2 / d);
}

void Matrix::Transpose() {
  for (int r = 0; r < 4; ++r) {
    // Starting past the diagonal swaps each pair once; a full inner loop would swap them back.
    for (int c = r + 1; c < 4; ++c) {
      const float t = grid[r][c];
      grid[r][c] = grid[c][r];
      grid[c][r] = t;
    }
  }
}

void Matrix::FromToRotation(float fx, float fy, float fz, float tx, float ty, float tz) {
  // Moeller and Hughes (1999), written into grid transposed for row vectors.
  LoadIdentity();
  // v is the cross product from x to, and e the dot product, the cosine of the angle between unit
  // vectors.
  const float vx = fy * tz - fz * ty;
  const float vy = fz * tx - fx * tz;
  const float vz = fx * ty - fy * tx;
  const float e = fx * tx + fy * ty + fz * tz;

  // Opposite vectors give e = -1, where the 1 / (1 + e) used further down would divide by zero.
  if (std::fabs(static_cast<double>(e)) > 0.999999) {
    // Nearly parallel or opposite: reflect twice through an axis that is
    // least aligned with the first vector.
    float a[3] = {0.0f, 0.0f, 0.0f};
    const float afx = std::fabs(fx), afy = std::fabs(fy), afz = std::fabs(fz);
    if (afy > afx) {
      if (afx < afz) a[0] = 1.0f; else a[2] = 1.0f;
    } else {
      if (afy < afz) a[1] = 1.0f; else a[2] = 1.0f;
    }
    const float u[3] = {a[0] - fx, a[1] - fy, a[2] - fz};
    const float w[3] = {a[0] - tx, a[1] - ty, a[2] - tz};
    const float uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    const float ww = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    const float uw = u[0] * w[0] + u[1] * w[1] + u[2] * w[2];
    // Unit vectors keep uu and ww above 0.8, so the fallback only matters for other lengths.
    const float c1 = uu == 0.0f ? 10000.0f : 2.0f / uu;
    const float c2 = ww == 0.0f ? 10000.0f : 2.0f / ww;
    const float c3 = c1 * c2 * uw;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // The product of the two reflections, less its identity term, which the diagonal step
        // adds. From (0, 0, 1) to (0, 0, -1) the axis is y, c1 = c2 = 1, c3 = 0, and the result is
        // diagonal (1, -1, -1).
        grid[j][i] = -c1 * u[i] * u[j] - c2 * w[i] * w[j] + c3 * w[i] * u[j];
      }
      grid[i][i] += 1.0f;
    }
    return;
  }

  // From (1, 0, 0) to (0, 1, 0): v = (0, 0, 1), e = 0 and h = 1, so row 0 becomes (0, 1, 0), the
  // target vector.
  const float h = static_cast<float>(1.0 / (1.0 + static_cast<double>(e)));
  grid[0][0] = e + h * vx * vx;
  grid[0][1] = h * vx * vy + vz;
  grid[0][2] = h * vx * vz - vy;
  grid[1][0] = h * vx * vy - vz;
  grid[1][1] = e + h * vy * vy;
  grid[1][2] = h * vy * vz + vx;
  grid[2][0] = h * vx * vz + vy;
  grid[2][1] = h * vy * vz - vx;
  grid[2][2] = e + h * vz * vz;
}
