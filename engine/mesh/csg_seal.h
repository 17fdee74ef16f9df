#pragma once
// Sealing a boolean's result: the cracks its cutting leaves, closed.
//
// The pieces of the two operands meet along the curves where the operands
// cross, but their corners there are computed from different triangles, so
// they agree only to rounding; a piece cut by a plane that its neighbour was
// not cut by leaves a corner in the middle of the neighbour's edge (a
// T-junction); and the slivers the cutting drops leave slits. Drawn, these
// show as hairline cracks through a solid. Sealing welds corners that lie
// within a small distance of each other onto one position, splits every
// triangle at the corners lying on its edges, and fills what is still open
// with triangles over the hole's outline, so that after welding equal
// positions every edge of a result of closed operands is used by exactly two
// triangles, once in each direction. Triangles keep three vertices of their
// own; those that need no repair pass through unchanged, in their order.
//
// The distance is relative to the size of the coordinates, so that a
// boolean at any scale is sealed alike.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace csg {

// One triangle of a boolean's result before it is written into a surface.
struct SealTri {
  float p[9];     // corners 0, 1, 2 as stored (the caller's coordinates, z not negated)
  float uv[6];    // texture set 0 at each corner
  float n[3];     // the normal every corner carries
  float white;    // the colour of every corner (red, green and blue; alpha is 1)
  int32_t group;  // the result surface it belongs to
  uint8_t flip;   // drawn with its corners in the order 2, 1, 0 (a piece turned round)
};

// Welded corners closer than this share a position, as a fraction of the
// largest coordinate: well above the rounding of a cut point computed twice,
// far below the smallest piece a cut keeps.
constexpr float kSealRelative = 1.0f / 32768.0f;

class Sealer {
 public:
  // What the last Seal did.
  struct Counts {
    int32_t snapped = 0;    // corners moved onto another's position
    int32_t split = 0;      // triangles split at corners lying on their edges
    int32_t filled = 0;     // triangles added over holes
    int32_t open_left = 0;  // edges still used other than once each way
  };

  // The sealed triangles of `in` into `out` (cleared first): each triangle
  // of `in` in its order, or the triangles it was split into, or nothing
  // where welding closed it into a line; then the fills, each in the group
  // of the triangle beside the start of its hole.
  void Seal(const std::vector<SealTri>& in, std::vector<SealTri>& out);
  const Counts& counts() const { return counts_; }

 private:
  struct VertexSlot {
    uint32_t key[3];
    int32_t id;  // -1: empty
  };
  struct EdgeSlot {
    uint64_t key;     // (smaller id << 32) | larger id; ~0: empty
    uint16_t fwd;     // uses from the smaller id to the larger
    uint16_t bwd;     // uses the other way
    int32_t tri_fwd;  // the last triangle using it each way (a work triangle in the local passes)
    int32_t tri_bwd;
  };
  // A triangle being repaired: corners as welded ids and texture
  // coordinates, in the order it is drawn.
  struct Work {
    int32_t source;  // its triangle in the input
    int32_t id[3];
    float uv[6];
  };
  struct Junction {
    int32_t work;  // the work triangle
    int32_t slot;  // its edge from corner slot to slot + 1
    int32_t vertex;
    float s;       // where along the edge
  };
  struct Use {
    int32_t from, to;  // an edge that has no partner running the other way
    int32_t work;
    int32_t slot;
  };

  int32_t WeldExact(const float* p);
  void EdgeTableReset(size_t uses);
  EdgeSlot& EdgeFind(int32_t a, int32_t b);
  void AddWorkEdges(int32_t w);
  void FindOpenUses();
  bool SplitAtJunctions();
  void SplitWork(const Work& t, const Junction* first, const Junction* last, std::vector<Work>& out);
  void FillHoles(const std::vector<SealTri>& in, std::vector<SealTri>& fills);
  int32_t Snapped(int32_t id) const { return snap_[static_cast<size_t>(id)]; }

  float eps_ = 0.0f;
  Counts counts_;
  std::vector<VertexSlot> vertex_table_;
  std::vector<float> pos_;          // 3 per welded id
  std::vector<int32_t> corner_id_;  // 3 per input triangle, in the order drawn
  std::vector<EdgeSlot> edge_table_;
  std::vector<uint8_t> open_;       // per welded id: an endpoint of an edge not used once each way
  std::vector<int32_t> snap_;       // per welded id: the id whose position it takes
  std::vector<int32_t> open_ids_;
  std::vector<int32_t> cell_head_, cell_next_;
  std::vector<uint64_t> cell_key_;
  std::vector<Work> work_, next_work_;
  std::vector<uint8_t> dirty_;      // per input triangle: has an open corner
  std::vector<Use> uses_;
  std::vector<Junction> junctions_;
  std::vector<int32_t> order_;
  std::vector<SealTri> fills_;
};

}  // namespace csg
