// Booleans fed back in, the way a modeller works: a part drilled or built up
// step by step, each result the next left operand. At every step all four
// results (a + b, a & b, a - b, b - a) must be closed at equal positions
// (every edge used exactly once each way),
// stay closed after a weld of 1e-5 of the operands' size, hold no edge or
// height under that size the operands did not hold, and agree by volume
// (vU + vI = vA + vB, vS + vI = vA, and b - a likewise) and by surface area
// (aU + aI = aA + aB and a(a - b) + a(b - a) = aA + aB, the operands being
// in general position), with no triangles of one face over each other and
// no twin triangles. Where the build has Manifold (CSG_TEST_HAVE_MANIFOLD,
// see CMakeLists.txt), each volume, area and triangle count is held to
// Manifold's on its own chain of the same right operands as well. Then
// single calls that once gave needles, operands whose far parts set the
// tolerance of the whole, and hostile operands.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/surface.h"
#include "tests/mesh/csg_oracle.h"
#include "tests/mesh/csg_shapes.h"

namespace {

using oracle::Tri;

constexpr double kVolumeTolerance = 1e-5;  // of the larger operand's volume
constexpr double kWeld = 1e-5;             // of the operands' size
constexpr double kNeedle = 1e-5;           // of the operands' size
constexpr double kManifoldTriangles = 1.5;
constexpr double kAreaTolerance = 1e-5;     // of the larger operand's area
constexpr double kOverlapTolerance = 1e-7;  // of the larger operand's area
// A chain whose results outgrow this many triangles stops there, failing:
// it bounds the test's time where the results bloat. The largest of
// Manifold's four results at any step of these chains holds 5,636
// triangles (random kinds 2024, twenty steps), so a core within 1.5x of
// Manifold's stays under 8,500; the core before the rewrite made 26,076 at
// the drilled cube's third step.
constexpr int kTriangleBudget = 12000;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

int Triangles(Mesh* m) {
  int n = 0;
  for (int i = 1; i <= m->CountSurfaces(); ++i) n += m->GetSurface(i)->CountTriangles();
  return n;
}

// --- one step judged -----------------------------------------------------------------

enum Which { kUnion, kIntersection, kAMinusB, kBMinusA };
const char* const kWhich[4] = {"a + b", "a & b", "a - b", "b - a"};

struct StepResults {
  std::vector<Tri> r[4];
};

// Manifold's figures for the same step, where the build has it.
struct Reference {
  bool have = false;
  double volume[4] = {0, 0, 0, 0};
  double area[4] = {0, 0, 0, 0};
  size_t tris[4] = {0, 0, 0, 0};
};

// Everything wrong with one step's four results, one line each (none when
// the step is right).
std::vector<std::string> StepFaults(const std::vector<Tri>& a, const std::vector<Tri>& b, const StepResults& s,
                                    const Reference& mf) {
  std::vector<std::string> faults;
  const double size = oracle::Size(a, b);
  const double va = oracle::Volume(a), vb = oracle::Volume(b);
  const double scale = std::max(std::fabs(va), std::fabs(vb));
  const double aa = oracle::SurfaceArea(a), ab = oracle::SurfaceArea(b);
  const double scale_area = std::max(aa, ab);
  double v[4], area[4];
  for (int k = 0; k < 4; ++k) {
    const std::vector<Tri>& r = s.r[k];
    v[k] = oracle::Volume(r);
    area[k] = oracle::SurfaceArea(r);
    const double overlap = oracle::FaceOverlapArea(r);
    if (!(overlap <= kOverlapTolerance * scale_area)) {
      char text[120];
      std::snprintf(text, sizeof text, "%s: triangles of one face overlap by %.3g", kWhich[k], overlap);
      faults.push_back(text);
    }
    if (const int twins = oracle::TwinTriangles(r)) {
      faults.push_back(std::string(kWhich[k]) + ": " + std::to_string(twins) + " twin triangles");
    }
    // Closed at equal positions: every edge used exactly once each way (an
    // edge used twice each way is where slivers were folded together, not
    // two parts meeting, in these chains).
    const oracle::EdgeUse equal = oracle::EdgeUses(r, 0.0);
    if (equal.not_once != 0) {
      faults.push_back(std::string(kWhich[k]) + ": " + std::to_string(equal.not_once) +
                       " edges not used once each way (" + std::to_string(equal.unbalanced) + " open edges)");
    }
    const int bad = equal.not_once, welded = oracle::BadEdgesAfterWeld(r, kWeld * size);
    if (welded > bad) {
      faults.push_back(std::string(kWhich[k]) + ": a weld of 1e-5 of the size leaves " + std::to_string(welded) +
                       " edges not used once each way (" + std::to_string(bad) + " before it)");
    }
    if (oracle::HasNewNeedle(r, a, b, size, kNeedle)) {
      const oracle::Thinnest th = oracle::ThinnestOf(r, false);
      char text[160];
      std::snprintf(text, sizeof text, "%s: a needle the operands had not (shortest edge %.2g, smallest height %.2g of the size)",
                    kWhich[k], th.edge / size, th.height / size);
      faults.push_back(text);
    }
    if (mf.have) {
      if (std::fabs(v[k] - mf.volume[k]) > kVolumeTolerance * scale) {
        faults.push_back(std::string(kWhich[k]) + ": volume " + std::to_string(v[k]) + ", Manifold's " +
                         std::to_string(mf.volume[k]));
      }
      if (std::fabs(area[k] - mf.area[k]) > kAreaTolerance * scale_area) {
        faults.push_back(std::string(kWhich[k]) + ": area " + std::to_string(area[k]) + ", Manifold's " +
                         std::to_string(mf.area[k]));
      }
      if (static_cast<double>(r.size()) > kManifoldTriangles * static_cast<double>(mf.tris[k])) {
        faults.push_back(std::string(kWhich[k]) + ": " + std::to_string(r.size()) + " triangles, Manifold's " +
                         std::to_string(mf.tris[k]));
      }
    }
  }
  const double e_union = std::fabs(v[kUnion] + v[kIntersection] - va - vb);
  const double e_a = std::fabs(v[kAMinusB] + v[kIntersection] - va);
  const double e_b = std::fabs(v[kBMinusA] + v[kIntersection] - vb);
  if (!(e_union <= kVolumeTolerance * scale)) faults.push_back("vU + vI - vA - vB = " + std::to_string(e_union));
  if (!(e_a <= kVolumeTolerance * scale)) faults.push_back("v(a - b) + vI - vA = " + std::to_string(e_a));
  if (!(e_b <= kVolumeTolerance * scale)) faults.push_back("v(b - a) + vI - vB = " + std::to_string(e_b));
  const double e_area = std::fabs(area[kUnion] + area[kIntersection] - aa - ab);
  const double e_area_d = std::fabs(area[kAMinusB] + area[kBMinusA] - aa - ab);
  if (!(e_area <= kAreaTolerance * scale_area)) faults.push_back("aU + aI - aA - aB = " + std::to_string(e_area));
  if (!(e_area_d <= kAreaTolerance * scale_area)) {
    faults.push_back("a(a - b) + a(b - a) - aA - aB = " + std::to_string(e_area_d));
  }
  return faults;
}

bool Mentions(const std::vector<std::string>& faults, const std::string& word) {
  for (const std::string& f : faults) {
    if (f.find(word) != std::string::npos) return true;
  }
  return false;
}

// --- chains --------------------------------------------------------------------------

struct Step {
  Mesh* b = nullptr;
  int kind = CSG_SUBTRACT;
};

// Runs the chain from `a` (taken over), judging every step, and says what
// failed where. Manifold, where the build has it, runs its own chain beside
// it: its left operand is its own last result, its right one the same
// triangles as MeshCSG's.
void RunChain(const std::string& name, Mesh* a, int steps, const std::function<Step(int)>& next) {
#ifdef CSG_TEST_HAVE_MANIFOLD
  manifold::Manifold ma = oracle::ToManifold(oracle::WorldTriangles(a));
  ASSERT_EQ(ma.Status(), manifold::Manifold::Error::NoError);
#endif
  int failing_steps = 0;
  for (int i = 1; i <= steps; ++i) {
    const Step step = next(i);
    const std::vector<Tri> ta = oracle::WorldTriangles(a), tb = oracle::WorldTriangles(step.b);
    Mesh* r[4] = {MeshCSG(a, step.b, CSG_ADD), MeshCSG(a, step.b, CSG_INTERSECT), MeshCSG(a, step.b, CSG_SUBTRACT),
                  MeshCSG(step.b, a, CSG_SUBTRACT)};
    StepResults results;
    for (int k = 0; k < 4; ++k) {
      ASSERT_NE(r[k], nullptr);
      results.r[k] = oracle::WorldTriangles(r[k]);
    }
    const int kept = step.kind == CSG_ADD ? kUnion : step.kind == CSG_INTERSECT ? kIntersection : kAMinusB;
    Reference mf;
#ifdef CSG_TEST_HAVE_MANIFOLD
    const manifold::Manifold mb = oracle::ToManifold(tb);
    ASSERT_EQ(mb.Status(), manifold::Manifold::Error::NoError) << name << " step " << i;
    const manifold::Manifold out[4] = {ma.Boolean(mb, manifold::OpType::Add),
                                       ma.Boolean(mb, manifold::OpType::Intersect),
                                       ma.Boolean(mb, manifold::OpType::Subtract),
                                       mb.Boolean(ma, manifold::OpType::Subtract)};
    mf.have = true;
    for (int k = 0; k < 4; ++k) {
      mf.volume[k] = out[k].Volume();
      mf.area[k] = out[k].SurfaceArea();
      mf.tris[k] = out[k].NumTri();
    }
    ma = out[kept];
#endif
    const std::vector<std::string> faults = StepFaults(ta, tb, results, mf);
    if (!faults.empty()) {
      ++failing_steps;
      std::string all;
      for (size_t f = 0; f < faults.size() && f < 6; ++f) all += "\n    " + faults[f];
      if (faults.size() > 6) all += "\n    (" + std::to_string(faults.size() - 6) + " more)";
      ADD_FAILURE() << name << ", step " << i << " (" << (step.kind == CSG_ADD ? "add" : step.kind == CSG_INTERSECT ? "intersect" : "subtract")
                    << ", " << ta.size() << " and " << tb.size() << " triangles in):" << all;
    }
    for (int k = 0; k < 4; ++k) {
      if (k != kept) r[k]->FreeEntity();
    }
    step.b->FreeEntity();
    a->FreeEntity();
    a = r[kept];
    if (Triangles(a) > kTriangleBudget) {
      ADD_FAILURE() << name << ": the result of step " << i << " holds " << Triangles(a) << " triangles, past "
                    << kTriangleBudget << "; the chain stops there";
      break;
    }
  }
  a->FreeEntity();
  std::printf("[chain] %-24s %d of %d steps failing\n", name.c_str(), failing_steps, steps);
}

// A cube scaled 2, drilled by ten 24-segment cylinders (see csg_shapes.h).
TEST(MeshCSGChain, DrilledCube) {
  RunChain("drilled cube", csg_shapes::DrilledStart(), 10,
           [](int i) { return Step{csg_shapes::DrilledCylinder(i), CSG_SUBTRACT}; });
}

// Seeded chains of spheres, cylinders and cones of 12-24 segments, scaled,
// turned and moved at random, each with a kind at random (an intersection's
// operand larger, so that the part does not vanish). Ten steps under the
// sanitizers, twenty in the plain build.
class RandomKindsChain : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomKindsChain, EveryStep) {
  std::mt19937 rng(GetParam());
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  Mesh* a = Mesh::CreateCube(nullptr);
  a->ScaleEntity(1.2f, 1.0f, 0.9f);
  RunChain("random kinds " + std::to_string(GetParam()), a, kSanitized ? 10 : 20, [&](int) {
    const unsigned shape = rng() % 3;
    const int segments = 12 + 4 * static_cast<int>(rng() % 4);
    const unsigned k = rng() % 10;
    const int kind = k < 4 ? CSG_ADD : k < 8 ? CSG_SUBTRACT : CSG_INTERSECT;
    Mesh* b = shape == 0   ? Mesh::CreateSphere(segments, nullptr)
              : shape == 1 ? Mesh::CreateCylinder(segments, 1, nullptr)
                           : Mesh::CreateCone(segments, 1, nullptr);
    const float lo = kind == CSG_INTERSECT ? 1.1f : 0.35f, hi = kind == CSG_INTERSECT ? 1.6f : 1.0f;
    float scale[3], turn[3], pos[3];
    for (int axis = 0; axis < 3; ++axis) {
      scale[axis] = uniform(lo, hi);
      turn[axis] = uniform(-180.0f, 180.0f);
      pos[axis] = uniform(-0.7f, 0.7f) * (kind == CSG_INTERSECT ? 0.3f : 1.0f);
    }
    b->ScaleEntity(scale[0], scale[1], scale[2]);
    b->RotateEntity(turn[0], turn[1], turn[2]);
    b->PositionEntity(pos[0], pos[1], pos[2]);
    return Step{b, kind};
  });
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomKindsChain, ::testing::Values(11u, 12u, 13u, 2024u));

// --- the checks can fail -------------------------------------------------------------

std::vector<Tri> Moved(std::vector<Tri> tris, double dx) {
  for (Tri& t : tris) {
    for (oracle::P3& p : t.p) p.x += dx;
  }
  return tris;
}

std::vector<Tri> Joined(std::vector<Tri> x, const std::vector<Tri>& y) {
  x.insert(x.end(), y.begin(), y.end());
  return x;
}

// The edge p-q of two triangles split at a point `t` of the way along it:
// still closed, with an edge of t times its length.
std::vector<Tri> SplitNearAnEnd(std::vector<Tri> tris, double t) {
  const oracle::P3 p = tris[0].p[0], q = tris[0].p[1];
  const oracle::P3 m = p + (q - p) * t;
  auto same = [](const oracle::P3& u, const oracle::P3& v) { return u.x == v.x && u.y == v.y && u.z == v.z; };
  std::vector<Tri> out;
  for (const Tri& tri : tris) {
    bool split = false;
    for (int k = 0; k < 3 && !split; ++k) {
      const oracle::P3 &u = tri.p[k], &v = tri.p[(k + 1) % 3], &w = tri.p[(k + 2) % 3];
      if ((same(u, p) && same(v, q)) || (same(u, q) && same(v, p))) {
        out.push_back({{u, m, w}});
        out.push_back({{m, v, w}});
        split = true;
      }
    }
    if (!split) out.push_back(tri);
  }
  return out;
}

// The triangles scaled (0.5, 2, 1) about the origin: the same volume, the
// cube's area 28 for 24.
std::vector<Tri> ReShaped(std::vector<Tri> tris) {
  for (Tri& t : tris) {
    for (oracle::P3& p : t.p) {
      p.x *= 0.5;
      p.y *= 2.0;
    }
  }
  return tris;
}

// Two cubes apart, their results made by hand: the checks pass them, and
// each fault put in is caught by the check meant for it.
TEST(MeshCSGChain, StepChecksCatchFaults) {
  Mesh* cube = Mesh::CreateCube(nullptr);
  const std::vector<Tri> a = oracle::WorldTriangles(cube);
  cube->FreeEntity();
  const std::vector<Tri> b = Moved(a, 3.0);
  StepResults right;
  right.r[kUnion] = Joined(a, b);
  right.r[kAMinusB] = a;
  right.r[kBMinusA] = b;
  Reference mf;
  mf.have = true;
  const double volumes[4] = {16, 0, 8, 8};
  const double areas[4] = {48, 0, 24, 24};
  const size_t tris[4] = {24, 0, 12, 12};
  for (int k = 0; k < 4; ++k) {
    mf.volume[k] = volumes[k];
    mf.area[k] = areas[k];
    mf.tris[k] = tris[k];
  }
  const std::vector<std::string> none = StepFaults(a, b, right, mf);
  EXPECT_TRUE(none.empty()) << none.front();

  struct Case {
    const char* what;
    std::function<void(StepResults&, Reference&)> spoil;
    const char* caught_by;
  };
  const Case cases[] = {
      {"a triangle removed from the union", [](StepResults& s, Reference&) { s.r[kUnion].pop_back(); }, "open edges"},
      {"the union's volume wrong (b - a given for it), closed",
       [&](StepResults& s, Reference&) { s.r[kUnion] = b; }, "vU + vI"},
      {"a needle in a - b", [](StepResults& s, Reference&) { s.r[kAMinusB] = SplitNearAnEnd(s.r[kAMinusB], 1e-7); },
       "needle"},
      {"b - a given as b and a copy of a 1e-6 beyond it", [&](StepResults& s, Reference&) { s.r[kBMinusA] = Joined(b, Moved(a, 5.0 + 1e-6)); },
       "weld"},
      {"more triangles than Manifold's", [](StepResults&, Reference& m) { m.tris[kUnion] = 15; }, "triangles, Manifold's"},
      {"a volume off Manifold's", [](StepResults&, Reference& m) { m.volume[kAMinusB] = 8.01; }, "volume"},
      {"an area off Manifold's", [](StepResults&, Reference& m) { m.area[kAMinusB] = 24.01; }, "area 24.000000, Manifold's"},
      {"a triangle of a - b folded over its neighbours, closed, of its volume",
       [](StepResults& s, Reference&) { s.r[kAMinusB] = oracle::FoldedAt(s.r[kAMinusB], 0); }, "overlap"},
      {"a twin pair in the union", [](StepResults& s, Reference&) {
         const Tri t = s.r[kUnion][0];
         s.r[kUnion].push_back(t);
         s.r[kUnion].push_back({{t.p[0], t.p[2], t.p[1]}});
       }, "twin triangles"},
      {"a - b given as a box of its volume and another shape",
       [&](StepResults& s, Reference&) { s.r[kAMinusB] = ReShaped(a); }, "a(a - b) + a(b - a)"},
      {"the union given as b and a box of a's volume and another shape",
       [&](StepResults& s, Reference&) { s.r[kUnion] = Joined(ReShaped(a), b); }, "aU + aI"},
  };
  for (const Case& c : cases) {
    StepResults s = right;
    Reference m = mf;
    c.spoil(s, m);
    const std::vector<std::string> faults = StepFaults(a, b, s, m);
    EXPECT_TRUE(Mentions(faults, c.caught_by)) << c.what << ": not caught";
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(oracle::EdgeUses(s.r[k], 0.0).unbalanced, oracle::OpenEdges(s.r[k])) << c.what << ", " << kWhich[k];
    }
  }
  // The needle alone: closed, and a weld closes it up again.
  const std::vector<Tri> needled = SplitNearAnEnd(a, 1e-7);
  EXPECT_EQ(oracle::OpenEdges(needled), 0);
  EXPECT_EQ(oracle::BadEdgesAfterWeld(needled, kWeld * 5.0), 0);
  EXPECT_TRUE(oracle::HasNewNeedle(needled, a, b, 5.0));
  EXPECT_FALSE(oracle::HasNewNeedle(SplitNearAnEnd(a, 1e-3), a, b, 5.0));
}

// --- single calls --------------------------------------------------------------------

struct Judged {
  double volume = 0.0;
  int open = 0, welded = 0;
  bool needle = false;
};

// One result's figures; `size` is that of the parts that meet, against
// which a weld and a needle are measured, and `near` the operands those
// parts come from.
Judged Judge(Mesh* r, double size, const std::vector<Tri>& near_a, const std::vector<Tri>& near_b) {
  Judged j;
  const std::vector<Tri> t = oracle::WorldTriangles(r);
  j.volume = oracle::Volume(t);
  j.open = oracle::OpenEdges(t);
  j.welded = oracle::BadEdgesAfterWeld(t, kWeld * size);
  j.needle = oracle::HasNewNeedle(t, near_a, near_b, size, kNeedle);
  return j;
}

// A 16-segment sphere and a 32-segment one at (1.1, 0.7, -0.35): the
// difference and the union held edges of 7e-6, which a weld of 1e-5 turned
// into edges used more than once each way.
TEST(MeshCSGChain, SpherePairWithoutNeedles) {
  Mesh* a = Mesh::CreateSphere(16, nullptr);
  Mesh* b = Mesh::CreateSphere(32, nullptr);
  b->PositionEntity(1.1f, 0.7f, -0.35f);
  const oracle::Exact e = oracle::ConvexVolumes(a, b);
  const std::vector<Tri> ta = oracle::WorldTriangles(a), tb = oracle::WorldTriangles(b);
  const double size = oracle::Size(ta, tb);
  for (const int kind : {CSG_SUBTRACT, CSG_ADD}) {
    Mesh* r = MeshCSG(a, b, kind);
    const Judged j = Judge(r, size, ta, tb);
    const char* what = kind == CSG_ADD ? "union" : "difference";
    EXPECT_NEAR(j.volume, e.For(kind), kVolumeTolerance * e.va) << what;
    EXPECT_EQ(j.open, 0) << what;
    EXPECT_EQ(j.welded, 0) << what << ": edges a weld of 1e-5 of the size leaves not used once each way";
    EXPECT_FALSE(j.needle) << what;
    r->FreeEntity();
  }
  a->FreeEntity();
  b->FreeEntity();
}

// A cube with a part far away in the same mesh, and a 16-segment sphere at
// (0.5, 0.3, 0.2). The tolerance of the whole call followed the extent of
// both operands: a zero-area triangle at x = 1e6 made the union enclose 8
// (exact 8.98), the intersection nothing (3.14), the sphere plus the cube
// 4.875 and the cube minus the sphere 6.66 (4.86); the same triangle at 1e4
// left the results open and 1e-3 off; a closed cube 0.01 wide at 1e5 made
// an intersection of 1.80 with 14-38 bad edges. Parts that are dropped, or
// that meet nothing, must change nothing near the origin.
TEST(MeshCSGChain, FarPartSetsNoTolerance) {
  struct Case {
    const char* what;
    std::function<void(Surface*)> add;
  };
  const Case cases[] = {
      {"a zero-area triangle at 1e6", [](Surface* s) {
         const int v = s->AddVertex(1e6f, 0, 0);
         s->AddTriangle(v, v, v);
       }},
      {"a zero-area triangle at 1e4", [](Surface* s) {
         const int v = s->AddVertex(1e4f, 0, 0);
         s->AddTriangle(v, v, v);
       }},
      {"a closed cube 0.01 wide at 1e5", [](Surface* s) {
         int v[8];
         for (int k = 0; k < 8; ++k) {
           v[k] = s->AddVertex(1e5f + ((k & 1) ? 0.005f : -0.005f), (k & 2) ? 0.005f : -0.005f,
                               (k & 4) ? 0.005f : -0.005f);
         }
         // Each face turning clockwise seen from outside, as the engine's cube.
         const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
         for (const auto& f : faces) {
           s->AddTriangle(v[f[0]], v[f[1]], v[f[2]]);
           s->AddTriangle(v[f[0]], v[f[2]], v[f[3]]);
         }
       }},
      {"a triangle with a corner at infinity", [](Surface* s) {
         const int v = s->AddVertex(std::numeric_limits<float>::infinity(), 0, 0);
         s->AddTriangle(v, 0, 1);
       }},
  };
  Mesh* clean = Mesh::CreateCube(nullptr);
  Mesh* p = Mesh::CreateSphere(16, nullptr);
  p->PositionEntity(0.5f, 0.3f, 0.2f);
  const oracle::Exact e = oracle::ConvexVolumes(clean, p);
  const std::vector<Tri> tc = oracle::WorldTriangles(clean), tp = oracle::WorldTriangles(p);
  const double size = oracle::Size(tc, tp);
  for (const Case& c : cases) {
    Mesh* a = Mesh::CreateCube(nullptr);
    const int before = a->GetSurface(1)->CountTriangles();
    c.add(a->GetSurface(1));
    // What the far part encloses on its own (nothing but for the cube).
    std::vector<Tri> far = oracle::WorldTriangles(a);
    far.erase(far.begin(), far.begin() + before);
    const double vf = oracle::Degenerate(far[0]) ? 0.0 : oracle::Volume(far);
    ASSERT_GE(vf, 0.0);
    struct Call {
      const char* what;
      Mesh* x;
      Mesh* y;
      int kind;
      double want;
    };
    const Call calls[] = {{"cube + sphere", a, p, CSG_ADD, e.For(CSG_ADD) + vf},
                          {"sphere + cube", p, a, CSG_ADD, e.For(CSG_ADD) + vf},
                          {"cube & sphere", a, p, CSG_INTERSECT, e.vi},
                          {"cube - sphere", a, p, CSG_SUBTRACT, e.va - e.vi + vf},
                          {"sphere - cube", p, a, CSG_SUBTRACT, e.vb - e.vi}};
    for (const Call& call : calls) {
      Mesh* r = MeshCSG(call.x, call.y, call.kind);
      ASSERT_NE(r, nullptr);
      const Judged j = Judge(r, size, tc, tp);
      EXPECT_NEAR(j.volume, call.want, kVolumeTolerance * e.va) << c.what << ", " << call.what;
      EXPECT_EQ(j.open, 0) << c.what << ", " << call.what;
      EXPECT_EQ(j.welded, 0) << c.what << ", " << call.what << ": edges a weld leaves not used once each way";
      EXPECT_FALSE(j.needle) << c.what << ", " << call.what;
      r->FreeEntity();
    }
    a->FreeEntity();
  }
  clean->FreeEntity();
  p->FreeEntity();
}

// The triangles of r lying wholly within m's box (widened a little): where
// m met nothing of the other operand, m's own surface.
std::vector<Tri> WithinBoxOf(Mesh* r, Mesh* m) {
  const std::vector<Tri> tm = oracle::WorldTriangles(m);
  oracle::P3 lo = tm[0].p[0], hi = lo;
  for (const Tri& t : tm) {
    for (const oracle::P3& q : t.p) {
      lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
      hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
    }
  }
  const double pad = 1e-3;
  std::vector<Tri> out;
  for (const Tri& t : oracle::WorldTriangles(r)) {
    bool in = true;
    for (const oracle::P3& q : t.p) {
      in = in && q.x >= lo.x - pad && q.x <= hi.x + pad && q.y >= lo.y - pad && q.y <= hi.y + pad &&
           q.z >= lo.z - pad && q.z <= hi.z + pad;
    }
    if (in) out.push_back(t);
  }
  return out;
}

// Expects P whole in r: the triangles within its box closed, enclosing it.
void ExpectWhole(Mesh* r, Mesh* p, const std::string& what) {
  const std::vector<Tri> near = WithinBoxOf(r, p);
  const double vp = oracle::Volume(p);
  EXPECT_NEAR(oracle::Volume(near), vp, kVolumeTolerance * vp) << what << ": the sphere is not kept whole";
  EXPECT_EQ(oracle::OpenEdges(near), 0) << what;
}

Mesh* CubeWithFarCorner() {
  // The cube's corner (1, 1, 1), all three of its vertices, moved to 1e30:
  // a closed solid reaching far along the diagonal.
  Mesh* x = Mesh::CreateCube(nullptr);
  Surface* s = x->GetSurface(1);
  for (int v = 0; v < s->CountVertices(); ++v) {
    if (s->VertexX(v) == 1 && s->VertexY(v) == 1 && s->VertexZ(v) == 1) s->VertexCoords(v, 1e30f, 1e30f, 1e30f);
  }
  return x;
}

// An operand with one corner at 1e30 emptied every result, even its union
// with a sphere apart from it.
TEST(MeshCSGChain, OperandWithACornerAt1e30) {
  Mesh* x = CubeWithFarCorner();
  {
    Mesh* p = Mesh::CreateSphere(16, nullptr);
    p->PositionEntity(3.2f, 0, 0);  // within x's box, outside x
    for (const auto& [first, second, kind, what] :
         {std::make_tuple(x, p, CSG_ADD, "x + sphere"), std::make_tuple(p, x, CSG_ADD, "sphere + x"),
          std::make_tuple(p, x, CSG_SUBTRACT, "sphere - x")}) {
      Mesh* r = MeshCSG(first, second, kind);
      ExpectWhole(r, p, what);
      r->FreeEntity();
    }
    for (const auto& [first, second] : {std::make_pair(x, p), std::make_pair(p, x)}) {
      Mesh* r = MeshCSG(first, second, CSG_INTERSECT);
      EXPECT_EQ(Triangles(r), 0) << "x & sphere, apart";
      r->FreeEntity();
    }
    p->FreeEntity();
  }
  {
    // A small sphere in the cube's corner far from the moved one, where x
    // is the plain cube.
    Mesh* p = Mesh::CreateSphere(16, nullptr);
    p->ScaleEntity(0.5f, 0.5f, 0.5f);
    p->PositionEntity(-0.8f, -0.8f, -0.8f);
    Mesh* cube = Mesh::CreateCube(nullptr);
    const oracle::Exact e = oracle::ConvexVolumes(cube, p);
    cube->FreeEntity();
    Mesh* r = MeshCSG(x, p, CSG_INTERSECT);
    EXPECT_NEAR(oracle::Volume(r), e.vi, kVolumeTolerance * e.va) << "x & sphere";
    EXPECT_EQ(oracle::OpenEdges(r), 0) << "x & sphere";
    r->FreeEntity();
    r = MeshCSG(p, x, CSG_SUBTRACT);
    EXPECT_NEAR(oracle::Volume(r), e.vb - e.vi, kVolumeTolerance * e.va) << "sphere - x";
    EXPECT_EQ(oracle::OpenEdges(r), 0) << "sphere - x";
    r->FreeEntity();
    p->FreeEntity();
  }
  x->FreeEntity();
}

// A cube with one triangle given twice enclosed 0.54 more beside a sphere
// and left 39-395 edges used more than once each way: the repeat must be
// dropped once, the results those of the plain operand. Once for a
// triangle the sphere crosses, once for one it does not reach, and once
// for a triangle at a sphere's pole, where dozens meet at one corner.
TEST(MeshCSGChain, OperandWithATriangleGivenTwice) {
  Mesh* p = Mesh::CreateSphere(16, nullptr);
  p->PositionEntity(0.5f, 0.3f, 0.2f);
  struct Operand {
    const char* what;
    Mesh* (*make)();
    std::vector<int> twice;  // the triangles given twice, one at a time
  };
  const Operand operands[] = {
      {"cube", [] { return Mesh::CreateCube(nullptr); }, {2, 0}},
      {"sphere of 24", [] { return Mesh::CreateSphere(24, nullptr); }, {0}},
  };
  struct Call {
    const char* what;
    bool x_first;
    int kind;
  };
  const Call calls[5] = {{"x + sphere", true, CSG_ADD}, {"sphere + x", false, CSG_ADD},
                         {"x & sphere", true, CSG_INTERSECT}, {"x - sphere", true, CSG_SUBTRACT},
                         {"sphere - x", false, CSG_SUBTRACT}};
  for (const Operand& op : operands) {
    Mesh* clean = op.make();
    const oracle::Exact e = oracle::ConvexVolumes(clean, p);
    // The plain operand's results do not depend on the triangle given twice.
    int plain_tris[5];
    for (int c = 0; c < 5; ++c) {
      Mesh* plain = calls[c].x_first ? MeshCSG(clean, p, calls[c].kind) : MeshCSG(p, clean, calls[c].kind);
      plain_tris[c] = Triangles(plain);
      plain->FreeEntity();
    }
    for (const int t : op.twice) {
      Mesh* x = op.make();
      Surface* s = x->GetSurface(1);
      s->AddTriangle(s->TriangleVertex(t, 0), s->TriangleVertex(t, 1), s->TriangleVertex(t, 2));
      const std::string which = std::string(op.what) + ", triangle " + std::to_string(t) + " twice, ";
      for (int c = 0; c < 5; ++c) {
        const Call& call = calls[c];
        Mesh* r = call.x_first ? MeshCSG(x, p, call.kind) : MeshCSG(p, x, call.kind);
        const std::vector<Tri> tr = oracle::WorldTriangles(r);
        const double want = call.kind == CSG_ADD ? e.For(CSG_ADD)
                            : call.kind == CSG_INTERSECT ? e.vi
                            : call.x_first ? e.va - e.vi
                                           : e.vb - e.vi;
        EXPECT_NEAR(oracle::Volume(tr), want, kVolumeTolerance * e.va) << which << call.what;
        EXPECT_EQ(oracle::BadEdgesAfterWeld(tr, 0.0), 0) << which << call.what << ": edges not used once each way";
        EXPECT_EQ(Triangles(r), plain_tris[c]) << which << call.what << ": not the plain operand's result";
        r->FreeEntity();
      }
      x->FreeEntity();
    }
    clean->FreeEntity();
  }
  p->FreeEntity();
}

// A cube scaled flat on one axis encloses nothing: beside a sphere it must
// leave no sheet (its union had zero-volume sheets with 245 bad edges). The
// results holding the sphere are the sphere, of its area; the others are
// empty.
TEST(MeshCSGChain, OperandScaledFlat) {
  Mesh* p = Mesh::CreateSphere(16, nullptr);
  p->PositionEntity(0.5f, 0.3f, 0.2f);
  Mesh* x = Mesh::CreateCube(nullptr);
  x->ScaleEntity(1.0f, 0.0f, 1.0f);
  const std::vector<Tri> tp = oracle::WorldTriangles(p);
  const double vp = oracle::Volume(tp), ap = oracle::Area(tp);
  struct Call {
    const char* what;
    bool x_first;
    int kind;
    bool sphere;  // the result is the sphere, else empty
  };
  for (const Call& call : {Call{"x + sphere", true, CSG_ADD, true}, Call{"sphere + x", false, CSG_ADD, true},
                           Call{"sphere - x", false, CSG_SUBTRACT, true}, Call{"x - sphere", true, CSG_SUBTRACT, false},
                           Call{"x & sphere", true, CSG_INTERSECT, false}, Call{"sphere & x", false, CSG_INTERSECT, false}}) {
    Mesh* r = call.x_first ? MeshCSG(x, p, call.kind) : MeshCSG(p, x, call.kind);
    const std::vector<Tri> tr = oracle::WorldTriangles(r);
    EXPECT_NEAR(oracle::Volume(tr), call.sphere ? vp : 0.0, kVolumeTolerance * vp) << call.what;
    EXPECT_NEAR(oracle::Area(tr), call.sphere ? ap : 0.0, 1e-6 * ap) << call.what << ": a sheet left";
    EXPECT_EQ(oracle::BadEdgesAfterWeld(tr, 0.0), 0) << call.what;
    r->FreeEntity();
  }
  x->FreeEntity();
  p->FreeEntity();
}

// Operands that are not closed may give open results, but every call ends
// with a mesh, and a sphere that meets nothing of such an operand is kept
// whole by the union and by its difference.
TEST(MeshCSGChain, OperandsThatAreNotClosed) {
  struct Case {
    const char* what;
    std::function<Mesh*()> make;
  };
  const Case cases[] = {
      {"a triangle removed", [] {
         Mesh* m = Mesh::CreateCube(nullptr);
         m->GetSurface(1)->RemoveTri(2);
         return m;
       }},
      {"inside out", [] {
         Mesh* m = Mesh::CreateCube(nullptr);
         m->FlipMesh();
         return m;
       }},
      {"self-intersecting (a second cube, turned, in the same surface)", [] {
         Mesh* m = Mesh::CreateCube(nullptr);
         Mesh* turned = Mesh::CreateCube(nullptr);
         turned->RotateEntity(0, 45, 0);
         Surface* s = m->GetSurface(1);
         const std::vector<Tri> t = oracle::WorldTriangles(turned);
         for (const Tri& tri : t) {
           int v[3];
           for (int c = 0; c < 3; ++c) {
             v[c] = s->AddVertex(static_cast<float>(tri.p[c].x), static_cast<float>(tri.p[c].y),
                                 static_cast<float>(tri.p[c].z));
           }
           s->AddTriangle(v[0], v[1], v[2]);
         }
         turned->FreeEntity();
         return m;
       }},
  };
  for (const Case& c : cases) {
    Mesh* x = c.make();
    for (const float at : {3.2f, 0.5f}) {
      Mesh* p = Mesh::CreateSphere(16, nullptr);
      p->PositionEntity(at, 0.3f, 0.2f);
      const bool apart = at > 3.0f;
      const std::string where = std::string(c.what) + (apart ? ", sphere apart: " : ", sphere meeting it: ");
      for (const int kind : {CSG_ADD, CSG_SUBTRACT, CSG_INTERSECT}) {
        for (const bool x_first : {true, false}) {
          Mesh* r = x_first ? MeshCSG(x, p, kind) : MeshCSG(p, x, kind);
          ASSERT_NE(r, nullptr) << where << kind;
          if (apart && (kind == CSG_ADD || (kind == CSG_SUBTRACT && !x_first))) {
            ExpectWhole(r, p, where + (kind == CSG_ADD ? (x_first ? "x + sphere" : "sphere + x") : "sphere - x"));
          }
          r->FreeEntity();
        }
      }
      p->FreeEntity();
    }
    x->FreeEntity();
  }
}

}  // namespace
