#pragma once
// Which vertices of each operand lie inside the other: how many times the
// other's surface winds round them. Along each edge the count changes by
// the crossings the edge makes, so every vertex of a connected part follows
// from any one of its vertices: one lying outside the other's box is
// outside it, and only a part wholly within that box needs a ray of its
// own. The rays use the same configuration as the crossings (exact.h), so
// the counts and the crossings always agree where the other operand is
// closed.

#include <cstdint>
#include <vector>

#include "engine/mesh/csg/box_tree.h"
#include "engine/mesh/csg/crossings.h"
#include "engine/mesh/csg/vec.h"

namespace csg {

// One side's windings and connected parts.
struct Winding {
  std::vector<int32_t> winding;  // per vertex (1 inside a closed solid, 0 outside)
  std::vector<int32_t> part_of;  // per vertex: its part, numbered from 0 (-1 in no triangle)
  int32_t parts = 0;
};

class WindingCounter {
 public:
  // For side `side` (0: the moved one, whose vertex normals are na) against
  // the other side's triangles, their boxes (one per triangle) and the box
  // of them all.
  const Winding& Count(int side, const SolidView& self, const Edges& edges, const std::vector<Vec>& na,
                       const SolidView& other, const std::vector<AABB>& other_boxes, const AABB& other_bounds,
                       const CrossingsFound& found, double out);

 private:
  int32_t Ray(int side, const SolidView& self, int32_t v, const std::vector<Vec>& na, const SolidView& other,
              const std::vector<AABB>& other_boxes, double out);
  std::vector<int32_t> queue_, rel_, rays_, starts_;  // starts_: per part, its first vertex
  // Over the other's every triangle, built only when enough parts need a ray.
  BoxTree tree_;
  bool tree_built_ = false;
  Winding out_;
};

}  // namespace csg
