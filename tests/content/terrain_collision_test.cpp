// Terrain collision trees: what a query's sweep line gathers, ellipsoids
// stopping and sliding on a terrain through the collision pass, and picks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/content/terrain.h"
#include "engine/core/collision_manager.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_tree.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"

namespace {

// Elevation per grid unit of x of the slope below: 30 * (1 / 64).
constexpr float kSlope = 30.0f / 64.0f;

class TerrainCollisionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ClearCollisions();
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    EXPECT_TRUE(Terrain::terrain_list.empty());
  }

  // A terrain rising along x: h(x, z) = x / 64, so the surface is the plane
  // y = kSlope * x wherever grid z <= size - 1 (the last column z = size
  // shares its storage with the next row's z = 0, and is never near).
  static Terrain* Slope(int size = 64) {
    Terrain* t = Terrain::CreateTerrain(size, nullptr);
    for (int x = 0; x <= size; ++x) {
      for (int z = 0; z < size; ++z) t->ModifyTerrain(x, z, static_cast<float>(x) / 64.0f);
    }
    t->UpdateNormals();
    return t;
  }

  // The tree a query from `from` to `to` gathers.
  static const MeshCollider& Gather(Terrain* t, const float from[3], const float to[3], float radius = 1.0f) {
    CollisionInfo* info = NewCollisionInfo(to[0], to[1], to[2], from[0], from[1], from[2], radius, radius, radius);
    t->TreeCheck(info);
    DeleteCollisionInfo(info);
    return *t->col_tree;
  }
};

TEST_F(TerrainCollisionTest, TreeHoldsWhatTheSweepLinePassesThrough) {
  Terrain* t = Slope();
  struct Case {
    const char* name;
    float from[3], to[3];
    bool any;
  };
  const Case cases[] = {
      {"zero length", {20, 30, -20}, {20, 30, -20}, false},
      {"far beside the terrain", {-1000, 10, 100}, {-1000, 10, 200}, false},
      {"down onto it", {20, 30, -20}, {20, 0, -20}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshCollider& tree = Gather(t, c.from, c.to);
    EXPECT_EQ(!tree.triangles.empty(), c.any);
    EXPECT_EQ(static_cast<int>(tree.triangles.size()), Terrain::triangleindex);
  }

  // A terrain without a grid, or one of size 1, offers what it has.
  const float from0[3] = {0.5f, 30, -0.5f}, to0[3] = {0.5f, -30, -0.5f};
  Terrain* empty = Terrain::CreateTerrain(0, nullptr);
  EXPECT_TRUE(Gather(empty, from0, to0).triangles.empty());
  Terrain* one = Terrain::CreateTerrain(1, nullptr);
  EXPECT_FALSE(Gather(one, from0, to0).triangles.empty());

  // A sweep that stays far from the terrain comes near no root midpoint, so
  // nothing splits: in the reference form, which keeps whatever the line
  // meets, the two roots.
  const float far[3] = {32, 10000, -32}, less_far[3] = {32, 9000, -32};
  Terrain::col_unbounded_line = true;
  EXPECT_EQ(Gather(t, far, less_far).triangles.size(), 2u);
  Terrain::col_unbounded_line = false;
  EXPECT_TRUE(Gather(t, far, less_far).triangles.empty()) << "and none the sweep can reach";
  // One that comes down through it splits where it passes, wherever it
  // starts.
  const float below[3] = {32, -10000, -32};
  EXPECT_GT(Gather(t, far, below).triangles.size(), 2u);

  // Triangle t holds vertices 3t, 3t + 1, 3t + 2, listed in reverse, in the
  // terrain's space (z = minus the grid z), all on the slope.
  const float from[3] = {20, 30, -20}, to[3] = {20, 0, -20};
  const MeshCollider& tree = Gather(t, from, to);
  ASSERT_EQ(tree.vertices.size(), 3 * tree.triangles.size());
  for (size_t i = 0; i < tree.triangles.size(); ++i) {
    const MeshInfo::Triangle& tri = tree.triangles[i];
    const int k = static_cast<int>(i);
    EXPECT_EQ(tri.vert0, 3 * k + 2);
    EXPECT_EQ(tri.vert1, 3 * k + 1);
    EXPECT_EQ(tri.vert2, 3 * k);
    EXPECT_EQ(tri.index, k);
    EXPECT_EQ(tri.surface, 0);
  }
  for (const CollisionVector& v : tree.vertices) {
    EXPECT_LE(v.z, 0.0f);
    EXPECT_NEAR(v.y, kSlope * v.x, 1e-4f);
  }
}

TEST_F(TerrainCollisionTest, GatheredTrianglesLieOnASlopeOfAnySize) {
  // Off-grid midpoints of sizes that are not powers of two take the grid's
  // height around them: no vertex of a gathered tree leaves the plane.
  for (int size : {32, 48, 64, 100, 257}) {
    SCOPED_TRACE(size);
    Terrain* t = Slope(size);
    const float s = static_cast<float>(size);
    // Sweeps from just above the surface along and across the grid.
    const float lines[][6] = {
        {0.1f * s, kSlope * 0.1f * s + 1, -0.2f * s, 0.9f * s, kSlope * 0.9f * s + 1, -0.7f * s},
        {0.5f * s, kSlope * 0.5f * s + 2, -0.1f * s, 0.5f * s, kSlope * 0.5f * s - 2, -0.9f * s},
        {0.7f * s, kSlope * 0.7f * s + 3, -0.3f * s, 0.7f * s, kSlope * 0.7f * s - 3, -0.3f * s},
    };
    size_t checked = 0;
    float worst = 0.0f;
    for (const auto& l : lines) {
      const MeshCollider& tree = Gather(t, l, l + 3);
      for (const CollisionVector& v : tree.vertices) {
        if (-v.z > s - 1) continue;
        worst = std::max(worst, std::fabs(v.y - kSlope * v.x));
        ++checked;
      }
    }
    EXPECT_GT(checked, 30u);
    EXPECT_LT(worst, 1e-3f);
    t->FreeEntity();
  }
}

TEST_F(TerrainCollisionTest, DroppedEllipsoidStopsOnTheSurface) {
  // Resting on the plane y = s x, an ellipsoid of radii (rx, ry, rx) has its
  // centre above the surface by sqrt(rx^2 s^2 + ry^2): its support along the
  // unit normal (-s, 1, 0) / L is sqrt(rx^2 s^2 + ry^2) / L, and the normal's
  // y is 1 / L.
  struct Case {
    float rx, ry;
    float x, z;  // where it is dropped, world (grid z = -z)
  };
  const Case cases[] = {{1, 1, 32.3f, -20.7f}, {1, 2, 12.5f, -40.25f}, {0.5f, 0.5f, 50.0f, -5.5f}};
  Terrain* t = Slope();
  t->EntityType(2);
  Collisions(1, 2, kCollisionMethodPolygon, kCollisionResponseStop);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    Pivot* ball = Pivot::CreatePivot(nullptr);
    ball->EntityRadius(c.rx, c.ry);
    ball->PositionEntity(c.x, 40, c.z);
    ball->EntityType(1);
    ball->PositionEntity(c.x, -5, c.z);  // dropped right through the terrain
    UpdateCollisions();

    const float want = kSlope * c.x + std::sqrt(c.rx * c.rx * kSlope * kSlope + c.ry * c.ry);
    EXPECT_NEAR(ball->EntityY(1), want, 5e-3f);
    EXPECT_NEAR(ball->EntityX(1), c.x, 1e-4f);
    EXPECT_NEAR(ball->EntityZ(1), c.z, 1e-4f);
    ASSERT_GE(ball->CountCollisions(), 1);
    EXPECT_EQ(ball->CollisionEntity(1), t);
    EXPECT_EQ(ball->CollisionSurface(1), nullptr);
    ball->FreeEntity();
  }
}

TEST_F(TerrainCollisionTest, EllipsoidsSlideOverTheTerrainWithoutSinking) {
  Collisions(1, 2, kCollisionMethodPolygon, kCollisionResponseSlide);
  // Resting heights above the surface as for the drop: sqrt(rx^2 s^2 + ry^2).
  // Grids that are not powers of two split between grid points: a spike
  // there would stop the slide.
  struct Case {
    int size;
    float rx, ry;
  };
  const Case cases[] = {{64, 1, 1}, {64, 1, 2}, {64, 0.5f, 0.5f}, {32, 1, 1}, {48, 1, 2}, {100, 1, 1}, {257, 0.5f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", " << c.rx << " x " << c.ry);
    Terrain* t = Slope(c.size);
    t->EntityType(2);
    Pivot* ball = Pivot::CreatePivot(nullptr);
    ball->EntityRadius(c.rx, c.ry);
    // 60 frames take it 24 along x and 18 along grid z, inside every grid.
    ball->PositionEntity(4, 10, -22);
    ball->EntityType(1);
    const float rest = std::sqrt(c.rx * c.rx * kSlope * kSlope + c.ry * c.ry);
    float travelled = 0.0f;
    for (int frame = 0; frame < 60; ++frame) {
      const float x0 = ball->EntityX(1);
      ball->TranslateEntity(0.4f, -0.5f, 0.3f);  // uphill, sideways and falling
      UpdateCollisions();
      // Where the camera walk would start the next sweep.
      ball->old_x = ball->EntityX(1);
      ball->old_y = ball->EntityY(1);
      ball->old_z = ball->EntityZ(1);
      travelled += ball->EntityX(1) - x0;
      ASSERT_GE(ball->EntityY(1) - kSlope * ball->EntityX(1), rest - 5e-3f) << "frame " << frame;
    }
    EXPECT_GT(travelled, 10.0f) << "it keeps moving uphill";
    EXPECT_NEAR(ball->EntityY(1) - kSlope * ball->EntityX(1), rest, 0.05f) << "and stays on the surface";
    ball->FreeEntity();
    t->FreeEntity();
  }
}

// A pick meets the fine surface the terrain draws close up and collides
// with, however far from the terrain the ray starts. An all-white 64 terrain
// (as a white image loads: heights 1, the last row x = 64 at 0) is flat at
// its full height around its middle; a split refined only about the ray's
// start would leave a far pick with the two root triangles, whose
// hypotenuse runs from the full height down to the cliff at x = 64.
TEST_F(TerrainCollisionTest, ALongPickHitsTheSurfaceAShortOneDoes) {
  Terrain* t = Terrain::CreateTerrain(64, nullptr);
  for (int x = 0; x < 64; ++x) {
    for (int z = 0; z < 64; ++z) t->ModifyTerrain(x, z, 1.0f);
  }
  t->UpdateNormals();
  t->EntityPickMode(kCollisionMethodPolygon);
  struct Case {
    const char* name;
    float scale_y, from_y, dy;
  };
  const Case cases[] = {
      {"long", 1.0f, 5000, -10000},
      {"short", 1.0f, 50, -100},
      {"long, scaled 0.1 on y", 0.1f, 5000, -10000},
      {"short, scaled 0.1 on y", 0.1f, 50, -100},
      {"long, meeting it near its end", 1.0f, 10000, -10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t->ScaleEntity(1, c.scale_y, 1);
    const float surface = 30.0f * c.scale_y;
    ASSERT_EQ(LinePick(32, c.from_y, -32, 0, c.dy, 0), t);
    EXPECT_NEAR(PickedY(), surface, 0.01f);
    EXPECT_NEAR(PickedTime(), (c.from_y - surface) / -c.dy, 1e-5f);
    EXPECT_NEAR(PickedNY(), 1.0f, 1e-4f);
  }
}

// A long pick meets the detail a short one meets at the pick point, where
// coarse and fine splits disagree. A 64 terrain splits no further than depth
// 11 (its thresholds fill depths 0 to 10), where every 2 x 2 square of the
// grid is a fan of four triangles about its centre; on a flat 0 with one
// grid point (33, 33) raised to 1, the fan of the square 32..34 is a peak of
// height 30, falling to 0 at the square's edges: at grid (33.25, 33) it lies
// at 30 * (34 - 33.25) = 22.5. A split any coarser has no corner at (33, 33)
// and finds the flat 0 there.
TEST_F(TerrainCollisionTest, ALongPickMeetsTheDetailAtThePickPoint) {
  Terrain* t = Terrain::CreateTerrain(64, nullptr);
  t->ModifyTerrain(33, 33, 1.0f);
  t->UpdateNormals();
  t->EntityPickMode(kCollisionMethodPolygon);
  struct Case {
    const char* name;
    float scale_y;
    float at_x, at_y, at_z;  // where the terrain stands
    float from_y, dy;
  };
  const Case cases[] = {
      {"long", 1.0f, 0, 0, 0, 5000, -10000},
      {"short", 1.0f, 0, 0, 0, 50, -100},
      {"long, scaled 0.1 on y", 0.1f, 0, 0, 0, 5000, -10000},
      {"long, the terrain moved", 1.0f, 5, 2, 10, 5000, -10000},
      {"long, meeting it near its end", 1.0f, 0, 0, 0, 10000, -10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t->ScaleEntity(1, c.scale_y, 1);
    t->PositionEntity(c.at_x, c.at_y, c.at_z);
    // Grid (x, z) lies at world (x, y, -z) from where the terrain stands.
    const float x = c.at_x + 33.25f, z = c.at_z - 33.0f;
    const float surface = c.at_y + 22.5f * c.scale_y;
    ASSERT_EQ(LinePick(x, c.from_y, z, 0, c.dy, 0), t);
    EXPECT_NEAR(PickedY(), surface, 0.01f);
    EXPECT_NEAR(PickedX(), x, 1e-3f);
    EXPECT_NEAR(PickedZ(), z, 1e-3f);
    EXPECT_NEAR(PickedTime(), (c.from_y - surface) / -c.dy, 1e-5f);
  }
}

TEST_F(TerrainCollisionTest, PickDownOntoTheTerrainHitsTheSurface) {
  Terrain* t = Slope();
  t->PositionEntity(5, 2, 0);
  t->EntityPickMode(kCollisionMethodPolygon);
  // Grid (32.3, 20.7) lies at world (37.3, 2 + s * 32.3, -20.7).
  Entity* hit = LinePick(37.3f, 100, -20.7f, 0, -200, 0);
  ASSERT_EQ(hit, t);
  EXPECT_NEAR(PickedY(), 2 + kSlope * 32.3f, 1e-3f);
  EXPECT_NEAR(PickedX(), 37.3f, 1e-4f);
  EXPECT_EQ(picked_surface, nullptr);
  // Beside it, nothing.
  EXPECT_EQ(LinePick(-50, 100, -20, 0, -200, 0), nullptr);
}

}  // namespace
