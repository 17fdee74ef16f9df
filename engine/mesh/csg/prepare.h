#pragma once
// Preparing the welded operands: seams closed, triangles with no area at
// the tolerance's scale left out (their neighbours' edges are split at
// their corners when the result is welded), each kept triangle's plane and
// padded box, and whether the operand is closed.

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/mesh/csg/edges.h"
#include "engine/mesh/csg/point_grid.h"
#include "engine/mesh/csg/read.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/vec.h"
#include "engine/mesh/csg/weld.h"

namespace csg {

// One operand as the later stages see it: its triangles with area over
// its welded vertices.
struct Solid {
  std::vector<Vec> pos;
  std::vector<int32_t> tri;    // three vertices per triangle
  std::vector<float> uv;       // six per triangle: texture set 0 at its corners
  std::vector<int32_t> group;  // per triangle: its group as read
  std::vector<Vec> n;          // unit plane normal per triangle
  std::vector<double> d;       // n . x + d = 0
  std::vector<AABB> box;       // per triangle, padded by the tolerance's box_pad
  bool solid = false;          // closed as welded, slivers and all
  // Every edge used as often one way as the other.
  bool closed = false;
  // Per triangle when not closed: bit k set when its edge from corner k is
  // used more one way than the other, a rim of a hole (where the weld left
  // a sliver out). Empty when closed.
  std::vector<uint8_t> rim;
  const Vec& P(int32_t t, int c) const {
    return pos[static_cast<size_t>(tri[static_cast<size_t>(t) * 3 + static_cast<size_t>(c)])];
  }
  int32_t Count() const { return static_cast<int32_t>(tri.size() / 3); }
  // The plane through triangle t's edge from corner k, upright on the
  // triangle and facing into it.
  void EdgePlane(int32_t t, int k, Vec& normal, double& offset) const {
    const Vec& p = P(t, k);
    const Vec& q = P(t, (k + 1) % 3);
    normal = Cross(n[static_cast<size_t>(t)], q - p);
    normal = normal * (1.0 / std::sqrt(Dot(normal, normal)));
    offset = -Dot(normal, p);
  }
};

struct Solids {
  Solid op[2];
};

class Preparer {
 public:
  // Takes the welded vertices over from welds (and closes the seams in its
  // corners).
  const Solids& Prepare(const Operands& read, Welds& welds, const Tolerance& tol);

 private:
  bool CloseSeams(const std::vector<Vec>& pos, std::vector<int32_t>& idx, const Reach& seam);
  bool Planes(const ReadOperand& read, std::vector<int32_t>& idx, const Tolerance& tol, Solid& o);

  EdgeLists seam_edges_;
  std::vector<uint32_t> seam_list_;
  std::vector<int32_t> seam_found_[WorkerPool::kMaxThreads];
  std::vector<int32_t> seam_open_, seam_rep_, seam_owner_;
  PointGrid seam_grid_;
  std::vector<uint8_t> keep_;
  std::vector<int32_t> run_first_;
  // One per operand, so that both closed tests run at once.
  struct Closing {
    EdgeLists lists;
    std::vector<uint32_t> list;
  };
  Closing closing_[2];
  Solids out_;
};

}  // namespace csg
