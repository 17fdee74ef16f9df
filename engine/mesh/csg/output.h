#pragma once
// The boolean's output as its later stages (splitting at corners, the
// repair, writing the mesh) take it: triangles over welded corners, each
// with the operand's triangle it comes from.

#include <cstdint>
#include <vector>

#include "engine/mesh/csg/edges.h"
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

// The output's edges listed at their lower corner, each as its upper corner
// and whether it runs upward: the triangles come out in the order of their
// sources, so a corner's few edges are read together rather than hashed all
// over memory.
struct OutputEdges {
  EdgeLists lists;
  std::vector<uint32_t> list;
  void List(const Output& out) {
    ListEdgesOf(
        static_cast<int32_t>(out.tris.size()), out.verts.size(),
        [&](int32_t t, int k) { return out.tris[static_cast<size_t>(t)].v[k]; }, true, lists, list);
  }
  // How many output triangles use u -> v (as last listed).
  int32_t Uses(int32_t u, int32_t v) const {
    const uint32_t c = EdgeCode(u, v);
    const size_t lo = static_cast<size_t>(u < v ? u : v);
    int32_t n = 0;
    for (int32_t i = lists.at[lo]; i < lists.at[lo + 1]; ++i) n += list[static_cast<size_t>(i)] == c;
    return n;
  }
  // Whether u -> v is used other than as often as v -> u.
  bool Unpaired(int32_t u, int32_t v) const { return Uses(u, v) != Uses(v, u); }
};

}  // namespace csg
