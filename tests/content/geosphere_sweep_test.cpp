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

using namespace sweep_compare;  // NOLINT: the comparison's vocabulary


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
  Place(g, p);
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
    const Tally tally = CompareMoves(g, kMoves, rnd, [g](Random& r) { return RandomMove(g, r); });
    EXPECT_EQ(tally.faults, 0);
    EXPECT_GT(tally.moves_with_contacts, kMoves / 5);
    EXPECT_LT(tally.bounded_triangles * 2, tally.line_triangles) << "the bounded trees hold far fewer triangles";
    g->FreeEntity();
  }
}

TEST_F(GeosphereSweepTest, PicksAndCollisionPassesEndAlikeInBothForms) {
  Random rnd(1313);
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    Geosphere* g = RoughPlanet(p, rnd);
    g->EntityPickMode(kCollisionMethodPolygon);
    const PickTally picks = ComparePicks(g, 100, rnd, [g](Random& r) { return RandomMove(g, r); });
    EXPECT_EQ(picks.mismatches, 0);
    EXPECT_GT(picks.hits, 20);

    // Balls falling onto the planet and pushed about.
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
    const PassTally passes = ComparePasses(g, balls, 20, [&rnd](Pivot* ball) {
      const float x = ball->EntityX(1), y = ball->EntityY(1), z = ball->EntityZ(1);
      const float r = std::max(1.0f, std::sqrt(x * x + y * y + z * z));
      ball->TranslateEntity(-x / r + rnd.Uniform(-0.8f, 0.8f), -y / r + rnd.Uniform(-0.8f, 0.8f),
                            -z / r + rnd.Uniform(-0.8f, 0.8f));
    });
    EXPECT_EQ(passes.faults, 0);
    EXPECT_GT(passes.contacts, 20);
    ClearCollisions();
    for (Pivot* ball : balls) ball->FreeEntity();
    g->FreeEntity();
  }
}

}  // namespace
