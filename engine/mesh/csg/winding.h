#pragma once
// Which vertices of each operand lie inside the other: how many times the
// other's surface winds round them. One ray per connected part of an
// operand gives one vertex's count; along each edge the count then changes
// by the crossings the edge makes, so every vertex follows from its part's
// first without a ray of its own. The rays use the same configuration as
// the crossings (exact.h), so the counts and the crossings always agree
// where the other operand is closed.

#include <cstdint>
#include <vector>

#include "engine/mesh/csg/box_tree.h"
#include "engine/mesh/csg/crossings.h"

namespace csg {

// Per vertex of operand `side` (0: a, 1: b), the other's winding round it
// (1 inside a closed solid, 0 outside). other_tree is the other operand's
// box tree over its triangles' boxes; na the moved side's vertex normals.
void Windings(int side, const SolidView& self, const Edges& edges, const std::vector<Vec>& na, const SolidView& other,
              const BoxTree& other_tree, const CrossingsFound& found, double out, std::vector<int32_t>& winding);

}  // namespace csg
