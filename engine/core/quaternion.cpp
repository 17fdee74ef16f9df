// Quaternions, part-way rotation and projection. Single precision
// except where the engine asks for a double-precision step; those places say so.
#include "engine/core/quaternion.h"

#include <cmath>
#include <utility>

#include "engine/core/maths.h"

namespace {

// Zeroes a value that lies strictly within 0.0001 of 0 (compared in double).
inline float Snap(float v) {
  const double d = v;
  return (d > -0.0001 && d < 0.0001) ? 0.0f : v;
}

// The nine rotation elements of QuatToMat, snapped.
void QuatRotation(float w, float x, float y, float z, float r[3][3]) {
  r[0][0] = 1.0f - 2.0f * (y * y + z * z);
  r[0][1] = 2.0f * (x * y - w * z);
  r[0][2] = 2.0f * (x * z + w * y);
  r[1][0] = 2.0f * (x * y + w * z);
  r[1][1] = 1.0f - 2.0f * (x * x + z * z);
  r[1][2] = 2.0f * (y * z - w * x);
  r[2][0] = 2.0f * (x * z - w * y);
  r[2][1] = 2.0f * (y * z + w * x);
  r[2][2] = 1.0f - 2.0f * (x * x + y * y);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i][j] = Snap(r[i][j]);
  }
}

// Gauss-Jordan inversion with partial pivoting, in single precision.
// Returns false, leaving inv undefined, when a pivot is exactly 0.
bool InvertGaussJordan(const Matrix& src, Matrix& inv) {
  float a[4][4];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) a[i][j] = src.grid[i][j];
  }
  inv.LoadIdentity();
  for (int col = 0; col < 4; ++col) {
    // The row with the greatest absolute value left in this column.
    int pivot = col;
    for (int r = col + 1; r < 4; ++r) {
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    }
    if (pivot != col) {
      for (int k = 0; k < 4; ++k) {
        std::swap(a[pivot][k], a[col][k]);
        std::swap(inv.grid[pivot][k], inv.grid[col][k]);
      }
    }
    const float p = a[col][col];
    if (p == 0.0f) return false;
    for (int k = 0; k < 4; ++k) {
      a[col][k] /= p;
      inv.grid[col][k] /= p;
    }
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const float f = a[r][col];
      for (int k = 0; k < 4; ++k) {
        a[r][k] -= a[col][k] * f;
        inv.grid[r][k] -= inv.grid[col][k] * f;
      }
    }
  }
  return true;
}

}  // namespace

void QuatToMat(float w, float x, float y, float z, Matrix& m) {
  float r[3][3];
  QuatRotation(w, x, y, z, r);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m.grid[i][j] = r[i][j];
  }
  m.grid[3][3] = 1.0f;
}

void QuatToEuler(float w, float x, float y, float z, float& pitch, float& yaw, float& roll) {
  float r[3][3];
  QuatRotation(w, x, y, z, r);
  const float h = std::sqrt(r[2][0] * r[2][0] + r[2][2] * r[2][2]);
  pitch = static_cast<float>(Atan2Deg(r[2][1], h));
  yaw = static_cast<float>(Atan2Deg(r[2][0], r[2][2]));
  roll = static_cast<float>(Atan2Deg(r[0][1], r[1][1]));
}

void Slerp(float a0, float a1, float a2, float a3, float b0, float b1, float b2, float b3,
           float& r0, float& r1, float& r2, float& r3, float t) {
  // Each difference is formed in single precision and compared in double.
  if (static_cast<double>(std::fabs(a0 - b0)) < 0.001 &&
      static_cast<double>(std::fabs(a1 - b1)) < 0.001 &&
      static_cast<double>(std::fabs(a2 - b2)) < 0.001 &&
      static_cast<double>(std::fabs(a3 - b3)) < 0.001) {
    r0 = a0;
    r1 = a1;
    r2 = a2;
    r3 = a3;
    return;
  }

  float d = a0 * b0 + a1 * b1 + a2 * b2 + a3 * b3;
  if (d <= 0.0f) {
    // The other hemisphere: take the shorter arc.
    b0 = -b0;
    b1 = -b1;
    b2 = -b2;
    b3 = -b3;
    d = -d;
  }

  float k1, k2;
  if (static_cast<double>(d) < 0.9999) {
    const float theta = static_cast<float>(AcosDeg(d));
    const float st = static_cast<float>(SinDeg(theta));
    k1 = static_cast<float>(SinDeg((1.0 - static_cast<double>(t)) * theta) / st);
    k2 = static_cast<float>(SinDeg(t * theta) / st);
  } else {
    // Nearly equal orientations: a linear blend.
    k1 = 1.0f - t;
    k2 = t;
  }
  r0 = k1 * a0 + k2 * b0;
  r1 = k1 * a1 + k2 * b1;
  r2 = k1 * a2 + k2 * b2;
  r3 = k1 * a3 + k2 * b3;
}

void EulerToQuat(Vec4& q, float pitch, float yaw, float roll) {
  const float p = -pitch / 2.0f, y = yaw / 2.0f, r = -roll / 2.0f;
  const float cp = std::cos(p), sp = std::sin(p);
  const float cy = std::cos(y), sy = std::sin(y);
  const float cr = std::cos(r), sr = std::sin(r);
  const float qw = cr * cy * cp - sr * sy * sp;
  const float qx = cr * sp * cy - sr * sy * cp;
  const float qy = sr * sp * cy + cr * sy * cp;
  const float qz = sr * cy * cp + cr * sy * sp;
  // The record's slots in the order w, x, y, z.
  q.x = qw;
  q.y = qx;
  q.z = qy;
  q.w = qz;
}

float VectorLength(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

void AxisAngleToQuat(float angle, float ax, float ay, float az, float& x, float& y, float& z,
                     float& w) {
  const float h = 0.5f * angle;
  const float s = static_cast<float>(SinDeg(h));
  w = static_cast<float>(CosDeg(h));
  x = ax * s;
  y = ay * s;
  z = az * s;
}

void MultiplyQuat(float x1, float y1, float z1, float w1, float x2, float y2, float z2, float w2,
                  float& x, float& y, float& z, float& w) {
  // Hamilton product q1 * q2; the outputs may alias the inputs' sources, so
  // everything is computed before anything is written.
  const float rw = w1 * w2 - x1 * x2 - y1 * y2 - z1 * z2;
  const float rx = w1 * x2 + x1 * w2 + y1 * z2 - z1 * y2;
  const float ry = w1 * y2 - x1 * z2 + y1 * w2 + z1 * x2;
  const float rz = w1 * z2 + x1 * y2 - y1 * x2 + z1 * w2;
  x = rx;
  y = ry;
  z = rz;
  w = rw;
}

void SlerpMatrix(Matrix& out, const Matrix& source, float t) {
  // Callers pass the same matrix as out and source (AlignToVector turns M in
  // place), so the source is read in full before out is touched.
  const Matrix src = source;
  float x, y, z, w;
  src.ToQuat(x, y, z, w);
  if (w == 0.0f) {
    out = src;
    return;
  }
  if (w > 1.0f) {
    const float n = x * x + y * y + z * z + w * w;
    if (n != 0.0f) {
      // Divided by the squared norm (not the norm).
      const float k = 1.0f / n;
      x *= k;
      y *= k;
      z *= k;
      w *= k;
    }
  }
  const double theta = AcosDeg(w);
  const float s = std::sqrt(1.0f - w * w);
  float ax = x, ay = y, az = z;
  if (static_cast<double>(s) >= 0.001) {
    const float k = 1.0f / s;
    ax = x * k;
    ay = y * k;
    az = z * k;
  }
  const float angle = static_cast<float>(2.0 * theta) * t;
  AxisAngleToQuat(angle, ax, ay, az, x, y, z, w);
  out.FromQuaternion(x, y, z, w);
}

void MatMulVec4(Vec4& out, const Matrix& m, const Vec4& v) {
  const float(*g)[4] = m.grid;
  out.x = g[0][0] * v.x + g[1][0] * v.y + g[2][0] * v.z + g[3][0] * v.w;
  out.y = g[0][1] * v.x + g[1][1] * v.y + g[2][1] * v.z + g[3][1] * v.w;
  out.z = g[0][2] * v.x + g[1][2] * v.y + g[2][2] * v.z + g[3][2] * v.w;
  out.w = g[0][3] * v.x + g[1][3] * v.y + g[2][3] * v.z + g[3][3] * v.w;
}

int ProjectPoint(float x, float y, float z, const Matrix& modelview, const Matrix& projection,
                 const int32_t viewport[4], float& wx, float& wy, float& wz) {
  const Vec4 p{x, y, z, 1.0f};
  Vec4 e, c;
  MatMulVec4(e, modelview, p);
  MatMulVec4(c, projection, e);
  if (c.w == 0.0f || std::isnan(c.w)) return 0;
  const float k = 1.0f / c.w;
  wx = (c.x * k + 1.0f) * 0.5f * static_cast<float>(viewport[2]) + static_cast<float>(viewport[0]);
  wy = (c.y * k + 1.0f) * 0.5f * static_cast<float>(viewport[3]) + static_cast<float>(viewport[1]);
  wz = (c.z * k + 1.0f) * 0.5f;
  return 1;
}

int UnprojectPoint(float wx, float wy, float wz, const Matrix& modelview, const Matrix& projection,
                   const int32_t viewport[4], float& x, float& y, float& z) {
  const Vec4 n{(wx - static_cast<float>(viewport[0])) * 2.0f / static_cast<float>(viewport[2]) - 1.0f,
               (wy - static_cast<float>(viewport[1])) * 2.0f / static_cast<float>(viewport[3]) - 1.0f,
               2.0f * wz - 1.0f, 1.0f};
  // Modelview first, projection second: for row vectors, modelview x projection.
  Matrix a = modelview;
  a.Multiply2(projection);
  Matrix inv;
  if (!InvertGaussJordan(a, inv)) return 0;
  Vec4 o;
  MatMulVec4(o, inv, n);
  if (o.w == 0.0f || std::isnan(o.w)) return 0;
  const float k = 1.0f / o.w;
  x = o.x * k;
  y = o.y * k;
  z = o.z * k;
  return 1;
}
