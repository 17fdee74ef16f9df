// What a boolean's cut faces look like, beyond the volume they enclose:
// each face's triangles cover its kept part once (no two overlap),
// their area is the shape's, and a line through a drilled hole passes. The
// 2-D orientation the triangulation decides by is exact on collinear
// corners.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/pick.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/csg/exact.h"
#include "engine/mesh/csg/vec.h"
#include "engine/mesh/csg/triangulate.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/surface.h"
#include "tests/mesh/csg_oracle.h"

namespace {

using oracle::P3;
using oracle::Tri;

// A result's triangles by plane (both facings together), each plane's
// triangles seen along its normal's largest part.
struct Plane {
  P3 n;
  double d = 0.0;
  std::vector<std::array<std::array<double, 2>, 3>> tris;  // counter-clockwise
};

std::vector<Plane> ByPlane(const std::vector<Tri>& tris) {
  std::vector<Plane> planes;
  for (const Tri& t : tris) {
    const P3 c = oracle::Cross(t.p[1] - t.p[0], t.p[2] - t.p[0]);
    const double twice = std::sqrt(oracle::Dot(c, c));
    if (twice < 1e-14) continue;
    const P3 n = c * (1.0 / twice);
    const double d = oracle::Dot(n, t.p[0]);
    Plane* at = nullptr;
    for (Plane& p : planes) {
      const double cosine = oracle::Dot(n, p.n);
      if (std::fabs(cosine) > 1.0 - 1e-9 && std::fabs(d * (cosine > 0 ? 1.0 : -1.0) - p.d) < 1e-6) {
        at = &p;
        break;
      }
    }
    if (at == nullptr) {
      planes.push_back({n, d, {}});
      at = &planes.back();
    }
    const double an[3] = {std::fabs(at->n.x), std::fabs(at->n.y), std::fabs(at->n.z)};
    const int drop = an[0] >= an[1] && an[0] >= an[2] ? 0 : (an[1] >= an[2] ? 1 : 2);
    std::array<std::array<double, 2>, 3> q;
    for (int k = 0; k < 3; ++k) {
      const double c3[3] = {t.p[k].x, t.p[k].y, t.p[k].z};
      q[static_cast<size_t>(k)] = {c3[(drop + 1) % 3], c3[(drop + 2) % 3]};
    }
    const double turn = (q[1][0] - q[0][0]) * (q[2][1] - q[0][1]) - (q[1][1] - q[0][1]) * (q[2][0] - q[0][0]);
    if (turn < 0) std::swap(q[1], q[2]);
    at->tris.push_back(q);
  }
  return planes;
}

// The area two counter-clockwise triangles share: one clipped by the
// other's three sides.
double SharedArea(const std::array<std::array<double, 2>, 3>& a, const std::array<std::array<double, 2>, 3>& b) {
  std::vector<std::array<double, 2>> poly(a.begin(), a.end()), next;
  for (int k = 0; k < 3 && !poly.empty(); ++k) {
    const auto& p = b[static_cast<size_t>(k)];
    const auto& q = b[static_cast<size_t>((k + 1) % 3)];
    auto side = [&](const std::array<double, 2>& r) {
      return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
    };
    next.clear();
    for (size_t i = 0; i < poly.size(); ++i) {
      const auto& u = poly[i];
      const auto& v = poly[(i + 1) % poly.size()];
      const double su = side(u), sv = side(v);
      if (su >= 0) next.push_back(u);
      if ((su >= 0) != (sv >= 0)) {
        const double t = su / (su - sv);
        next.push_back({u[0] + t * (v[0] - u[0]), u[1] + t * (v[1] - u[1])});
      }
    }
    poly.swap(next);
  }
  double area = 0.0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const auto& u = poly[i];
    const auto& v = poly[(i + 1) % poly.size()];
    area += (u[0] * v[1] - u[1] * v[0]) / 2.0;
  }
  return std::fabs(area);
}

// The area that two triangles of one plane cover both, summed over the
// pairs, and where the most of it lies. Zero for a face covered once,
// whichever way its triangles face: two faces of a solid may lie in one
// plane facing apart, but no two triangles of it overlap.
double WorstOverlap(const std::vector<Tri>& tris, std::string* where) {
  double worst = 0.0;
  for (const Plane& p : ByPlane(tris)) {
    double over = 0.0;
    for (size_t i = 0; i < p.tris.size(); ++i) {
      for (size_t j = i + 1; j < p.tris.size(); ++j) over += SharedArea(p.tris[i], p.tris[j]);
    }
    if (over > worst) {
      worst = over;
      *where = "plane n (" + std::to_string(p.n.x) + ", " + std::to_string(p.n.y) + ", " + std::to_string(p.n.z) +
               ") d " + std::to_string(p.d) + ": triangles overlap by " + std::to_string(over);
    }
  }
  return worst;
}

// A closed polygon's area and perimeter.
struct Outline {
  double area = 0.0, perimeter = 0.0;
  double u = 0.0, v = 0.0;  // the corners' mean
};

Outline Measure(const std::vector<std::array<double, 2>>& ring) {
  Outline o;
  for (size_t i = 0; i < ring.size(); ++i) {
    const auto& a = ring[i];
    const auto& b = ring[(i + 1) % ring.size()];
    o.area += (a[0] * b[1] - a[1] * b[0]) / 2.0;
    o.perimeter += std::hypot(b[0] - a[0], b[1] - a[1]);
  }
  o.area = std::fabs(o.area);
  for (const auto& a : ring) {
    o.u += a[0] / static_cast<double>(ring.size());
    o.v += a[1] / static_cast<double>(ring.size());
  }
  return o;
}

// A mesh of straight prisms through the unit cube along `axis`, from -1.5 to
// 1.5: each ring (corners in the other two axes, counter-clockwise) is
// walled and capped, turned inward where `cavity` (a hollow inside the
// ring before it: the two together are a tube).
struct Ring {
  std::vector<std::array<float, 2>> corners;
  bool cavity = false;
};

Mesh* Prisms(const std::vector<Ring>& rings, int axis, bool turn = false) {
  Mesh* m = Mesh::CreateMesh(nullptr);
  Surface* s = m->CreateSurface(nullptr);
  auto vertex = [&](float u, float v, float h) {
    float p[3];
    p[axis] = h;
    p[(axis + 1) % 3] = u;
    p[(axis + 2) % 3] = v;
    return s->AddVertex(p[0], p[1], p[2]);
  };
  for (const Ring& r : rings) {
    const int n = static_cast<int>(r.corners.size());
    std::vector<int> lo, hi;
    for (const auto& c : r.corners) {
      lo.push_back(vertex(c[0], c[1], -1.5f));
      hi.push_back(vertex(c[0], c[1], 1.5f));
    }
    auto tri = [&](int a, int b, int c) {
      if (r.cavity != turn) {
        s->AddTriangle(a, c, b);
      } else {
        s->AddTriangle(a, b, c);
      }
    };
    for (int i = 0; i < n; ++i) {
      const int j = (i + 1) % n;
      tri(lo[i], hi[i], hi[j]);
      tri(lo[i], hi[j], lo[j]);
    }
    for (int i = 1; i + 1 < n; ++i) {
      tri(hi[0], hi[i + 1], hi[i]);
      tri(lo[0], lo[i], lo[i + 1]);
    }
  }
  // Whichever way the engine's triangles face, the prisms face out.
  if (!turn && oracle::Volume(m) < 0.0) {
    m->FreeEntity();
    return Prisms(rings, axis, true);
  }
  return m;
}

std::vector<std::array<float, 2>> RegularRing(int n, float radius, float u, float v, float turn_deg) {
  std::vector<std::array<float, 2>> c;
  for (int i = 0; i < n; ++i) {
    const double a = (turn_deg + 360.0 * i / n) * std::acos(-1.0) / 180.0;
    c.push_back({static_cast<float>(u + radius * std::cos(a)), static_cast<float>(v + radius * std::sin(a))});
  }
  return c;
}

}  // namespace

// --- the 2-D orientation --------------------------------------------------------

TEST(CSGFaces, OrientationOfExactlyCollinearCornersIsZero) {
  // Corners on one line through the origin, each twice the one before: the
  // products of the differences are equal exactly, but in doubles they
  // round apart. Only an error bound on the products' sizes (not on their
  // rounded difference) sends such a test to the exact sum.
  EXPECT_EQ(csg::exact::Orient2D(0.1, 0.6, 0.2, 1.2, 0.4, 2.4), 0);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-3.0, 3.0);
  int rounded_apart = 0;
  for (int i = 0; i < 2000; ++i) {
    const double x = coord(rng), y = coord(rng);
    const double p[3][2] = {{x, y}, {2 * x, 2 * y}, {4 * x, 4 * y}};
    const int order[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    for (const auto& o : order) {
      const auto &a = p[o[0]], &b = p[o[1]], &c = p[o[2]];
      ASSERT_EQ(csg::exact::Orient2D(a[0], a[1], b[0], b[1], c[0], c[1]), 0)
          << "(" << a[0] << ", " << a[1] << ") (" << b[0] << ", " << b[1] << ") (" << c[0] << ", " << c[1] << ")";
      if ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]) != 0.0) ++rounded_apart;
    }
  }
  // The points test the exact path: doubles alone get most of them wrong.
  EXPECT_GT(rounded_apart, 1000);
  // And a turn just off the line is still seen.
  const double x = 0.1, y = 0.6;
  EXPECT_EQ(csg::exact::Orient2D(x, y, 2 * x, 2 * y, 4 * x, std::nextafter(4 * y, 10.0)), 1);
  EXPECT_EQ(csg::exact::Orient2D(x, y, 2 * x, 2 * y, 4 * x, std::nextafter(4 * y, -10.0)), -1);
}

// Four corners in one plane of the axes give 0 however the products round;
// one corner off that plane by a float step turns the sign with the step.
TEST(CSGFaces, OrientationInAPlaneOfTheAxes) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> coord(-3.0, 3.0);
  for (int axis = 0; axis < 3; ++axis) {
    for (int i = 0; i < 200; ++i) {
      csg::Vec p[4];
      for (csg::Vec& q : p) {
        double c[3] = {coord(rng), coord(rng), coord(rng)};
        c[axis] = 0.7;
        q = {c[0], c[1], c[2]};
      }
      ASSERT_EQ(csg::exact::Orient3D(p[0], p[1], p[2], p[3]), 0) << "axis " << axis;
      int sign[2];
      for (int way = 0; way < 2; ++way) {
        csg::Vec d = p[3];
        double& c = axis == 0 ? d.x : axis == 1 ? d.y : d.z;
        c = std::nextafter(c, way == 0 ? 10.0 : -10.0);
        sign[way] = csg::exact::Orient3D(p[0], p[1], p[2], d);
      }
      ASSERT_NE(sign[0], 0) << "axis " << axis;
      ASSERT_EQ(sign[1], -sign[0]) << "axis " << axis;
    }
  }
  // Three corners in the plane y = 0.7 all but on one line (the third a
  // float step off it), so that doubles cannot tell the turn and the exact
  // sum must: the fourth in the plane gives 0, a float step off it a sign.
  const csg::Vec a{0.1, 0.7, 0.6}, b{0.2, 0.7, 1.2}, c{0.4, 0.7, std::nextafter(2.4, 10.0)};
  EXPECT_EQ(csg::exact::Orient3D(a, b, c, {0.3, 0.7, 1.8}), 0);
  const int up = csg::exact::Orient3D(a, b, c, {0.3, std::nextafter(0.7, 10.0), 1.8});
  const int down = csg::exact::Orient3D(a, b, c, {0.3, std::nextafter(0.7, -10.0), 1.8});
  EXPECT_NE(up, 0);
  EXPECT_EQ(down, -up);
}

// --- drilled cubes --------------------------------------------------------------

namespace {

// The unit cube drilled through by a prism along `axis` whose cross-section
// is `ring` (in the axis's two others, in turn): 8 - 2g enclosed and
// 24 - 2g + 2p of area, g the ring's area and p its perimeter.
struct Drilled {
  double volume, area;
};

Drilled DrilledExact(const Outline& ring) {
  return {8.0 - 2.0 * ring.area, 24.0 - 2.0 * ring.area + 2.0 * ring.perimeter};
}

// The cross-section of a drill along `axis`: its corners at the far end,
// seen along the axis, in order round their centre.
Outline CrossSection(Mesh* drill, int axis) {
  std::vector<std::array<double, 2>> ring;
  for (const Tri& t : oracle::WorldTriangles(drill)) {
    for (const P3& p : t.p) {
      const double c[3] = {p.x, p.y, p.z};
      if (c[axis] < 1.0) continue;
      const std::array<double, 2> q = {c[(axis + 1) % 3], c[(axis + 2) % 3]};
      if (std::find(ring.begin(), ring.end(), q) == ring.end()) ring.push_back(q);
    }
  }
  double cu = 0.0, cv = 0.0;
  for (const auto& q : ring) {
    cu += q[0] / static_cast<double>(ring.size());
    cv += q[1] / static_cast<double>(ring.size());
  }
  std::sort(ring.begin(), ring.end(), [&](const auto& a, const auto& b) {
    return std::atan2(a[1] - cv, a[0] - cu) < std::atan2(b[1] - cv, b[0] - cu);
  });
  // A cap's own centre, where it has one, is no corner of the outline.
  ring.erase(
      std::remove_if(ring.begin(), ring.end(), [&](const auto& q) { return std::hypot(q[0] - cu, q[1] - cv) < 1e-9; }),
      ring.end());
  return Measure(ring);
}

// The result's area and overlap, and whether a line down the hole's axis
// (through (u, v) in the other two axes) and one through the solid part
// (at (su, sv)) meet it.
struct Seen {
  double volume, area, overlap;
  std::string where;
  bool hole_hit, solid_hit;
};

Seen Look(Mesh* r, Entity* frame, int axis, float u, float v, float su, float sv) {
  Seen s;
  const std::vector<Tri> tris = oracle::WorldTriangles(r);
  s.volume = oracle::Volume(tris);
  s.area = oracle::Area(tris);
  s.overlap = WorstOverlap(tris, &s.where);
  r->EntityPickMode(2);
  auto line = [&](float a, float b) {
    float from[3], dir[3] = {0, 0, 0};
    from[axis] = 5.0f;
    from[(axis + 1) % 3] = a;
    from[(axis + 2) % 3] = b;
    dir[axis] = -10.0f;
    Entity::TFormPoint(from[0], from[1], from[2], frame, nullptr);
    const float x = tformed_x, y = tformed_y, z = tformed_z;
    Entity::TFormVector(dir[0], dir[1], dir[2], frame, nullptr);
    return LinePick(x, y, z, tformed_x, tformed_y, tformed_z) == r;
  };
  s.hole_hit = line(u, v);
  s.solid_hit = line(su, sv);
  return s;
}

struct DrillCase {
  const char* name;
  int segments;
  float radius;
  int axis;        // 0 x, 1 y, 2 z
  float turn;      // about the axis, degrees
  float u, v;      // the axis's place in the other two
  float whole[3];  // both operands turned by (pitch, yaw, roll)
};

}  // namespace

// The cube less a cylinder through it: where a corner of the hole lies on
// the face's diagonal (an edge of the face's two triangles), the face's
// kept part was once triangulated folded over the hole, closed and of the
// right volume.
TEST(CSGFaces, DrilledCubesShowTheirHoles) {
  const DrillCase cases[] = {
      {"16 segments", 16, 0.5f, 1, 0, 0, 0, {0, 0, 0}},
      {"24 segments", 24, 0.5f, 1, 0, 0, 0, {0, 0, 0}},
      {"32 segments", 32, 0.5f, 1, 0, 0, 0, {0, 0, 0}},
      {"64 segments", 64, 0.5f, 1, 0, 0, 0, {0, 0, 0}},
      {"12 segments", 12, 0.5f, 1, 0, 0, 0, {0, 0, 0}},
      {"17 segments", 17, 0.5f, 1, 0, 0, 0, {0, 0, 0}},
      {"20 segments", 20, 0.5f, 1, 0, 0, 0, {0, 0, 0}},
      {"8 segments", 8, 0.5f, 1, 0, 0, 0, {0, 0, 0}},
      {"4 segments turned 45", 4, 0.5f, 1, 45, 0, 0, {0, 0, 0}},
      {"16 segments turned 1", 16, 0.5f, 1, 1, 0, 0, {0, 0, 0}},
      {"16 segments along x", 16, 0.5f, 0, 0, 0, 0, {0, 0, 0}},
      {"16 segments along z", 16, 0.5f, 2, 0, 0, 0, {0, 0, 0}},
      {"4 segments turned 45 along z", 4, 0.5f, 2, 45, 0, 0, {0, 0, 0}},
      {"16 segments radius 0.25", 16, 0.25f, 1, 0, 0, 0, {0, 0, 0}},
      {"16 segments radius 0.9", 16, 0.9f, 1, 0, 0, 0, {0, 0, 0}},
      {"32 segments radius 0.95", 32, 0.95f, 1, 0, 0, 0, {0, 0, 0}},
      {"16 segments off centre on the diagonal", 16, 0.3f, 1, 0, 0.4f, -0.4f, {0, 0, 0}},
      {"16 segments off centre", 16, 0.3f, 1, 0, 0.35f, 0.2f, {0, 0, 0}},
      {"8 segments off centre along x", 8, 0.4f, 0, 22.5f, -0.3f, 0.3f, {0, 0, 0}},
      {"5 segments corner on the diagonal", 5, 0.6f, 1, 45, 0, 0, {0, 0, 0}},
      {"16 segments, both turned", 16, 0.5f, 1, 0, 0, 0, {31, 47, 12}},
      {"4 segments turned 45, both turned", 4, 0.5f, 1, 45, 0, 0, {-63, 7, 101}},
      {"32 segments off centre on the diagonal, both turned", 32, 0.4f, 0, 0, 0.3f, -0.3f, {11, 13, 17}},
  };
  for (const DrillCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh* cube = Mesh::CreateCube(nullptr);
    Mesh* drill = Mesh::CreateCylinder(c.segments, 1, nullptr);
    drill->ScaleMesh(c.radius, 1.5f, c.radius);
    drill->RotateMesh(0, c.turn, 0);
    // The drill's (z, x) place: y's two others in turn, so that one
    // (u, v) names the same place whichever way it points.
    drill->PositionMesh(c.v, 0, c.u);
    if (c.axis == 0) drill->RotateMesh(0, 0, 90);
    if (c.axis == 2) drill->RotateMesh(90, 0, 0);
    const Outline ring = CrossSection(drill, c.axis);
    const Drilled want = DrilledExact(ring);
    cube->RotateEntity(c.whole[0], c.whole[1], c.whole[2]);
    drill->RotateEntity(c.whole[0], c.whole[1], c.whole[2]);
    Mesh* r = MeshCSG(cube, drill, CSG_SUBTRACT);
    ASSERT_NE(r, nullptr);
    const Seen s = Look(r, cube, c.axis, static_cast<float>(ring.u), static_cast<float>(ring.v), 0.97f, 0.97f);
    std::printf("[drilled] %-52s volume %.6f (exact %.6f)  area %.6f (exact %.6f)  overlap %.1e  down the hole %s\n",
                c.name, s.volume, want.volume, s.area, want.area, s.overlap, s.hole_hit ? "hits" : "clear");
    EXPECT_NEAR(s.volume, want.volume, 1e-5);
    EXPECT_NEAR(s.area, want.area, 1e-5);
    EXPECT_LT(s.overlap, 1e-6) << s.where;
    EXPECT_FALSE(s.hole_hit) << "a line down the hole meets the result";
    EXPECT_TRUE(s.solid_hit) << "a line through the solid part misses the result";
    EXPECT_EQ(oracle::OpenEdges(r), 0);
    r->FreeEntity();
    drill->FreeEntity();
    cube->FreeEntity();
  }
}

// --- faces with several holes ---------------------------------------------------

namespace {

Outline MeasureRing(const Ring& r) {
  std::vector<std::array<double, 2>> d;
  for (const auto& c : r.corners) d.push_back({c[0], c[1]});
  return Measure(d);
}

double MeasureRingSigned(const Ring& r) {
  double a = 0.0;
  for (size_t i = 0; i < r.corners.size(); ++i) {
    const auto& p = r.corners[i];
    const auto& q = r.corners[(i + 1) % r.corners.size()];
    a += (double{p[0]} * q[1] - double{p[1]} * q[0]) / 2.0;
  }
  return a;
}

// The cube less prisms along y whose rings are `rings`: each ring (one not
// a cavity, or a cavity inside the one before it) takes its area off the
// top and the bottom and adds its walls.
struct Holes {
  const char* name;
  std::vector<Ring> rings;
  // Lines down y at these (x, z): whether each meets the result.
  std::vector<std::array<float, 2>> pass, hit;
};

void ExpectDrilledBy(const Holes& h) {
  SCOPED_TRACE(h.name);
  double volume = 8.0, area = 24.0;
  for (const Ring& r : h.rings) {
    const Outline o = MeasureRing(r);
    const double sign = r.cavity ? -1.0 : 1.0;
    volume -= sign * 2.0 * o.area;
    area += -sign * 2.0 * o.area + 2.0 * o.perimeter;
  }
  Mesh* cube = Mesh::CreateCube(nullptr);
  Mesh* drill = Prisms(h.rings, 1);
  Mesh* r = MeshCSG(cube, drill, CSG_SUBTRACT);
  ASSERT_NE(r, nullptr);
  const std::vector<Tri> tris = oracle::WorldTriangles(r);
  std::string where;
  EXPECT_NEAR(oracle::Volume(tris), volume, 1e-5);
  EXPECT_NEAR(oracle::Area(tris), area, 1e-5);
  EXPECT_LT(WorstOverlap(tris, &where), 1e-6) << where;
  EXPECT_EQ(oracle::OpenEdges(tris), 0);
  r->EntityPickMode(2);
  for (const auto& q : h.pass) EXPECT_NE(LinePick(q[0], 5, q[1], 0, -10, 0), r) << "at " << q[0] << ", " << q[1];
  for (const auto& q : h.hit) EXPECT_EQ(LinePick(q[0], 5, q[1], 0, -10, 0), r) << "at " << q[0] << ", " << q[1];
  r->FreeEntity();
  // Added, either way round and with the prisms painted apart (which
  // changes the operand the ties move): the cube's faces keep their part
  // outside the prisms, which stick out by a half each way. (A cavity's
  // prism is a second shell whose ends lie over the first one's.)
  double added_volume = 8.0, added_area = 24.0;
  bool cavity = false;
  for (const Ring& ring : h.rings) {
    const Outline o = MeasureRing(ring);
    added_volume += o.area;
    added_area += o.perimeter;
    cavity = cavity || ring.cavity;
  }
  Brush red;
  red.BrushColor(255, 0, 0);
  for (const int order : {0, 1, 2}) {
    if (cavity) break;
    SCOPED_TRACE(order == 0 ? "cube + prisms" : order == 1 ? "prisms + cube" : "red prisms + cube");
    Mesh* p = Prisms(h.rings, 1);
    if (order == 2) p->PaintMesh(&red);
    Mesh* sum = order == 0 ? MeshCSG(cube, p, CSG_ADD) : MeshCSG(p, cube, CSG_ADD);
    ASSERT_NE(sum, nullptr);
    const std::vector<Tri> added = oracle::WorldTriangles(sum);
    EXPECT_NEAR(oracle::Volume(added), added_volume, 1e-5);
    EXPECT_NEAR(oracle::Area(added), added_area, 1e-5);
    EXPECT_LT(WorstOverlap(added, &where), 1e-6) << where;
    EXPECT_EQ(oracle::OpenEdges(added), 0);
    sum->FreeEntity();
    p->FreeEntity();
  }
  drill->FreeEntity();
  cube->FreeEntity();
}

// A ring of n corners round (x, z), as Prisms takes it along y (z first).
Ring Round(int n, float radius, float x, float z, bool cavity = false) {
  Ring r;
  r.corners = RegularRing(n, radius, z, x, 0.0f);
  r.cavity = cavity;
  return r;
}

}  // namespace

// Each of the cube's faces is two triangles across the diagonal x = -z; the
// holes here lie in one of them, so each face's kept part is one outline
// with holes (and islands in them). Holes in a row, each a little off the
// one before, lie where a bridge from one to the outline would cross the
// next unless they are joined in the right order; tubes one inside another
// leave islands in holes, whose own holes belong to the island round them;
// a hole with a corner on the face's edge or corner touches the outline
// there.
TEST(CSGFaces, FacesWithManyHolesAreCoveredOnce) {
  std::vector<Holes> cases;
  {
    Holes h{"holes in a row along x", {}, {}, {{-0.2f, -0.2f}}};
    for (int i = 0; i < 6; ++i) {
      const float x = -0.85f + 0.22f * static_cast<float>(i), z = -0.8f + (i % 2 == 0 ? 0.0f : 0.03f);
      h.rings.push_back(Round(8, 0.08f, x, z));
      h.pass.push_back({x, z});
    }
    cases.push_back(h);
  }
  {
    Holes h{"holes in a row along z", {}, {}, {{-0.2f, -0.2f}}};
    for (int i = 0; i < 6; ++i) {
      const float z = -0.85f + 0.22f * static_cast<float>(i), x = -0.8f + (i % 2 == 0 ? 0.0f : 0.03f);
      h.rings.push_back(Round(8, 0.08f, x, z));
      h.pass.push_back({x, z});
    }
    cases.push_back(h);
  }
  {
    Holes h{"holes staggered in two rows", {}, {}, {{-0.2f, -0.2f}}};
    for (int i = 0; i < 10; ++i) {
      const float x = -0.85f + 0.13f * static_cast<float>(i), z = -0.85f + (i % 2 == 0 ? 0.0f : 0.13f) + 0.01f * i;
      h.rings.push_back(Round(6, 0.06f, x, z));
      h.pass.push_back({x, z});
    }
    cases.push_back(h);
  }
  {
    // Three tubes one inside another round the middle of the triangle.
    const float cx = -0.414f, cz = -0.414f;
    Holes h{"three tubes one inside another",
            {Round(24, 0.50f, cx, cz), Round(24, 0.42f, cx, cz, true), Round(20, 0.34f, cx, cz),
             Round(20, 0.26f, cx, cz, true), Round(16, 0.18f, cx, cz), Round(16, 0.10f, cx, cz, true)},
            {{cx + 0.46f, cz}, {cx, cz + 0.30f}, {cx - 0.14f, cz}},
            {{cx, cz}, {cx + 0.38f, cz}, {cx, cz - 0.22f}, {0.5f, 0.5f}}};
    cases.push_back(h);
  }
  {
    // Tubes side by side, each with a hole in its island.
    Holes h{"tubes side by side", {}, {}, {{0.5f, 0.5f}}};
    for (int i = 0; i < 3; ++i) {
      const float x = -0.78f + 0.3f * static_cast<float>(i), z = -0.75f + 0.02f * static_cast<float>(i);
      h.rings.push_back(Round(12, 0.14f, x, z));
      h.rings.push_back(Round(12, 0.10f, x, z, true));
      h.rings.push_back(Round(8, 0.05f, x, z));
      h.pass.push_back({x, z});
      h.hit.push_back({x + 0.075f, z});
    }
    cases.push_back(h);
  }
  // Holes whose corners lie on the face's corners and edges: the drill's
  // edges pass through the cube's edges there.
  auto ring = [](std::vector<std::array<float, 2>> xz) {
    Ring r;
    for (const auto& c : xz) r.corners.push_back({c[1], c[0]});
    // Counter-clockwise as Prisms takes them.
    if (MeasureRingSigned(r) < 0) std::reverse(r.corners.begin(), r.corners.end());
    return r;
  };
  cases.push_back({"a corner on the face's corner",
                   {ring({{{-1, -1}, {-0.5f, -0.9f}, {-0.9f, -0.5f}}})},
                   {{-0.8f, -0.8f}},
                   {{0.5f, 0.5f}}});
  cases.push_back({"a corner on the diagonal's end",
                   {ring({{{1, -1}, {0.4f, -0.9f}, {0.5f, -0.7f}}})},
                   {{0.63f, -0.87f}},
                   {{-0.5f, 0.5f}}});
  cases.push_back({"a corner on the face's edge",
                   {ring({{{-1, 0}, {-0.6f, -0.3f}, {-0.6f, 0.2f}}})},
                   {{-0.73f, -0.03f}},
                   {{0.5f, 0.5f}}});
  cases.push_back({"a corner on the diagonal",
                   {ring({{{0, 0}, {-0.5f, -0.3f}, {-0.3f, -0.5f}}})},
                   {{-0.27f, -0.27f}},
                   {{0.5f, 0.5f}}});
  cases.push_back({"corners on the diagonal both sides",
                   {ring({{{0.2f, -0.2f}, {-0.1f, -0.6f}, {-0.4f, 0.4f}, {0.1f, 0.6f}}})},
                   {{0, 0}},
                   {{0.8f, 0.8f}}});
  cases.push_back({"a side along the diagonal",
                   {ring({{{0.3f, -0.3f}, {-0.3f, 0.3f}, {-0.4f, -0.2f}}})},
                   {{-0.15f, -0.05f}},
                   {{0.5f, 0.5f}}});
  for (const Holes& h : cases) ExpectDrilledBy(h);
}

// A triangle whose corners lie on one line encloses nothing and is left
// out, even where doubles alone would see a turn: an operand turned about
// the origin keeps corners p, 2p and 4p exactly on one line, at coordinates
// whose products round apart.
TEST(CSGFaces, TriangleOnOneLineIsLeftOut) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
  int tried = 0;
  for (int i = 0; i < 40 && tried < 8; ++i) {
    const float turn[3] = {angle(rng), angle(rng), angle(rng)};
    Mesh* a = Mesh::CreateCube(nullptr);
    Surface* s = a->GetSurface(1);
    // Outside the cube, apart from b.
    const int p = s->AddVertex(0.1f * 12, 0.6f * 12, 0.3f * 12);
    const int q = s->AddVertex(0.2f * 12, 1.2f * 12, 0.6f * 12);
    const int r = s->AddVertex(0.4f * 12, 2.4f * 12, 1.2f * 12);
    s->AddTriangle(p, q, r);
    a->RotateEntity(turn[0], turn[1], turn[2]);
    // Only turns that leave the corners where doubles see a turn test the
    // exact path.
    const Tri t = oracle::WorldTriangles(a).back();
    bool rounded_apart = false;
    for (int k = 0; k < 3; ++k) {
      const P3 &u = t.p[k], &v = t.p[(k + 1) % 3], &w = t.p[(k + 2) % 3];
      rounded_apart = rounded_apart || (v.x - u.x) * (w.y - u.y) != (v.y - u.y) * (w.x - u.x) ||
                      (v.y - u.y) * (w.z - u.z) != (v.z - u.z) * (w.y - u.y) ||
                      (v.z - u.z) * (w.x - u.x) != (v.x - u.x) * (w.z - u.z);
    }
    if (!rounded_apart) {
      a->FreeEntity();
      continue;
    }
    ++tried;
    SCOPED_TRACE(std::to_string(turn[0]) + ", " + std::to_string(turn[1]) + ", " + std::to_string(turn[2]));
    Mesh* b = Mesh::CreateCube(nullptr);
    b->ScaleEntity(0.5f, 0.5f, 0.5f);
    b->PositionEntity(0.6f, 0.3f, 0.2f);
    for (int kind : {CSG_ADD, CSG_SUBTRACT, CSG_INTERSECT}) {
      Mesh* m = MeshCSG(a, b, kind);
      ASSERT_NE(m, nullptr);
      const std::vector<Tri> tris = oracle::WorldTriangles(m);
      EXPECT_EQ(oracle::OpenEdges(tris), 0) << "kind " << kind;
      double smallest = 1.0;
      for (const Tri& t : tris) {
        const P3 c = oracle::Cross(t.p[1] - t.p[0], t.p[2] - t.p[0]);
        smallest = std::min(smallest, std::sqrt(oracle::Dot(c, c)));
      }
      EXPECT_GT(smallest, 1e-6) << "kind " << kind;
      m->FreeEntity();
    }
    b->FreeEntity();
    a->FreeEntity();
  }
  EXPECT_EQ(tried, 8);
}

// --- the triangulation ----------------------------------------------------------

namespace {

struct Region {
  const char* name;
  std::vector<csg::P2> points;
  std::vector<std::vector<int32_t>> loops;  // outlines counter-clockwise, holes clockwise
  double thin = 0.0;                        // spikes thinner than this have no width
};

// The triangles cover the region once (their unsigned area is the
// region's, the loops' signed areas summed, so none is turned over) and
// use each loop's edges once, in its direction, and no other edge but in
// pairs.
void ExpectCoveredOnce(const Region& r) {
  SCOPED_TRACE(r.name);
  std::vector<int32_t> loops, first{0};
  for (const auto& l : r.loops) {
    loops.insert(loops.end(), l.begin(), l.end());
    first.push_back(static_cast<int32_t>(loops.size()));
  }
  csg::Triangulator triangulator;
  std::vector<std::array<int32_t, 3>> tris;
  triangulator.Run(r.points, loops, first, r.thin, tris);
  double unsigned_area = 0.0, signed_area = 0.0;
  std::map<std::pair<int32_t, int32_t>, int> net;  // per pair of points, uses one way less the other
  auto use = [&](int32_t a, int32_t b, int by) {
    if (a < b) {
      net[{a, b}] += by;
    } else {
      net[{b, a}] -= by;
    }
  };
  for (const auto& t : tris) {
    const csg::P2 &a = r.points[static_cast<size_t>(t[0])], &b = r.points[static_cast<size_t>(t[1])],
                  &c = r.points[static_cast<size_t>(t[2])];
    const double twice = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    unsigned_area += std::fabs(twice) / 2.0;
    signed_area += twice / 2.0;
    for (int k = 0; k < 3; ++k) use(t[k], t[(k + 1) % 3], 1);
  }
  double area = 0.0;
  for (const auto& l : r.loops) {
    for (size_t k = 0; k < l.size(); ++k) {
      const csg::P2 &a = r.points[static_cast<size_t>(l[k])], &b = r.points[static_cast<size_t>(l[(k + 1) % l.size()])];
      area += (a.x * b.y - a.y * b.x) / 2.0;
      use(l[k], l[(k + 1) % l.size()], -1);
    }
  }
  // A spike a hair off its line may come out turned over: it covers its
  // width's worth twice at most.
  EXPECT_NEAR(signed_area, area, 1e-12);
  EXPECT_NEAR(unsigned_area, area, 1e-12 + 4.0 * r.thin);
  for (const auto& [edge, n] : net) EXPECT_EQ(n, 0) << "edge " << edge.first << " - " << edge.second;
}

}  // namespace

// Regions whose outlines pass twice through one place, as where a cut
// passes through a source triangle's edge or corner: two crossings come
// out at one point.
TEST(CSGFaces, TriangulationCoversTheRegionOnce) {
  const Region regions[] = {
      // The triangle less a half-disc on its long side, the disc's ends each
      // twice on the side (a hole's corner on the diagonal between the
      // face's two triangles).
      {"an outline through one place twice in a row",
       {{1, 1},
        {-1, 1},
        {-0.5, 0.5},
        {-0.5, 0.5},
        {-0.25, 0.6},
        {0, 0.7},
        {0.6, 0.25},
        {0.5, -0.5},
        {0.5, -0.5},
        {1, -1}},
       {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}},
      // A hole with a corner at the place of the outline's corner.
      {"a hole touching the outline's corner",
       {{-1, 1}, {-1, -1}, {1, -1}, {-1, 1}, {-0.9, 0.9}, {-0.7, 0.5}, {-0.9, 0.4}},
       {{0, 1, 2}, {3, 4, 5, 6}}},
      // A hole with a corner at the place of a corner on the outline's side.
      {"a hole touching the outline's side",
       {{-1, 1}, {-1, -1}, {0, -1}, {1, -1}, {0, -1}, {-0.2, -0.5}, {0.3, -0.6}},
       {{0, 1, 2, 3}, {4, 5, 6}}},
      // An outline of no area: out along the triangle's two legs and back
      // (a face lying on the other's face, all of it dropped but its edges'
      // crossings), the corner twice at its place.
      {"an outline out along two lines and back",
       {{-0.5, 0.5}, {-0.5, -0.5}, {0.5, -0.5}, {0.5, -0.5}, {0.25, -0.5}, {0.0625, -0.5}, {-0.5, -0.5}, {-0.5, -0.25}},
       {{0, 1, 2, 3, 4, 5, 6, 7}}},
      // A square with a spike of no width along its base's line, out past
      // its corner and back: the ear beside the spike's tip reached back
      // over the square.
      {"a spike of no width past a corner",
       {{0, 0}, {1, 0}, {2, 0}, {1.5, 0}, {1, 0}, {1, 1}, {0, 1}},
       {{0, 1, 2, 3, 4, 5, 6}}},
      // The same spike a hair off its line, as rounding leaves a cut's
      // crossings, and one point of it twice a hair apart.
      {"a spike a hair off its line",
       {{0, 0}, {1, 0}, {2, 1e-9}, {2 + 1e-10, 1e-9}, {1.5, 0}, {1, 0}, {1, 1}, {0, 1}},
       {{0, 1, 2, 3, 4, 5, 6, 7}},
       1e-6},
  };
  for (const Region& r : regions) ExpectCoveredOnce(r);
}
