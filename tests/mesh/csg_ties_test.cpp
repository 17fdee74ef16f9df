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

#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/surface.h"
#include "tests/mesh/csg_oracle.h"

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
  };
  if (by_area) chains.push_back({"8 x 8 slab, order 3", Slab(8, 3), false});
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
