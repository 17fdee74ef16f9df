// Chains of entities far deeper than the thread's stack could recurse
// through: drawn, copied, placed and freed whole. Each step must neither
// overflow the stack nor take the chain's length squared (at this depth that
// would run for minutes), and must give what a shallow tree gives: the
// matrices at the bottom, what the camera hides, the copy's order.

#include "tests/support/scene_gl_test.h"

#include <list>
#include <vector>

#include "engine/core/pivot.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"

namespace {

constexpr int kDepth = 100000;
constexpr int kCentre = GlTest::kWidth / 2;
constexpr int kMiddle = GlTest::kHeight / 2;

// Each level of a chain moves this far to the right: a power of two, so that
// every sum down the chain is exact.
constexpr float kStep = 1.0f / 8192.0f;
constexpr float kReach = kDepth * kStep;

// A chain of kDepth pivots below top, each one the only child of the one
// before; the deepest is returned. It sits kReach to the right of top.
Entity* Chain(Entity* top) {
  Entity* at = top;
  for (int i = 0; i < kDepth; ++i) {
    at = Pivot::CreatePivot(at);
    at->PositionEntity(kStep, 0.0f, 0.0f);
  }
  return at;
}

bool Red(const std::array<int, 4>& p) { return p[0] > 200 && p[1] < 50 && p[2] < 50; }

class DeepTreeTest : public SceneGlTest {
 protected:
  void TearDown() override {
    ClearWorld(1, 0, 0);
    SceneGlTest::TearDown();
  }
};

TEST_F(DeepTreeTest, ADeepChainDrawsWhatItsBottomHolds) {
  // The chain brings its bottom to (0, 0, 20), in the middle of the camera's
  // view, where a red cube hangs.
  Pivot* top = Pivot::CreatePivot(nullptr);
  top->PositionEntity(-kReach, 0.0f, 20.0f);
  Entity* bottom = Chain(top);
  Mesh* cube = Mesh::CreateCube(bottom);
  cube->EntityColor(255.0f, 0.0f, 0.0f);
  cube->EntityFX(1);
  EXPECT_EQ(cube->EntityX(1), 0.0f);
  EXPECT_EQ(cube->EntityZ(1), 20.0f);

  RenderWorld();
  EXPECT_TRUE(Red(ReadPixel(kCentre, kMiddle)));

  // Hidden halfway down: nothing below is drawn; shown again, it is.
  Entity* halfway = bottom;
  for (int i = 0; i < kDepth / 2; ++i) halfway = halfway->parent;
  halfway->HideEntity();
  RenderWorld();
  EXPECT_FALSE(Red(ReadPixel(kCentre, kMiddle)));
  halfway->ShowEntity();

  // Placing the top moves the whole chain, bottom and cube included.
  top->PositionEntity(-kReach, 100.0f, 20.0f);
  EXPECT_EQ(cube->EntityY(1), 100.0f);
  top->PositionEntity(-kReach, 0.0f, 20.0f);
  RenderWorld();
  EXPECT_TRUE(Red(ReadPixel(kCentre, kMiddle)));

  // The top copied under a pivot 3 to the left of where it hangs: the copy's
  // bottom holds a copy of the cube, drawn 3 to the left.
  Pivot* holder = Pivot::CreatePivot(nullptr);
  holder->PositionEntity(-3.0f, 0.0f, 0.0f);
  const size_t before = Entity::entity_list.size();
  Entity* copy = top->CopyEntity(holder);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Entity::entity_list.size(), 2 * before - 2);  // all but the holder and the camera
  EXPECT_EQ(copy->parent, holder);
  EXPECT_EQ(Entity::entity_list.back(), copy);  // children's copies before their parent's
  Entity* copied_bottom = copy;
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(copied_bottom->CountChildren(), 1) << i;
    Entity* next = copied_bottom->child_list.front();
    ASSERT_EQ(next->parent, copied_bottom) << i;
    copied_bottom = next;
  }
  Mesh* copied_cube = dynamic_cast<Mesh*>(copied_bottom->child_list.front());
  ASSERT_NE(copied_cube, nullptr);
  EXPECT_NE(copied_cube, cube);
  EXPECT_EQ(copied_cube->EntityX(1), -3.0f);
  EXPECT_EQ(copied_cube->EntityZ(1), 20.0f);
  // Where its first collision sweep starts: where it stands.
  EXPECT_EQ(copied_cube->old_x, -3.0f);
  EXPECT_EQ(copied_cube->old_z, 20.0f);

  top->HideEntity();
  RenderWorld();
  EXPECT_FALSE(Red(ReadPixel(kCentre, kMiddle)));
  // Three units left at a depth of 20 under a 90 degree view: 3/20 of the
  // half-width left of the centre.
  EXPECT_TRUE(Red(ReadPixel(kCentre - kCentre * 3 / 20, kMiddle)));

  // Freed from the top: every entity of both chains leaves every list.
  top->FreeEntity();
  holder->FreeEntity();
  EXPECT_EQ(Entity::entity_list, std::list<Entity*>{camera});
  EXPECT_EQ(root_ent->child_list, std::list<Entity*>{camera});
}

}  // namespace
