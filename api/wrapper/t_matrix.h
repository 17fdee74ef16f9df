#pragma once
// TMatrix stands for an engine matrix (embedded in entities and bones, or made
// on its own); TVector and TQuaternion are plain values.

#include "api/wrapper/handles.h"

class TMatrix : public host::Object {
 public:
  Matrix* instance = nullptr;
#define TMATRIX_FIELDS(F) F(float, grid, MatrixFloatVar, 1)
  TMATRIX_FIELDS(WRAPPER_DECLARE_FIELD)

  static host::Map* matrix_map;

  static TMatrix* CreateObject(Matrix* address);
  static int FreeObject(Matrix* address);
  static TMatrix* GetObject(Matrix* address);
  static Matrix* GetInstance(const TMatrix* handle) { return wrapper::InstanceOf(handle); }
  void InitFields();
};

class TVector : public host::Object {
 public:
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

class TQuaternion : public host::Object {
 public:
  float w = 0.0f, x = 0.0f, y = 0.0f, z = 0.0f;
};
