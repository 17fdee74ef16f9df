#pragma once
// The wrapper module started once per test program, with the globals bound
// and the root pivot's handle made as start-up does, but no display.

#include <gtest/gtest.h>

#include "api/wrapper/t_global.h"
#include "api/wrapper/t_pivot.h"
#include "host/object.h"

class WrapperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitWrapperModule();
    if (TGlobal::root_ent == nullptr) TGlobal::InitGlobals();
  }
  // Every entity a test made is freed through its handle, so the engine and
  // the mirrors start each test empty.
  void TearDown() override {
    for (TEntity* ent : TEntity::entity_list->Of<TEntity>()) ent->FreeEntity();
    EXPECT_EQ(StaticListSize(12, 1), 0) << "a test left engine entities behind";
  }
};
