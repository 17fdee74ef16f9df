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
// The distance grows with the size of the coordinates, as their rounding
// does, up to a bound below the smallest piece a cut keeps. What welding
// and splitting leave open (corners that cuts on the two sides placed
// further apart than that, slits where slivers were dropped) is filled.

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
// ... and never more than a tenth of the smallest piece a cut keeps (0.01),
// so that no piece can close up, however far from the origin the operands
// lie.
constexpr float kSealMost = 0.001f;

class Sealer {
 public:
  // What the last Seal did.
  struct Counts {
    int32_t snapped = 0;    // corners moved onto another's position
    int32_t split = 0;      // triangles split at corners lying on their edges
    int32_t filled = 0;     // triangles added over holes
    int32_t open_left = 0;  // edges still used other than once each way
  };

  // Seals `in`. The sealed result is `in` with each triangle listed in
  // Changed() replaced by its Replacement() (the triangles it was split
  // into, or none where welding closed it into a line), in order, and then
  // the Fills(), each in the group of the triangle beside its hole.
  void Seal(const std::vector<SealTri>& in);
  // Leaves everything as it is (as sealing a mesh that needs nothing).
  void Pass();
  // The sealed result written out in full, in that order.
  void Apply(const std::vector<SealTri>& in, std::vector<SealTri>& out) const;

  const std::vector<int32_t>& Changed() const { return changed_; }
  // The replacement of Changed()[i]: triangles [first, first + count) of Extra().
  void Replacement(size_t i, int32_t& first, int32_t& count) const {
    first = changed_first_[i];
    count = changed_first_[i + 1] - changed_first_[i];
  }
  const std::vector<SealTri>& Extra() const { return extra_; }
  // The fills: Extra() from this on.
  int32_t FillsFirst() const { return changed_first_.empty() ? 0 : changed_first_.back(); }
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
    int32_t tri_fwd;  // the last work triangle using it each way
    int32_t tri_bwd;
  };
  // An edge of the whole mesh in the first pass: its ends' fingerprint
  // (bit 0: the way it runs) and where it is used.
  struct EdgeUse {
    uint64_t key;
    uint32_t use;  // triangle * 4 + corner it starts at
  };
  struct KeyCount {
    uint64_t key;
    uint32_t fwd, bwd;
    uint32_t stamp;  // the bucket it was last filled for, as numbered in the last pass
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

  void FindOpen(const std::vector<SealTri>& in);
  int32_t WeldExact(const float* p);
  void EdgeTableReset(size_t uses);
  EdgeSlot& EdgeFind(int32_t a, int32_t b);
  void AddWorkEdges(int32_t w);
  void FindOpenUses();
  void UseCorners();
  bool SplitAtJunctions();
  bool MergeDeadEnds();
  void SplitWork(const Work& t, const Junction* first, const Junction* last, std::vector<Work>& out);
  void FillHoles(const std::vector<SealTri>& in, std::vector<SealTri>& fills);
  int32_t Snapped(int32_t id) const { return snap_[static_cast<size_t>(id)]; }
  bool OpenKey(uint64_t key) const;

  float eps_ = 0.0f;
  Counts counts_;
  // The whole mesh: each corner's fingerprint, each edge by bucket, the
  // fingerprints of the corners of edges not used once each way, and the
  // triangles that have such a corner.
  std::vector<uint64_t> corner_key_;
  std::vector<EdgeUse> edges_, bucketed_;
  std::vector<int32_t> bucket_first_;
  std::vector<KeyCount> bucket_table_;
  uint32_t stamp_base_ = 0;  // bucket numbers of the last pass start here
  std::vector<uint64_t> open_keys_;  // a hash set
  size_t open_key_count_ = 0;
  std::vector<int32_t> changed_, changed_first_;
  std::vector<SealTri> extra_;
  // The triangles being repaired, welded.
  std::vector<VertexSlot> vertex_table_;
  std::vector<float> pos_;          // 3 per welded id
  std::vector<uint64_t> id_key_;    // per welded id: its fingerprint
  std::vector<EdgeSlot> edge_table_;
  std::vector<uint8_t> open_;       // per welded id: an end of an edge not used once each way
  std::vector<int32_t> snap_;       // per welded id: the id whose position it takes
  std::vector<int32_t> open_ids_;
  std::vector<int32_t> cell_head_, cell_next_;
  std::vector<uint64_t> cell_key_;
  std::vector<Work> work_, next_work_;
  std::vector<Use> uses_;
  std::vector<Junction> junctions_;
  std::vector<int32_t> order_;
  std::vector<SealTri> fills_;
};

}  // namespace csg
