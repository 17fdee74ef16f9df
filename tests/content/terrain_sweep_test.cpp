// The terrain's collision split drops the triangles beyond the reach of the
// sweep's own stretch; the infinite line through the sweep, which the split
// first used, is kept as a reference form (Terrain::col_unbounded_line).
// Random sweeps over rough, moved, turned and unevenly scaled terrains, run
// in both forms, must find the same contacts and end in the same places,
// bit for bit, while the bounded form gathers fewer triangles. Where several
// triangles touch at the very same time (a shared edge or corner) the last
// in split order reports the contact, and the bounded tree keeps the line
// tree's order, so even then both forms name the same triangle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/content/terrain.h"
#include "engine/core/collision_manager.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_tree.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "tests/content/sweep_compare.h"

namespace {

using namespace sweep_compare;  // NOLINT: the comparison's vocabulary


const Placement kPlacements[] = {
    {"64, as made", 64, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
    {"100, moved, turned and scaled", 100, {10, -5, 8}, {0, 35, 0}, {1.5f, 1.5f, 1.5f}},
    {"129, tilted and scaled unevenly", 129, {-20, 3, -4}, {8, -20, 5}, {2, 0.8f, 1.3f}},
};

// Rolling hills with noise and the odd spike, so the triangles' bounding
// spheres often fail to hold what is split from them.
Terrain* RoughTerrain(const Placement& p, Random& rnd) {
  Terrain* t = Terrain::CreateTerrain(p.size, nullptr);
  const int n = p.size;
  for (int i = 0; i < (n + 1) * (n + 1); ++i) {
    const float x = static_cast<float>(i / n), z = static_cast<float>(i % n);
    float h = 0.5f + 0.25f * std::sin(x / 7.0f) * std::cos(z / 11.0f) + rnd.Uniform(-0.04f, 0.04f);
    if (rnd.Chance(0.01f)) h += rnd.Uniform(0.3f, 1.2f);
    t->height[i] = h;
  }
  t->UpdateNormals();
  Place(t, p);
  return t;
}

// A move near the surface: from a little above or inside it, mostly short,
// mostly downward, now and then long or off the grid.
Move RandomMove(Terrain* t, Random& rnd) {
  const float s = t->size;
  const float gx = rnd.Uniform(-0.05f * s, 1.05f * s), gz = rnd.Uniform(-0.05f * s, 1.05f * s);
  const int ix = static_cast<int>(std::fmin(std::fmax(gx, 0.0f), s - 1));
  const int iz = static_cast<int>(std::fmin(std::fmax(gz, 0.0f), s - 1));
  const float gy = t->vsize * t->TerrainHeight(ix, iz) + rnd.Uniform(-1.0f, 4.0f);
  Entity::TFormPoint(gx, gy, -gz, t, nullptr);  // grid z is minus the terrain's z
  Move m;
  m.from[0] = Entity::TFormedX();
  m.from[1] = Entity::TFormedY();
  m.from[2] = Entity::TFormedZ();
  const float kind = rnd.Uniform(0.0f, 1.0f);
  const float length = kind < 0.7f ? rnd.Uniform(0.02f, 2.0f) : kind < 0.95f ? rnd.Uniform(2.0f, 20.0f)
                                                                               : rnd.Uniform(20.0f, 1.5f * s);
  float d[3] = {rnd.Uniform(-1, 1), rnd.Uniform(-1.2f, 0.5f), rnd.Uniform(-1, 1)};
  if (rnd.Chance(0.05f)) d[0] = d[2] = 0.0f;  // straight up or down
  const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (int k = 0; k < 3; ++k) m.to[k] = m.from[k] + (len > 0.0f ? d[k] * length / len : 0.0f);
  m.rx = rnd.Uniform(0.2f, 2.0f);
  m.ry = rnd.Chance(0.5f) ? m.rx : m.rx * rnd.Uniform(0.4f, 3.0f);
  return m;
}

class TerrainSweepTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Terrain::col_unbounded_line = false;
    ClearCollisions();
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
  }
};

TEST_F(TerrainSweepTest, BoundedSweepsFindWhatTheInfiniteLineFinds) {
  constexpr int kMoves = 500;  // per terrain
  Random rnd(20261215);
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    Terrain* t = RoughTerrain(p, rnd);
    const Tally tally = CompareMoves(t, kMoves, rnd, [t](Random& r) { return RandomMove(t, r); });
    EXPECT_EQ(tally.faults, 0);
    // Enough of the moves touch the terrain for the comparison to mean
    // something; the bounded form gathers less.
    EXPECT_GT(tally.moves_with_contacts, kMoves / 3);
    EXPECT_LT(tally.bounded_triangles, tally.line_triangles);
    t->FreeEntity();
  }
}

TEST_F(TerrainSweepTest, AShortSweepAlongTheTerrainGathersOnlyAroundItself) {
  // A smooth 256 terrain and a sphere moving one unit along x just above
  // it: the line through the sweep runs over the whole grid, the sweep does
  // not.
  Terrain* t = Terrain::CreateTerrain(256, nullptr);
  for (int i = 0; i < 257 * 257; ++i) t->height[i] = 0.5f + 0.1f * std::sin(static_cast<float>(i / 256) / 20.0f);
  const float y = t->vsize * t->TerrainHeight(100, 100) + 1.2f;
  CollisionInfo* info = NewCollisionInfo(101, y, -100, 100, y, -100, 1, 1, 1);
  int count[2];
  float farthest[2];
  for (int form = 0; form < 2; ++form) {
    Terrain::col_unbounded_line = form == 0;
    t->TreeCheck(info);
    count[form] = Terrain::triangleindex;
    farthest[form] = 0.0f;
    for (const CollisionVector& v : t->col_tree->vertices) {
      const float dx = v.x < 100 ? 100 - v.x : v.x > 101 ? v.x - 101 : 0.0f;
      farthest[form] = std::max(farthest[form], std::hypot(dx, v.z + 100));
    }
  }
  Terrain::col_unbounded_line = false;
  DeleteCollisionInfo(info);
  EXPECT_GT(farthest[0], 100.0f) << "the line's triangles reach far along it";
  EXPECT_LT(farthest[1], 8.0f) << "the sweep's stay near it";
  EXPECT_GT(count[1], 0);
  EXPECT_LT(count[1] * 4, count[0]);
}

TEST_F(TerrainSweepTest, PicksFindWhatTheInfiniteLineFinds) {
  Random rnd(77);
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    Terrain* t = RoughTerrain(p, rnd);
    t->EntityPickMode(kCollisionMethodPolygon);
    const PickTally tally = ComparePicks(t, 150, rnd, [t](Random& r) { return RandomMove(t, r); });
    EXPECT_EQ(tally.mismatches, 0);
    EXPECT_GT(tally.hits, 30);
    t->FreeEntity();
  }
}

// Whole collision passes: ellipsoids of the three responses moved over each
// terrain, every update run from the same state once in each form.
TEST_F(TerrainSweepTest, CollisionPassesEndAlikeInBothForms) {
  Random rnd(4242);
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    Terrain* t = RoughTerrain(p, rnd);
    ExpectPassesAlike(t, rnd, [t](Random& r) { return RandomMove(t, r); });
    t->FreeEntity();
  }
}

}  // namespace
