// The weld of the boolean's operands shared over the pool must give the
// vertices the weld in order gives, to the bit: the later stages number and
// place everything by them, and a result that changed with the thread count
// would be wrong on one of them. The hard cases are points whose welds
// depend on the order they come in (chains of points each within the reach
// of the next), crowds at one place, repeated positions, and b's corners
// taking the places of a's vertices near them.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/read.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/weld.h"
#include "engine/mesh/mesh_csg.h"

namespace {

using csg::Operands;
using csg::ReadOperand;
using csg::Tolerance;
using csg::Vec;
using csg::Welder;
using csg::Welds;

constexpr double kEps = 1e-3;

// Appends a corner at p of a source vertex of its own (`shared` corners of it).
void AddVertex(ReadOperand& o, const Vec& p, int shared) {
  for (int k = 0; k < shared; ++k) {
    o.corners.push_back(p);
    o.source.push_back(o.sources);
  }
  ++o.sources;
}

// The corners come in triangles: pads the last one out with repeats.
void Finish(ReadOperand& o) {
  while (o.corners.size() % 3 != 0) AddVertex(o, o.corners.back(), 1);
}

enum Shape { kChains, kCrowds, kRepeats };

// Points over a box some hundred reaches wide, the shape's way.
void Fill(ReadOperand& o, Shape shape, unsigned seed, const Vec& shift) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> at(-0.3, 0.3), jitter(-0.7 * kEps, 0.7 * kEps);
  std::uniform_int_distribution<int> few(1, 6);
  for (int i = 0; i < 3000; ++i) {
    const Vec c = Vec{at(rng), at(rng), at(rng)} + shift;
    switch (shape) {
      case kChains: {
        // Each within the reach of the next, the ends farther apart.
        const int n = few(rng);
        for (int k = 0; k < n; ++k) AddVertex(o, c + Vec{0.6 * kEps * k, 0.0, 0.1 * kEps * k}, 1);
        break;
      }
      case kCrowds: {
        const int n = few(rng);
        for (int k = 0; k < n; ++k) AddVertex(o, c + Vec{jitter(rng), jitter(rng), jitter(rng)}, 1);
        break;
      }
      case kRepeats:
        // A vertex in several triangles, and another source at its place.
        AddVertex(o, c, few(rng));
        AddVertex(o, c, 2);
        AddVertex(o, c + Vec{jitter(rng), 0.0, 0.0}, few(rng));
        break;
    }
  }
  Finish(o);
}

Welds WeldOn(Welder& welder, const Operands& read, const Tolerance& tol, bool pool) {
  csg::SetCallThreads(pool ? 0 : 1);
  EXPECT_EQ(csg::WeldsOnPool(tol), pool);
  Welds out = welder.Weld(read, tol);
  csg::SetCallThreads(0);
  return out;
}

TEST(MeshCSGWeld, OnThePoolIsTheWeldInOrder) {
  struct Case {
    const char* name;
    Shape a, b;
    unsigned b_seed;  // a's is 1: b spread as a is where it is 1 too
    Vec b_shift;
  };
  const Case cases[] = {
      {"chains", kChains, kChains, 1, {0.0, 0.0, 0.0}},
      {"crowds", kCrowds, kCrowds, 1, {0.0, 0.0, 0.0}},
      {"repeats", kRepeats, kRepeats, 1, {0.0, 0.0, 0.0}},
      {"b moved by less than the reach", kCrowds, kCrowds, 1, {0.4 * kEps, 0.0, 0.3 * kEps}},
      {"b among a", kChains, kRepeats, 2, {0.0, 0.0, 0.0}},
      {"b apart", kChains, kCrowds, 2, {5.0, 0.0, 0.0}},
  };
  Tolerance tol;
  tol.eps = kEps;
  tol.weld = csg::Reach::Of(kEps);
  SetMeshCSGThreads(4);
  auto in_order = std::make_unique<Welder>();
  auto on_pool = std::make_unique<Welder>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Operands read;
    Fill(read.op[0], c.a, 1, Vec{0.0, 0.0, 0.0});
    Fill(read.op[1], c.b, c.b_seed, c.b_shift);
    const Welds expected = WeldOn(*in_order, read, tol, false);
    const Welds got = WeldOn(*on_pool, read, tol, true);
    for (int s = 0; s < 2; ++s) {
      SCOPED_TRACE(s == 0 ? "a" : "b");
      ASSERT_EQ(got.op[s].corner_vertex, expected.op[s].corner_vertex);
      ASSERT_EQ(got.op[s].pos.size(), expected.op[s].pos.size());
      for (size_t v = 0; v < got.op[s].pos.size(); ++v) {
        ASSERT_TRUE(got.op[s].pos[v] == expected.op[s].pos[v]) << "vertex " << v;
      }
      // Not trivially so: the weld joined some corners, and not all.
      EXPECT_LT(expected.op[s].pos.size(), read.op[s].corners.size());
      EXPECT_GT(expected.op[s].pos.size(), size_t{1000});
    }
  }
  SetMeshCSGThreads(0);
}

}  // namespace
