#pragma once
// Reading the operands: each mesh's triangles in world space, in double
// precision, its surfaces merged as a copy of the mesh merges them.

#include <cstdint>
#include <vector>

#include "engine/mesh/csg/vec.h"

class Brush;
class Mesh;
class Surface;

namespace csg {

// One operand as read: the corners of the triangles kept, three per
// triangle in their order, each a vertex of the surfaces.
struct ReadOperand {
  std::vector<Vec> pos;         // per vertex of the surfaces: where it is, in world space
  std::vector<int32_t> source;  // per corner: its vertex among all the surfaces' vertices
  int32_t sources = 0;          // how many vertices the surfaces hold
  std::vector<float> uv;        // six per triangle: texture set 0 at its corners
  std::vector<int32_t> group;   // per triangle: its group, the surface of a copy of the mesh it goes into
  std::vector<Brush*> group_brush;
  AABB box;  // of the corners (infinite and inside out when there are none)
  // The largest coordinate of the corners measured from the mesh's own
  // position: their floats are stored about it, so a flat face of the
  // operand is flat to float steps at that distance, not at the world's.
  double from_origin = 0.0;
  int32_t Count() const { return static_cast<int32_t>(group.size()); }
};

struct Operands {
  ReadOperand op[2];
};

// How one operand is read (scratch of the stage, kept between calls).
struct ReadPlan {
  // One surface: its group, vertices, the last corner its group can
  // address, and where its vertices and triangles begin among the operand's.
  struct SurfaceRead {
    const Surface* src;
    int32_t group, n, limit;
    int32_t sources, first_tri;
  };
  std::vector<SurfaceRead> reads;
  std::vector<int32_t> surf_verts;  // per group: the vertices its surfaces hold
  int32_t sources = 0, tris = 0;
  double g[4][4];                                // the world matrix
  std::vector<Vec> local;                        // every surface's vertices, in world space
  std::vector<uint8_t> keep;                     // per triangle read: kept
  std::vector<AABB> run_box;                     // per run: the extent of its kept corners
};

class Reader {
 public:
  // Both operands read over the pool: every vertex moved, then the kept
  // triangles in their order (a triangle naming a vertex its surface does
  // not hold, or the merged surface cannot address, or not finite where it
  // went, is left out, as copying the mesh leaves it out).
  const Operands& Read(Mesh* const operands[2]);

 private:
  ReadPlan plan_[2];
  std::vector<int32_t> read_first_;  // per run of triangles of both: its first kept
  Operands out_;
};

}  // namespace csg
