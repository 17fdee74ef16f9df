/*
 * Checks the entity tree: the links between parents and children, the searches, counts and walks
 * over descendants, and what re-parenting does to lists and placement. The tests build small
 * trees, mostly of pivots, and compare the engine's answers with answers worked out by hand. The
 * parent pointer and the child list are checked apart, because an entity in the root's list may
 * have a null parent. Freeing an entity frees its subtree, so a test frees the tops it made and
 * must not free a descendant after its top.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "tests/support/entity_test_support.h"

namespace {

Pivot* Named(Entity* parent, const char* name) {
  Pivot* p = Pivot::CreatePivot(parent);
  p->NameEntity(name);
  return p;
}

// root_ent and entity_list outlive a test. A leftover found in SetUp stops the test before it can
// upset the list comparisons, while TearDown goes on after a failure so that both lists are
// reported.
class HierarchyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_ent->child_list.empty()); }
  void TearDown() override {
    EXPECT_TRUE(root_ent->child_list.empty());
    EXPECT_TRUE(Entity::entity_list.empty());
  }
};

TEST_F(HierarchyTest, ParentQueries) {
  Pivot* pivot = Pivot::CreatePivot(nullptr);
  TestNode* node = TestNode::Create(nullptr);
  Pivot* under = Pivot::CreatePivot(node);
  EXPECT_EQ(pivot->GetParent(), root_ent);  // pivots record the root
  EXPECT_EQ(node->GetParent(), nullptr);    // other classes do not
  EXPECT_EQ(under->GetParent(), node);
  // This takes under with it, so under has no free of its own.
  node->FreeEntity();
  pivot->FreeEntity();
}

TEST_F(HierarchyTest, DirectChildren) {
  Pivot* p = Pivot::CreatePivot(nullptr);
  Pivot* first = Pivot::CreatePivot(p);
  Pivot* second = Pivot::CreatePivot(p);
  Pivot* third = Pivot::CreatePivot(p);
  EXPECT_EQ(p->CountChildren(), 3);
  struct Case {
    int n;
    Entity* want;
  };
  // Children are numbered from 1 in the order they joined; zero, a negative number and one past
  // the last give null.
  const Case cases[] = {{-1, nullptr}, {0, nullptr}, {1, first}, {2, second}, {3, third}, {4, nullptr}};
  for (const Case& c : cases) EXPECT_EQ(p->GetChild(c.n), c.want) << c.n;
  EXPECT_EQ(first->CountChildren(), 0);
  p->FreeEntity();
}

TEST_F(HierarchyTest, SearchesAndCountsOverDescendants) {
  // top ── A "x" ── A1 "y"
  //     │       └── A2 ""
  //     └── B "y"
  //     └── C "Y" ── C1 "" ── C11 "deep"
  Pivot* top = Named(nullptr, "top");
  Pivot* a = Named(top, "x");
  Pivot* a1 = Named(a, "y");
  Pivot* a2 = Named(a, "");
  Pivot* b = Named(top, "y");
  Pivot* c = Named(top, "Y");
  Pivot* c1 = Named(c, "");
  Pivot* c11 = Named(c1, "deep");

  struct Find {
    const char* name;
    Entity* want;
  };
  // Names match whole and by case, so "y" and "Y" find different pivots. An empty name is searched
  // for like any other: it finds a2, which comes before c1 of the same name.
  const Find finds[] = {
      {"y", a1},  // A's subtree is searched before B
      {"x", a},   {"Y", c},      {"deep", c11},
      {"", a2},   {"top", nullptr},  // the entity itself is not its descendant
      {"yy", nullptr},
  };
  for (const Find& f : finds) EXPECT_EQ(top->FindChild(f.name), f.want) << '"' << f.name << '"';

  EXPECT_EQ(top->CountAllChildren(0), 8 - 1);
  // The argument is a starting total that the descendants are added to: 10 + 7 = 17.
  EXPECT_EQ(top->CountAllChildren(10), 17);
  EXPECT_EQ(a->CountAllChildren(), 2);
  EXPECT_EQ(a1->CountAllChildren(), 0);

  const std::vector<Entity*> preorder = {a, a1, a2, b, c, c1, c11};
  // Runs one past the seven descendants, where the answer must be null. Each search gets a counter
  // that starts at 0.
  for (int n = 1; n <= static_cast<int>(preorder.size()) + 1; ++n) {
    int counter = 0;
    Entity* want = n <= static_cast<int>(preorder.size()) ? preorder[n - 1] : nullptr;
    EXPECT_EQ(top->GetChildFromAll(n, counter, nullptr), want) << n;
  }
  // Searching another entity's subtree through the third argument.
  int counter = 0;
  // b has no children, so the answer can only come from c. Counting starts below c: c1 is 1 and
  // c11 is 2.
  EXPECT_EQ(b->GetChildFromAll(2, counter, c), c11);
  top->FreeEntity();
}

// Visitor for WalkVisibleTree that keeps the order of the visits. The cast is unchecked, so data
// must point to a std::vector<Entity*>.
void Record(Entity* e, void* data) { static_cast<std::vector<Entity*>*>(data)->push_back(e); }

TEST_F(HierarchyTest, VisibilityAndVisibleWalk) {
  Pivot* top = Pivot::CreatePivot(nullptr);
  Pivot* h = Pivot::CreatePivot(top);
  Pivot* h1 = Pivot::CreatePivot(h);
  Pivot* v = Pivot::CreatePivot(top);
  Pivot* v1 = Pivot::CreatePivot(v);
  h->HideEntity();

  struct Case {
    Entity* e;
    int hidden;
  };
  // h1 and v1 have no flag of their own; h1 counts as hidden only because h above it is.
  const Case cases[] = {{top, 0}, {h, 1}, {h1, 1}, {v, 0}, {v1, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.e->Hidden(), c.hidden);

  std::vector<Entity*> seen;
  top->WalkVisibleTree(Record, &seen);
  // The hidden child itself is visited; nothing below it is.
  EXPECT_EQ(seen, (std::vector<Entity*>{h, v, v1}));

  seen.clear();
  // A walk does not visit the entity it starts from, and as h is hidden itself, h1 is not reached
  // either.
  h->WalkVisibleTree(Record, &seen);
  EXPECT_TRUE(seen.empty());

  // Only the value 1 hides.
  h->hide = 2;
  EXPECT_EQ(h1->Hidden(), 0);
  seen.clear();
  top->WalkVisibleTree(Record, &seen);
  EXPECT_EQ(seen, (std::vector<Entity*>{h, h1, v, v1}));

  h->ShowEntity();
  EXPECT_EQ(h->hide, 0);
  top->HideEntity();
  // v between them is not hidden itself, so Hidden has to look past the parent to every ancestor.
  EXPECT_EQ(v1->Hidden(), 1);
  top->FreeEntity();
}

// Placement used by the re-parenting table: moved, turned and scaled.
void Place(Entity* e, float x, float y, float z, float pitch, float yaw, float roll, float s) {
  e->PositionEntity(x, y, z);
  e->RotateEntity(pitch, yaw, roll);
  // The three factors differ, so that mixed-up axes show: s = 2 gives 2, 1 and 4.
  e->ScaleEntity(s, s * 0.5f, s * 2.0f);
}

TEST_F(HierarchyTest, EntityParentKeepsWorldPlacementWhenGlobal) {
  // kRoot passes a null parent and kRootPivot passes root_ent. Both list e under the root, but
  // only the second leaves the root recorded in e->parent.
  enum Target { kNewPivot, kRoot, kRootPivot };
  struct Case {
    const char* name;
    bool start_under_pivot;
    Target target;
  };
  const Case cases[] = {
      {"top level to a pivot", false, kNewPivot},
      {"pivot to another pivot", true, kNewPivot},
      {"pivot to the root", true, kRoot},
      {"pivot to the root pivot itself", true, kRootPivot},
  };
  for (const Case& c : cases) {
    Pivot* old_parent = Pivot::CreatePivot(nullptr);
    Place(old_parent, -3, 1, 2, 15, 30, 45, 1.5f);
    Pivot* dest = Pivot::CreatePivot(nullptr);
    Place(dest, 4, -2, 7, -20, 70, 10, 2.0f);
    Pivot* e = Pivot::CreatePivot(c.start_under_pivot ? old_parent : nullptr);
    Place(e, 1, 2, 3, 10, -40, 25, 0.8f);
    Pivot* child = Pivot::CreatePivot(e);
    child->PositionEntity(0, 1, 0);
    // Copied before the move, to compare with the matrices after it.
    const Matrix world = e->mat;
    const Matrix child_world = child->mat;

    Entity* target = c.target == kNewPivot ? dest : c.target == kRootPivot ? root_ent : nullptr;
    e->EntityParent(target, 1);

    EXPECT_EQ(e->parent, target) << c.name;
    Entity* holder = target != nullptr ? target : root_ent;
    // A moved entity joins at the end of its new holder's list.
    EXPECT_EQ(holder->child_list.back(), e) << c.name;
    ExpectMatrixNear(e->mat, world, c.name);
    ExpectMatrixNear(child->mat, child_world, c.name);  // descendants follow
    // The local scale reads 1 after a global move, although e was given 0.8, 0.4 and 1.6 and its
    // world matrix has not changed. So sx, sy and sz no longer tell the size of an entity moved
    // this way.
    EXPECT_NEAR(e->sx, 1.0f, 1e-4f) << c.name;
    EXPECT_NEAR(e->sy, 1.0f, 1e-4f) << c.name;
    EXPECT_NEAR(e->sz, 1.0f, 1e-4f) << c.name;
    EXPECT_EQ(e->GetChild(1), child) << c.name;

    // e goes first: in some cases it now lies under dest, and freeing dest would free it too.
    e->FreeEntity();
    dest->FreeEntity();
    old_parent->FreeEntity();
  }
}

TEST_F(HierarchyTest, EntityParentLocalKeepsLocalPlacement) {
  Pivot* dest = Pivot::CreatePivot(nullptr);
  dest->PositionEntity(10, 0, 0);
  dest->RotateEntity(0, 90, 0);
  Pivot* e = Pivot::CreatePivot(nullptr);
  Place(e, 1, 2, 3, 10, 20, 30, 2.0f);
  const Matrix rot = e->rotmat;

  e->EntityParent(dest, 0);
  EXPECT_EQ(e->parent, dest);
  EXPECT_TRUE(root_ent->child_list.size() == 1 && root_ent->child_list.front() == dest);
  EXPECT_FLOAT_EQ(e->px, 1.0f);
  EXPECT_FLOAT_EQ(e->py, 2.0f);
  EXPECT_FLOAT_EQ(e->pz, 3.0f);
  EXPECT_FLOAT_EQ(e->sx, 2.0f);
  EXPECT_FLOAT_EQ(e->sy, 1.0f);
  EXPECT_FLOAT_EQ(e->sz, 4.0f);
  ExpectMatrixNear(e->rotmat, rot, "rotmat", 0.0f);
  // The world position moved with the new parent: (1, 2, 3) under yaw 90 at
  // (10, 0, 0).
  EXPECT_NEAR(e->EntityX(1), 7.0f, 1e-4f);
  // Yaw 90 turns the local x and z of 1 and 3 into -3 and 1, so the world x is 10 - 3 = 7 and z is
  // 1; y is not affected.
  EXPECT_NEAR(e->EntityY(1), 2.0f, 1e-4f);
  EXPECT_NEAR(e->EntityZ(1), 1.0f, 1e-4f);

  // A pivot moved to the root no longer records the root as its parent.
  e->EntityParent(nullptr, 0);
  EXPECT_EQ(e->parent, nullptr);
  EXPECT_EQ(root_ent->child_list.back(), e);
  EXPECT_EQ(dest->CountChildren(), 0);
  // The local position is kept once more, so with no offset from dest the world x falls back to 1.
  EXPECT_NEAR(e->EntityX(1), 1.0f, 1e-4f);

  e->FreeEntity();
  dest->FreeEntity();
}

TEST_F(HierarchyTest, EntityParentToRootKeepsWorldPosition) {
  Pivot* p = Pivot::CreatePivot(nullptr);
  p->PositionEntity(5, 6, 7);
  Pivot* e = Pivot::CreatePivot(p);
  e->PositionEntity(1, 0, 0);
  e->EntityParent(nullptr, 1);
  EXPECT_EQ(e->parent, nullptr);
  EXPECT_EQ(root_ent->child_list.back(), e);
  EXPECT_EQ(p->CountChildren(), 0);
  EXPECT_NEAR(e->EntityX(1), 6.0f, 1e-4f);
  EXPECT_NEAR(e->EntityY(1), 6.0f, 1e-4f);
  EXPECT_NEAR(e->EntityZ(1), 7.0f, 1e-4f);
  // Below the root, local and world position agree here, so the move must have rewritten px from 1
  // to 6.
  EXPECT_NEAR(e->px, 6.0f, 1e-4f);
  e->FreeEntity();
  p->FreeEntity();
}

TEST_F(HierarchyTest, EntityParentRefusesCycles) {
  Pivot* top = Pivot::CreatePivot(nullptr);
  Pivot* e = Pivot::CreatePivot(top);
  e->PositionEntity(1, 2, 3);
  Pivot* child = Pivot::CreatePivot(e);
  Pivot* grandchild = Pivot::CreatePivot(child);

  struct Case {
    const char* name;
    Entity* mover;
    Entity* target;
  };
  // A null target stands for the root, so the last row asks the root to go below itself.
  const Case cases[] = {
      {"onto itself", e, e},
      {"onto its child", e, child},
      {"onto its grandchild", e, grandchild},
      {"ancestor onto descendant", top, grandchild},
      {"the root onto anything", root_ent, grandchild},
      {"the root onto the root", root_ent, nullptr},
  };
  // Every trial uses the same tree, because a refused move must leave nothing changed. The checks
  // follow each link both ways, from the child's parent pointer and from the parent's list.
  for (const Case& c : cases) {
    for (int global : {0, 1}) {
      testing::internal::CaptureStderr();
      c.mover->EntityParent(c.target, global);
      // Refused with its one line, as every refusal is.
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "EntityParent: the new parent is the entity itself or lies below it: nothing done\n")
          << c.name;
      EXPECT_EQ(top->parent, root_ent) << c.name;
      EXPECT_EQ(e->parent, top) << c.name;
      EXPECT_EQ(child->parent, e) << c.name;
      EXPECT_EQ(grandchild->parent, child) << c.name;
      EXPECT_EQ(root_ent->parent, nullptr) << c.name;
      EXPECT_EQ(root_ent->child_list, std::list<Entity*>{top}) << c.name;
      EXPECT_EQ(top->child_list, std::list<Entity*>{e}) << c.name;
      EXPECT_EQ(e->child_list, std::list<Entity*>{child}) << c.name;
      EXPECT_EQ(child->child_list, std::list<Entity*>{grandchild}) << c.name;
      EXPECT_EQ(grandchild->CountChildren(), 0) << c.name;
      EXPECT_FLOAT_EQ(e->EntityX(1), 1.0f) << c.name;
      EXPECT_FLOAT_EQ(e->sx, 1.0f) << c.name;
    }
  }
  // The top moved to the root without recording it: the chain up from the
  // grandchild now ends at an entity with no parent, and the root still lies
  // above it (the only entity a parentless one can be listed under). A move
  // let through would leave a cycle that every walk then follows for good,
  // the move's own matrix update first: it runs in a child process on a
  // timer, so that the slip fails this test rather than hangs the suite.
  top->EntityParent(nullptr, 0);
  ASSERT_EQ(top->parent, nullptr);
  // The block runs in a child process, so nothing it does to the tree reaches this one. If a walk
  // never ends, the alarm kills the child, which is not an exit with code 0 and so fails.
  // std::_Exit leaves without running static destructors on a tree that may be damaged.
  EXPECT_EXIT(
      {
        alarm(10);
        bool kept = true;
        for (Entity* target : {static_cast<Entity*>(grandchild), static_cast<Entity*>(top)}) {
          // Two targets by two modes make four refusals, the {4} in the expected output; the two
          // must change together.
          for (int global : {0, 1}) {
            root_ent->EntityParent(target, global);
            // Once one attempt has moved something, kept stays false through the later ones.
            kept = kept && root_ent->parent == nullptr && root_ent->child_list == std::list<Entity*>{top} &&
                   grandchild->CountChildren() == 0 && top->CountChildren() == 1;
          }
        }
        std::fprintf(stderr, kept ? "kept\n" : "moved\n");
        std::_Exit(kept ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "(EntityParent: the new parent is the entity itself or lies below it: nothing done\n){4}kept");

  // Moving a descendant up to an ancestor is fine.
  testing::internal::CaptureStderr();
  // child lies between the two, so this move skips levels upwards. It makes no cycle and must
  // print nothing.
  grandchild->EntityParent(top, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(grandchild->parent, top);
  EXPECT_EQ(child->CountChildren(), 0);
  top->FreeEntity();
}

TEST_F(HierarchyTest, NamesClassAndType) {
  Pivot* p = Pivot::CreatePivot(nullptr);
  p->NameEntity("door");
  // Local copies: changing them must leave the entity's own name and class as they were.
  std::string name = p->EntityName();
  std::string cls = p->EntityClass();
  name += "!";
  cls.clear();
  EXPECT_EQ(p->EntityName(), "door");
  EXPECT_EQ(p->EntityClass(), "Pivot");
  // Written straight to the field, so the pivot joins no collision list. It is set back to 0
  // before the free, so that the pivot does not claim a list it never entered.
  p->collision_type = 12;
  EXPECT_EQ(p->GetEntityType(), 12);
  p->collision_type = 0;
  p->FreeEntity();
}

}  // namespace
