#pragma once
// The fast form of the mesh booleans: its working records, shared by the
// operation (csg_fast.cpp) and the result writer (csg_result.cpp).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/mesh/csg_bvh.h"
#include "engine/mesh/csg_geometry.h"
#include "engine/mesh/csg_grid.h"
#include "engine/mesh/csg_seal.h"
#include "engine/mesh/mesh_csg.h"

class Mesh;
class Surface;

namespace csg {


// --- the fast form ----------------------------------------------------------------
//
// A splitting pass decides each triangle's fate from the triangle alone and
// the fixed sequence of cutters (the other mesh's triangles, which are never
// cut): a triangle whose split_id is s meets cutters k > s in increasing k,
// and the first k whose box touches it and whose plane and its own cross each
// other replaces it by its pieces (split_id k), which go on with cutters
// beyond k. The plain walk leaves the list as the surviving triangles in
// their order followed by the surviving pieces in the order they were made:
// by cutter, and for one cutter in the list order of their parents. The
// other operand's grid finds the touching cutters of a triangle; one bucket
// per cutter, filled in list order, replays the cuts in exactly that order.
//
// A piece's side of the other operand comes from the region of the other's
// grid it lies in, where the other is closed (see ClassifyHalf), or else
// from its own ray, as the plain walk decides every piece. A ray needs only
// the nearest front and back hits, which do not depend on the order
// triangles are tried in; walking the grid skips only triangles whose hit
// would lie beyond the nearest one found so far, which leaves the keep
// decision as the full walk makes it.

// What CopyMeshToWorld(m) would hold, gathered without making the copy:
// the copy's surfaces (made, empty, in a mesh of the caller's), its vertices
// in world space (position and texture set 0, five floats each) surface
// after surface, and its triangles as indices into them.
struct WorldCopy {
  std::vector<Surface*> surfaces;
  std::vector<float> verts;
  std::vector<int32_t> corners;   // three per triangle
  std::vector<int32_t> tri_end;   // per surface: end of its triangles in corners / 3
  // Where each of m's surfaces went: its surface of the copy and the number
  // of that surface's vertices before its own.
  struct Part {
    const Surface* src;
    int32_t surface;
    int32_t offset;
  };
  std::vector<Part> parts;
  std::vector<int32_t> surface_verts;  // per surface: its first vertex, once all are counted
  int32_t total_verts = 0;
  // The copy's last vertex in the order the transforms visit them (null
  // for none), whose normal the world copy leaves in tformed_x/y/z.
  const Surface* last_src = nullptr;
  int32_t last_vert = 0;
};

// What writing a sealed result needs besides the triangles, kept between
// calls.
struct ResultScratch {
  std::vector<int32_t> group_count, group_first, cursor;
  std::vector<Surface*> surfaces;     // the groups' surfaces, then their overflow
  std::vector<int32_t> first, count;  // per surface: its triangles in the sorted list
  std::vector<int32_t> order;         // the sealed triangles: soup index, or ~index of the sealer's extra
  std::vector<int32_t> sorted;        // the same by group, where they come mixed
};

// Writes `soup` as `sealer` sealed it into the surfaces `groups` of m,
// which are empty: each triangle into the surface of its group, in order; a
// group holding more than one surface's 16-bit corners can address goes on
// in further surfaces with its brush, made after all the groups. Shared
// among up to `threads` threads of the pool.
void WriteSealed(Mesh* m, const std::vector<Surface*>& groups, const std::vector<SealTri>& soup, const Sealer& sealer,
                 ResultScratch& r, int threads);

// Every final piece of both halves (a's first) with the keep decision
// MeshCSG made for it and the one a ray cast from the piece itself makes,
// as the plain walk decides every piece: for checking the one against the
// other.
struct SideCheck {
  std::vector<CSGTriangle> pieces;
  int32_t pieces_a = 0;
  std::vector<uint8_t> fast, cast;
};
// MeshCSG(a, b, kind), filling `out` on the way.
Mesh* CheckSides(Mesh* a, Mesh* b, int kind, SideCheck& out);

struct FastWork {
  std::vector<CSGTriangle> tris;  // every record: both operands' triangles, then pieces
  std::vector<CSGBox> boxes;      // padded box of each record
  std::vector<int32_t> surf_no;   // the record's surface number in its mesh
  std::vector<uint8_t> stable;    // no cutter at all can split it (fate from split_id 0)
  std::vector<uint8_t> alive;     // a piece of the current pass that no later cutter splits
  std::vector<int32_t> live;      // the mesh being cut, in list order
  std::vector<int32_t> survivors;
  std::vector<int32_t> head, tail;  // per cutter: first and last node of its chain
  std::vector<int32_t> pending;     // the cutters whose chains are not empty, as a heap (least first)
  // Per record: the cutters whose boxes touch its box, ascending, as a span
  // of cand_pool (cand_first -1 until found), and the record it was cut from.
  std::vector<int32_t> cand_pool;
  std::vector<int32_t> cand_first, cand_count;
  std::vector<int32_t> parent;
  std::vector<uint8_t> keep;
  // Where the kept pieces go (see BuildResult): per half, the kept pieces
  // per surface number and each surface's first chunk (a surface's worth of
  // pieces) in chunk_target / chunk_base, the result surface and first vertex
  // of each chunk; the result's surfaces with their vertex counts; and each
  // kept piece's place.
  std::vector<int32_t> live_a;  // a's pieces once its split is done
  std::vector<int32_t> kept_a, kept_b, chunk_first_a, chunk_first_b, seen;
  std::vector<int32_t> chunk_target, chunk_base;
  std::vector<Surface*> targets, b_sources;
  std::vector<int32_t> target_verts;
  std::vector<uint8_t> target_takes_b;
  struct Placed {
    int32_t id;      // the piece's record
    int32_t target;  // its surface in targets
    int32_t vert;    // its first vertex there
    uint8_t from_b;  // b's piece, added by AddMesh
    uint8_t flip;    // turned round by FlipMesh
  };
  std::vector<Placed> placed;
  // The kept pieces as the result's surfaces take them (targets' first
  // triangles in target_first), sealed into `sealed`.
  std::vector<int32_t> target_first;
  std::vector<SealTri> soup;
  Sealer sealer;
  ResultScratch result;
  // Room to touch before its first use (see Reserve).
  struct Span {
    char* at;
    size_t bytes;
  };
  std::vector<Span> touch;
  std::vector<float> unaccepted;  // corners of triangles the list leaves out, a's then b's
  size_t unaccepted_end[1] = {0};  // end of a's
  std::vector<uint8_t> listed;    // per triangle of the copies: taken into the list
  WorldCopy world_a, world_b;
  // Per operand: the grid over its triangles (which cutters can touch a
  // triangle of the other, which triangles a ray can meet, which parts of
  // space its surface keeps clear of), and whether they close up.
  CSGGrid grid_a, grid_b;
  bool closed_a = false, closed_b = false;
  struct EdgeCount {
    uint64_t key;     // 0: empty
    int32_t balance;  // uses one way less uses the other
    int32_t uses;
  };
  std::vector<EdgeCount> edge_counts;
  struct ClosedMemo {
    const Mesh* mesh;
    uint64_t print;
    bool closed;
  };
  static constexpr int kClosedMemos = 4;
  ClosedMemo closed_memo[kClosedMemos] = {};
  int closed_next = 0;
  // Per piece of the half being decided: its region of the other's grid
  // (see ClassifyHalf); per region: its side (0 outside, 1 inside, 2 the
  // rays disagree, -1 not known) and how many rays spoke for it.
  std::vector<int32_t> region;
  std::vector<int8_t> region_side;
  std::vector<int32_t> region_votes;
  // A piece cut on a thread of the pool, before it becomes a record: its
  // candidates are in that thread's pool, its own pieces (if `later`, the
  // first cutter after the one that made it that splits it) in its made.
  struct Made {
    CSGTriangle rec;
    CSGBox box;
    int32_t surf_no = 0;
    int32_t later = 0;
    int32_t cand_first = 0, cand_count = 0;
    int32_t child_first = 0, child_count = 0;
  };
  // A record of the list that a pass cuts (by cutter k first), and where its
  // pieces were made.
  struct Root {
    int32_t id, k, slot, first, count;
  };
  std::vector<Root> roots;
  // What the pass's replay walks: a record or piece being cut, with its
  // pieces in slots[slot].made, chained per cutter.
  struct Node {
    int32_t id, slot, first, count, next;
  };
  std::vector<Node> nodes;
  // What each thread of the pool works with, each on its own cache lines:
  // every push and pop writes a vector's end.
  struct alignas(64) Slot {
    std::vector<int32_t> cand;       // the cutters being gathered
    std::vector<int32_t> pool;       // candidate lists this thread found in a shared pass
    std::vector<Made> made;          // pieces this thread cut in the current pass
  };
  static constexpr int kSlots = WorkerPool::kMaxThreads;
  Slot slots[kSlots];
  // Per live entry: the first cutter that splits it (0 for none).
  std::vector<int32_t> fate;
  // Per record: 1 + the slot whose pool holds its candidate list, until the
  // lists are gathered into cand_pool (0 once there).
  std::vector<uint8_t> cand_slot;
  const CSGGrid* cutters = nullptr;
  int32_t cutter_first = 0;
  int32_t cutter_count = 0;
  // Threads this operation shares its steps among (see kTrianglesPerThread).
  int threads = 1;
  SideCheck* side_check = nullptr;
};

// Pieces one result surface takes at most: EmitPiece goes on in a new
// surface once the one being filled could not address three more vertices.
constexpr int32_t kPiecesPerSurface = (kMaxSurfaceVerts - 3) / 3 + 1;

// The threads the fast form shares its steps among.
WorkerPool& Pool();
// Input triangles (both operands) per thread an operation uses: waking the
// pool costs more than it saves on small operands (the demo's two cubes run
// 2-3 times slower on 8 threads than on one), so an operation takes one
// thread per this many triangles, up to the pool's count.
constexpr int32_t kTrianglesPerThread = 1024;
// Runs a step of w's operation on the pool, on at most w.threads threads.
inline void Share(const FastWork& w, int32_t count, WorkerPool::Job fn, void* ctx,
                  int32_t chunk = WorkerPool::kChunk) {
  Pool().Run(count, fn, ctx, chunk, w.threads);
}

// Builds the result in a1 from the kept pieces (csg_result.cpp).
void BuildResult(FastWork& w, Mesh* a1, Mesh* b1, int kind);

}  // namespace csg
