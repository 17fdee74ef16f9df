// A geosphere's collision split drops what the sweep's own stretch cannot
// reach, as the terrain's does; the infinite line through the sweep is the
// reference form (Terrain::col_unbounded_line). Random sweeps over rough
// planets, moved, turned and unevenly scaled, at sizes that are and are not
// powers of two, must find the same contacts in both forms to the bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/content/geosphere.h"
#include "engine/core/collision_manager.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "tests/content/sweep_compare.h"

namespace {

using sweep_compare::CompareMove;
using sweep_compare::Move;
using sweep_compare::MoveCheck;
using sweep_compare::Random;

struct Placement {
  const char* name;
  int size;
  float pos[3], turn[3], scale[3];
};

const Placement kPlacements[] = {
    {"64, as made", 64, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
    {"100, moved, turned and scaled", 100, {10, -5, 8}, {0, 35, 0}, {1.5f, 1.5f, 1.5f}},
    {"256, tilted and scaled unevenly", 256, {-20, 3, -4}, {8, -20, 5}, {2, 0.8f, 1.3f}},
};

// Hills with noise and the odd spike, ten times the default height scale,
// so the split's spheres often fail to hold what is split from them.
Geosphere* RoughPlanet(const Placement& p, Random& rnd) {
  Geosphere* g = Geosphere::CreateGeosphere(p.size, nullptr);
  const int points = (p.size + 1) * (p.size + 1);
  for (int i = 0; i < points; ++i) {
    float h = 0.5f + 0.3f * std::sin(static_cast<float>(i) * 0.37f) + rnd.Uniform(-0.1f, 0.1f);
    if (rnd.Chance(0.01f)) h += rnd.Uniform(0.5f, 1.5f);
    g->height[i] = h;
  }
  g->vsize = 0.2f;
  g->PositionEntity(p.pos[0], p.pos[1], p.pos[2]);
  g->RotateEntity(p.turn[0], p.turn[1], p.turn[2]);
  g->ScaleEntity(p.scale[0], p.scale[1], p.scale[2]);
  return g;
}

// A move from near the surface in a random direction, chosen in the
// planet's own space: mostly short, mostly inward, now and then long or
// along the surface.
Move RandomMove(Geosphere* g, Random& rnd) {
  float d[3];
  float len = 0.0f;
  do {
    for (float& c : d) c = rnd.Uniform(-1, 1);
    len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  } while (len < 0.1f || len > 1.0f);
  // Within the hills or a little above them, in the planet's own units.
  const float r = g->size * (1.0f + g->vsize * rnd.Uniform(0.1f, 1.0f)) + rnd.Uniform(-1.0f, 2.0f);
  const float out[3] = {d[0] / len, d[1] / len, d[2] / len};
  float w[3];
  for (float& c : w) c = rnd.Uniform(-1, 1);
  // Mostly inward, toward the centre.
  if (rnd.Chance(0.8f)) {
    const float in = rnd.Uniform(0.5f, 2.0f);
    for (int k = 0; k < 3; ++k) w[k] -= in * out[k];
  }
  const float kind = rnd.Uniform(0, 1);
  const float length = kind < 0.7f ? rnd.Uniform(0.02f, 2.0f) : kind < 0.95f ? rnd.Uniform(2, 20) : rnd.Uniform(20, 150);
  const float wl = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  float to[3];
  for (int k = 0; k < 3; ++k) to[k] = out[k] * r + (wl > 0.0f ? w[k] * length / wl : 0.0f);
  Move m;
  Entity::TFormPoint(out[0] * r, out[1] * r, out[2] * r, g, nullptr);
  m.from[0] = Entity::TFormedX();
  m.from[1] = Entity::TFormedY();
  m.from[2] = Entity::TFormedZ();
  Entity::TFormPoint(to[0], to[1], to[2], g, nullptr);
  m.to[0] = Entity::TFormedX();
  m.to[1] = Entity::TFormedY();
  m.to[2] = Entity::TFormedZ();
  m.rx = rnd.Uniform(0.2f, 2.0f);
  m.ry = rnd.Chance(0.5f) ? m.rx : m.rx * rnd.Uniform(0.4f, 3.0f);
  return m;
}

class GeosphereSweepTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Terrain::col_unbounded_line = false;
    ClearCollisions();
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
  }
};

TEST_F(GeosphereSweepTest, BoundedSweepsFindWhatTheInfiniteLineFinds) {
  constexpr int kMoves = 400;  // per planet
  Random rnd(20261217);
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    Geosphere* g = RoughPlanet(p, rnd);
    long long line_triangles = 0, bounded_triangles = 0;
    int moves_with_contacts = 0, faults = 0;
    for (int i = 0; i < kMoves; ++i) {
      const Move m = RandomMove(g, rnd);
      const int response = 1 + static_cast<int>(rnd.Next() % 3);
      const MoveCheck mc = CompareMove(g, m, response);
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
    EXPECT_GT(moves_with_contacts, kMoves / 5);
    EXPECT_LT(bounded_triangles * 2, line_triangles) << "the bounded trees hold far fewer triangles";
    g->FreeEntity();
  }
}

TEST_F(GeosphereSweepTest, PicksAndCollisionPassesEndAlikeInBothForms) {
  Random rnd(1313);
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    Geosphere* g = RoughPlanet(p, rnd);
    g->EntityPickMode(kCollisionMethodPolygon);
    int hits = 0, mismatches = 0;
    for (int i = 0; i < 100; ++i) {
      const Move m = RandomMove(g, rnd);
      const float radius = rnd.Chance(0.4f) ? 0.0f : m.rx;
      float got[2][8];
      for (int form = 0; form < 2; ++form) {
        Terrain::col_unbounded_line = form == 0;
        Entity* e = LinePick(m.from[0], m.from[1], m.from[2], m.to[0] - m.from[0], m.to[1] - m.from[1],
                             m.to[2] - m.from[2], radius);
        const float r[8] = {e == g ? 1.0f : 0.0f, picked_x, picked_y, picked_z, picked_nx, picked_ny, picked_nz,
                            picked_time};
        std::copy(r, r + 8, got[form]);
      }
      Terrain::col_unbounded_line = false;
      if (got[0][0] != 0.0f) ++hits;
      if (!std::equal(got[0], got[0] + 8, got[1])) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(hits, 20);

    // Balls falling onto the planet and pushed about, each update run from
    // the same state in both forms.
    g->EntityType(2);
    Collisions(1, 2, kCollisionMethodPolygon, kCollisionResponseSlide);
    std::vector<Pivot*> balls;
    for (int b = 0; b < 6; ++b) {
      const Move m = RandomMove(g, rnd);
      Pivot* ball = Pivot::CreatePivot(nullptr);
      ball->EntityRadius(m.rx, m.ry);
      ball->PositionEntity(m.from[0], m.from[1], m.from[2]);
      ball->EntityType(1);
      ball->ResetEntity();
      balls.push_back(ball);
    }
    int faults = 0, contacts = 0;
    for (int u = 0; u < 20; ++u) {
      std::vector<float> before;
      for (Pivot* ball : balls) {
        const float x = ball->EntityX(1), y = ball->EntityY(1), z = ball->EntityZ(1);
        const float r = std::max(1.0f, std::sqrt(x * x + y * y + z * z));
        ball->TranslateEntity(-x / r + rnd.Uniform(-0.8f, 0.8f), -y / r + rnd.Uniform(-0.8f, 0.8f),
                              -z / r + rnd.Uniform(-0.8f, 0.8f));
        before.insert(before.end(), {ball->EntityX(1), ball->EntityY(1), ball->EntityZ(1), ball->old_x,
                                     ball->old_y, ball->old_z});
      }
      std::vector<float> seen[2];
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
          seen[form].push_back(static_cast<float>(ball->CountCollisions()));
          for (int i = 1; i <= ball->CountCollisions(); ++i) {
            seen[form].insert(seen[form].end(), {ball->CollisionX(i), ball->CollisionY(i), ball->CollisionZ(i),
                                                 ball->CollisionNX(i), ball->CollisionNY(i), ball->CollisionNZ(i),
                                                 ball->CollisionTime(i)});
          }
          seen[form].insert(seen[form].end(), {ball->EntityX(1), ball->EntityY(1), ball->EntityZ(1)});
          contacts += form == 1 ? ball->CountCollisions() : 0;
        }
      }
      if (seen[0] != seen[1]) ++faults;
      for (Pivot* ball : balls) {
        ball->old_x = ball->EntityX(1);
        ball->old_y = ball->EntityY(1);
        ball->old_z = ball->EntityZ(1);
      }
    }
    EXPECT_EQ(faults, 0);
    EXPECT_GT(contacts, 20);
    ClearCollisions();
    for (Pivot* ball : balls) ball->FreeEntity();
    g->FreeEntity();
  }
}

}  // namespace
