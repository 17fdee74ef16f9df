// The boolean operations' ray tree: a nearest-hit cast through it must end
// with the nearest front and back hits the walk over every triangle finds
// (the nearer of the two, and which one it is), whatever the tree's shape.

#include "engine/mesh/csg_bvh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/mesh/csg/all_pairs.h"

namespace {

constexpr float kNoHit = 65536.0f;

struct Ray {
  float o[3];
  float d[3];
};

struct Nearest {
  float front = kNoHit;
  float back = kNoHit;
};

// The exact test as the boolean operations run it on one triangle: front
// faces, then the same triangle reversed, distances from the origin.
void TestTriangle(const float* q, const float o[3], const float end[3], Nearest& n) {
  for (int reversed = 0; reversed < 2; ++reversed) {
    if (RayTriangleIntersect(o, end, q, q + 3, q + 6, 1, 1, reversed) != 1) continue;
    const float dx = csg_ray_hit_x - o[0], dy = csg_ray_hit_y - o[1], dz = csg_ray_hit_z - o[2];
    const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    float& slot = reversed == 1 ? n.back : n.front;
    if (dist < slot) slot = dist;
  }
}

// Builds a tree over tris (9 floats each; the first `boxed` under the tree)
// and checks every ray against the walk over all of them. Returns how many
// rays hit anything, so a table row can show it is not trivially empty.
int ExpectSameNearest(const std::vector<float>& tris, int32_t boxed, const std::vector<Ray>& rays,
                      const std::string& what) {
  CSGRayTree rt;
  const int32_t count = static_cast<int32_t>(tris.size() / 9);
  std::vector<CSGBox> boxes(static_cast<size_t>(count));
  for (int32_t t = 0; t < count; ++t) {
    const float* q = &tris[static_cast<size_t>(t) * 9];
    rt.AddTriangle(q, q + 3, q + 6);
    for (int axis = 0; axis < 3; ++axis) {
      boxes[static_cast<size_t>(t)].lo[axis] = std::min({q[axis], q[3 + axis], q[6 + axis]});
      boxes[static_cast<size_t>(t)].hi[axis] = std::max({q[axis], q[3 + axis], q[6 + axis]});
    }
  }
  rt.Build(boxes.data(), boxed);
  CSGRayTree::Stack stack;
  int hits = 0;
  for (size_t r = 0; r < rays.size(); ++r) {
    const Ray& ray = rays[r];
    const float end[3] = {ray.o[0] + ray.d[0], ray.o[1] + ray.d[1], ray.o[2] + ray.d[2]};
    const float dir[3] = {end[0] - ray.o[0], end[1] - ray.o[1], end[2] - ray.o[2]};
    Nearest all;
    for (int32_t t = 0; t < count; ++t) TestTriangle(&tris[static_cast<size_t>(t) * 9], ray.o, end, all);

    CSGRay cast;
    if (!CSGRayTree::MakeRay(ray.o, dir, cast)) {
      ADD_FAILURE() << what << " ray " << r << ": not castable";
      continue;
    }
    Nearest found;
    float best = kNoHit;
    rt.VisitNearest(cast, best, stack, [&](const float* q) {
      TestTriangle(q, ray.o, end, found);
      best = std::min(found.front, found.back);
    });
    EXPECT_EQ(std::min(found.front, found.back), std::min(all.front, all.back)) << what << " ray " << r;
    EXPECT_EQ(found.front <= found.back, all.front <= all.back) << what << " ray " << r;
    if (std::min(all.front, all.back) < kNoHit) ++hits;
  }
  return hits;
}

void Push(std::vector<float>& tris, std::initializer_list<float> q) { tris.insert(tris.end(), q); }

// Two triangles covering the square [x0, x1] x [y0, y1] at height z, both
// wound the same way.
void Square(std::vector<float>& tris, float x0, float x1, float y0, float y1, float z) {
  Push(tris, {x0, y0, z, x1, y0, z, x1, y1, z});
  Push(tris, {x0, y0, z, x1, y1, z, x0, y1, z});
}

std::vector<float> RandomTriangles(std::mt19937& rng, int count, float spread, float size) {
  std::uniform_real_distribution<float> at(-spread, spread), off(-size, size);
  std::vector<float> tris;
  for (int t = 0; t < count; ++t) {
    const float c[3] = {at(rng), at(rng), at(rng)};
    for (int k = 0; k < 3; ++k) {
      for (int axis = 0; axis < 3; ++axis) tris.push_back(c[axis] + off(rng));
    }
  }
  return tris;
}

// Unit directions from random points, half of them aimed at a triangle's
// centre so that most rays hit something.
std::vector<Ray> RandomRays(std::mt19937& rng, const std::vector<float>& tris, int count, float spread) {
  std::uniform_real_distribution<float> at(-spread, spread);
  std::uniform_int_distribution<size_t> pick(0, tris.size() / 9 - 1);
  std::vector<Ray> rays;
  for (int i = 0; i < count; ++i) {
    Ray r{{at(rng), at(rng), at(rng)}, {at(rng), at(rng), at(rng)}};
    if (i % 2 == 0) {
      const float* q = &tris[pick(rng) * 9];
      for (int axis = 0; axis < 3; ++axis) r.d[axis] = (q[axis] + q[3 + axis] + q[6 + axis]) / 3.0f - r.o[axis];
    }
    const float len = std::sqrt(r.d[0] * r.d[0] + r.d[1] * r.d[1] + r.d[2] * r.d[2]);
    if (!(len > 1e-3f)) r.d[0] = 1.0f, r.d[1] = r.d[2] = 0.0f;
    for (float& v : r.d) v = len > 1e-3f ? v / len : v;
    rays.push_back(r);
  }
  return rays;
}

}  // namespace

// Small trees: one to nine triangles make nodes of one to four triangles and
// nodes mixing triangles and nodes.
TEST(CSGRayTree, SmallTreesMatchEveryTriangle) {
  std::mt19937 rng(7);
  for (int count = 1; count <= 9; ++count) {
    const std::vector<float> tris = RandomTriangles(rng, count, 1.0f, 0.6f);
    const std::vector<Ray> rays = RandomRays(rng, tris, 200, 2.0f);
    const int hits = ExpectSameNearest(tris, count, rays, std::to_string(count) + " triangles");
    EXPECT_GT(hits, 0) << count;
  }
}

TEST(CSGRayTree, ShapesMatchEveryTriangle) {
  std::mt19937 rng(11);
  struct Case {
    std::string what;
    std::vector<float> tris;
    int32_t boxed;  // -1: all
    std::vector<Ray> rays;
  };
  std::vector<Case> cases;

  // A soup large enough for several levels.
  {
    std::vector<float> tris = RandomTriangles(rng, 600, 3.0f, 0.3f);
    std::vector<Ray> rays = RandomRays(rng, tris, 1500, 4.0f);
    cases.push_back({"soup", tris, -1, rays});
  }
  // Twelve triangles between corners of the unit cube, each spanning the
  // whole cube: their boxes, and so their centres, coincide, which makes a
  // leaf of the box tree with more than four triangles; the ray tree
  // spreads them over child nodes.
  {
    std::vector<float> tris;
    auto corner = [](int k, int axis) { return static_cast<float>((k >> axis) & 1); };
    for (int a = 0; a < 8 && tris.size() < 12 * 9; ++a) {
      for (int b = a + 1; b < 8 && tris.size() < 12 * 9; ++b) {
        for (int c = b + 1; c < 8 && tris.size() < 12 * 9; ++c) {
          bool spans = true;
          for (int axis = 0; axis < 3; ++axis) {
            const float sum = corner(a, axis) + corner(b, axis) + corner(c, axis);
            spans = spans && sum > 0.0f && sum < 3.0f;
          }
          if (!spans) continue;
          for (int k : {a, b, c}) {
            for (int axis = 0; axis < 3; ++axis) tris.push_back(corner(k, axis));
          }
        }
      }
    }
    cases.push_back({"shared centre", tris, -1, RandomRays(rng, tris, 600, 2.0f)});
  }
  // Degenerate triangles among ordinary ones: no area (corners on a line),
  // all corners in one point, a needle; the exact test refuses or accepts
  // them as it does, the tree must not hide what it accepts.
  {
    std::vector<float> tris = RandomTriangles(rng, 40, 1.0f, 0.4f);
    Push(tris, {0, 0, 0, 1, 1, 1, 2, 2, 2});
    Push(tris, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    Push(tris, {-1, 0, 0, 1, 0, 0, 0, 1e-6f, 0});
    Push(tris, {0, -1, 0.1f, 0, 1, 0.1f, 1e-7f, 0, 0.1f});
    cases.push_back({"degenerate", tris, -1, RandomRays(rng, tris, 1500, 2.0f)});
  }
  // Axis-aligned squares on a grid, cast at along the axes from points on
  // the planes of their boxes' faces: zero direction components (of either
  // sign) and origins on slab faces.
  {
    std::vector<float> tris;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) Square(tris, static_cast<float>(i), i + 1.0f, static_cast<float>(j), j + 1.0f, 0.0f);
    }
    for (int i = 0; i < 4; ++i) Square(tris, static_cast<float>(i), i + 1.0f, 0.0f, 1.0f, 2.0f);
    std::vector<Ray> rays;
    for (float x : {0.0f, 0.5f, 1.0f, 2.0f, 4.0f, 4.5f}) {
      for (float y : {0.0f, 1.0f, 1.5f, 4.0f}) {
        for (float z : {-1.0f, 0.0f, 1.0f, 2.0f, 3.0f}) {
          for (const auto& d : {std::array<float, 3>{0, 0, 1}, std::array<float, 3>{-0.0f, 0, -1},
                                std::array<float, 3>{0, -0.0f, 1}, std::array<float, 3>{1, 0, 0},
                                std::array<float, 3>{0, -1, -0.0f}, std::array<float, 3>{0.6f, 0, 0.8f}}) {
            rays.push_back({{x, y, z}, {d[0], d[1], d[2]}});
          }
        }
      }
    }
    cases.push_back({"grid along the axes", tris, -1, rays});
  }
  // Rays that graze right triangles (legs along the axes, so along their
  // boxes' faces), crossing their planes just inside and just outside the
  // legs and the corners: where |det| is near the smallest the test
  // accepts, its rounding can accept a crossing a little outside the
  // triangle, which the tree's pad must leave in.
  {
    std::vector<float> tris;
    for (int i = 0; i < 6; ++i) {
      const float x = 1.5f * static_cast<float>(i);
      Push(tris, {x, 0, 0, x + 1, 0, 0, x, 1, 0});
      Push(tris, {x + 1, 1, 0.5f, x, 1, 0.5f, x + 1, 0, 0.5f});
    }
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), angle(0.0f, 6.2831853f), along(0.3f, 3.0f);
    std::vector<Ray> rays;
    for (int i = 0; i < 20000; ++i) {
      const float* q = &tris[static_cast<size_t>(i % 12) * 9];
      // A point on an edge or at a corner, moved by up to 1e-4 in the plane.
      const int edge = i % 3;
      const float* a = q + edge * 3;
      const float* b = q + ((edge + 1) % 3) * 3;
      const float t = (i / 3) % 4 == 0 ? 0.0f : unit(rng);
      const float nudge = 1e-4f * (unit(rng) * 2 - 1), nudge2 = 1e-4f * (unit(rng) * 2 - 1);
      const float p[3] = {a[0] + (b[0] - a[0]) * t + nudge, a[1] + (b[1] - a[1]) * t + nudge2, q[2]};
      // An in-plane direction tilted out of it by a hair of either sign.
      const float tilt = (i % 2 == 0 ? 1.0f : -1.0f) * (2e-6f + 4e-5f * unit(rng));
      const float phi = angle(rng);
      float d[3] = {std::cos(phi), std::sin(phi), tilt};
      const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (float& v : d) v /= len;
      const float l = along(rng);
      rays.push_back({{p[0] - d[0] * l, p[1] - d[1] * l, p[2] - d[2] * l}, {d[0], d[1], d[2]}});
    }
    cases.push_back({"grazing", tris, -1, rays});
  }
  // A triangle far beyond any bound among ordinary ones, and one left
  // outside the tree, which every ray tests.
  {
    std::vector<float> tris = RandomTriangles(rng, 30, 1.0f, 0.4f);
    Push(tris, {-1, -1, 0.3f, 1, -1, 0.3f, 0, 1e12f, 0.3f});
    Push(tris, {-2, -2, -0.3f, 2, -2, -0.3f, 0, 2, -0.3f});
    cases.push_back({"unbounded and unboxed", tris, static_cast<int32_t>(tris.size() / 9) - 1,
                     RandomRays(rng, tris, 800, 2.0f)});
  }

  for (const Case& c : cases) {
    const int32_t boxed = c.boxed < 0 ? static_cast<int32_t>(c.tris.size() / 9) : c.boxed;
    const int hits = ExpectSameNearest(c.tris, boxed, c.rays, c.what);
    EXPECT_GT(hits, 0) << c.what;
  }
}

// A ray the bounds cannot be trusted with is refused, and the caller then
// tests every triangle.
TEST(CSGRayTree, MakeRayRefusesWhatTheBoundsCannotTake) {
  const float o[3] = {0, 0, 0};
  const float unit[3] = {0, 0, 1};
  CSGRay ray;
  EXPECT_TRUE(CSGRayTree::MakeRay(o, unit, ray));
  const float far[3] = {0, 2e11f, 0};
  EXPECT_FALSE(CSGRayTree::MakeRay(far, unit, ray));
  const float nan[3] = {std::nanf(""), 0, 0};
  EXPECT_FALSE(CSGRayTree::MakeRay(nan, unit, ray));
  const float short_dir[3] = {0, 0.25f, 0};
  EXPECT_FALSE(CSGRayTree::MakeRay(o, short_dir, ray));
  const float long_dir[3] = {3, 0, 0};
  EXPECT_FALSE(CSGRayTree::MakeRay(o, long_dir, ray));
}
