#pragma once
#include "api/commands/cxx17.h"
// TMatrix stands for an engine matrix (embedded in entities and bones, or made
// on its own); TVector and TQuaternion are plain values.

#include "api/wrapper/handles.h"

class TMatrix : public host::Object {
 public:
  Matrix* instance = nullptr;
#define TMATRIX_FIELDS(F) F(float, grid, MatrixFloatVar, 1)
  TMATRIX_FIELDS(WRAPPER_DECLARE_FIELD)
  int exists = 0;
  bool IsLive() const { return exists != 0; }

  static host::Map* matrix_map;

  static TMatrix* CreateObject(Matrix* address);
  static int FreeObject(Matrix* address);
  static TMatrix* GetObject(Matrix* address);
  static Matrix* GetInstance(const TMatrix* handle) { return wrapper::InstanceOf(handle); }
  void InitFields();
  // The handle lets go of its engine matrix, which goes with the entity or
  // bone that embeds it: out of the map, and marked. Nothing once released.
  void Release();

  // The matrix operations: the engine's through their table, then those
  // written here (t_script_maths.cpp).
#define MEMBER_TABLE "api/wrapper/tables/matrix_members.def"
#include "api/wrapper/declare_members.h"
  // A new matrix (and handle) with this one's values.
  TMatrix* Copy();
  // matrix := the inverse of this rigid transform; gives this handle.
  TMatrix* GetInverse(TMatrix* matrix);
  // A new matrix holding the inverse of this rigid transform (rotation and
  // translation only: scale or shear give no true inverse).
  TMatrix* Inverse();
};

class TVector : public host::Object {
 public:
  static constexpr float EPSILON = 0.0001f;
  float x = 0.0f, y = 0.0f, z = 0.0f;

  // Results that are vectors are new ones; the operands stay as they are.
  static TVector* Create(float x, float y, float z);
  TVector* Copy();
  TVector* Add(TVector* v);
  TVector* Subtract(TVector* v);
  TVector* Multiply(float s);
  TVector* Divide(float s);
  float Dot(TVector* v);
  TVector* Cross(TVector* v);
  // Scales this vector to length 1; a zero vector becomes non-finite.
  int Normalize();
  float Length();
  float SquaredLength();
  float SetLength(float length);
  static float VectorYaw(float x, float y, float z);
  // -90 straight up, 90 straight down.
  static float VectorPitch(float x, float y, float z);
  // Ordering by x, then y, then z, equal within EPSILON; 0 for an object
  // that is no vector.
  int Compare(host::Object* other);
};

class TQuaternion : public host::Object {
 public:
  float w = 0.0f, x = 0.0f, y = 0.0f, z = 0.0f;

  // The rotation of (w, x, y, z) into the matrix's 3x3 part (its translation
  // and entries 3, 7, 11 are kept); near-zero entries become 0.
  static int QuatToMat(float w, float x, float y, float z, TMatrix* matrix);
  static int QuatToEuler(float w, float x, float y, float z, float* pitch, float* yaw, float* roll);
  // The quaternion t of the way from 1 to 2 (not normalised) into w, x, y, z;
  // 1 when the two were equal, else 0.
  static int Slerp(float w1, float x1, float y1, float z1, float w2, float x2, float y2, float z2, float* w,
                   float* x, float* y, float* z, float t);
};
