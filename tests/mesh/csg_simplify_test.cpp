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

// A square face of a (one plane, one mapping) with a crossing c and a
// vertex p inside it, c left of p. Where
// p is b's, the other's corner left in a's face once b's own triangles
// round it went (a cone's apex touching a face from inside), it changes
// nothing there and goes with the crossing: the square is two triangles
// again. Where p is a corner of a's own sources (a's face fanned from it),
// the operand's vertex stays.
TEST(MeshCSGSimplify, TheOthersCornerInAFaceGoesAnOperandsOwnStays) {
  const Vec corners[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.75, 0.5, 0}};
  const Vec normals[4] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  const int32_t groups[4] = {0, 0, 0, 0};
  // The mapping is the plane's x and y at every source.
  float uv[4 * 6];
  struct Case {
    const char* what;
    std::vector<int32_t> source;  // three corners per source triangle of a
    int32_t source_of[6];         // per triangle (o0 o1 p, o1 o2 p, o2 o3 p, o3 o0 c, o0 p c, p o3 c)
    size_t tris;                  // left
  };
  const Case cases[] = {
      {"b's corner in a's face", {0, 1, 2, 0, 2, 3}, {0, 0, 0, 0, 0, 0}, 2},
      {"a's own vertex", {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4}, {0, 1, 2, 3, 3, 3}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t sources = static_cast<int32_t>(c.source.size() / 3);
    for (int32_t t = 0; t < sources; ++t) {
      for (int k = 0; k < 3; ++k) {
        const Vec& q = corners[c.source[static_cast<size_t>(t * 3 + k)]];
        uv[t * 6 + k * 2] = static_cast<float>(q.x);
        uv[t * 6 + k * 2 + 1] = static_cast<float>(q.y);
      }
    }
    csg::SourceLook look;
    const int32_t b_tri[3] = {0, 1, 2};
    look.view[0] = {corners, 5, c.source.data(), sources};
    look.view[1] = {corners, 5, b_tri, 1};
    for (int op = 0; op < 2; ++op) {
      look.normal[op] = normals;
      look.group[op] = groups;
      look.uv[op] = uv;
    }
    Output out;
    // o0..o3 a's, p b's, then the crossing c.
    for (const Vec& q : corners) out.verts.push_back(q);
    out.first_crossing = 5;
    out.verts.push_back({0.25, 0.5, 0});
    const int32_t p = 4, x = 5;
    const std::array<int32_t, 3> tris[6] = {{0, 1, p}, {1, 2, p}, {2, 3, p}, {3, 0, x}, {0, p, x}, {p, 3, x}};
    for (int i = 0; i < 6; ++i) out.tris.push_back({{tris[i][0], tris[i][1], tris[i][2]}, c.source_of[i], 0});
    out.crossing_ends.push_back({0, 2, 0, 1, 2});
    csg::Cleanup limits;
    limits.min_edge = 1e-6;
    limits.flat = 1e-9;
    limits.moved = 1e-12;
    csg::Simplifier simplifier;
    simplifier.Run(out, look, limits);
    EXPECT_EQ(out.tris.size(), c.tris);
    double area = 0.0;
    bool has_p = false;
    for (const OutTri& t : out.tris) {
      const Vec &a = out.verts[static_cast<size_t>(t.v[0])], &b = out.verts[static_cast<size_t>(t.v[1])],
                &d = out.verts[static_cast<size_t>(t.v[2])];
      area += ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x)) / 2.0;
      for (int32_t v : t.v) has_p = has_p || v == p;
    }
    EXPECT_DOUBLE_EQ(area, 1.0);
    EXPECT_EQ(has_p, c.tris == 4);
  }
}

}  // namespace
