// Watches over frees under a running step, nested as the steps nest (the
// world's draw watches its cameras while each camera's pass watches its
// meshes): every watch learns of every free made while it is open, whatever
// the watches inside it saw, took or left.

#include "engine/core/freed.h"

#include <gtest/gtest.h>

#include "engine/core/pivot.h"
#include "tests/support/empty_world.h"

namespace {

using FreeWatchTest = EmptyWorldTest;

// Pivots made before any is freed, so that no two share an address.
struct Three {
  Pivot* a = Pivot::CreatePivot(nullptr);
  Pivot* b = Pivot::CreatePivot(nullptr);
  Pivot* c = Pivot::CreatePivot(nullptr);
};

TEST_F(FreeWatchTest, AnInnerWatchThatTookWhatItSawLeavesItToTheOuter) {
  Three p;
  FreeWatch outer;
  p.a->FreeEntity();
  {
    FreeWatch inner;
    EXPECT_FALSE(inner.Any()) << "an inner watch sees only what is freed after it opens";
    p.b->FreeEntity();
    ASSERT_TRUE(inner.Any());
    const FreedSet seen = inner.Take();
    EXPECT_TRUE(seen.Has(p.b));
    EXPECT_FALSE(seen.Has(p.a));
  }
  p.c->FreeEntity();
  ASSERT_TRUE(outer.Any());
  const FreedSet gone = outer.Take();
  EXPECT_TRUE(gone.Has(p.a)) << "the outer watch lost what was freed before the inner one opened";
  EXPECT_TRUE(gone.Has(p.b)) << "the outer watch lost what the inner one saw";
  EXPECT_TRUE(gone.Has(p.c));
  EXPECT_FALSE(outer.Any());
}

TEST_F(FreeWatchTest, WhatAnInnerWatchLeftIsStillTheOutersToTake) {
  Three p;
  FreeWatch outer;
  p.a->FreeEntity();
  ASSERT_TRUE(outer.Take().Has(p.a));
  {
    FreeWatch inner;
    p.b->FreeEntity();  // seen by both, taken by neither yet
  }
  ASSERT_TRUE(outer.Any()) << "the outer watch lost what was freed while the inner one was open";
  const FreedSet gone = outer.Take();
  EXPECT_TRUE(gone.Has(p.b));
  EXPECT_FALSE(gone.Has(p.a)) << "taken already";
  p.c->FreeEntity();
  ASSERT_TRUE(outer.Any());
  EXPECT_TRUE(outer.Take().Has(p.c));
}

TEST_F(FreeWatchTest, AWatchOpenedWhenNoneIsOpenStartsEmpty) {
  Three p;
  {
    FreeWatch first;
    p.a->FreeEntity();
    ASSERT_TRUE(first.Any());
  }
  FreeWatch next;
  EXPECT_FALSE(next.Any());
  p.b->FreeEntity();
  ASSERT_TRUE(next.Any());
  const FreedSet gone = next.Take();
  EXPECT_TRUE(gone.Has(p.b));
  EXPECT_FALSE(gone.Has(p.a));
  p.c->FreeEntity();
}

}  // namespace
