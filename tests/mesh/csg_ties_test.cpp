// Booleans where the operands' surfaces touch or coincide: every tie there
// is decided by one rule, whatever the rounding of the positions. Judged by
// exact volumes and unsigned surface areas (known for these shapes), by
// closedness, and by each face's triangles not overlapping (per plane the
// unsigned area equals the signed).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/surface.h"
#include "tests/mesh/csg_oracle.h"
#include "tests/mesh/csg_shapes.h"

namespace {

using oracle::P3;
using oracle::Tri;

const int kKinds[3] = {CSG_ADD, CSG_INTERSECT, CSG_SUBTRACT};
const char* KindName(int kind) { return kind == CSG_ADD ? "union" : kind == CSG_INTERSECT ? "intersection" : "difference"; }

int Triangles(Mesh* m) {
  int n = 0;
  for (int s = 1; s <= m->CountSurfaces(); ++s) n += m->GetSurface(s)->CountTriangles();
  return n;
}

// How much more area a result's triangles cover than its faces: per plane
// (triangles grouped by their plane, either way round, to 1e-4), the
// unsigned area less the length of the summed area vectors. 0 where no two
// triangles of a face overlap; a face's two sides both holding triangles (a
// sheet enclosing nothing, or a triangle folded back) count too.
double Overlap(const std::vector<Tri>& tris) {
  std::map<std::array<long long, 4>, std::pair<double, P3>> planes;
  for (const Tri& t : tris) {
    const P3 c = oracle::Cross(t.p[1] - t.p[0], t.p[2] - t.p[0]);
    const double len = std::sqrt(oracle::Dot(c, c));
    if (!(len > 0.0)) continue;
    // A plane's two sides are one: a triangle folded back over its face
    // counts against it.
    P3 n = c * (1.0 / len);
    if (n.x < -1e-9 || (n.x <= 1e-9 && (n.y < -1e-9 || (n.y <= 1e-9 && n.z < 0.0)))) n = n * -1.0;
    auto q = [](double x) { return std::llround(x * 1e4); };
    const std::array<long long, 4> key = {q(n.x), q(n.y), q(n.z), q(oracle::Dot(n, t.p[0]))};
    auto& plane = planes[key];
    plane.first += len / 2;
    plane.second = plane.second + c * 0.5;
  }
  double over = 0.0;
  for (const auto& [key, plane] : planes) {
    over += plane.first - std::sqrt(oracle::Dot(plane.second, plane.second));
  }
  return over;
}

// What a result must be: its volume and unsigned area (with how near), and
// at most how many triangles (-1: any).
struct Want {
  double volume, area, slack;
  int most_triangles = -1;
  bool by_area = true;
};

// Judges r against want: closed, no face overlapping itself, volume and
// area within slack of the size given.
void Judge(Mesh* r, const Want& want, double size, const std::string& what) {
  ASSERT_NE(r, nullptr) << what;
  const std::vector<Tri> tris = oracle::WorldTriangles(r);
  EXPECT_EQ(oracle::OpenEdges(tris), 0) << what;
  EXPECT_NEAR(oracle::Volume(tris), want.volume, want.slack * size * size * size) << what;
  if (want.by_area) {
    EXPECT_NEAR(oracle::Area(tris), want.area, want.slack * size * size) << what;
    EXPECT_LT(Overlap(tris), want.slack * size * size) << what;
  }
  if (want.most_triangles >= 0) {
    EXPECT_LE(Triangles(r), want.most_triangles) << what;
  }
}

Mesh* UnitCube() {
  Mesh* m = Mesh::CreateCube(nullptr);
  m->ScaleMesh(0.5f, 0.5f, 0.5f);
  return m;
}

// Where the two operands have a face in one place and one of them goes on
// beyond it, the result's face is one face: the tie rule keeps one
// operand's piece there, and the outline it would leave in the face that
// goes on is gone, whichever operand is which. Each result is the 2 x 2 x 2
// cube itself (12 triangles). A piece of another brush keeps its own (and
// its outline): the colour is what the user sees there.
TEST(MeshCSGTies, SharedFaceKeptWhole) {
  using csg_shapes::Placement;
  struct Case {
    const char* what;
    int shape, segments;
    Placement place;
    int kind;
    bool swapped;  // the cube is b
  };
  const Case cases[] = {
      {"cylinder standing on the top, taken away", csg_shapes::kCylinder, 14, {{0.2f, 2, -0.1f}, {0, 0, 0}, {0.6f, 1, 0.6f}}, CSG_SUBTRACT, false},
      {"cone standing on the top, taken away", csg_shapes::kCone, 32, {{0.75f, 2, -0.25f}, {0, 0, 0}, {0.5f, 1, 0.5f}}, CSG_SUBTRACT, false},
      {"cylinder through, added", csg_shapes::kCylinder, 14, {{0, 0, 0}, {0, 0, 0}, {0.5f, 1, 0.5f}}, CSG_ADD, false},
      {"cylinder through, added to", csg_shapes::kCylinder, 14, {{0, 0, 0}, {0, 0, 0}, {0.5f, 1, 0.5f}}, CSG_ADD, true},
      {"cone with its base in the face, added", csg_shapes::kCone, 8, {{0, 0, 0}, {0, 17, 0}, {0.9f, 1, 0.9f}}, CSG_ADD, false},
      {"box flush inside, added", csg_shapes::kCube, 0, {{0, 0.5f, 0}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}}, CSG_ADD, false},
      {"box flush inside, added to", csg_shapes::kCube, 0, {{0, 0.5f, 0}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}}, CSG_ADD, true},
      {"cube beside it, offset, taken away", csg_shapes::kCube, 0, {{2, 1, 0.5f}, {0, 0, 0}, {1, 1, 1}}, CSG_SUBTRACT, false},
      {"cube beside it, offset, taking away", csg_shapes::kCube, 0, {{2, 1, 0.5f}, {0, 0, 0}, {1, 1, 1}}, CSG_SUBTRACT, true},
  };
  for (const Case& c : cases) {
    // Where the other is b the tie rule keeps its piece of the shared
    // face; painted, that piece keeps its colour.
    for (const bool painted : {false, true}) {
      if (painted && c.swapped) continue;
      const std::string what = std::string(c.what) + (painted ? ", the other painted red" : "");
      Mesh* cube = Mesh::CreateCube(nullptr);
      Mesh* other = csg_shapes::Place(csg_shapes::Make(c.shape, c.segments), c.place);
      if (painted) {
        Brush red;
        red.BrushColor(255, 0, 0);
        other->PaintMesh(&red);
      }
      Mesh* const a = c.swapped ? other : cube;
      Mesh* const b = c.swapped ? cube : other;
      Mesh* r = MeshCSG(a, b, c.kind);
      ASSERT_NE(r, nullptr) << what;
      // The result: the cube, or (the cube taken away) the other cube.
      const std::vector<Tri> tris = oracle::WorldTriangles(r);
      EXPECT_EQ(oracle::OpenEdges(tris), 0) << what;
      EXPECT_NEAR(oracle::Volume(tris), 8.0, 1e-5) << what;
      EXPECT_NEAR(oracle::Area(tris), 24.0, 1e-5) << what;
      EXPECT_LT(Overlap(tris), 1e-5) << what;
      int red_triangles = 0;
      for (int s = 1; s <= r->CountSurfaces(); ++s) {
        if (r->GetSurface(s)->brush->green == 0.0f) red_triangles += r->GetSurface(s)->CountTriangles();
      }
      if (painted) {
        EXPECT_GT(red_triangles, 0) << what << ": the red piece taken into the cube's face";
      } else {
        EXPECT_EQ(Triangles(r), 12) << what;
      }
      for (Mesh* m : {r, a, b}) m->FreeEntity();
    }
  }
}

// Two unit cubes turned alike, b one side away along its own turned x (its
// position rounded to float): the faces they touch by lie in one plane only
// to rounding, and b's corners there snap onto a's. The union is a 2 x 1 x
// 1 box, the differences the cubes, the intersection empty.
TEST(MeshCSGTies, TurnedCubesTouchingFaceToFace) {
  std::mt19937 rng(65);
  std::uniform_real_distribution<float> turn(-180.0f, 180.0f);
  for (int pair = 0; pair < 40; ++pair) {
    const float pitch = turn(rng), yaw = turn(rng), roll = turn(rng);
    Mesh* a = UnitCube();
    Mesh* b = UnitCube();
    a->RotateEntity(pitch, yaw, roll);
    b->RotateEntity(pitch, yaw, roll);
    b->MoveEntity(1, 0, 0);
    const std::string name = "pair " + std::to_string(pair) + " turned (" + std::to_string(pitch) + ", " +
                             std::to_string(yaw) + ", " + std::to_string(roll) + ")";
    // Turned corners are rounded to float: the areas are off by some 1e-7.
    const Want want[3] = {{2.0, 10.0, 1e-5, 20}, {0.0, 0.0, 1e-5, 0}, {1.0, 6.0, 1e-5, 12}};
    for (int k = 0; k < 3; ++k) {
      Mesh* r = MeshCSG(a, b, kKinds[k]);
      Judge(r, want[k], 1.0, name + ", " + KindName(kKinds[k]));
      if (r) r->FreeEntity();
    }
    Mesh* r = MeshCSG(b, a, CSG_SUBTRACT);
    Judge(r, want[2], 1.0, name + ", b less a");
    if (r) r->FreeEntity();
    a->FreeEntity();
    b->FreeEntity();
  }
}

// Unit cubes on a grid of 0.75 (each overlapping its neighbours by a
// quarter), unioned one after another: their faces lie in common planes.
// Every coordinate is a multiple of 0.25, so the union's exact volume and
// area come from counting cells of 0.25 it covers and the cells' sides
// between covered and uncovered ones.
struct GridUnion {
  std::set<std::array<int, 3>> cells;
  void Add(int i, int j, int k) {
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y)
        for (int z = 0; z < 4; ++z) cells.insert({3 * i - 2 + x, 3 * j - 2 + y, 3 * k - 2 + z});
  }
  double Volume() const { return static_cast<double>(cells.size()) / 64.0; }
  double Area() const {
    int sides = 0;
    for (const auto& c : cells) {
      for (int axis = 0; axis < 3; ++axis) {
        for (int d : {-1, 1}) {
          std::array<int, 3> n = c;
          n[static_cast<size_t>(axis)] += d;
          sides += cells.count(n) == 0;
        }
      }
    }
    return sides / 16.0;
  }
};

struct GridChain {
  const char* name;
  std::vector<std::array<int, 3>> at;  // grid places, in the order unioned
  bool turned;
};

std::vector<std::array<int, 3>> Slab(int n, unsigned seed) {
  std::vector<std::array<int, 3>> at;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) at.push_back({i, j, 0});
  std::mt19937 rng(seed);
  std::shuffle(at.begin(), at.end(), rng);
  return at;
}

// Each step judged by volume and closedness, and by area where by_area.
void RunGridChains(bool by_area) {
  const std::vector<std::array<int, 3>> square = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
  const std::vector<std::array<int, 3>> steps = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}};
  std::vector<GridChain> chains = {
      {"a square and one beside", square, false},
      {"stairs", steps, false},
      {"8 x 8 slab, order 2", Slab(8, 2), false},
      {"6 x 6 slab, order 3", Slab(6, 3), false},
      {"8 x 8 slab, order 2, turned", Slab(8, 2), true},
      {"a square and one beside, turned", square, true},
      {"8 x 8 slab, order 3", Slab(8, 3), false},
  };
  for (const GridChain& chain : chains) {
    GridUnion exact;
    Mesh* r = nullptr;
    for (size_t i = 0; i < chain.at.size(); ++i) {
      const auto& p = chain.at[i];
      Mesh* c = UnitCube();
      const float x = 0.75f * static_cast<float>(p[0]), y = 0.75f * static_cast<float>(p[1]),
                  z = 0.75f * static_cast<float>(p[2]);
      if (chain.turned) {
        c->RotateEntity(23.0f, 41.0f, -17.0f);
        c->MoveEntity(x, y, z);
      } else {
        c->PositionEntity(x, y, z);
      }
      exact.Add(p[0], p[1], p[2]);
      if (r == nullptr) {
        r = c;
        continue;
      }
      Mesh* next = MeshCSG(r, c, CSG_ADD);
      r->FreeEntity();
      c->FreeEntity();
      r = next;
      Want want{exact.Volume(), exact.Area(), 1e-5};
      want.by_area = by_area;
      Judge(r, want, 1.0, std::string(chain.name) + ", step " + std::to_string(i));
      if (r == nullptr) return;
    }
    r->FreeEntity();
  }
}

TEST(MeshCSGTies, CoplanarUnionsInAChain) { RunGridChains(false); }

// The same by area: a face whose kept part has a spike of no width (b's
// face grown past a's corner, where a crossing of an earlier step lies on
// it, or a face lying on the other's all dropped but its edges) was
// triangulated with a triangle folded back over the face, enclosing nothing
// but covering 3/16 more.
TEST(MeshCSGTies, CoplanarUnionsInAChainByArea) { RunGridChains(true); }

// An operand less a copy of itself moved by a little more than the clean-up's
// shortest edge: what is left is a sheet of that thickness round it, its
// edges along the rims hundreds of times shorter than the others. Judged by
// vS + vI = vA and, for an upright cylinder (a prism over its rim, moved by
// (dx, dy, dz)), by the exact difference: vA less (2 - |dy|) times the area
// its rim shares with the rim moved by (dx, dz), clipped in double.
struct NearCopy {
  int segments;
  float pitch, yaw, roll;  // turned into its vertices (RotateMesh) first
  float dx, dy, dz;        // the copy's place
};

// The polygon p clipped by the convex polygon q, both in (x, z) with their
// corners in the order of rising angle atan2(z, x).
std::vector<std::array<double, 2>> Clip(std::vector<std::array<double, 2>> p,
                                        const std::vector<std::array<double, 2>>& q) {
  auto side = [](const std::array<double, 2>& a, const std::array<double, 2>& b, const std::array<double, 2>& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
  };
  for (size_t i = 0; i < q.size() && !p.empty(); ++i) {
    const auto& a = q[i];
    const auto& b = q[(i + 1) % q.size()];
    std::vector<std::array<double, 2>> kept;
    for (size_t j = 0; j < p.size(); ++j) {
      const auto& c = p[j];
      const auto& d = p[(j + 1) % p.size()];
      const double sc = side(a, b, c), sd = side(a, b, d);
      if (sc >= 0) kept.push_back(c);
      if ((sc >= 0) != (sd >= 0)) {
        const double t = sc / (sc - sd);
        kept.push_back({c[0] + (d[0] - c[0]) * t, c[1] + (d[1] - c[1]) * t});
      }
    }
    p.swap(kept);
  }
  return p;
}

double PolygonArea(const std::vector<std::array<double, 2>>& p) {
  double a = 0.0;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto& u = p[i];
    const auto& v = p[(i + 1) % p.size()];
    a += u[0] * v[1] - u[1] * v[0];
  }
  return a / 2;
}

// The rim at y = 1 of an upright cylinder, in order round its axis.
std::vector<std::array<double, 2>> Rim(const std::vector<Tri>& tris) {
  std::set<std::pair<double, double>> corners;
  for (const Tri& t : tris) {
    for (const P3& c : t.p) {
      if (c.y == 1.0) corners.insert({c.x, c.z});
    }
  }
  std::vector<std::array<double, 2>> rim;
  for (const auto& c : corners) rim.push_back({c.first, c.second});
  std::sort(rim.begin(), rim.end(), [](const std::array<double, 2>& a, const std::array<double, 2>& b) {
    return std::atan2(a[1], a[0]) < std::atan2(b[1], b[0]);
  });
  return rim;
}

const NearCopy kNearCopies[] = {
    {45, 0, 0, 0, -4.67246764e-06f, 2.28264998e-05f, 9.061946e-06f},
    {45, 0, 0, 0, 3.95588e-06f, -4.67113e-06f, -2.4239e-05f},
    {24, 0, 0, 0, -5.01127397e-06f, 1.40449247e-05f, 2.00655722e-05f},
    {45, 0, 0, 0, 2.5e-5f, 0, 0},
    {45, 152.288818f, -162.250473f, 76.1489258f, 9.45120064e-07f, -1.88268004e-05f, -1.64212761e-05f},
    {24, 155.933502f, 30.7254486f, -91.0823975f, 2.45490046e-05f, 3.36330618e-06f, -3.32182776e-06f},
    {16, 13.9740295f, 124.671936f, -29.0899658f, -1.76723352e-05f, 1.75297118e-05f, 2.32331013e-06f},
    {64, 117.506531f, 45.0401611f, 127.481567f, -7.07716163e-06f, -1.59047158e-05f, -1.79430699e-05f},
};

void RunNearCopies() {
  for (const NearCopy& c : kNearCopies) {
    const std::string name = std::to_string(c.segments) + " segments turned (" + std::to_string(c.pitch) + ", " +
                             std::to_string(c.yaw) + ", " + std::to_string(c.roll) + "), moved by (" +
                             std::to_string(c.dx) + ", " + std::to_string(c.dy) + ", " + std::to_string(c.dz) + ")";
    Mesh* a = Mesh::CreateCylinder(c.segments, 1, nullptr);
    const bool turned = c.pitch != 0 || c.yaw != 0 || c.roll != 0;
    if (turned) a->RotateMesh(c.pitch, c.yaw, c.roll);
    Mesh* b = a->CopyMesh();
    b->PositionEntity(c.dx, c.dy, c.dz);
    const std::vector<Tri> ta = oracle::WorldTriangles(a);
    const double va = oracle::Volume(ta);
    Mesh* s = MeshCSG(a, b, CSG_SUBTRACT);
    Mesh* i = MeshCSG(a, b, CSG_INTERSECT);
    ASSERT_NE(s, nullptr) << name;
    ASSERT_NE(i, nullptr) << name;
    const std::vector<Tri> ts = oracle::WorldTriangles(s), ti = oracle::WorldTriangles(i);
    EXPECT_EQ(oracle::OpenEdges(ts), 0) << name << ", difference";
    EXPECT_EQ(oracle::OpenEdges(ti), 0) << name << ", intersection";
    const double vs = oracle::Volume(ts), vi = oracle::Volume(ti);
    // The clean-up moves each sliver it takes by far less.
    EXPECT_NEAR(vs + vi, va, 4e-6) << name << ": difference " << vs << ", intersection " << vi;
    if (!turned) {
      const std::vector<std::array<double, 2>> rim = Rim(ta);
      ASSERT_EQ(rim.size(), static_cast<size_t>(c.segments)) << name;
      std::vector<std::array<double, 2>> moved = rim;
      for (auto& p : moved) p = {p[0] + c.dx, p[1] + c.dz};
      const double shared = std::fabs(PolygonArea(Clip(rim, moved)));
      const double exact = va - (2.0 - std::fabs(double{c.dy})) * shared;
      EXPECT_NEAR(vs, exact, 2e-6) << name << ", difference";
    }
    s->FreeEntity();
    i->FreeEntity();
    a->FreeEntity();
    b->FreeEntity();
  }
}

// The cut itself is exact here; the clean-up must keep it so. A short
// edge's collapse can leave a wall triangle's corner on the other operand's
// rim, off its plane, and the removal of flat crossings checks the plane at
// the kept corners only: without a bound on the volume each such move
// sweeps, the copy moved along x lost 5.4e-6 in 14 of them, and where a
// needle's collapse had carried a corner a rim edge away first, a cap
// triangle spread over the inside of the copy (the first case's difference
// enclosed 1.0e-3 where 1.12e-4 is right).
TEST(MeshCSGTies, NearCopies) { RunNearCopies(); }

// A prism over a polygon cut into the triangles `caps` (corners of the
// polygon, all turning alike), its corner (u, v) at the near end at
// place(u, v, 0) and at the far end at place(u, v, 1); wound so that it
// encloses a positive volume.
template <class Place>
Mesh* Prism(const std::vector<std::array<double, 2>>& profile, const std::vector<std::array<int, 3>>& caps,
            Place place) {
  const int n = static_cast<int>(profile.size());
  std::vector<std::array<int, 3>> tris;
  for (const auto& c : caps) {
    tris.push_back(c);
    tris.push_back({n + c[0], n + c[2], n + c[1]});
  }
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    tris.push_back({i, n + i, n + j});
    tris.push_back({i, n + j, j});
  }
  for (const bool reversed : {false, true}) {
    Mesh* m = Mesh::CreateMesh(nullptr);
    Surface* s = m->CreateSurface(nullptr);
    for (int end = 0; end < 2; ++end) {
      for (const auto& c : profile) {
        const P3 p = place(c[0], c[1], end);
        s->AddVertex(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), 0, 0, 0);
      }
    }
    for (const auto& t : tris) {
      if (reversed) {
        s->AddTriangle(t[0], t[2], t[1]);
      } else {
        s->AddTriangle(t[0], t[1], t[2]);
      }
    }
    if (oracle::Volume(m) > 0.0) return m;
    m->FreeEntity();
  }
  return nullptr;
}

// b's edge lying in a's face where the steps along its two ends' normals
// take them to opposite sides of that face: the edge goes into the face
// where the steps take it through, not at its middle, and its crossings
// follow one another along it in that order. b is a prism with a ridge
// along x from 0 to 2 (its faces either side at 45 degrees, its ends
// leaning unlike ways), so that the ridge goes into a's face y = 0 at x =
// 0.65 or so. a is non-convex: its face y = 0 holds the ridge up to x =
// xa, where a steps down to y = -0.5, and at x = xb it steps up to y =
// 0.5, so that the ridge comes out of a at xa and goes in again at xb.
// Where both lie before the ridge's middle, a crossing placed there would
// take the ridge in at xb and out at xa.
TEST(MeshCSGTies, EdgeLyingInTheOthersFace) {
  // b: the ridge (0, 0), its sides up to z = 1 at y = 1 and -1; the near
  // end at x = y / 2, the far one at x = 2 + y.
  const std::vector<std::array<double, 2>> ridge = {{0, 0}, {1, 1}, {-1, 1}};
  Mesh* b = Prism(ridge, {{0, 1, 2}}, [](double y, double z, int end) { return P3{end ? 2.0 + y : y / 2, y, z}; });
  ASSERT_NE(b, nullptr);
  const std::vector<Tri> tb = oracle::WorldTriangles(b);
  ASSERT_EQ(oracle::OpenEdges(tb), 0);
  const double vb = oracle::Volume(tb), area_b = oracle::Area(tb);
  // The steps' places: xa up to 1.5, xb after it and up to 2.
  const std::array<double, 2> steps[] = {{0.75, 0.875}, {0.75, 0.9375}, {0.6875, 0.75}, {0.5, 1.25}, {1.25, 1.625}};
  for (const auto& [xa, xb] : steps) {
    // a in (x, y), from z = -0.5 to 1.5.
    const std::vector<std::array<double, 2>> notched = {{-2, -1},  {3, -1},    {3, 0.5}, {xb, 0.5},
                                                        {xb, -0.5}, {xa, -0.5}, {xa, 0},  {-2, 0}};
    const std::vector<std::array<int, 3>> caps = {{0, 1, 4}, {0, 4, 5}, {0, 5, 6}, {0, 6, 7}, {1, 2, 3}, {1, 3, 4}};
    Mesh* a = Prism(notched, caps, [](double x, double y, int end) { return P3{x, y, end ? 1.5 : -0.5}; });
    ASSERT_NE(a, nullptr);
    const std::vector<Tri> ta = oracle::WorldTriangles(a);
    ASSERT_EQ(oracle::OpenEdges(ta), 0);
    const double va = oracle::Volume(ta), area_a = oracle::Area(ta);
    // b's section at y = -u, z from |u| to 1 and x from -u / 2 to 2 - u,
    // and how much of its width a holds: below y = -0.5 all of it, up to
    // y = 0 all but xa to xb, above that beyond xb. Each piece's area is
    // a polynomial of degree two in u, which Simpson's rule integrates
    // exactly.
    auto integral = [](auto f, double lo, double hi) {
      return (hi - lo) / 6.0 * (f(lo) + 4.0 * f((lo + hi) / 2) + f(hi));
    };
    // Up to y = 0, x up to xa and (up to u = 2 - xb, where that piece
    // ends) from xb.
    auto upper = [&](double u) { return (1.0 - u) * (xa + u / 2 + std::max(0.0, 2.0 - u - xb)); };
    const double ends = std::clamp(2.0 - xb, 0.0, 0.5);
    const double vi = integral([](double u) { return (1.0 - u) * (2.0 - u / 2); }, 0.5, 1.0) +
                      integral(upper, 0.0, ends) + integral(upper, ends, 0.5) +
                      integral([&](double u) { return (1.0 + u) * (2.0 - u - xb); }, -0.5, 0.0);
    const std::string name = "steps at x " + std::to_string(xa) + " and " + std::to_string(xb);
    double area_sum = 0.0;
    for (const bool swapped : {false, true}) {
      for (const int kind : kKinds) {
        const std::string what = name + (swapped ? ", b with a, " : ", a with b, ") + KindName(kind);
        Mesh* r = swapped ? MeshCSG(b, a, kind) : MeshCSG(a, b, kind);
        ASSERT_NE(r, nullptr) << what;
        const std::vector<Tri> tris = oracle::WorldTriangles(r);
        const double want = kind == CSG_ADD ? va + vb - vi : kind == CSG_INTERSECT ? vi : (swapped ? vb : va) - vi;
        EXPECT_EQ(oracle::OpenEdges(tris), 0) << what;
        EXPECT_NEAR(oracle::Volume(tris), want, 1e-9) << what;
        EXPECT_LT(Overlap(tris), 1e-9) << what;
        if (!swapped && kind != CSG_SUBTRACT) area_sum += oracle::Area(tris);
        r->FreeEntity();
      }
    }
    EXPECT_NEAR(area_sum, area_a + area_b, 1e-9) << name << ": the union's area and the intersection's";
    a->FreeEntity();
  }
  b->FreeEntity();
}

// A result can carry slivers (triangles of three corners on one line)
// where it closed a T-junction: here a 2 x 1 x 1 box whose top face's edge
// along the front spans a corner of the front face, closed by three
// slivers lying end to end, no one of which has that edge for its long
// edge. Left out, they must leave the top face split at the front face's
// corner, or the operand opens.
TEST(MeshCSGTies, SliversEndToEnd) {
  const P3 z0{0, 1, 0}, z1{0.5, 1, 0}, z2{1.25, 1, 0}, z3{2, 1, 0};
  const P3 f0{0, 0, 0}, f1{2, 0, 0}, b0{0, 1, 1}, b1{2, 1, 1}, k0{0, 0, 1}, k1{2, 0, 1};
  const std::vector<std::array<P3, 3>> faces = {
      // top: its front edge z3 - z1 - z0
      {b1, z3, z1}, {b1, z1, z0}, {b1, z0, b0},
      // front: its top edge z0 - z1 - z2 - z3
      {f0, z0, z1}, {f0, z1, z2}, {f0, z2, z3}, {f0, z3, f1},
      // back, bottom, left, right
      {k0, k1, b1}, {k0, b1, b0}, {f0, f1, k1}, {f0, k1, k0}, {f0, k0, b0}, {f0, b0, z0}, {f1, z3, b1}, {f1, b1, k1},
      // the slivers
      {z0, z2, z1}, {z0, z3, z2}, {z0, z1, z3}};
  Mesh* a = nullptr;
  for (const bool reversed : {false, true}) {
    a = Mesh::CreateMesh(nullptr);
    Surface* s = a->CreateSurface(nullptr);
    for (const auto& f : faces) {
      int32_t v[3];
      for (size_t c = 0; c < 3; ++c) {
        v[c] = s->AddVertex(static_cast<float>(f[c].x), static_cast<float>(f[c].y), static_cast<float>(f[c].z), 0, 0, 0);
      }
      if (reversed) {
        s->AddTriangle(v[0], v[2], v[1]);
      } else {
        s->AddTriangle(v[0], v[1], v[2]);
      }
    }
    if (oracle::Volume(a) > 0.0) break;
    a->FreeEntity();
  }
  ASSERT_EQ(oracle::OpenEdges(oracle::WorldTriangles(a)), 0);
  // b, a cube of 0.5, pokes half out of a's right face, far from the
  // slivers (and its corners off that face's diagonal).
  Mesh* b = UnitCube();
  b->ScaleMesh(0.5f, 0.5f, 0.5f);
  b->PositionEntity(2.0f, 0.5f, 0.375f);
  const Want want[3] = {{2.0625, 10.5, 1e-9}, {0.0625, 1.0, 1e-9}, {1.9375, 10.5, 1e-9}};
  for (int k = 0; k < 3; ++k) {
    Mesh* r = MeshCSG(a, b, kKinds[k]);
    Judge(r, want[k], 1.0, KindName(kKinds[k]));
    if (r) r->FreeEntity();
  }
  a->FreeEntity();
  b->FreeEntity();
}

// A chain's result combined with itself, and with a copy of itself: the
// union and the intersection are the result, with no more triangles, and
// the difference is empty.
struct SelfChain {
  const char* name;
  Mesh* (*make)();
};

Mesh* Turned(Mesh* m, float p, float y, float r) {
  m->RotateEntity(p, y, r);
  return m;
}

Mesh* Step(Mesh* a, Mesh* b, int kind) {
  Mesh* r = MeshCSG(a, b, kind);
  a->FreeEntity();
  b->FreeEntity();
  return r;
}

Mesh* Cylinder(int segments, float sx, float sy, float sz) {
  Mesh* m = Mesh::CreateCylinder(segments, 1, nullptr);
  m->ScaleEntity(sx, sy, sz);
  return m;
}

Mesh* Cone(int segments, float sx, float sy, float sz, float x, float y, float z) {
  Mesh* m = Mesh::CreateCone(segments, 1, nullptr);
  m->ScaleEntity(sx, sy, sz);
  m->PositionEntity(x, y, z);
  return m;
}

const SelfChain kSelfChains[] = {
    {"turned cube and a cylinder, less a cone",
     [] {
       Mesh* r = Step(Turned(Mesh::CreateCube(nullptr), 30, 40, 50), Cylinder(16, 0.8f, 1.5f, 0.8f), CSG_INTERSECT);
       return Step(r, Cone(13, 0.6f, 1.2f, 0.6f, 0.3f, 0.4f, 0.2f), CSG_SUBTRACT);
     }},
    {"turned cube with a cylinder, less a cone",
     [] {
       Mesh* r = Step(Turned(Mesh::CreateCube(nullptr), 30, 40, 50), Cylinder(16, 0.8f, 1.5f, 0.8f), CSG_ADD);
       return Step(r, Cone(13, 0.6f, 1.2f, 0.6f, 0.3f, 0.4f, 0.2f), CSG_SUBTRACT);
     }},
    {"cube drilled twice, a sphere added",
     [] {
       Mesh* r = Step(Mesh::CreateCube(nullptr), Turned(Cylinder(24, 0.4f, 2.0f, 0.4f), 0, 0, 90), CSG_SUBTRACT);
       r = Step(r, Turned(Cylinder(12, 0.3f, 2.0f, 0.3f), 35, 10, 0), CSG_SUBTRACT);
       Mesh* s = Mesh::CreateSphere(12, nullptr);
       s->ScaleEntity(0.7f, 0.7f, 0.7f);
       s->PositionEntity(0.8f, 0.9f, -0.6f);
       return Step(r, s, CSG_ADD);
     }},
    {"cone less a turned cube",
     [] {
       Mesh* c = Turned(Mesh::CreateCube(nullptr), 10, 70, 20);
       c->ScaleEntity(0.6f, 0.6f, 0.6f);
       c->PositionEntity(0.5f, 0.2f, 0.1f);
       return Step(Cone(20, 1.0f, 1.5f, 1.0f, 0, 0, 0), c, CSG_SUBTRACT);
     }},
};

TEST(MeshCSGTies, ChainResultCombinedWithItself) {
  for (const SelfChain& chain : kSelfChains) {
    Mesh* r = chain.make();
    ASSERT_NE(r, nullptr) << chain.name;
    const std::vector<Tri> tris = oracle::WorldTriangles(r);
    const double volume = oracle::Volume(tris), area = oracle::Area(tris);
    const double size = std::cbrt(volume);
    ASSERT_GT(volume, 0.1) << chain.name;
    Mesh* copy = r->CopyMesh();
    for (Mesh* other : {r, copy}) {
      const std::string with = std::string(chain.name) + (other == r ? ", itself" : ", a copy");
      const Want want[3] = {{volume, area, 1e-9, Triangles(r)}, {volume, area, 1e-9, Triangles(r)}, {0.0, 0.0, 1e-9, 0}};
      for (int k = 0; k < 3; ++k) {
        Mesh* m = MeshCSG(r, other, kKinds[k]);
        Judge(m, want[k], size, with + ", " + KindName(kKinds[k]));
        if (m) m->FreeEntity();
      }
    }
    copy->FreeEntity();
    r->FreeEntity();
  }
}

}  // namespace
