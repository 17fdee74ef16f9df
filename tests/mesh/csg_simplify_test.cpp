// The clean-up's removal of crossings that change nothing where they are,
// taken in the crossings' order: each crossing goes to the first of its
// neighbours it can, as the mesh is once those before it have gone. Over
// the pool the targets are guessed from the mesh as the round found it, so
// a guess made before a neighbour went must not stand.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/mesh/csg/output.h"
#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/simplify.h"
#include "engine/mesh/mesh_csg.h"

namespace {

using csg::OutTri;
using csg::Output;
using csg::Vec;

// Enough squares that a round's crossings are guessed over the pool.
constexpr int kSquares = 300;

// Squares in one plane, apart, each cut by two crossings c1 and c2 (c1
// first) into six triangles of one source face. c1 goes to corner o0
// first; then c2, whose neighbours are now o0 to o3, goes to o0 too. Had
// c2 gone as the mesh was before c1 went (o0 was no neighbour then), it
// would go to o1 instead.
Output Squares() {
  Output out;
  for (int k = 0; k < kSquares; ++k) {
    const double x = 3.0 * k;
    for (const Vec& p : {Vec{x, 0, 0}, Vec{x + 1, 0, 0}, Vec{x + 1, 1, 0}, Vec{x, 1, 0}}) out.verts.push_back(p);
  }
  out.first_crossing = static_cast<int32_t>(out.verts.size());
  for (int k = 0; k < kSquares; ++k) {
    const double x = 3.0 * k;
    out.verts.push_back({x + 0.3, 0.5, 0});
    out.verts.push_back({x + 0.6, 0.5, 0});
  }
  for (int k = 0; k < kSquares; ++k) {
    const int32_t o0 = 4 * k, o1 = o0 + 1, o2 = o0 + 2, o3 = o0 + 3;
    const int32_t c1 = out.first_crossing + 2 * k, c2 = c1 + 1;
    const std::array<int32_t, 3> tris[] = {{o0, o1, c1}, {o1, c2, c1}, {o1, o2, c2},
                                           {o2, o3, c2}, {o3, c1, c2}, {o3, o0, c1}};
    for (const auto& t : tris) out.tris.push_back({{t[0], t[1], t[2]}, 0, 0});
    out.crossing_ends.push_back({o0, o1, o0, o1, o2});
    out.crossing_ends.push_back({o1, o2, o0, o1, o2});
  }
  return out;
}

TEST(MeshCSGSimplify, CrossingsGoInTheirOrderOnAnyNumberOfThreads) {
  // One source face: a triangle of the plane, its normal and mapping.
  const Vec face[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const int32_t face_tri[3] = {0, 1, 2};
  const Vec normal{0, 0, 1};
  const int32_t group = 0;
  const float uv[6] = {0, 0, 1, 0, 0, 1};
  csg::SourceLook look;
  for (int op = 0; op < 2; ++op) {
    look.view[op] = {face, 3, face_tri, 1};
    look.normal[op] = &normal;
    look.group[op] = &group;
    look.uv[op] = uv;
  }
  csg::Cleanup limits;
  limits.min_edge = 1e-6;
  limits.flat = 1e-9;
  limits.moved = 1e-12;
  for (int threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    SetMeshCSGThreads(threads);
    csg::SetCallThreads(0);
    Output out = Squares();
    csg::Simplifier simplifier;
    simplifier.Run(out, look, limits);
    ASSERT_EQ(out.tris.size(), size_t{2} * kSquares);
    for (int k = 0; k < kSquares; ++k) {
      const int32_t o0 = 4 * k, o1 = o0 + 1, o2 = o0 + 2, o3 = o0 + 3;
      const OutTri& a = out.tris[static_cast<size_t>(2 * k)];
      const OutTri& b = out.tris[static_cast<size_t>(2 * k + 1)];
      ASSERT_TRUE(a.v[0] == o1 && a.v[1] == o2 && a.v[2] == o0) << "square " << k;
      ASSERT_TRUE(b.v[0] == o2 && b.v[1] == o3 && b.v[2] == o0) << "square " << k;
    }
  }
  SetMeshCSGThreads(0);
}

}  // namespace
