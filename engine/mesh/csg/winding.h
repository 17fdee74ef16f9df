#pragma once
// Which vertices of each operand lie inside the other: how many times the
// other's surface winds round them. Along each edge the count changes by
// the crossings the edge makes: the vertices joined by edges that cross
// nothing (a region) share one count, and the regions of a connected part
// follow from any one of its vertices. One lying outside the other's box is
// outside it, and only a part wholly within that box needs a ray of its
// own. The rays use the same configuration as the crossings (exact.h), so
// the counts and the crossings always agree where the other operand is
// closed.

#include <cstdint>
#include <vector>

#include "engine/mesh/csg/box_tree.h"
#include "engine/mesh/csg/crossings.h"
#include "engine/mesh/csg/exact.h"
#include "engine/mesh/csg/union_find.h"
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
  // Not from a job of the pool. For side `side` (0: the moved one, whose
  // vertex normals are `normals`; 1: the still one) against the other
  // side's triangles, their boxes (one per triangle) and the box of them
  // all; `way` is the way the moved side's step goes.
  const Winding& Count(int side, const SolidView& self, const Edges& edges, const std::vector<Vec>& normals,
                       const SolidView& other, const std::vector<AABB>& other_boxes, const AABB& other_bounds,
                       const CrossingsFound& found, StepWay way);

 private:
  // Through `tree` over other_boxes if given, else through every box.
  int32_t Ray(int side, const SolidView& self, int32_t v, const std::vector<Vec>& normals, const SolidView& other,
              const std::vector<AABB>& other_boxes, const BoxTree* tree, StepWay way);
  UnionFind regions_;
  // Per vertex its region's root; per root its region's place; per region
  // its count, whether it has a vertex outside the other's box, its part,
  // and the regions beside it across crossed edges (with the change).
  std::vector<int32_t> root_of_, place_, count_, part_, adj_first_, queue_, root_vertex_, run_first_;
  std::vector<uint8_t> outside_;
  struct Step {
    int32_t from, to, change;
  };
  std::vector<Step> steps_;
  std::vector<std::pair<int32_t, int32_t>> adj_;  // (region, change) by region
  // Over the other's every triangle, built only when enough parts need a ray.
  BoxTree tree_;
  Winding out_;
};

}  // namespace csg
