// Swept-ellipsoid queries: the query record, the stop and slide responses
// against spheres, boxes and triangle geometry, giving up, and picks.
#include "engine/core/collision_query.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "engine/core/collision_tree.h"
#include "tests/support/collision_soup.h"

namespace {

constexpr float kTol = 1e-4f;

CollisionVector V(float x, float y, float z) { return CollisionVector{x, y, z}; }



// A quad a, b, c, d whose front face is the side of (b - a) x (c - a).
void AddQuad(std::vector<Tri>& tris, const CollisionVector& a, const CollisionVector& b, const CollisionVector& c,
             const CollisionVector& d) {
  tris.push_back(Tri{a, b, c});
  tris.push_back(Tri{a, c, d});
}

// Geometry built once for the tests below.
struct Scene {
  std::vector<Tri> floor, slope, wall, corner, corner_sloped, bowl;
  Scene() {
    // y = 0 floor, facing up.
    AddQuad(floor, V(-20, 0, -20), V(-20, 0, 20), V(20, 0, 20), V(20, 0, -20));
    // Rises 30 degrees toward +x, facing up and toward -x.
    const float t30 = std::tan(30.0f * 3.14159265f / 180.0f);
    AddQuad(slope, V(-20, -20 * t30, -20), V(-20, -20 * t30, 20), V(20, 20 * t30, 20), V(20, 20 * t30, -20));
    // x = 0 wall facing -x.
    AddQuad(wall, V(0, -20, 20), V(0, 20, 20), V(0, 20, -20), V(0, -20, -20));
    // The wall and a z = 0 wall facing -z meet in a vertical crease.
    corner = wall;
    AddQuad(corner, V(-20, 20, 0), V(20, 20, 0), V(20, -20, 0), V(-20, -20, 0));
    // The corner with a floor through y = -3 that falls toward the x = 0 wall.
    corner_sloped = corner;
    AddQuad(corner_sloped, V(-20, -3 + 0.3f * 20, -20), V(-20, -3 + 0.3f * 20, 20), V(20, -3 - 0.3f * 20, 20),
            V(20, -3 - 0.3f * 20, -20));
    // A curved floor whose segments (0.5 long) turn up by 7 degrees each.
    float x = 0, y = 0;
    for (int k = 0; k < 14; ++k) {
      const float a = float(k) * 7.0f * 3.14159265f / 180.0f;
      const float nx = x + 0.5f * std::cos(a), ny = y + 0.5f * std::sin(a);
      AddQuad(bowl, V(x, y, -5), V(x, y, 5), V(nx, ny, 5), V(nx, ny, -5));
      x = nx;
      y = ny;
    }
  }
};

// What a target is and how it is placed in world space.
struct Target {
  int method;
  CollisionTransform transform;
  const std::vector<Tri>* geometry;  // method 2
  float radius;                      // method 1
  CollisionVector box_min, box_max;  // method 3
};

struct Contact {
  CollisionVector contact, normal;
  float time;
};

struct Move {
  bool final;
  CollisionVector final_pos;
  std::vector<Contact> contacts;
  int no_hits;
};

// The sweep loop of one moving entity against one target, as the collision
// pass runs it: detect, respond, repeat, then the final position.
Move RunMove(const Target& target, const CollisionVector& from, const CollisionVector& to,
             const CollisionVector& radii, int response) {
  MeshCollider* collider = target.geometry ? Soup(*target.geometry) : nullptr;
  CollisionInfo* info = NewCollisionInfo(to.x, to.y, to.z, from.x, from.y, from.z, radii.x, radii.y, radii.z);
  SetCollisionTargetShape(info, target.radius, target.box_min.x, target.box_min.y, target.box_min.z,
                          target.box_max.x, target.box_max.y, target.box_max.z);
  Move move{};
  for (int guard = 0; guard < 20; ++guard) {
    CollisionHit* hit = NewCollisionHit();
    if (!CollisionDetect(info, hit, target.transform, collider, target.method)) {
      DeleteCollisionHit(hit);
      break;
    }
    Contact c{};
    c.normal = V(CollisionNormalX(), CollisionNormalY(), CollisionNormalZ());
    c.time = CollisionHitTime();
    const bool more = CollisionResponse(info, hit, response);
    c.contact = V(CollisionContactX(), CollisionContactY(), CollisionContactZ());
    move.contacts.push_back(c);
    DeleteCollisionHit(hit);
    if (!more) break;
  }
  move.final = CollisionFinal(info);
  move.final_pos = V(CollisionFinalX(), CollisionFinalY(), CollisionFinalZ());
  move.no_hits = info->no_hits;
  DeleteCollisionInfo(info);
  DeleteMeshCollider(collider);
  return move;
}

#define EXPECT_VEC_NEAR(a, b, tol)    \
  do {                                \
    EXPECT_NEAR((a).x, (b).x, (tol)); \
    EXPECT_NEAR((a).y, (b).y, (tol)); \
    EXPECT_NEAR((a).z, (b).z, (tol)); \
  } while (0)

CollisionTransform Placed(const CollisionVector& r0, const CollisionVector& r1, const CollisionVector& r2,
                          const CollisionVector& pos) {
  CollisionTransform t;
  t.matrix.row0 = r0;
  t.matrix.row1 = r1;
  t.matrix.row2 = r2;
  t.position = pos;
  return t;
}

CollisionTransform At(const CollisionVector& pos) { return Placed(V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), pos); }

TEST(CollisionInfo, NewScalesAnEllipsoidIntoASphere) {
  CollisionInfo* info = NewCollisionInfo(3, -4, 0, 0, 8, 0, 1, 2, 1);
  EXPECT_FLOAT_EQ(info->y_scale, 0.5f);
  EXPECT_FLOAT_EQ(info->y_unscale, 2.0f);
  EXPECT_FLOAT_EQ(info->ellipsoid.matrix.row1.y, 0.5f);
  EXPECT_FLOAT_EQ(info->radius, 1.0f);
  EXPECT_VEC_NEAR(info->dest, V(3, -2, 0), 0);
  EXPECT_VEC_NEAR(info->src, V(0, 4, 0), 0);
  EXPECT_VEC_NEAR(info->start, V(0, 8, 0), 0);  // unscaled
  EXPECT_VEC_NEAR(info->line.origin, V(0, 4, 0), 0);
  EXPECT_VEC_NEAR(info->line.direction, V(3, -6, 0), 0);
  EXPECT_VEC_NEAR(info->first_dir, V(3, -6, 0), 0);
  EXPECT_FLOAT_EQ(info->remaining, std::sqrt(45.0f));
  EXPECT_FLOAT_EQ(info->remaining_h, 3.0f);
  EXPECT_EQ(info->target_radius, 1.0f);
  EXPECT_EQ(info->no_hits, 0);
  // No response yet: there is no final position to report.
  EXPECT_FALSE(CollisionFinal(info));
  DeleteCollisionInfo(info);

  // Equal radii, and a radius without a partner, are swept unscaled.
  for (const CollisionVector radii : {V(2, 2, 2), V(0, 0, 0), V(0, 3, 0)}) {
    CollisionInfo* sphere = NewCollisionInfo(0, -4, 0, 0, 8, 0, radii.x, radii.y, radii.z);
    EXPECT_EQ(sphere->y_scale, 1.0f);
    EXPECT_EQ(sphere->src.y, 8.0f);
    DeleteCollisionInfo(sphere);
  }
}

const Scene& World() {
  static const Scene scene;
  return scene;
}

TEST(CollisionResponse, StopPutsTheSphereJustInFrontOfTheContact) {
  const float r2 = std::sqrt(2.0f);
  const float c45 = std::sqrt(0.5f);
  struct Case {
    const char* name;
    Target target;
    CollisionVector from, to, radii;
    CollisionVector final_pos, contact, normal;
    float time;
  } cases[] = {
      {"floor", {2, At(V(0, 0, 0)), &World().floor, 1, {}, {}}, V(0, 5, 0), V(0, -5, 0), V(1, 1, 1),
       V(0, 1.001f, 0), V(0, 0, 0), V(0, 1, 0), 0.4f},
      {"floor, radii (1, 2, 1)", {2, At(V(0, 0, 0)), &World().floor, 1, {}, {}}, V(0, 10, 0), V(0, -10, 0),
       V(1, 2, 1), V(0, 2.002f, 0), V(0, 0, 0), V(0, 1, 0), 0.4f},
      {"sphere", {1, At(V(0, 0, 0)), nullptr, 1, {}, {}}, V(-5, 0, 0), V(5, 0, 0), V(1, 1, 1),
       V(-2.001f, 0, 0), V(-1, 0, 0), V(-1, 0, 0), 0.3f},
      {"box", {3, At(V(0, 0, 0)), nullptr, 1, V(-1, -1, -1), V(1, 1, 1)}, V(0, 5, 0), V(0, -5, 0), V(1, 1, 1),
       V(0, 2.001f, 0), V(0, 1, 0), V(0, 1, 0), 0.3f},
      // A tall ellipsoid rests on the box's top with its full vertical radius.
      {"box, radii (1, 2, 1)", {3, At(V(0, 0, 0)), nullptr, 1, V(-1, -1, -1), V(1, 1, 1)}, V(0, 6, 0),
       V(0, -6, 0), V(1, 2, 1), V(0, 3.002f, 0), V(0, 1, 0), V(0, 1, 0), 0.25f},
      // The box's own scale counts: scaled 2 and raised 1, its top is at 3.
      {"scaled box", {3, Placed(V(2, 0, 0), V(0, 2, 0), V(0, 0, 2), V(0, 1, 0)), nullptr, 1, V(-1, -1, -1),
                      V(1, 1, 1)},
       V(0, 8, 0), V(0, -2, 0), V(1, 1, 1), V(0, 4.001f, 0), V(0, 3, 0), V(0, 1, 0), 0.4f},
      // Turned 45 degrees about y, a vertical edge faces the sphere.
      {"turned box", {3, Placed(V(c45, 0, -c45), V(0, 1, 0), V(c45, 0, c45), V(0, 0, 0)), nullptr, 1,
                      V(-1, -1, -1), V(1, 1, 1)},
       V(-5, 0, 0), V(5, 0, 0), V(0.5f, 0.5f, 0.5f), V(-r2 - 0.501f, 0, 0), V(-r2, 0, 0), V(-1, 0, 0),
       (5 - r2 - 0.5f) / 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Move m = RunMove(c.target, c.from, c.to, c.radii, 1);
    ASSERT_TRUE(m.final);
    ASSERT_EQ(m.contacts.size(), 1u);
    EXPECT_EQ(m.no_hits, 1);
    EXPECT_VEC_NEAR(m.final_pos, c.final_pos, kTol);
    EXPECT_VEC_NEAR(m.contacts[0].contact, c.contact, kTol);
    EXPECT_VEC_NEAR(m.contacts[0].normal, c.normal, kTol);
    EXPECT_NEAR(m.contacts[0].time, c.time, kTol);
  }
}

TEST(CollisionResponse, SlidesAlongWhatItTouches) {
  const Scene& w = World();
  const Target floor{2, At(V(0, 0, 0)), &w.floor, 1, {}, {}};
  const Target slope{2, At(V(0, 0, 0)), &w.slope, 1, {}, {}};
  const Target wall{2, At(V(0, 0, 0)), &w.wall, 1, {}, {}};
  const Target corner{2, At(V(0, 0, 0)), &w.corner, 1, {}, {}};
  const float c30 = std::cos(30.0f * 3.14159265f / 180.0f);
  const float slope_y = 1.0f / c30 + 0.001f / c30;
  // Sliding down the slope ends where the end point, pushed out along the
  // normal (-0.5, c30, 0), meets the plane 1.001 in front of it.
  const float push = 5.0f * c30 + 1.001f;
  struct Case {
    const char* name;
    const Target* target;
    CollisionVector from, to;
    int response;
    CollisionVector final_pos;
    size_t contacts;
  } cases[] = {
      {"diagonally onto the floor", &floor, V(0, 3, 0), V(4, -1, 0), 2, V(4, 1.001f, 0), 1},
      {"diagonally onto the floor, no slopes", &floor, V(0, 3, 0), V(4, -1, 0), 3, V(4, 1.001f, 0), 1},
      {"straight down a slope", &slope, V(0, 5, 0), V(0, -5, 0), 2, V(-0.5f * push, -5 + c30 * push, 0), 1},
      // Falling straight down: no horizontal distance left to slide.
      {"straight down a slope, no slopes", &slope, V(0, 5, 0), V(0, -5, 0), 3, V(0, slope_y, 0), 1},
      {"diagonally down a wall", &wall, V(-5, 2, 0), V(5, -2, 0), 2, V(-1.001f, -2, 0), 1},
      // Straight into the wall horizontally: the slide would be vertical only.
      {"diagonally down a wall, no slopes", &wall, V(-5, 2, 0), V(5, -2, 0), 3, V(-1.001f, 0.4004f, 0), 1},
      // Head on: nothing of the movement lies along the wall.
      {"head on into a wall", &wall, V(-5, 0, 0), V(5, 0, 0), 2, V(-1.001f, 0, 0), 1},
      {"into a corner: down the crease", &corner, V(-3, 0, -2), V(3, -1, 4), 2, V(-1.001f, -1, -1.001f), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Move m = RunMove(*c.target, c.from, c.to, V(1, 1, 1), c.response);
    ASSERT_TRUE(m.final);
    EXPECT_EQ(m.contacts.size(), c.contacts);
    EXPECT_VEC_NEAR(m.final_pos, c.final_pos, kTol);
    // Each contact has its own point and normal, in order of occurrence.
    for (size_t i = 1; i < m.contacts.size(); ++i) {
      EXPECT_GT(CvLength(CvSub(m.contacts[i].normal, m.contacts[i - 1].normal)), 0.1f);
    }
    // Never farther than the movement was long.
    EXPECT_LE(CvLength(CvSub(m.final_pos, c.from)), CvLength(CvSub(c.to, c.from)) + kTol);
  }
}

TEST(CollisionResponse, ThirdPlaneWithNoRoomEndsTheMove) {
  // Sliding down the crease of two walls onto a floor that falls toward them:
  // pushed along the floor, the sphere would go into the walls, so it stays
  // where it met the floor.
  const Target target{2, At(V(0, 0, 0)), &World().corner_sloped, 1, {}, {}};
  const Move m = RunMove(target, V(-3, 0, -2), V(3, -8, 4), V(1, 1, 1), 2);
  ASSERT_TRUE(m.final);
  ASSERT_EQ(m.contacts.size(), 3u);
  EXPECT_EQ(m.no_hits, 3);
  EXPECT_NEAR(m.final_pos.x, -1.001f, kTol);
  EXPECT_NEAR(m.final_pos.z, -1.001f, kTol);
  // 1.001 in front of the floor plane (normal (0.3, 1, 0) normalised, through y = -3).
  const float len = std::sqrt(1.09f);
  const float dist = (0.3f * m.final_pos.x + (m.final_pos.y + 3)) / len;
  EXPECT_NEAR(dist, 1.001f, kTol);
}

TEST(CollisionResponse, GivingUpLeavesTheSphereAtItsFirstStart) {
  // Ten contacts: a curved floor that turns the sphere up by 7 degrees at
  // every segment.
  const Target bowl{2, At(V(0, 0, 0)), &World().bowl, 1, {}, {}};
  const Move m = RunMove(bowl, V(0.2f, 0.3f, 0), V(20, -1, 0), V(0.1f, 0.1f, 0.1f), 2);
  ASSERT_TRUE(m.final);
  EXPECT_EQ(m.contacts.size(), 10u);
  EXPECT_EQ(m.no_hits, 10);
  EXPECT_VEC_NEAR(m.final_pos, V(0.2f, 0.3f, 0), 0);

  // The same with an ellipsoid: the start comes back unscaled.
  const Move e = RunMove(bowl, V(0.2f, 0.6f, 0), V(20, -2, 0), V(0.1f, 0.2f, 0.1f), 2);
  EXPECT_EQ(e.no_hits, 10);
  EXPECT_VEC_NEAR(e.final_pos, V(0.2f, 0.6f, 0), 0);
}

TEST(CollisionResponse, NearlyParallelPlanesInARowGiveUp) {
  // On the floor, then pressed down by a ceiling within 0.05 degrees of
  // parallel to it: no crease to slide along.
  CollisionInfo* info = NewCollisionInfo(4, -1, 0, 0, 3, 0, 1, 1, 1);
  CollisionHit hit;
  hit.time = 0.5f;
  hit.normal = V(0, 1, 0);
  ASSERT_TRUE(CollisionResponse(info, &hit, 2));
  ASSERT_EQ(info->no_planes, 1);
  hit = CollisionHit{};
  hit.time = 0.5f;
  hit.normal = CvNormalise(V(-0.0005f, -1, 0));
  EXPECT_FALSE(CollisionResponse(info, &hit, 2));
  EXPECT_EQ(info->no_hits, 10);
  ASSERT_TRUE(CollisionFinal(info));
  EXPECT_VEC_NEAR(V(CollisionFinalX(), CollisionFinalY(), CollisionFinalZ()), V(0, 3, 0), 0);
  DeleteCollisionInfo(info);
}

TEST(CollisionDetect, MissesLeaveTheResultsAlone) {
  struct Case {
    const char* name;
    int method;
    bool with_collider;
  } cases[] = {
      {"polygons without a collider", 2, false},
      {"unknown method", 7, true},
      {"method 0", 0, true},
  };
  MeshCollider* floor = Soup(World().floor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collision_results.time = 0.75f;
    CollisionInfo* info = NewCollisionInfo(0, -5, 0, 0, 5, 0, 1, 1, 1);
    CollisionHit hit;
    EXPECT_FALSE(CollisionDetect(info, &hit, At(V(0, 0, 0)), c.with_collider ? floor : nullptr, c.method));
    EXPECT_EQ(hit.time, 1.0f);
    EXPECT_EQ(CollisionHitTime(), 0.75f);
    DeleteCollisionInfo(info);
  }
  DeleteMeshCollider(floor);
}

TEST(PickDetect, ReportsContactNormalAndTimeByMode) {
  MeshInfo* info = NewMeshInfo();
  for (const Tri& t : World().floor) {
    const int base = static_cast<int>(info->vertices.size());
    for (const CollisionVector& p : t) AddVertexToInfo(info, p.x, p.y, p.z);
    AddTriangleToInfo(info, 7, base, base + 1, base + 2, 3);
  }
  MeshCollider* floor = NewMeshCollider(info);
  DeleteMeshInfo(info);
  struct Case {
    const char* name;
    int mode;
    CollisionTransform transform;
    const MeshCollider* collider;
    float radius;
    bool hit;
    float time;
    CollisionVector contact, normal;
    int surface, triangle;
  } cases[] = {
      {"sphere", 1, At(V(0, -1, 0)), nullptr, 0.5f, true, 0.35f, V(0, 0, 0), V(0, 1, 0), 0, 0},
      {"box", 3, At(V(0, -1, 0)), nullptr, 0, true, 0.4f, V(0, 0, 0), V(0, 1, 0), 0, 0},
      {"polygons", 2, At(V(0, 0, 0)), floor, 0, true, 0.4f, V(0, 0, 0), V(0, 1, 0), 3, 7},
      {"thick polygons", 2, At(V(0, 0, 0)), floor, 1, true, 0.3f, V(0, 0, 0), V(0, 1, 0), 3, 7},
      {"polygons without a tree", 2, At(V(0, 0, 0)), nullptr, 0, false, 0, {}, {}, 0, 0},
  };
  CollisionInfo* query = NewCollisionInfo(0, 0, 0, 0, 0, 0, 0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CollisionLine line{V(0, 4, 0), V(0, -10, 0)};
    SetCollisionTargetShape(query, 1, -1, -1, -1, 1, 1, 1);
    collision_results = CollisionResults{};
    CollisionHit hit;
    ASSERT_EQ(PickDetect(query, line, c.radius, &hit, c.transform, c.collider, c.mode), c.hit);
    if (!c.hit) continue;
    EXPECT_NEAR(CollisionHitTime(), c.time, kTol);
    EXPECT_VEC_NEAR(V(CollisionContactX(), CollisionContactY(), CollisionContactZ()), c.contact, kTol);
    EXPECT_VEC_NEAR(V(CollisionNormalX(), CollisionNormalY(), CollisionNormalZ()), c.normal, kTol);
    EXPECT_EQ(CollisionHitSurface(), c.surface);
    EXPECT_EQ(CollisionHitTriangle(), c.triangle);
  }
  DeleteCollisionInfo(query);
  DeleteMeshCollider(floor);
}

}  // namespace
