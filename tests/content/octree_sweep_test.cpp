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

using namespace sweep_compare;  // NOLINT: the comparison's vocabulary


const Placement kPlacements[] = {
    {"as made", 0, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
    {"moved, turned and scaled", 0, {10, -5, 8}, {0, 35, 0}, {1.5f, 1.5f, 1.5f}},
    {"tilted and scaled unevenly", 0, {-20, 3, -4}, {8, -20, 5}, {2, 0.8f, 1.3f}},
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
    Place(t, p);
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
    int visibility_faults = 0;
    const Tally tally = CompareMoves(
        t, kMoves, rnd,
        [&](Random& r) {
          const Move m = RandomMove(t, r);
          // The same ordinary meshes come into view in both forms.
          CollisionInfo* info =
              NewCollisionInfo(m.to[0], m.to[1], m.to[2], m.from[0], m.from[1], m.from[2], m.rx, m.ry, m.rx);
          std::vector<Mesh*> seen[2];
          for (int form = 0; form < 2; ++form) {
            Terrain::col_unbounded_line = form == 0;
            t->TreeCheck(info);
            seen[form].assign(t->col_mesh_list.begin(), t->col_mesh_list.end());
          }
          Terrain::col_unbounded_line = false;
          DeleteCollisionInfo(info);
          if (seen[0] != seen[1]) ++visibility_faults;
          return m;
        },
        false);
    EXPECT_EQ(tally.faults, 0);
    EXPECT_EQ(visibility_faults, 0);
    EXPECT_GT(tally.moves_with_contacts, kMoves / 3);
    EXPECT_LT(tally.bounded_triangles, tally.line_triangles) << "the bounded trees hold less";
  }
}

TEST_F(OcTreeSweepTest, PicksFindWhatTheWholeGatheringFinds) {
  Random rnd(91);
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    OcTree* t = World(p, rnd);
    t->EntityPickMode(kCollisionMethodPolygon);
    const PickTally tally = ComparePicks(t, 150, rnd, [t](Random& r) { return RandomMove(t, r); });
    EXPECT_EQ(tally.mismatches, 0);
    EXPECT_GT(tally.hits, 30);
  }
}

// Whole collision passes, the ordinary meshes taking part: every update
// run from the same state once in each form ends alike.
TEST_F(OcTreeSweepTest, CollisionPassesEndAlikeInBothForms) {
  Random rnd(5151);
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    OcTree* t = World(p, rnd);
    ExpectPassesAlike(t, rnd, [t](Random& r) { return RandomMove(t, r); });
    t->FreeEntity();
  }
}

}  // namespace
