// The weld of the boolean's operands: each corner (its source vertex's
// first, the first at its position) joins the nearest vertex within the
// reach that a corner before it started, ties to the earlier, or starts
// one; b's corners first take the
// places of a's vertices nearest them within the reach. The weld finds
// neighbours by a sweep along one direction and must give what comparing
// every pair gives, on points whose welds depend on the order they come in
// (chains of points each within the reach of the next), crowds at one
// place, repeated positions, b's corners near a's vertices, and points
// beside one far corner (whose range leaves every other point on one
// step of the sweep); and the same on any number of threads.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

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
  o.pos.push_back(p);
  for (int k = 0; k < shared; ++k) o.source.push_back(o.sources);
  ++o.sources;
}

// The corners come in triangles: pads the last one out with repeats.
void Finish(ReadOperand& o) {
  while (o.source.size() % 3 != 0) AddVertex(o, o.pos.back(), 1);
}

enum Shape { kChains, kCrowds, kRepeats, kApart };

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
      case kRepeats: {
        // A vertex in several triangles, and another source at its place.
        AddVertex(o, c, few(rng));
        AddVertex(o, c, 2);
        // The draws are named so that their order is fixed: the count, then the offset.
        const int shared = few(rng);
        const double dx = jitter(rng);
        AddVertex(o, c + Vec{dx, 0.0, 0.0}, shared);
        break;
      }
      case kApart:
        // Vertices in several triangles each, none within the reach of another.
        AddVertex(o, c, few(rng));
        break;
    }
  }
  Finish(o);
}

// The nearest of `pos` within eps of p, ties to the lower; -1 for none. The
// vertices by x in `by_x`: only those within eps along x are compared.
int32_t Nearest(const std::vector<Vec>& pos, const std::multimap<double, int32_t>& by_x, const Vec& p, double eps) {
  int32_t best = -1;
  double best_d = 0.0;
  for (auto it = by_x.lower_bound(p.x - eps); it != by_x.end() && it->first <= p.x + eps; ++it) {
    const Vec d = pos[static_cast<size_t>(it->second)] - p;
    const double d2 = csg::Dot(d, d);
    if (d2 <= eps * eps && (best < 0 || d2 < best_d || (d2 == best_d && it->second < best))) {
      best = it->second;
      best_d = d2;
    }
  }
  return best;
}

// The rule, point by point: per point its vertex, and the vertices. A
// point at the position of one before it goes with that one.
void Reference(const std::vector<Vec>& pts, double eps, std::vector<int32_t>& vertex, std::vector<Vec>& pos) {
  vertex.clear();
  pos.clear();
  std::multimap<double, int32_t> by_x;
  std::map<std::array<double, 3>, int32_t> seen;
  for (const Vec& p : pts) {
    const auto [at, first] = seen.emplace(std::array<double, 3>{p.x, p.y, p.z}, 0);
    if (!first) {
      vertex.push_back(at->second);
      continue;
    }
    int32_t best = Nearest(pos, by_x, p, eps);
    if (best < 0) {
      best = static_cast<int32_t>(pos.size());
      pos.push_back(p);
      by_x.emplace(p.x, best);
    }
    at->second = best;
    vertex.push_back(best);
  }
}

// The reference weld of both operands, corner by corner (the corners of a
// source weld as its first does).
Welds ReferenceWelds(const Operands& read, double eps) {
  Welds out;
  std::multimap<double, int32_t> a_by_x;
  for (int s = 0; s < 2; ++s) {
    const ReadOperand& o = read.op[s];
    if (s == 1) {
      for (size_t v = 0; v < out.op[0].pos.size(); ++v) a_by_x.emplace(out.op[0].pos[v].x, static_cast<int32_t>(v));
    }
    std::vector<int32_t> first_of(static_cast<size_t>(o.sources), -1);
    std::vector<Vec> firsts;
    std::vector<int32_t> place(o.source.size());
    for (size_t i = 0; i < o.source.size(); ++i) {
      int32_t& f = first_of[static_cast<size_t>(o.source[i])];
      if (f < 0) {
        f = static_cast<int32_t>(firsts.size());
        Vec p = o.pos[static_cast<size_t>(o.source[i])];
        if (s == 1) {
          // Onto a's nearest vertex within the reach, ties to the lower.
          const int32_t best = Nearest(out.op[0].pos, a_by_x, p, eps);
          if (best >= 0) p = out.op[0].pos[static_cast<size_t>(best)];
        }
        firsts.push_back(p);
      }
      place[i] = f;
    }
    std::vector<int32_t> vertex;
    Reference(firsts, eps, vertex, out.op[s].pos);
    for (size_t i = 0; i < o.source.size(); ++i) out.op[s].corner_vertex.push_back(vertex[static_cast<size_t>(place[i])]);
  }
  return out;
}

TEST(MeshCSGWeld, TheSweepGivesTheRuleOnAnyNumberOfThreads) {
  struct Case {
    const char* name;
    Shape a, b;
    unsigned b_seed;  // a's is 1: b spread as a is where it is 1 too
    Vec b_shift;
    int far_in = -1;  // the operand given a corner at 1e30, if any
  };
  const Case cases[] = {
      {"chains", kChains, kChains, 1, {0.0, 0.0, 0.0}},
      {"crowds", kCrowds, kCrowds, 1, {0.0, 0.0, 0.0}},
      {"repeats", kRepeats, kRepeats, 1, {0.0, 0.0, 0.0}},
      // A tenth of the reach and a few reaches off: a distance compared
      // with the reach unsquared (1e-3 against 1e-6) would join these.
      {"b moved by less than the reach", kCrowds, kCrowds, 1, {0.4 * kEps, 0.0, 0.3 * kEps}},
      {"b moved by a few reaches", kRepeats, kRepeats, 1, {3.0 * kEps, 0.0, 0.0}},
      {"b among a", kChains, kRepeats, 2, {0.0, 0.0, 0.0}},
      {"b apart", kChains, kCrowds, 2, {5.0, 0.0, 0.0}},
      // Onto a that joins nothing, b reaching past a at both ends of any
      // direction (its chains run on from a's corners).
      {"b around a, which joins nothing", kApart, kChains, 1, {-0.4 * kEps, -0.2 * kEps, -0.3 * kEps}},
      {"a far corner in a", kChains, kCrowds, 2, {0.0, 0.0, 0.0}, 0},
      {"a far corner in b", kCrowds, kRepeats, 2, {0.4 * kEps, 0.0, 0.0}, 1},
  };
  Tolerance tol;
  tol.eps = kEps;
  tol.weld = csg::Reach::Of(kEps);
  Welder welder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Operands read;
    Fill(read.op[0], c.a, 1, Vec{0.0, 0.0, 0.0});
    Fill(read.op[1], c.b, c.b_seed, c.b_shift);
    if (c.far_in >= 0) {
      ReadOperand& o = read.op[c.far_in];
      AddVertex(o, Vec{1e30, -2e29, 0.0}, 1);
      Finish(o);
    }
    const Welds expected = ReferenceWelds(read, kEps);
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      SetMeshCSGThreads(threads);
      const Welds got = welder.Weld(read, tol);
      for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s == 0 ? "a" : "b");
        ASSERT_EQ(got.op[s].corner_vertex, expected.op[s].corner_vertex);
        ASSERT_EQ(got.op[s].pos.size(), expected.op[s].pos.size());
        for (size_t v = 0; v < got.op[s].pos.size(); ++v) {
          ASSERT_TRUE(got.op[s].pos[v] == expected.op[s].pos[v]) << "vertex " << v;
        }
        // Not trivially so: the weld joined some corners, and not all.
        EXPECT_LT(expected.op[s].pos.size(), read.op[s].source.size());
        EXPECT_GT(expected.op[s].pos.size(), size_t{1000});
      }
    }
  }
  SetMeshCSGThreads(0);
}

}  // namespace
