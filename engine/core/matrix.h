// The engine's 4x4 matrix.
//
// Points are row vectors multiplied from the left: p'[c] = sum over r of
// p[r] * grid[r][c]. Rows 0-2 are the images of the x, y and z axes, row 3
// (grid[3][0..2]) is the translation, and column 3 is (0, 0, 0, 1) for every
// matrix the engine builds itself. The 16 floats go to glLoadMatrixf and
// glMultMatrixf in memory order, unchanged (grid row r is OpenGL's column r).
//
// A Matrix is a plain float grid with value semantics: entities embed their
// matrices and every operation here runs per entity per frame, so nothing but
// Copy touches the heap.
#pragma once

class Matrix {
 public:
  // The only state: 16 single-precision floats, row index first.
  float grid[4][4];

  // A new matrix starts as the identity (entities embed matrices by value
  // and rely on a defined starting value).
  Matrix() { LoadIdentity(); }

  // this := identity.
  void LoadIdentity();
  // A new matrix on the heap with the same 16 values; the caller owns it.
  Matrix* Copy() const;
  // this := other, all 16 values.
  void Overwrite(const Matrix& other);

  // out := inverse of this, assuming an orthonormal 3x3 part (rotation plus
  // translation); this is unchanged. out may not be this matrix.
  void GetInverse(Matrix& out) const;
  // out's 3x3 part := the general inverse of this's 3x3 part; row 3 and
  // column 3 of out keep their values. The determinant is not tested.
  void GetInverse2(Matrix& out) const;

  // this := other x this: a point is transformed by other first, then by the
  // old matrix (OpenGL: M := M * Other, the effect of glMultMatrixf).
  // other may be this matrix itself.
  void Multiply(const Matrix& other);
  // this := this x other: the old matrix first, then other (OpenGL:
  // M := Other * M). other may be this matrix itself.
  void Multiply2(const Matrix& other);

  // Moves the translation along this matrix's own axes.
  void Translate(float x, float y, float z);
  // Scales rows 0, 1 and 2; the translation row is not scaled.
  void Scale(float x, float y, float z);
  // RotateYaw(yaw), then RotatePitch(pitch), then RotateRoll(roll): a point
  // is rolled, then pitched, then yawed, then transformed by the old matrix.
  void Rotate(float pitch, float yaw, float roll);
  // Elementary rotations in degrees, about x, y and z respectively; each
  // equals glRotatef(angle, axis) applied to the current matrix.
  void RotatePitch(float angle);
  void RotateYaw(float angle);
  void RotateRoll(float angle);

  // this := rotation of the quaternion (x, y, z vector part, w scalar),
  // translation 0, column 3 (0, 0, 0, 1). Not normalised first.
  void FromQuaternion(float x, float y, float z, float w);
  // Transforms (x, y, z), given and returned with z as the user sees it,
  // through this matrix (which holds z negated). The translation row counts
  // only when is_point is non-zero; the result is divided by the sum of the
  // fourth column.
  void TransformVec(float& x, float& y, float& z, int is_point = 0) const;
  // this := transpose of this, all 16 values.
  void Transpose();
  // grid[3][0..2] := (x, y, z).
  void SetTranslate(float x, float y, float z);

  // Angles in degrees read back from rows 0-2; the inverse of Rotate on an
  // identity matrix while |pitch| < 90.
  float GetPitch() const;
  float GetYaw() const;
  float GetRoll() const;

  // this := the rotation that takes the unit vector from onto the unit vector
  // to (from x this = to), translation 0, column 3 (0, 0, 0, 1). Neither
  // vector is normalised.
  void FromToRotation(float fx, float fy, float fz, float tx, float ty, float tz);
  // The quaternion (x, y, z vector part, w scalar) of this matrix's rotation.
  void ToQuat(float& x, float& y, float& z, float& w) const;
};

static_assert(sizeof(Matrix) == 16 * sizeof(float), "Matrix must be exactly its 16 floats");
