#pragma once
// The boolean's output as its later stages (splitting at corners, the
// repair, writing the mesh) take it: triangles over welded corners, each
// with the operand's triangle it comes from.

#include <cstdint>
#include <vector>

#include "engine/mesh/csg/vec.h"

namespace csg {

struct OutTri {
  int32_t v[3];  // welded corners
  int32_t tri;   // source triangle
  uint8_t from_b;
};

struct Output {
  std::vector<Vec> verts;  // the welded corners
  std::vector<OutTri> tris;
  bool b_turned = false;  // b's triangles turned round (a difference)
  const Vec& V(int32_t i) const { return verts[static_cast<size_t>(i)]; }
};

}  // namespace csg
