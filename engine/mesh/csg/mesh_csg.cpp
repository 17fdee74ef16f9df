// MeshCSG: the mesh booleans, as a pipeline of stages, each with a typed
// result the next takes and scratch of its own kept between calls.
//
// Both operands are read into world space in double precision and welded
// into indexed triangle meshes, their seams closed and the triangles with
// no area, given twice or back to back left out (read.h, weld.h,
// prepare.h); the tolerance these use follows the size of where the two
// can meet (tolerance.h). The pairs of triangles whose boxes meet
// (pairs.h) are tested exactly, on one of them moved an infinitely small
// step along its normals (exact.h), for every edge of one passing through a triangle
// of the other (crossings.h); the crossings are the result's new vertices,
// shared by every face that meets there. Each operand's vertices are placed
// inside or outside the other from one ray per connected part and the
// crossings along its edges (winding.h), and each face keeps the part on
// its kept side, triangulated (faces.h), so that for closed operands the
// result is closed as it comes. Edges and needles the cut made below the
// float corners' reach, and crossings that change nothing where they lie
// (a cut through an earlier result's flat face), are then removed, and a
// face the two shared is made one face where one of them goes on beyond it
// (simplify.h); the result is written as a new mesh (write.h).

#include "engine/mesh/mesh_csg.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/mesh/csg/crossings.h"
#include "engine/mesh/csg/exact.h"
#include "engine/mesh/csg/faces.h"
#include "engine/mesh/csg/output.h"
#include "engine/mesh/csg/pairs.h"
#include "engine/mesh/csg/parts.h"
#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/prepare.h"
#include "engine/mesh/csg/read.h"
#include "engine/mesh/csg/simplify.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/weld.h"
#include "engine/mesh/csg/winding.h"
#include "engine/mesh/csg/write.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

using namespace csg;

// Operands of a few hundred triangles are done in well under a millisecond
// on the calling thread, less than waking (or, on a first call, starting)
// helpers costs.
constexpr int32_t kSerialBelow = 1024;  // triangles of both operands

// The cut's sides: one operand is moved, the other stays.
constexpr int kMoved = 0, kStill = 1;

// Every tie (a face of one lying on the other's, an edge through an edge)
// is decided by which operand takes the step and which way.
struct Ties {
  int operand_of[2];  // per side
  StepWay way;
};

// b grows for a union or a difference, so that a's face on b's surface
// goes and b's stays (a face the two share is held once, b's), and solids
// touching face to face join; it shrinks for an intersection, so that the
// face stays on b's side and two solids touching make nothing. Where every
// brush of b is one of a's too, the two faces look alike and a takes the
// step instead: it grows for a union and shrinks for a difference. Solids
// touching face to face still join or stay apart, and where one's face
// lies in the other's, a's face is kept whole: a solid standing on the
// other, or sunk into its face, cuts nothing there, where b's step would
// cut an infinitely thin rim for the clean-up to take out again.
Ties TiesFor(int kind, const std::vector<int32_t>& b_groups_in_a) {
  const bool alike = std::all_of(b_groups_in_a.begin(), b_groups_in_a.end(), [](int32_t g) { return g >= 0; });
  if (alike && (kind == CSG_ADD || kind == CSG_SUBTRACT)) {
    return {{0, 1}, kind == CSG_ADD ? StepWay::kGrow : StepWay::kShrink};
  }
  return {{1, 0}, kind == CSG_INTERSECT ? StepWay::kShrink : StepWay::kGrow};
}

// What each side keeps for kind (CSG_ADD, CSG_SUBTRACT, CSG_INTERSECT;
// other values by the same rules), with b as side b_side: a keeps its part
// inside b only for an intersection, b its part inside a for all but a
// union, and b is turned round for a subtraction.
KeepRule KeepRuleFor(int kind, int b_side) {
  KeepRule r{};
  r.inside[1 - b_side] = kind == CSG_INTERSECT;
  r.inside[b_side] = kind != CSG_ADD;
  r.flip[1 - b_side] = false;
  r.flip[b_side] = kind == CSG_SUBTRACT;
  r.operand[1 - b_side] = 0;
  r.operand[b_side] = 1;
  return r;
}

struct Stages {
  Reader reader;
  Welder welder;
  Preparer preparer;
  TreeBuilder trees;
  PairWalker pairs;
  Edges edges[2];
  std::vector<Vec> normals;
  NormalScratch normal_scratch;
  CrossingFinder crossings;
  WindingCounter windings[2];
  FaceBuilder faces;
  Output out;
  MeetingParts parts;
  Simplifier simplifier;
  std::vector<int32_t> b_groups_in_a;
  Writer writer;
};

Stages& TheStages() {
  static Stages stages;
  return stages;
}

int32_t Triangles(Mesh* const operands[2]) {
  int32_t triangles = 0;
  for (int i = 0; i < 2; ++i) {
    int32_t left = operands[i]->CountSurfaces();
    for (Surface* src : operands[i]->surf_list) {
      if (left-- <= 0) break;
      if (src != nullptr) triangles += std::max(src->no_tris, 0);
    }
  }
  return triangles;
}

SolidView ViewOf(const Solid& s) { return {s.pos.data(), static_cast<int32_t>(s.pos.size()), s.tri.data(), s.Count()}; }

}  // namespace

Mesh* MeshCSG(Mesh* a, Mesh* b, int kind) {
  if (a == nullptr || b == nullptr) return nullptr;
  Stages& s = TheStages();
  Mesh* const operands[2] = {a, b};
  SetCallThreads(Triangles(operands) < kSerialBelow ? 1 : 0);
  const Operands& read = s.reader.Read(operands);
  BGroupsInA(read, s.b_groups_in_a);
  const Ties ties = TiesFor(kind, s.b_groups_in_a);
  const int* const operand_of = ties.operand_of;
  const Tolerance tol = Tolerance::Of(read);
  Welds& welds = s.welder.Weld(read, tol);
  const Solids& solids = s.preparer.Prepare(read, welds, tol);
  SolidView view[2];
  // A seam left open (which the edges show) is closed, and the operand's
  // edges built again.
  for (int side = 0; side < 2; ++side) {
    view[side] = ViewOf(solids.op[operand_of[side]]);
    s.edges[side].Build(view[side]);
    if (s.preparer.CloseSeams(operand_of[side], s.edges[side], tol)) {
      view[side] = ViewOf(solids.op[operand_of[side]]);
      s.edges[side].Build(view[side]);
    }
  }
  VertexNormals(view[kMoved], s.normals, s.normal_scratch);
  const Trees& trees = s.trees.Build(solids);
  const Partners& partners = s.pairs.Walk(solids, trees, operand_of[kMoved]);
  const StepWay way = ties.way;
  const CrossingsFound& found = s.crossings.Find(view[kMoved], s.edges[kMoved], s.normals, view[kStill],
                                                 s.edges[kStill], partners.first, partners.list, way);
  const Winding* windings[2];
  for (int side = 0; side < 2; ++side) {
    const int other = operand_of[1 - side];
    windings[side] = &s.windings[side].Count(side, view[side], s.edges[side], s.normals, view[1 - side],
                                             solids.op[other].box, trees.bounds[other], found, way);
  }
  // The clean-up's limits follow the size of the parts that meet.
  const Cleanup limits =
      found.crossings.empty() ? Cleanup{} : tol.CleanupFor(s.parts.Box(view, s.edges, windings, found));
  Output& result = s.out;
  result.b_turned = kind == CSG_SUBTRACT;
  s.faces.Build(view[kMoved], view[kStill], s.edges[kMoved], s.edges[kStill], found, windings[kMoved]->winding,
                windings[kStill]->winding, KeepRuleFor(kind, operand_of[kMoved] == 1 ? kMoved : kStill), limits.flat,
                result);
  if (!found.crossings.empty()) {
    SourceLook look;
    for (int op = 0; op < 2; ++op) {
      look.view[op] = ViewOf(solids.op[op]);
      look.normal[op] = solids.op[op].n.data();
      look.group[op] = solids.op[op].group.data();
      look.uv[op] = solids.op[op].uv.data();
      look.tree[op] = &trees.tree[op];
      look.boxes[op] = &trees.boxes[op];
      look.items[op] = &trees.items[op];
    }
    look.b_group_in_a = s.b_groups_in_a.data();
    s.simplifier.Run(result, look, limits);
  }
  Mesh* written = s.writer.Write(read, solids, result);
  return written;
}

int MeshCSGThreads() { return Pool().Threads(); }

void SetMeshCSGThreads(int n) { Pool().SetThreads(n); }

Mesh* Mesh::MeshCSG(Mesh* other, int kind) { return ::MeshCSG(this, other, kind); }
