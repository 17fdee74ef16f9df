/*
 * Ties a handle to an engine matrix by filing it in matrix_map and binding its grid; exists is
 * cleared on release, so a second Release does nothing.
 */
#include "api/wrapper/t_matrix.h"

host::Map* TMatrix::matrix_map = nullptr;

WRAPPER_MAP_FUNCTIONS(TMatrix, Matrix, matrix_map)

TMatrix* TMatrix::CreateObject(Matrix* address) {
  TMatrix* handle = wrapper::NewHandle<TMatrix>(matrix_map, address);
  if (handle != nullptr) handle->InitFields();
  return handle;
}

void TMatrix::InitFields() {
  Matrix* engine = instance;
  TMATRIX_FIELDS(WRAPPER_BIND_FIELD)
  exists = 1;
}

void TMatrix::Release() {
  if (exists == 0) return;
  wrapper::Unfile(matrix_map, instance, this);
  exists = 0;
}
