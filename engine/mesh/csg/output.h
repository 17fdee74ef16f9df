#pragma once
// The boolean's output as the faces make it, the clean-up changes it and
// the writer takes it: triangles over the result's vertices, each with the
// operand's triangle it is part of.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/mesh/csg/vec.h"

namespace csg {

struct OutTri {
  int32_t v[3];
  int32_t tri;     // the source triangle
  uint8_t from_b;  // its operand
};

// The clean-up removes a triangle by setting its first corner to -1.
inline bool Alive(const OutTri& t) { return t.v[0] >= 0; }
inline bool Has(const OutTri& t, int32_t v) { return t.v[0] == v || t.v[1] == v || t.v[2] == v; }

struct Output {
  // The moved operand's vertices, the still one's, then the crossings.
  std::vector<Vec> verts;
  std::vector<OutTri> tris;
  int32_t first_crossing = 0;  // the first vertex that is a crossing
  // Per crossing, the vertices it lies between: its edge's two ends and
  // its triangle's three corners.
  std::vector<std::array<int32_t, 5>> crossing_ends;
  bool b_turned = false;  // b's triangles turned round (a difference)
  const Vec& V(int32_t i) const { return verts[static_cast<size_t>(i)]; }
};

}  // namespace csg
