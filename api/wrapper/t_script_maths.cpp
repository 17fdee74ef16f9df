// Script maths: vectors and quaternions computed here, matrices through the
// engine (but for the rigid inverse), and one interpolation.

#include <cmath>

#include "api/commands/commands.h"
#include "api/wrapper/members.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_utility.h"
#include "host/maths.h"

#define MEMBER_TABLE "api/wrapper/tables/matrix_members.def"
#define MEMBER_OF TMatrix
#include "api/wrapper/define_members.h"
#undef MEMBER_OF

// A handle made only by construction (or released) has no engine matrix:
// the flat command refuses it, and there is no copy.
TMatrix* TMatrix::Copy() { return CreateObject(MatrixCopy_(wrapper::In(this))); }

TMatrix* TMatrix::GetInverse(TMatrix* matrix) {
  return GetObject(MatrixGetInverse_(wrapper::In(this), wrapper::In(matrix)));
}

// The copy supplies a separate engine matrix and handle, and all sixteen of its entries are then
// overwritten. Reading only from this grid lets the transpose swap entries without losing any.
TMatrix* TMatrix::Inverse() {
  TMatrix* result = Copy();
  if (result == nullptr) return nullptr;
  const float* m = grid;
  float* r = result->grid;
  // The transposed rotation, and the translation taken back through it.
  r[0] = m[0], r[4] = m[1], r[8] = m[2];
  r[1] = m[4], r[5] = m[5], r[9] = m[6];
  r[2] = m[8], r[6] = m[9], r[10] = m[10];
  r[3] = r[7] = r[11] = 0.0f;
  r[15] = 1.0f;
  // The translation is dotted with each row of the rotation and negated. With no rotation, (1, 2,
  // 3) becomes (-1, -2, -3).
  r[12] = -(m[0] * m[12] + m[1] * m[13] + m[2] * m[14]);
  r[13] = -(m[4] * m[12] + m[5] * m[13] + m[6] * m[14]);
  r[14] = -(m[8] * m[12] + m[9] * m[13] + m[10] * m[14]);
  return result;
}

TVector* TVector::Create(float x, float y, float z) {
  TVector* v = host::New<TVector>();
  v->x = x, v->y = y, v->z = z;
  return v;
}

TVector* TVector::Copy() { return Create(x, y, z); }
TVector* TVector::Add(TVector* v) { return Create(x + v->x, y + v->y, z + v->z); }
TVector* TVector::Subtract(TVector* v) { return Create(x - v->x, y - v->y, z - v->z); }
TVector* TVector::Multiply(float s) { return Create(x * s, y * s, z * s); }

// One reciprocal serves all three components; a zero s makes it infinite, so the result is
// non-finite.
TVector* TVector::Divide(float s) {
  const float r = 1.0f / s;
  return Create(x * r, y * r, z * r);
}

float TVector::Dot(TVector* v) { return x * v->x + y * v->y + z * v->z; }

TVector* TVector::Cross(TVector* v) { return Create(y * v->z - v->y * z, z * v->x - v->z * x, x * v->y - v->x * y); }

int TVector::Normalize() {
  const double scale = 1.0 / std::sqrt(static_cast<double>(x * x + y * y + z * z));
  x = static_cast<float>(x * scale);
  y = static_cast<float>(y * scale);
  z = static_cast<float>(z * scale);
  return 0;
}

float TVector::Length() { return std::sqrt(x * x + y * y + z * z); }
float TVector::SquaredLength() { return x * x + y * y + z * z; }

// Normalising first makes the old length irrelevant: (3, 0, 4) set to 10 becomes (6, 0, 8). A
// negative length reverses the direction. The return value is 0, not the length.
float TVector::SetLength(float length) {
  Normalize();
  x *= length, y *= length, z *= length;
  return 0.0f;
}

// Degrees about the vertical, with height ignored: (0, 0, 1) gives 0 and (1, 0, 0) gives -90.
float TVector::VectorYaw(float x, float y, float z) {
  (void)y;
  return static_cast<float>(host::ATan2(-x, z));
}

float TVector::VectorPitch(float x, float y, float z) {
  // Measures the angle from straight up, then shifts it so that level is 0: (1, 0, 0) gives 90 -
  // 90. The snap below turns rounding noise around level into exactly 0.
  const double flat = std::sqrt(static_cast<double>(x) * x + static_cast<double>(z) * z);
  const float p = static_cast<float>(host::ATan2(flat, y) - 90.0);
  return (p >= -EPSILON && p <= EPSILON) ? 0.0f : p;
}

int TVector::Compare(host::Object* other) {
  const TVector* v = host::Cast<TVector>(other);
  if (v == nullptr) return 0;
  const float mine[3] = {x, y, z};
  const float theirs[3] = {v->x, v->y, v->z};
  // The first component differing by more than EPSILON decides: (1, 2, 3) against (1.00005, 2, 1)
  // ties on x and y, then gives 1 on z.
  for (int i = 0; i < 3; ++i) {
    if (mine[i] - theirs[i] > EPSILON) return 1;
    if (theirs[i] - mine[i] > EPSILON) return -1;
  }
  return 0;
}

namespace {

// The rotation of a quaternion written into a 16-value grid; translation
// and entries 3, 7, 11 untouched. Then every entry strictly inside
// (-0.0001, 0.0001) becomes 0.
void RotationInto(float w, float x, float y, float z, float* g) {
  // A true rotation needs a unit quaternion, since nothing is normalised here; (1, 0, 0, 0) gives
  // ones on the diagonal.
  g[0] = 1 - 2 * (y * y + z * z);
  g[1] = 2 * (x * y - w * z);
  g[2] = 2 * (z * x + y * w);
  g[4] = 2 * (w * z + x * y);
  g[5] = 1 - 2 * (z * z + x * x);
  g[6] = 2 * (z * y - x * w);
  g[8] = 2 * (z * x - y * w);
  g[9] = 2 * (x * w + z * y);
  g[10] = 1 - 2 * (y * y + x * x);
  g[15] = 1;
  for (int i = 0; i < 16; ++i) {
    if (g[i] > -0.0001f && g[i] < 0.0001f) g[i] = 0.0f;
  }
}

}  // namespace

int TQuaternion::QuatToMat(float w, float x, float y, float z, TMatrix* matrix) {
  if (wrapper::Live(matrix) && matrix->grid != nullptr) RotationInto(w, x, y, z, matrix->grid);
  return 0;
}

int TQuaternion::QuatToEuler(float w, float x, float y, float z, float* pitch, float* yaw, float* roll) {
  float m[16] = {};
  // Zeroing near-zero entries keeps rounding noise from choosing an angle when both arguments
  // should be 0. The quaternion (0.7071, 0, 0.7071, 0) gives m[8] = -1 and m[10] = 0, so yaw is
  // -90.
  RotationInto(w, x, y, z, m);
  *pitch = static_cast<float>(host::ATan2(m[9], std::sqrt(static_cast<double>(m[8] * m[8] + m[10] * m[10]))));
  *yaw = static_cast<float>(host::ATan2(m[8], m[10]));
  *roll = static_cast<float>(host::ATan2(m[1], m[5]));
  return 0;
}

int TQuaternion::Slerp(float w1, float x1, float y1, float z1, float w2, float x2, float y2, float z2, float* w,
                       float* x, float* y, float* z, float t) {
  const double same = 0.001f;
  if (std::fabs(static_cast<double>(w1) - w2) < same && std::fabs(static_cast<double>(x1) - x2) < same &&
      std::fabs(static_cast<double>(y1) - y2) < same && std::fabs(static_cast<double>(z1) - z2) < same) {
    *w = w1, *x = x1, *y = y1, *z = z1;
    return 1;
  }
  float cosine = (w1 * w2 + x1 * x2) + (y1 * y2 + z1 * z2);
  // The shorter way round: q and -q are the same rotation.
  if (cosine <= 0.0f) {
    w2 = -w2, x2 = -x2, y2 = -y2, z2 = -z2;
    cosine = -cosine;
  }
  // These linear weights stay in use when the cosine is 0.9999 or more, where dividing by a sine
  // near 0 would magnify rounding.
  float k1 = 1.0f - t;
  float k2 = t;
  if (cosine < 0.9999f) {
    // For cosine 0.5 and t 0.5, theta is 60 degrees and both weights are 0.5 / 0.866, about 0.577.
    const float theta = static_cast<float>(host::ACos(cosine));
    const float s = static_cast<float>(host::Sin(theta));
    k1 = static_cast<float>(host::Sin((1.0f - t) * theta) / s);
    k2 = static_cast<float>(host::Sin(t * theta) / s);
  }
  *w = w2 * k2 + w1 * k1;
  *x = x2 * k2 + x1 * k1;
  *y = y2 * k2 + y1 * k1;
  *z = z2 * k2 + z1 * k1;
  return 0;
}

// t is not clamped: from 10 to 20, 0.25 gives 12.5 and 1.5 runs past the end to 25.
float TUtility::UpdateValue(float a, float b, float t) { return t * (b - a) + a; }
