// MeshCSG: the mesh booleans in double precision with one tolerance per
// call, as a pipeline of stages, each with a typed result the next takes
// and scratch of its own kept between calls.
//
// Both operands are read into world space and welded into indexed triangle
// meshes, their seams closed and each triangle's plane and box found
// (read.h, weld.h, prepare.h). Every pair of triangles, one of each
// operand, whose boxes touch is judged once into the planes each triangle
// is cut by (pairs.h); each cut triangle is kept as convex pieces
// (cut.h), each piece and each region of uncut triangles placed inside,
// outside or on the other's surface (classify.h), and the kept ones welded
// into output triangles (emit.h). Every output edge is then split at the
// welded corners lying on it, so that for closed operands the result is
// closed as it comes (split_corners.h); where surfaces nearly coincide the
// repair joins the short edges left unpaired and fills the thin holes left
// between solids (repair.h). The result is written as a new mesh
// (write.h).

#include "engine/mesh/mesh_csg.h"

#include <algorithm>
#include <cstdint>

#include "engine/mesh/csg/classify.h"
#include "engine/mesh/csg/cut.h"
#include "engine/mesh/csg/emit.h"
#include "engine/mesh/csg/pairs.h"
#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/prepare.h"
#include "engine/mesh/csg/read.h"
#include "engine/mesh/csg/repair.h"
#include "engine/mesh/csg/split_corners.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/weld.h"
#include "engine/mesh/csg/write.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

using namespace csg;

// Operands of a few hundred triangles are done in well under a millisecond
// on the calling thread, less than waking (or, on a first call, starting)
// helpers costs.
constexpr int32_t kSerialBelow = 1024;  // triangles of both operands

struct Stages {
  Reader reader;
  Welder welder;
  Preparer preparer;
  TreeBuilder trees;
  PairWalker pairs;
  Cutter cutter;
  Classifier classifier;
  Emitter emitter;
  CornerSplitter splitter;
  Repairer repairer;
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

}  // namespace

Mesh* MeshCSG(Mesh* a, Mesh* b, int kind) {
  if (a == nullptr || b == nullptr) return nullptr;
  Stages& s = TheStages();
  Mesh* const operands[2] = {a, b};
  SetCallThreads(Triangles(operands) < kSerialBelow ? 1 : 0);
  const Operands& read = s.reader.Read(operands);
  const Tolerance tol = Tolerance::Of(read);
  Welds& welds = s.welder.Weld(read, tol);
  const Solids& solids = s.preparer.Prepare(read, welds, tol);
  const Trees& trees = s.trees.Build(solids);
  const CutLists& cuts = s.pairs.Walk(solids, trees, tol);
  PieceSets& pieces = s.cutter.Cut(solids, cuts, tol);
  const SideSets& sides = s.classifier.Classify(solids, trees, cuts, pieces, tol);
  Output& out = s.emitter.Emit(solids, cuts, pieces, sides, kind, tol);
  const int open = s.splitter.SplitAll(out, tol);
  s.repairer.Repair(solids, tol, s.splitter, open, out);
  return s.writer.Write(read, solids, out);
}

int MeshCSGThreads() { return Pool().Threads(); }

void SetMeshCSGThreads(int n) { Pool().SetThreads(n); }

Mesh* Mesh::MeshCSG(Mesh* other, int kind) { return ::MeshCSG(this, other, kind); }
