// Quaternions, part-way rotation of a matrix, and projection
// between world space and window coordinates.
//
// A quaternion has no type of its own: it is four floats passed as separate
// values and returned through four out-parameters, in the order each function
// names (w is the scalar part, x, y, z the vector part). QuatToMat and
// QuatToEuler take w, x, y, z; AxisAngleToQuat and MultiplyQuat x, y, z, w
// (as Matrix::FromQuaternion and Matrix::ToQuat do); Slerp keeps the caller's
// order. Angles are degrees, except for EulerToQuat, which takes radians.
#pragma once

#include <cstdint>

#include "engine/core/matrix.h"

// The four-float vector record of MatMulVec4 (and the output of EulerToQuat).
struct Vec4 {
  float x, y, z, w;
};

// Writes the rotation part (rows 0-2, elements 0-2) of m from the quaternion
// and sets m.grid[3][3] to 1; the translation row and grid[0..2][3] keep their
// values. Elements within 0.0001 of 0 become exactly 0. This is the transpose
// of Matrix::FromQuaternion: animation and model loading rely on this form.
void QuatToMat(float w, float x, float y, float z, Matrix& m);

// The quaternion's angles in degrees, read from the QuatToMat rotation.
// Unlike Matrix::GetPitch, pitch is not negated.
void QuatToEuler(float w, float x, float y, float z, float& pitch, float& yaw, float& roll);

// Interpolates from a (t = 0) to b (t = 1) along the shorter arc; the four
// components are treated alike, so their order is the caller's. The result is
// not normalised.
void Slerp(float a0, float a1, float a2, float a3, float b0, float b1, float b2, float b3,
           float& r0, float& r1, float& r2, float& r3, float t);

// Quaternion of the Euler angles in radians (single-precision sine and
// cosine), written into q's four slots in the order w, x, y, z: q.x holds w,
// q.y holds x, q.z holds y and q.w holds z.
void EulerToQuat(Vec4& q, float pitch, float yaw, float roll);

// sqrt(x^2 + y^2 + z^2), in single precision.
float VectorLength(float x, float y, float z);

// Quaternion (x, y, z, w) of the rotation by angle degrees about the axis
// (ax, ay, az); the axis is not normalised.
void AxisAngleToQuat(float angle, float ax, float ay, float az, float& x, float& y, float& z,
                     float& w);

// The Hamilton product q1 * q2 (first by second) of two quaternions given as
// (x, y, z, w).
void MultiplyQuat(float x1, float y1, float z1, float w1, float x2, float y2, float z2, float w2,
                  float& x, float& y, float& z, float& w);

// out := a pure rotation that turns t times the source's rotation angle about
// the source's axis, without translation. A source whose quaternion has w
// exactly 0 is copied whole (translation included, t ignored). out may be the
// source itself.
void SlerpMatrix(Matrix& out, const Matrix& source, float t);

// out := v x m (the row vector v times m). out and v are distinct records.
void MatMulVec4(Vec4& out, const Matrix& m, const Vec4& v);

// gluProject in single precision: maps (x, y, z) through modelview and then
// projection into the viewport (x, y, width, height, origin bottom left).
// Returns 1, or 0 without writing anything when the clip w is 0 or NaN.
int ProjectPoint(float x, float y, float z, const Matrix& modelview, const Matrix& projection,
                 const int32_t viewport[4], float& wx, float& wy, float& wz);

// gluUnProject in single precision: maps window (wx, wy) at depth wz back
// through the inverse of modelview-then-projection. Returns 1, or 0 without
// writing anything when that product is singular or the result's w is 0 or
// NaN.
int UnprojectPoint(float wx, float wy, float wz, const Matrix& modelview, const Matrix& projection,
                   const int32_t viewport[4], float& x, float& y, float& z);
