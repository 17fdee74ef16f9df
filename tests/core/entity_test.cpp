/*
 * Checks which lists an entity belongs to, and which field values it carries, after it is created,
 * copied or freed. The tests build small trees of Pivot and TestNode entities below the shared
 * root_ent, then compare parent links, child_list and the global registries (Entity::entity_list,
 * Entity::animate_list, ent_list, collision_type_lists) directly. Pick, collision and animation
 * membership is set by hand, as a flag on the entity plus a push onto the matching list. Because
 * the registries outlive a test, the fixture demands an empty scene before and after, so a test
 * has to free the top of each tree it builds.
 */
#include "engine/core/entity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <list>
#include <vector>

#include "engine/core/collision.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "tests/support/entity_test_support.h"

namespace {

// Compares addresses only, so the entity itself is not read.
bool Contains(const std::list<Entity*>& list, const Entity* e) {
  return std::find(list.begin(), list.end(), e) != list.end();
}

// The last n entries in list order. n must not exceed the list's size, since std::prev would then
// step past its beginning.
std::vector<Entity*> Tail(const std::list<Entity*>& list, size_t n) {
  return std::vector<Entity*>(std::prev(list.end(), static_cast<long>(n)), list.end());
}

// Every test leaves the shared scene as it found it: empty.
class EntityTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, so leftovers do not confuse its results; the EXPECT
  // in TearDown reports a leak against the test that caused it.
  void SetUp() override { ASSERT_TRUE(SceneIsEmpty()); }
  void TearDown() override { EXPECT_TRUE(SceneIsEmpty()); }
  static bool SceneIsEmpty() {
    for (const auto& list : collision_type_lists)
      if (!list.empty()) return false;
    // The root needs no exception here because it is not a member of entity_list, as
    // RootPivotStandsApart checks.
    return root_ent->child_list.empty() && Entity::entity_list.empty() &&
           Entity::animate_list.empty() && ent_list.empty();
  }
};

TEST_F(EntityTest, RootPivotStandsApart) {
  ASSERT_NE(root_ent, nullptr);
  EXPECT_EQ(root_ent->parent, nullptr);
  EXPECT_TRUE(root_ent->class_name.empty());
  // Valid collision types are therefore 0 to 99. FreeCopesWithOddRegistryState relies on 150 and
  // -4 falling outside that range.
  EXPECT_EQ(std::size(collision_type_lists), 100u);
  Pivot* p = Pivot::CreatePivot(nullptr);
  // Checked while a child exists and again after it is freed, because neither step may register
  // the root.
  EXPECT_FALSE(Contains(Entity::entity_list, root_ent));
  p->FreeEntity();
  EXPECT_FALSE(Contains(Entity::entity_list, root_ent));
}

TEST_F(EntityTest, NewEntityHasEveryDefault) {
  Pivot* p = Pivot::CreatePivot(nullptr);
  // A default-constructed Matrix serves as the identity, and the tolerance of 0.0f asks for an
  // exact match.
  const Matrix identity;
  ExpectMatrixNear(p->rotmat, identity, "", 0.0f);
  ExpectMatrixNear(p->old_mat, identity, "", 0.0f);
  // Pairs of actual and expected value. A failure prints only the row index, counted from 0, so
  // "#3" means sx.
  const float floats[][2] = {
      {p->px, 0}, {p->py, 0}, {p->pz, 0}, {p->sx, 1}, {p->sy, 1}, {p->sz, 1},
      {p->rx, 0}, {p->ry, 0}, {p->rz, 0}, {p->qw, 1}, {p->qx, 0}, {p->qy, 0},
      {p->qz, 0}, {p->alpha_order, 0}, {p->cull_radius, 0}, {p->anim_time, 0},
      {p->anim_speed, 0}, {p->radius_x, 1}, {p->radius_y, 1}, {p->box_x, -1},
      {p->box_y, -1}, {p->box_z, -1}, {p->box_w, 2}, {p->box_h, 2}, {p->box_d, 2},
      {p->old_x, 0}, {p->new_z, 0}, {p->dynamic_roll, 0}, {p->brush.red, 1},
      {p->brush.green, 1}, {p->brush.blue, 1}, {p->brush.alpha, 1}, {p->brush.shine, 0},
  };
  for (size_t i = 0; i < std::size(floats); ++i) EXPECT_EQ(floats[i][0], floats[i][1]) << "#" << i;
  // The same scheme for the integer fields; anim_dir is the one that starts at 1 instead of 0.
  const int ints[][2] = {
      {p->order, 0}, {p->hide, 0}, {p->anim, 0}, {p->anim_mode, 0}, {p->anim_dir, 1},
      {p->no_seqs, 0}, {p->anim_update, 0}, {p->anim_list, 0}, {p->collision_type, 0},
      {p->no_collisions, 0}, {p->new_no, 0}, {p->dynamic, 0}, {p->pick_mode, 0},
      {p->obscurer, 0}, {p->brush.no_texs, 0}, {p->brush.blend, 0}, {p->brush.fx, 0},
  };
  for (size_t i = 0; i < std::size(ints); ++i) EXPECT_EQ(ints[i][0], ints[i][1]) << "#" << i;
  // One entry holding 0, not an empty vector, even though no_seqs starts at 0.
  EXPECT_EQ(p->anim_seqs_first, std::vector<int>{0});
  EXPECT_EQ(p->anim_seqs_last, std::vector<int>{0});
  EXPECT_TRUE(p->collisions.empty());
  EXPECT_TRUE(p->name.empty());
  p->FreeEntity();
}

TEST_F(EntityTest, CreateAttachesAndRegisters) {
  root_ent->PositionEntity(1.0f, 2.0f, 3.0f);  // the root's matrix applies to pivots
  Pivot* top = Pivot::CreatePivot(nullptr);
  EXPECT_EQ(top->parent, root_ent);
  EXPECT_EQ(top->class_name, "Pivot");
  EXPECT_EQ(root_ent->child_list.back(), top);
  EXPECT_EQ(Entity::entity_list.back(), top);
  // The new pivot has no placement of its own, so its mat must equal the root's, moved to (1, 2,
  // 3), without a further transform call.
  ExpectMatrixNear(top->mat, root_ent->mat, "", 0.0f);
  // The root is shared and survives the test, so leaving it moved would shift world positions in
  // later tests.
  root_ent->PositionEntity(0.0f, 0.0f, 0.0f);

  top->PositionEntity(5.0f, 0.0f, 0.0f);
  Pivot* child = Pivot::CreatePivot(top);
  EXPECT_EQ(child->parent, top);
  EXPECT_EQ(top->child_list.back(), child);
  EXPECT_EQ(Entity::entity_list.back(), child);
  // Read before the child is transformed at all: creation alone has to combine top's x of 5 with
  // the child's 0.
  EXPECT_FLOAT_EQ(child->EntityX(1), 5.0f);

  // Classes that keep a null parent are still listed under the root.
  TestNode* node = TestNode::Create(nullptr);
  EXPECT_EQ(node->parent, nullptr);
  EXPECT_EQ(root_ent->child_list.back(), node);
  EXPECT_EQ(Entity::entity_list.back(), node);

  node->FreeEntity();
  // Frees child as well, so child needs no call of its own.
  top->FreeEntity();
}

// The source tree is src with children a and b, and a1 below a. The values set on src differ from
// the defaults, so a copied field can be told from one left at its default.
TEST_F(EntityTest, CopyIsDeepAndOrdered) {
  Pivot* dest = Pivot::CreatePivot(nullptr);
  Pivot* src = Pivot::CreatePivot(nullptr);
  Pivot* a = Pivot::CreatePivot(src);
  Pivot* b = Pivot::CreatePivot(src);
  Pivot* a1 = Pivot::CreatePivot(a);
  src->NameEntity("source");
  a->NameEntity("a");
  b->NameEntity("b");
  // Hidden on purpose: the copy is expected to come out with hide at 0, so this state must not
  // carry over.
  src->HideEntity();
  src->order = 4;
  src->cull_radius = 2.5f;
  src->radius_x = 3.0f;
  src->radius_y = 4.0f;
  src->box_w = 7.0f;
  src->pick_mode = 2;
  src->obscurer = 1;
  // Flag and list entry belong together. The copy must receive both, which is why the field and
  // the back of each list are checked below.
  ent_list.push_back(src);
  src->collision_type = 5;
  collision_type_lists[5].push_back(src);
  src->brush.red = 0.25f;  // appearance is not a pivot's to copy
  src->alpha_order = 9.0f;

  Entity* copy = src->CopyEntity(dest);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(dynamic_cast<Pivot*>(copy), nullptr);
  EXPECT_EQ(copy->parent, dest);
  EXPECT_EQ(dest->child_list.back(), copy);

  // Children copied in order, each with its own subtree.
  ASSERT_EQ(copy->CountChildren(), 2);
  // GetChild counts from 1.
  Entity* ca = copy->GetChild(1);
  Entity* cb = copy->GetChild(2);
  EXPECT_EQ(ca->name, "a");
  EXPECT_EQ(cb->name, "b");
  EXPECT_NE(ca, a);
  EXPECT_EQ(ca->parent, copy);
  ASSERT_EQ(ca->CountChildren(), 1);
  Entity* ca1 = ca->GetChild(1);
  EXPECT_NE(ca1, a1);

  // entity_list gains the children's copies (depth first) before the copy.
  EXPECT_EQ(Tail(Entity::entity_list, 4), (std::vector<Entity*>{ca1, ca, cb, copy}));

  EXPECT_EQ(copy->hide, 0);
  EXPECT_EQ(copy->name, "source");
  EXPECT_EQ(copy->class_name, "Pivot");
  EXPECT_EQ(copy->order, 4);
  EXPECT_FLOAT_EQ(copy->cull_radius, 2.5f);
  EXPECT_FLOAT_EQ(copy->radius_x, 3.0f);
  EXPECT_FLOAT_EQ(copy->radius_y, 4.0f);
  EXPECT_FLOAT_EQ(copy->box_w, 7.0f);
  EXPECT_EQ(copy->pick_mode, 2);
  EXPECT_EQ(copy->obscurer, 1);
  EXPECT_EQ(copy->collision_type, 5);
  EXPECT_FLOAT_EQ(copy->brush.red, 1.0f);
  EXPECT_FLOAT_EQ(copy->alpha_order, 0.0f);
  EXPECT_EQ(ent_list.back(), copy);
  EXPECT_EQ(collision_type_lists[5].back(), copy);
  // The children were not pickable or typed, and their copies are not either.
  EXPECT_FALSE(Contains(ent_list, ca));
  EXPECT_FALSE(Contains(collision_type_lists[5], ca));

  // The copy hangs under dest, so it is freed before dest; the other order would leave copy
  // pointing at an entity already freed.
  src->FreeEntity();
  copy->FreeEntity();
  dest->FreeEntity();
}

TEST_F(EntityTest, CopyWithoutParentGoesUnderRoot) {
  Pivot* src = Pivot::CreatePivot(nullptr);
  TestNode* node = TestNode::Create(nullptr);
  Entity* pivot_copy = src->CopyEntity(nullptr);
  Entity* node_copy = node->CopyEntity(nullptr);
  EXPECT_EQ(pivot_copy->parent, root_ent);
  EXPECT_EQ(node_copy->parent, nullptr);  // the class's own null-parent rule
  EXPECT_EQ(Tail(root_ent->child_list, 2), (std::vector<Entity*>{pivot_copy, node_copy}));
  // The casts give the braced list a single element type, without which it could not be deduced
  // from Entity*, Pivot* and TestNode*.
  for (Entity* e : {pivot_copy, node_copy, static_cast<Entity*>(src), static_cast<Entity*>(node)})
    e->FreeEntity();
}

TEST_F(EntityTest, CopyHasCurrentWorldMatrices) {
  Pivot* old_parent = Pivot::CreatePivot(nullptr);
  // Puts src at world (-3, 3, 3), so a copy that kept its old world placement would miss the y of
  // 12 and z of 1 expected below.
  old_parent->PositionEntity(-4.0f, 1.0f, 0.0f);
  Pivot* src = Pivot::CreatePivot(old_parent);
  src->PositionEntity(1.0f, 2.0f, 3.0f);
  src->RotateEntity(10.0f, 40.0f, 0.0f);
  src->ScaleEntity(2.0f, 2.0f, 2.0f);
  Pivot* child = Pivot::CreatePivot(src);
  child->PositionEntity(0.0f, 0.0f, 1.0f);

  Pivot* new_parent = Pivot::CreatePivot(nullptr);
  new_parent->PositionEntity(0.0f, 10.0f, 0.0f);
  new_parent->TurnEntity(0.0f, 90.0f, 0.0f);
  Entity* copy = src->CopyEntity(new_parent);

  // rotmat holds the local rotation alone, so the new parent's yaw must not show in it.
  ExpectMatrixNear(copy->rotmat, src->rotmat, "", 0.0f);
  // Read straight away, with no further transform: the copy sits at its
  // copied local placement under the new parent, and so does its child.
  Matrix expected;
  copy->MQ_GetMatrix(expected);
  ExpectMatrixNear(copy->mat, expected);
  Entity* child_copy = copy->GetChild(1);
  child_copy->MQ_GetMatrix(expected);
  ExpectMatrixNear(child_copy->mat, expected);
  // Local (1, 2, 3) under a parent at (0, 10, 0) turned by yaw 90.
  EXPECT_NEAR(copy->EntityX(1), -3.0f, 1e-4f);
  // Yaw 90 carries local x to world +z and local z to world -x: (1, 2, 3) becomes (-3, 2, 1), and
  // the parent's height of 10 makes it (-3, 12, 1).
  EXPECT_NEAR(copy->EntityY(1), 12.0f, 1e-4f);
  EXPECT_NEAR(copy->EntityZ(1), 1.0f, 1e-4f);
  // The rotation survives the next transform.
  copy->MoveEntity(0.0f, 0.0f, 0.0f);
  ExpectMatrixNear(copy->rotmat, src->rotmat, "", 0.0f);

  old_parent->FreeEntity();
  new_parent->FreeEntity();
}

// The tree is keep over top and sibling, with mid below top and leaf below mid. Freeing top must
// clear three levels, each entered in a different mix of registries, while keep and sibling stay.
TEST_F(EntityTest, FreeUnlinksWholeSubtreeFromEveryRegistry) {
  Pivot* keep = Pivot::CreatePivot(nullptr);
  Pivot* top = Pivot::CreatePivot(keep);
  Pivot* mid = Pivot::CreatePivot(top);
  Pivot* leaf = Pivot::CreatePivot(mid);
  Pivot* sibling = Pivot::CreatePivot(keep);
  // Registry membership as the collision, picking and animation code set it.
  top->pick_mode = 1;
  ent_list.push_back(top);
  mid->collision_type = 3;
  collision_type_lists[3].push_back(mid);
  leaf->anim_list = 1;
  Entity::animate_list.push_back(leaf);
  mid->anim_update = 1;  // animation running, listed as well
  Entity::animate_list.push_back(mid);
  leaf->collisions.push_back(new CollisionRecord());  // owned by the entity
  // Kept in step with the size of collisions. The test does not delete the record, because freeing
  // leaf releases it.
  leaf->no_collisions = 1;
  // A second pickable entity, outside the freed subtree, shows that exactly top's entry is removed
  // from ent_list.
  sibling->pick_mode = 3;
  ent_list.push_back(sibling);

  ASSERT_EQ(keep->CountChildren(), 2);
  top->FreeEntity();

  EXPECT_EQ(keep->CountChildren(), 1);
  EXPECT_EQ(keep->GetChild(1), sibling);
  EXPECT_EQ(Entity::entity_list, (std::list<Entity*>{keep, sibling}));
  EXPECT_EQ(ent_list, std::list<Entity*>{sibling});
  EXPECT_TRUE(collision_type_lists[3].empty());
  EXPECT_TRUE(Entity::animate_list.empty());

  // An entity that is not pickable leaves ent_list alone.
  Pivot* plain = Pivot::CreatePivot(nullptr);
  plain->FreeEntity();
  EXPECT_EQ(ent_list, std::list<Entity*>{sibling});

  // Takes sibling along, and TearDown then checks that its ent_list entry is gone too.
  keep->FreeEntity();
}

TEST_F(EntityTest, FreeCopesWithOddRegistryState) {
  struct Case {
    const char* what;
    int collision_type;
    int pick_mode;
  };
  // Flags that claim membership the entity does not have, and a type no list
  // exists for: freeing must neither fail nor touch other lists.
  const Case cases[] = {
      {"typed but not listed", 7, 0},
      {"pickable but not listed", 0, 2},
      {"type beyond the lists", 150, 0},
      {"negative type", -4, 0},
  };
  for (const Case& c : cases) {
    Pivot* p = Pivot::CreatePivot(nullptr);
    p->collision_type = c.collision_type;
    p->pick_mode = c.pick_mode;
    // Set in every case although p is not in animate_list, so the animation removal also has to
    // accept an entry it cannot find. Type 7 has a list, but an empty one; 150 and -4 must be
    // range-checked before they index collision_type_lists.
    p->anim_list = 1;
    p->FreeEntity();
    EXPECT_TRUE(root_ent->child_list.empty()) << c.what;
    EXPECT_TRUE(Entity::entity_list.empty()) << c.what;
  }
}

// With a null parent, the node's own link does not lead to the list that holds it. Freeing has to
// remove it from the root's child_list all the same, and TearDown checks that the pivot below it
// left entity_list.
TEST_F(EntityTest, FreeingTopLevelNodeWithNullParentLeavesRootList) {
  TestNode* node = TestNode::Create(nullptr);
  Pivot* under = Pivot::CreatePivot(node);
  ASSERT_EQ(root_ent->child_list, std::list<Entity*>{node});
  node->FreeEntity();
  EXPECT_TRUE(root_ent->child_list.empty());
  (void)under;
}

// Freeing the root frees everything below it (pivots that record it as
// their parent and entities listed under it without one) and keeps the root
// itself, so the next entity still has somewhere to go.
TEST_F(EntityTest, FreeingTheRootFreesItsDescendantsAndKeepsIt) {
  Pivot* pivot = Pivot::CreatePivot(nullptr);
  Pivot::CreatePivot(pivot);
  TestNode::Create(nullptr);
  // Two, not three: the unnamed pivot hangs under the first one, so the free must also reach below
  // the top level.
  ASSERT_EQ(root_ent->child_list.size(), 2u);
  Entity* root = root_ent;

  root_ent->FreeEntity();

  // The address must be unchanged. The pivot pointer above is dangling by now and is not used
  // again.
  EXPECT_EQ(root_ent, root);
  EXPECT_TRUE(root_ent->child_list.empty());
  EXPECT_TRUE(Entity::entity_list.empty());
  Pivot* next = Pivot::CreatePivot(nullptr);
  EXPECT_EQ(next->parent, root_ent);
  EXPECT_EQ(root_ent->child_list, std::list<Entity*>{next});
  next->FreeEntity();
}

}  // namespace
