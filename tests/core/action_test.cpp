// Actions: every kind's step traced update by update, the goal kinds' ends,
// follow-ups, freeing, and what freeing an entity does to its actions. CPU
// only.

#include "engine/core/action.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <list>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/pivot.h"

namespace {

class ActionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    for (Action* a : Action::action_list) a->FreeAction();
    UpdateActions();  // deletes every finished action
    EXPECT_TRUE(Action::action_list.empty());
  }
};

// One kind's trace: the value read after each update, and the update after
// which the action reads as finished (0 = never within the trace).
TEST_F(ActionTest, KindsTracedUpdateByUpdate) {
  struct Case {
    const char* what;
    int act;
    float a, b, c, rate;
    std::function<void(Pivot*, Pivot*)> setup;  // entity, target
    std::function<float(Pivot*)> read;
    std::vector<float> trace;
    int ends_after;
  } cases[] = {
      // 3, 3 and 3 of 10; the fourth update sees 1 left < 3 and ends.
      {"move by", Action::kMoveBy, 10, 0, 0, 3, nullptr, [](Pivot* e) { return e->EntityX(1); }, {3, 6, 9, 9}, 4},
      // Moves along the entity's own axes: turned a quarter about y, its z
      // is the world's x.
      {"move by, own axes", Action::kMoveBy, 0, 0, 4, 2, [](Pivot* e, Pivot*) { e->RotateEntity(0, -90, 0); },
       [](Pivot* e) { return std::fabs(e->EntityX(1)); }, {2, 4, 4}, 3},
      {"turn by", Action::kTurnBy, 0, 90, 0, 30, nullptr, [](Pivot* e) { return e->EntityYaw(1); },
       {30, 60, 90, 90}, 4},
      {"vector", Action::kVector, 1, 2, 3, 0, nullptr, [](Pivot* e) { return e->EntityZ(1); }, {3, 6, 9}, 0},
      // 10 away at rate 4: 4, 8, then 2 left < 4.
      {"move to", Action::kMoveTo, 10, 0, 0, 4, nullptr, [](Pivot* e) { return e->EntityX(1); }, {4, 8, 8}, 3},
      {"turn to", Action::kTurnTo, 0, 90, 0, 30, nullptr, [](Pivot* e) { return e->EntityYaw(1); },
       {30, 60, 90, 90}, 4},
      // Sum of differences 2 at rate 1: 2, 3, then 0 left.
      {"scale to", Action::kScaleTo, 3, 1, 1, 1, nullptr, [](Pivot* e) { return e->sx; }, {2, 3, 3}, 3},
      // 0.75, 0.5, 0.25, 0, then 0 < 0.25 ends.
      {"fade to", Action::kFadeTo, 0, 0, 0, 0.25f, nullptr, [](Pivot* e) { return e->brush.alpha; },
       {0.75f, 0.5f, 0.25f, 0, 0}, 5},
      // White toward (0, 255, 255) at 85 a step: red 170, 85, 0 (0-1 scale).
      {"tint to", Action::kTintTo, 0, 255, 255, 85, nullptr, [](Pivot* e) { return e->brush.red * 255.0f; },
       {170, 85, 0, 0}, 4},
      // The target's origin, 10 away along x, at 2 a step: the last step of
      // exactly 2 still moves; then nothing is left to close.
      {"track by point", Action::kTrackByPoint, 0, 0, 0, 2, [](Pivot*, Pivot* t) { t->PositionEntity(10, 0, 0); },
       [](Pivot* e) { return e->EntityX(1); }, {2, 4, 6, 8, 10, 10}, 0},
      // Keep 4 from a target 10 ahead: forward 2 a step until the gap is 0.
      {"track by distance", Action::kTrackByDistance, 4, 0, 0, 2,
       [](Pivot*, Pivot* t) { t->PositionEntity(0, 0, 10); }, [](Pivot* e) { return e->EntityZ(1); }, {2, 4, 6, 6},
       0},
      // Last position (-1, 0, 0) while standing at the origin: momentum 1 a
      // step, kept at rate 1.
      {"newtonian", Action::kNewtonian, -1, 0, 0, 1, nullptr, [](Pivot* e) { return e->EntityX(1); }, {1, 2, 3}, 0},
      // At rate 0.5 the momentum halves each update: 0.5, 0.75, 0.875.
      {"newtonian damped", Action::kNewtonian, -1, 0, 0, 0.5f, nullptr, [](Pivot* e) { return e->EntityX(1); },
       {0.5f, 0.75f, 0.875f}, 0},
  };
  for (const Case& c : cases) {
    Pivot* e = Pivot::CreatePivot(nullptr);
    Pivot* t = Pivot::CreatePivot(nullptr);
    if (c.setup) c.setup(e, t);
    Action* action = Action::CreateAction(e, c.act, t, c.a, c.b, c.c, c.rate);
    for (size_t i = 0; i < c.trace.size(); ++i) {
      UpdateActions();
      EXPECT_NEAR(c.read(e), c.trace[i], 1e-3f) << c.what << " update " << i + 1;
      const bool ended = c.ends_after != 0 && static_cast<int>(i) + 1 >= c.ends_after;
      EXPECT_EQ(action->act == 0, ended) << c.what << " update " << i + 1;
    }
    action->FreeAction();
    UpdateActions();
    EXPECT_TRUE(Action::action_list.empty()) << c.what;
    e->FreeEntity();
    t->FreeEntity();
  }
}

TEST_F(ActionTest, TrackByPointTurnsTowardTheTargetsOrientation) {
  Pivot* e = Pivot::CreatePivot(nullptr);
  Pivot* t = Pivot::CreatePivot(nullptr);
  t->RotateEntity(0, 50, 0);
  Action::CreateAction(e, Action::kTrackByPoint, t, 0, 0, 0, 20);
  // 20 a step toward yaw 50: 20, 40, then 10 left < 20 and it waits.
  for (float want : {20.0f, 40.0f, 40.0f}) {
    UpdateActions();
    EXPECT_NEAR(e->EntityYaw(1), want, 1e-3f);
  }
}

// A world-space goal under a parent turned a quarter and scaled by 2: the
// steps are carried into the parent's space, so the child still heads
// straight for the goal and arrives.
TEST_F(ActionTest, MovesHeadForWorldPointsUnderATurnedScaledParent) {
  Pivot* parent = Pivot::CreatePivot(nullptr);
  parent->RotateEntity(0, 90, 0);
  parent->ScaleEntity(2, 2, 2);
  Pivot* e = Pivot::CreatePivot(parent);
  Action* to = Action::CreateAction(e, Action::kMoveTo, nullptr, 6, 0, 8, 4);
  // 10 away along (0.6, 0, 0.8): 4 a step, then 2 left < 4.
  const float want[][3] = {{2.4f, 0, 3.2f}, {4.8f, 0, 6.4f}, {4.8f, 0, 6.4f}};
  for (const auto& w : want) {
    UpdateActions();
    EXPECT_NEAR(e->EntityX(1), w[0], 1e-4f);
    EXPECT_NEAR(e->EntityY(1), w[1], 1e-4f);
    EXPECT_NEAR(e->EntityZ(1), w[2], 1e-4f);
  }
  EXPECT_EQ(to->act, 0);

  Pivot* n = Pivot::CreatePivot(parent);
  Action::CreateAction(n, Action::kNewtonian, nullptr, 0, 0, -1, 1);  // moving +1 in world z
  for (float z : {1.0f, 2.0f, 3.0f}) {
    UpdateActions();
    EXPECT_NEAR(n->EntityX(1), 0.0f, 1e-4f);
    EXPECT_NEAR(n->EntityZ(1), z, 1e-4f);
  }
}

TEST_F(ActionTest, RateZeroAtTheGoalNeverMakesNaN) {
  Pivot* e = Pivot::CreatePivot(nullptr);
  Pivot* t = Pivot::CreatePivot(nullptr);
  // Every goal already reached (or no distance at all) and a rate of 0: no
  // step divides 0 by 0, and the action runs on.
  std::vector<Action*> actions = {
      Action::CreateAction(e, Action::kMoveBy, nullptr, 0, 0, 0, 0),
      Action::CreateAction(e, Action::kTurnBy, nullptr, 0, 0, 0, 0),
      Action::CreateAction(e, Action::kMoveTo, nullptr, 0, 0, 0, 0),
      Action::CreateAction(e, Action::kTurnTo, nullptr, 0, 0, 0, 0),
      Action::CreateAction(e, Action::kScaleTo, nullptr, 1, 1, 1, 0),
      Action::CreateAction(e, Action::kFadeTo, nullptr, 1, 0, 0, 0),
      Action::CreateAction(e, Action::kTintTo, nullptr, 255, 255, 255, 0),
      Action::CreateAction(e, Action::kTrackByPoint, t, 0, 0, 0, 0),
      Action::CreateAction(e, Action::kTrackByDistance, t, 0, 0, 0, 0),
  };
  for (int i = 0; i < 3; ++i) UpdateActions();
  for (const auto& row : e->mat.grid)
    for (float v : row) EXPECT_TRUE(std::isfinite(v));
  EXPECT_TRUE(std::isfinite(e->brush.alpha));
  EXPECT_TRUE(std::isfinite(e->brush.red));
  EXPECT_TRUE(std::isfinite(e->sx));
  for (Action* a : actions) EXPECT_NE(a->act, 0);
}

TEST_F(ActionTest, FollowUpStartsInTheUpdateAfterItsLeaderEnded) {
  Pivot* e = Pivot::CreatePivot(nullptr);
  Action* lead = Action::CreateAction(e, Action::kMoveBy, nullptr, 2, 0, 0, 1);
  Action* next = Action::CreateAction(e, Action::kVector, nullptr, 0, 1, 0, 0);
  lead->AppendAction(next);
  EXPECT_EQ(Action::action_list.size(), 1u);  // next waits
  // 1: x 1. 2: 1 left and rate 1 is not more than that, so x 2. 3: 0 left
  // < 1, ends. 4: removed, and next steps in the same update: y 1.
  const float y[] = {0, 0, 0, 1, 2};
  const float x[] = {1, 2, 2, 2, 2};
  for (int i = 0; i < 5; ++i) {
    UpdateActions();
    EXPECT_NEAR(e->EntityX(1), x[i], 1e-5f) << i + 1;
    EXPECT_NEAR(e->EntityY(1), y[i], 1e-5f) << i + 1;
  }
  EXPECT_EQ(Action::action_list.size(), 1u);
  EXPECT_EQ(Action::action_list.front(), next);
}

TEST_F(ActionTest, FreeActionStopsItAndStartsItsFollowUpsNextUpdate) {
  Pivot* e = Pivot::CreatePivot(nullptr);
  Action* drift = Action::CreateAction(e, Action::kVector, nullptr, 1, 0, 0, 0);
  Action* after = Action::CreateAction(e, Action::kVector, nullptr, 0, 0, 1, 0);
  drift->AppendAction(after);
  UpdateActions();
  drift->FreeAction();
  UpdateActions();  // drift deleted, after steps
  EXPECT_NEAR(e->EntityX(1), 1.0f, 1e-5f);
  EXPECT_NEAR(e->EntityZ(1), 1.0f, 1e-5f);
}

TEST_F(ActionTest, AppendingMovesAnActionOutOfEveryOtherList) {
  Pivot* e = Pivot::CreatePivot(nullptr);
  Action* a = Action::CreateAction(e, Action::kVector, nullptr, 1, 0, 0, 0);
  Action* b = Action::CreateAction(e, Action::kVector, nullptr, 0, 1, 0, 0);
  Action* c = Action::CreateAction(e, Action::kVector, nullptr, 0, 0, 1, 0);
  a->AppendAction(c);
  b->AppendAction(c);  // leaves a's follow-ups
  EXPECT_TRUE(a->follow_list.empty());
  EXPECT_EQ(b->follow_list.size(), 1u);
  a->AppendAction(a);  // ignored
  a->AppendAction(nullptr);
  EXPECT_TRUE(a->follow_list.empty());
  EXPECT_EQ(Action::action_list.size(), 2u);
  UpdateActions();
  EXPECT_NEAR(e->EntityZ(1), 0.0f, 1e-5f);  // c waits
}

TEST_F(ActionTest, AnAppendThatWouldCloseACycleIsRefused) {
  // b waits for a (and c for b); appending a after b, or after c, would make
  // each wait for the other forever.
  struct Case {
    const char* what;
    bool chain_of_three;
  } cases[] = {{"a then b, b then a", false}, {"a then b then c, c then a", true}};
  for (const Case& c : cases) {
    Pivot* e = Pivot::CreatePivot(nullptr);
    Action* a = Action::CreateAction(e, Action::kVector, nullptr, 1, 0, 0, 0);
    Action* b = Action::CreateAction(e, Action::kVector, nullptr, 0, 1, 0, 0);
    Action* last = b;
    a->AppendAction(b);
    if (c.chain_of_three) {
      last = Action::CreateAction(e, Action::kVector, nullptr, 0, 0, 1, 0);
      b->AppendAction(last);
    }
    last->AppendAction(a);
    EXPECT_EQ(Action::action_list, (std::list<Action*>{a})) << c.what;
    EXPECT_TRUE(last->follow_list.empty()) << c.what;
    // Freeing the entity walks every action once; the updates after it
    // delete each action once.
    e->FreeEntity();
    for (int i = 0; i < 4; ++i) UpdateActions();
    EXPECT_TRUE(Action::action_list.empty()) << c.what;
  }
}

TEST_F(ActionTest, AFinishedLastActionEndsTheWalk) {
  Pivot* e = Pivot::CreatePivot(nullptr);
  Action::CreateAction(e, Action::kVector, nullptr, 1, 0, 0, 0);
  Action* last = Action::CreateAction(e, Action::kVector, nullptr, 0, 1, 0, 0);
  last->FreeAction();
  UpdateActions();
  EXPECT_EQ(Action::action_list.size(), 1u);
  EXPECT_NEAR(e->EntityX(1), 1.0f, 1e-5f);  // one step, not two
}

TEST_F(ActionTest, FreeingAnEntityFinishesEveryActionNamingIt) {
  Pivot* e = Pivot::CreatePivot(nullptr);
  Pivot* t = Pivot::CreatePivot(nullptr);
  Pivot* other = Pivot::CreatePivot(nullptr);
  Action* moves = Action::CreateAction(e, Action::kVector, nullptr, 1, 0, 0, 0);
  Action* tracks = Action::CreateAction(other, Action::kTrackByDistance, e, 1, 0, 0, 1);
  Action* waits = Action::CreateAction(e, Action::kVector, nullptr, 0, 1, 0, 0);
  Action* untouched = Action::CreateAction(other, Action::kVector, nullptr, 0, 0, 1, 0);
  tracks->AppendAction(waits);
  e->FreeEntity();
  EXPECT_EQ(moves->act, 0);
  EXPECT_EQ(moves->ent, nullptr);
  EXPECT_EQ(tracks->act, 0);
  EXPECT_EQ(tracks->target, nullptr);
  EXPECT_EQ(tracks->ent, other);
  EXPECT_EQ(waits->act, 0);
  EXPECT_EQ(waits->ent, nullptr);
  EXPECT_EQ(untouched->act, Action::kVector);
  // The next two updates delete them (the follow-up once it has started);
  // nothing touches the freed entity.
  UpdateActions();
  UpdateActions();
  EXPECT_EQ(Action::action_list.size(), 1u);
  EXPECT_EQ(Action::action_list.front(), untouched);
  (void)t;
}

TEST_F(ActionTest, NullEntitiesAreLeftAlone) {
  Action* a = Action::CreateAction(nullptr, Action::kVector, nullptr, 1, 0, 0, 0);
  Pivot* e = Pivot::CreatePivot(nullptr);
  Action* b = Action::CreateAction(e, Action::kTrackByPoint, nullptr, 0, 0, 0, 1);
  UpdateActions();
  EXPECT_EQ(a->act, Action::kVector);
  EXPECT_EQ(b->act, Action::kTrackByPoint);
  EXPECT_EQ(e->EntityX(1), 0.0f);
}

}  // namespace
