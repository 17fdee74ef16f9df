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

using sweep_compare::CompareMove;
using sweep_compare::Move;
using sweep_compare::MoveCheck;
using sweep_compare::Random;

// Where a terrain stands: position, rotation, scale.
struct Placement {
  const char* name;
  int size;
  float pos[3], turn[3], scale[3];
};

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
  t->PositionEntity(p.pos[0], p.pos[1], p.pos[2]);
  t->RotateEntity(p.turn[0], p.turn[1], p.turn[2]);
  t->ScaleEntity(p.scale[0], p.scale[1], p.scale[2]);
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
    long long line_triangles = 0, bounded_triangles = 0;
    int moves_with_contacts = 0, faults = 0;
    for (int i = 0; i < kMoves; ++i) {
      const Move m = RandomMove(t, rnd);
      const int response = 1 + static_cast<int>(rnd.Next() % 3);  // stop, slide, slide without slopes
      const MoveCheck mc = CompareMove(t, m, response);
      line_triangles += mc.line_triangles;
      bounded_triangles += mc.bounded_triangles;
      if (mc.contacts > 0) ++moves_with_contacts;
      if (!mc.fault.empty() && ++faults <= 5) {
        ADD_FAILURE() << "move " << i << " from " << m.from[0] << "," << m.from[1] << "," << m.from[2] << " to "
                      << m.to[0] << "," << m.to[1] << "," << m.to[2] << ", radii " << m.rx << " x " << m.ry
                      << ", response " << response << ": " << mc.fault;
      }
    }
    EXPECT_EQ(faults, 0);
    // Enough of the moves touch the terrain for the comparison to mean
    // something; the bounded form gathers less.
    EXPECT_GT(moves_with_contacts, kMoves / 3);
    EXPECT_LT(bounded_triangles, line_triangles);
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
    int hits = 0, mismatches = 0;
    for (int i = 0; i < 150; ++i) {
      const Move m = RandomMove(t, rnd);
      const float radius = rnd.Chance(0.4f) ? 0.0f : m.rx;
      float got[2][8];
      for (int form = 0; form < 2; ++form) {
        Terrain::col_unbounded_line = form == 0;
        Entity* e = LinePick(m.from[0], m.from[1], m.from[2], m.to[0] - m.from[0], m.to[1] - m.from[1],
                             m.to[2] - m.from[2], radius);
        const float r[8] = {e == t ? 1.0f : 0.0f, picked_x, picked_y, picked_z, picked_nx, picked_ny, picked_nz,
                            picked_time};
        std::copy(r, r + 8, got[form]);
      }
      Terrain::col_unbounded_line = false;
      if (got[0][0] != 0.0f) ++hits;
      // Entity, point, normal and time, to the bit.
      bool same = true;
      for (int k = 0; k < 8; ++k) same = same && got[0][k] == got[1][k];
      if (!same && ++mismatches <= 5) {
        ADD_FAILURE() << "pick " << i << ": line hit " << got[0][0] << " at " << got[0][1] << "," << got[0][2]
                      << "," << got[0][3] << " time " << got[0][7] << "; bounded hit " << got[1][0] << " at "
                      << got[1][1] << "," << got[1][2] << "," << got[1][3] << " time " << got[1][7];
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(hits, 30);
    t->FreeEntity();
  }
}

// Whole collision passes: ellipsoids of the three responses moved over each
// terrain, every update run from the same state once in each form. The
// records and end positions agree bit for bit (the triangle's number aside:
// it is the triangle's place in a tree the two forms fill differently).
TEST_F(TerrainSweepTest, CollisionPassesEndAlikeInBothForms) {
  constexpr int kBalls = 9, kUpdates = 30;
  Random rnd(4242);
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    Terrain* t = RoughTerrain(p, rnd);
    t->EntityType(2);
    Collisions(1, 2, kCollisionMethodPolygon, kCollisionResponseStop);
    Collisions(3, 2, kCollisionMethodPolygon, kCollisionResponseSlide);
    Collisions(4, 2, kCollisionMethodPolygon, kCollisionResponseSlideNoSlopes);
    std::vector<Pivot*> balls;
    for (int b = 0; b < kBalls; ++b) {
      const Move m = RandomMove(t, rnd);
      Pivot* ball = Pivot::CreatePivot(nullptr);
      ball->EntityRadius(m.rx, m.ry);
      ball->PositionEntity(m.from[0], m.from[1] + 2.0f, m.from[2]);
      ball->EntityType(b % 3 == 0 ? 1 : b % 3 == 1 ? 3 : 4);
      ball->ResetEntity();
      balls.push_back(ball);
    }
    int contacts = 0, faults = 0;
    for (int u = 0; u < kUpdates; ++u) {
      std::vector<float> before;
      for (Pivot* ball : balls) {
        ball->TranslateEntity(rnd.Uniform(-0.8f, 0.8f), rnd.Uniform(-1.0f, 0.2f), rnd.Uniform(-0.8f, 0.8f));
        before.insert(before.end(), {ball->EntityX(1), ball->EntityY(1), ball->EntityZ(1), ball->old_x,
                                     ball->old_y, ball->old_z});
      }
      std::vector<float> seen[2];
      std::vector<int> counts[2];
      for (int form = 0; form < 2; ++form) {
        for (size_t b = 0; b < balls.size(); ++b) {
          const float* s = &before[6 * b];
          balls[b]->PositionEntity(s[0], s[1], s[2], 1);
          balls[b]->old_x = s[3];
          balls[b]->old_y = s[4];
          balls[b]->old_z = s[5];
        }
        Terrain::col_unbounded_line = form == 0;
        UpdateCollisions();
        Terrain::col_unbounded_line = false;
        for (Pivot* ball : balls) {
          counts[form].push_back(ball->CountCollisions());
          for (int i = 1; i <= ball->CountCollisions(); ++i) {
            counts[form].push_back(ball->CollisionEntity(i) == t ? 1 : 0);
            seen[form].insert(seen[form].end(), {ball->CollisionX(i), ball->CollisionY(i), ball->CollisionZ(i),
                                                 ball->CollisionNX(i), ball->CollisionNY(i), ball->CollisionNZ(i),
                                                 ball->CollisionTime(i)});
          }
          seen[form].insert(seen[form].end(), {ball->EntityX(1), ball->EntityY(1), ball->EntityZ(1)});
        }
      }
      contacts += static_cast<int>(seen[1].size() - 3 * balls.size()) / 7;
      if (counts[0] != counts[1] || seen[0].size() != seen[1].size()) {
        ++faults;
        continue;
      }
      if (seen[0] != seen[1]) ++faults;
      // The next update starts from where this one left the balls.
      for (Pivot* ball : balls) {
        ball->old_x = ball->EntityX(1);
        ball->old_y = ball->EntityY(1);
        ball->old_z = ball->EntityZ(1);
      }
    }
    EXPECT_EQ(faults, 0);
    EXPECT_GT(contacts, kBalls * kUpdates / 3);
    ClearCollisions();
    for (Pivot* ball : balls) ball->FreeEntity();
    t->FreeEntity();
  }
}

}  // namespace
