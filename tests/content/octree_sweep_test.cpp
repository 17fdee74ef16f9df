// An octree's sweep gathers only the blocks its stretch can touch; the
// reference form (Terrain::col_unbounded_line) gathers the blocks of every
// node the line test keeps, behind the sweep's start included. Random
// sweeps over uneven block floors, in octrees moved, turned and scaled
// unevenly, with blocks that reach outside their boxes, must find the same
// contacts in both forms to the bit and make the same ordinary meshes
// visible.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/content/octree.h"
#include "engine/core/collision_manager.h"
#include "engine/core/collision_query.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "engine/mesh/mesh.h"
#include "tests/content/sweep_compare.h"

namespace {

using sweep_compare::CompareMove;
using sweep_compare::Move;
using sweep_compare::MoveCheck;
using sweep_compare::Random;

struct Placement {
  const char* name;
  float pos[3], turn[3], scale[3];
};

const Placement kPlacements[] = {
    {"as made", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
    {"moved, turned and scaled", {10, -5, 8}, {0, 35, 0}, {1.5f, 1.5f, 1.5f}},
    {"tilted and scaled unevenly", {-20, 3, -4}, {8, -20, 5}, {2, 0.8f, 1.3f}},
};

class OcTreeSweepTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Terrain::col_unbounded_line = false;
    ClearCollisions();
    for (Mesh* b : blocks_) b->FreeEntity();
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
  }

  // A 16-unit octree holding an uneven floor of cubes in boxes of 2 (one to
  // three high), a few finer cubes in boxes of 1 on top, a block that
  // reaches half a box beyond its own here and there, and ordinary meshes
  // standing on the floor, stored in nodes far above them.
  OcTree* World(const Placement& p, Random& rnd) {
    OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
    Mesh* cube = Block(Mesh::CreateCube(nullptr));
    Mesh* wide = Block(Mesh::CreateSphere(6, nullptr));
    wide->ScaleMesh(1.5f, 1.5f, 1.5f);
    for (int i = 0; i < 8; ++i) {
      for (int k = 0; k < 8; ++k) {
        const float x = -7.0f + 2.0f * i, z = -7.0f + 2.0f * k;
        const int high = 1 + static_cast<int>(rnd.Next() % 3);
        for (int y = 0; y < high; ++y) {
          Mesh* b = rnd.Chance(0.1f) ? wide : cube;
          t->OctreeBlock(b, 3, x, -7.0f + 2.0f * y, z, 0, 0);
        }
        if (rnd.Chance(0.2f)) t->OctreeBlock(cube, 4, x - 0.5f, -7.5f + 2.0f * high, z + 0.5f, 0, 0);
      }
    }
    for (int m = 0; m < 4; ++m) {
      Mesh* post = Mesh::CreateCube(nullptr);
      post->ScaleEntity(0.5f, 2.0f, 0.5f);
      const float x = rnd.Uniform(-6, 6), z = rnd.Uniform(-6, 6);
      post->PositionEntity(x, -1.0f, z);
      post->EntityType(2);
      // Held high above where it stands: only the line through a sweep
      // meets its node, often behind the sweep's start.
      t->OctreeMesh(post, 3, x, 7, z, 0, 0);
    }
    t->PositionEntity(p.pos[0], p.pos[1], p.pos[2]);
    t->RotateEntity(p.turn[0], p.turn[1], p.turn[2]);
    t->ScaleEntity(p.scale[0], p.scale[1], p.scale[2]);
    return t;
  }

  Mesh* Block(Mesh* m) {
    blocks_.push_back(m);
    return m;
  }

  // A move starting a little above or inside the floor, mostly short and
  // downward, now and then long, steep or beside the world.
  static Move RandomMove(OcTree* t, Random& rnd) {
    const float x = rnd.Uniform(-9, 9), y = rnd.Uniform(-6, 0), z = rnd.Uniform(-9, 9);
    Entity::TFormPoint(x, y, z, t, nullptr);
    Move m;
    m.from[0] = Entity::TFormedX();
    m.from[1] = Entity::TFormedY();
    m.from[2] = Entity::TFormedZ();
    const float kind = rnd.Uniform(0, 1);
    const float length = kind < 0.7f ? rnd.Uniform(0.02f, 2.0f) : kind < 0.95f ? rnd.Uniform(2, 10) : rnd.Uniform(10, 30);
    float d[3] = {rnd.Uniform(-1, 1), rnd.Uniform(-1.2f, 0.5f), rnd.Uniform(-1, 1)};
    if (rnd.Chance(0.05f)) d[0] = d[2] = 0.0f;
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; ++k) m.to[k] = m.from[k] + (len > 0.0f ? d[k] * length / len : 0.0f);
    m.rx = rnd.Uniform(0.2f, 1.5f);
    m.ry = rnd.Chance(0.5f) ? m.rx : m.rx * rnd.Uniform(0.4f, 3.0f);
    return m;
  }

  std::vector<Mesh*> blocks_;
};

TEST_F(OcTreeSweepTest, BoundedSweepsFindWhatTheWholeGatheringFinds) {
  constexpr int kMoves = 400;  // per placement
  Random rnd(20261216);
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    OcTree* t = World(p, rnd);
    long long whole = 0, bounded = 0;
    int moves_with_contacts = 0, faults = 0, visibility_faults = 0;
    for (int i = 0; i < kMoves; ++i) {
      const Move m = RandomMove(t, rnd);
      const int response = 1 + static_cast<int>(rnd.Next() % 3);
      const MoveCheck mc = CompareMove(t, m, response, false);
      whole += mc.line_triangles;
      bounded += mc.bounded_triangles;
      if (mc.contacts > 0) ++moves_with_contacts;
      if (!mc.fault.empty() && ++faults <= 5) {
        ADD_FAILURE() << "move " << i << " from " << m.from[0] << "," << m.from[1] << "," << m.from[2] << " to "
                      << m.to[0] << "," << m.to[1] << "," << m.to[2] << ", radii " << m.rx << " x " << m.ry
                      << ", response " << response << ": " << mc.fault;
      }

      // The same ordinary meshes come into view in both forms.
      CollisionInfo* info = NewCollisionInfo(m.to[0], m.to[1], m.to[2], m.from[0], m.from[1], m.from[2], m.rx,
                                             m.ry, m.rx);
      std::vector<Mesh*> seen[2];
      for (int form = 0; form < 2; ++form) {
        Terrain::col_unbounded_line = form == 0;
        t->TreeCheck(info);
        seen[form].assign(t->col_mesh_list.begin(), t->col_mesh_list.end());
      }
      Terrain::col_unbounded_line = false;
      DeleteCollisionInfo(info);
      if (seen[0] != seen[1]) ++visibility_faults;
    }
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(visibility_faults, 0);
    EXPECT_GT(moves_with_contacts, kMoves / 3);
    EXPECT_LT(bounded, whole) << "the bounded trees hold less";
  }
}

TEST_F(OcTreeSweepTest, PicksFindWhatTheWholeGatheringFinds) {
  Random rnd(91);
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    OcTree* t = World(p, rnd);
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
      if (!std::equal(got[0], got[0] + 8, got[1]) && ++mismatches <= 5) {
        ADD_FAILURE() << "pick " << i << ": whole gathering hit " << got[0][0] << " time " << got[0][7]
                      << "; bounded hit " << got[1][0] << " time " << got[1][7];
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(hits, 30);
  }
}

// Whole collision passes, the ordinary meshes taking part: every update
// run from the same state once in each form ends alike.
TEST_F(OcTreeSweepTest, CollisionPassesEndAlikeInBothForms) {
  constexpr int kBalls = 9, kUpdates = 30;
  Random rnd(5151);
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    OcTree* t = World(p, rnd);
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
            seen[form].insert(seen[form].end(), {ball->CollisionEntity(i) == t ? 1.0f : 0.0f, ball->CollisionX(i),
                                                 ball->CollisionY(i), ball->CollisionZ(i), ball->CollisionNX(i),
                                                 ball->CollisionNY(i), ball->CollisionNZ(i), ball->CollisionTime(i)});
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
    EXPECT_GT(contacts, kBalls * kUpdates / 3);
    ClearCollisions();
    for (Pivot* ball : balls) ball->FreeEntity();
    t->FreeEntity();
  }
}

}  // namespace
