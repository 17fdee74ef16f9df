#pragma once
// The engine's scene is shared by every test of a program: each test of such
// a fixture starts from, and leaves behind, an empty world with no collision
// entries, pairs, pickables or animated entities.

#include <gtest/gtest.h>

#include "engine/core/collision.h"
#include "engine/core/collision_manager.h"
#include "engine/core/entity.h"
#include "engine/core/pick.h"

class EmptyWorldTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(WorldIsEmpty()); }
  void TearDown() override {
    ClearCollisions();
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    EXPECT_TRUE(WorldIsEmpty());
  }
  static bool WorldIsEmpty() {
    for (const auto& list : collision_type_lists)
      if (!list.empty()) return false;
    return collision_pair_list.empty() && root_ent->child_list.empty() && Entity::entity_list.empty() &&
           Entity::animate_list.empty() && ent_list.empty();
  }
};
