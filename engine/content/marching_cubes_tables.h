#pragma once
// The marching-cubes tables in their widely used numbering: table vertices
// 0-3 on one face of the cube and 4-7 on the opposite face, edges 0-3 and
// 4-7 round those faces and 8-11 joining them. A case index has bit k set
// when table vertex k is outside (below the threshold).
//
// A fluid cell names its corners by bits instead (bit 0 high x, bit 1 high
// y, bit 2 high z); kVertexCorner says which corner each table vertex is.
// With it, every triangle of kTriangles, taken in table order, turns so that
// (p1 - p0) x (p2 - p1) points into the inside.

#include <array>
#include <cstddef>
#include <cstdint>

namespace marching_cubes {

// The two table vertices of each edge.
constexpr int8_t kEdgeVertices[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                         {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// The cell corner of each table vertex.
constexpr int8_t kVertexCorner[8] = {6, 7, 3, 2, 4, 5, 1, 0};

// Per case, the edges the surface crosses: those whose two vertices lie on
// different sides.
constexpr std::array<uint16_t, 256> MakeEdgeTable() {
  std::array<uint16_t, 256> table{};
  for (int index = 0; index < 256; ++index) {
    uint16_t mask = 0;
    for (int e = 0; e < 12; ++e) {
      const int a = (index >> kEdgeVertices[e][0]) & 1;
      const int b = (index >> kEdgeVertices[e][1]) & 1;
      if (a != b) mask = static_cast<uint16_t>(mask | (1u << e));
    }
    table[static_cast<size_t>(index)] = mask;
  }
  return table;
}
constexpr std::array<uint16_t, 256> kEdges = MakeEdgeTable();

// Per case, triangles as three edge numbers each, ended by -1.
extern const int8_t kTriangles[256][16];

}  // namespace marching_cubes
