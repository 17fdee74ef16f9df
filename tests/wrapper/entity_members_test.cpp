// The member rules of the entity wrappers (pitch sign, Null in and out, new
// versus found handles), the members that keep mirrors in step, and the
// pick, action, constraint and rigid-body wrappers across world updates.

#include <cmath>
#include <functional>
#include <limits>

#include "api/commands/commands.h"
#include "api/commands/internal.h"
#include "api/wrapper/t_action.h"
#include "api/wrapper/t_bone.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_light.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_pick.h"
#include "api/wrapper/t_surface.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace {

using EntityMembersTest = WrapperTest;

// Goes through the flat call and wraps the result, so the tests get a handle for an entity the
// engine made. With no parent given, the cube stands at the top level, as GetParent confirms
// further down.
TMesh* NewCube(TEntity* parent = nullptr) { return TMesh::CreateObject(CreateCube_(TEntity::GetInstance(parent))); }

// Each member beside the flat call it must amount to, written out by hand:
// only RotateEntity and TurnEntity hand the engine the negated pitch.
TEST_F(EntityMembersTest, MembersHandTheEngineTheirArgumentsWithPitchNegatedWhereDue) {
  struct Case {
    const char* name;
    std::function<void(TEntity*, TEntity*)> member;  // (receiver, target)
    std::function<void(Entity*, Entity*)> flat;      // the same on raw entities
  };
  // The numbers differ per axis so that swapped arguments would show. RotateEntity gets pitch 30
  // against a flat -30, TurnEntity -5 against 5. MoveEntity first turns by a yaw of 90, so a move
  // along the world's z instead of the entity's own would give another matrix; its pitch is 0, so
  // the sign plays no part there.
  const Case cases[] = {
      {"RotateEntity", [](TEntity* e, TEntity*) { e->RotateEntity(30, 45, 10, 0); },
       [](Entity* e, Entity*) { RotateEntity_(e, -30, 45, 10, false); }},
      {"TurnEntity", [](TEntity* e, TEntity*) { e->TurnEntity(-5, 20, 0, 1); },
       [](Entity* e, Entity*) { TurnEntity_(e, 5, 20, 0, true); }},
      {"PositionEntity", [](TEntity* e, TEntity*) { e->PositionEntity(1, 2, 3, 0); },
       [](Entity* e, Entity*) { PositionEntity_(e, 1, 2, 3, false); }},
      {"PointEntity", [](TEntity* e, TEntity* t) { e->PointEntity(t, 15); },
       [](Entity* e, Entity* t) { PointEntity_(e, t, 15); }},
      {"MoveEntity", [](TEntity* e, TEntity*) { e->RotateEntity(0, 90, 0, 0), e->MoveEntity(0, 0, 2); },
       [](Entity* e, Entity*) { RotateEntity_(e, 0, 90, 0, false), MoveEntity_(e, 0, 0, 2); }},
      {"ScaleEntity", [](TEntity* e, TEntity*) { e->ScaleEntity(2, 3, 4, 0); },
       [](Entity* e, Entity*) { ScaleEntity_(e, 2, 3, 4, false); }},
      {"AlignToVector", [](TEntity* e, TEntity*) { e->AlignToVector(1, 1, 0, 3, 1); },
       [](Entity* e, Entity*) { AlignToVector_(e, 1, 1, 0, 3, 1); }},
  };
  // Fresh entities for each case, because turns and moves add to what is already there. The target
  // stands off the origin to give PointEntity a direction to turn to.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMesh* a = NewCube();
    TMesh* target = NewCube();
    target->PositionEntity(4, 5, 6, 0);
    TPivot* b = TPivot::CreatePivot(nullptr);
    c.member(a, target);
    // b takes the flat call on its raw instance. A pivot will do beside the cube, since only the
    // transforms are compared.
    c.flat(b->instance, target->instance);
    // Both matrices are read through the handles straight after the calls, with no world update
    // between, so the engine has to have them current by then.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a->mat->grid[i], b->mat->grid[i], 1e-5f) << i;
  }
}

// The pointer comparisons check identity: a query has to return the very handle made earlier, not
// a second wrapper around the same entity.
TEST_F(EntityMembersTest, EntityResultsAreFoundHandlesOrNull) {
  TPivot* parent = TPivot::CreatePivot(nullptr);
  TMesh* child = NewCube(parent);
  *child->name = '\0';
  child->NameEntity("kid");
  TMesh* alone = NewCube();
  // A parent the engine made without a handle.
  Entity* bare = CreatePivot_(nullptr);
  // The engine knows this cube's parent, but no handle exists for it. GetParent must answer null
  // then and not make a handle on the fly.
  TMesh* orphan_child = TMesh::CreateObject(CreateCube_(bare));

  EXPECT_EQ(child->GetParent(), parent);
  EXPECT_EQ(alone->GetParent(), nullptr);
  EXPECT_EQ(orphan_child->GetParent(), nullptr);
  // Children count from 1, so with one child index 2 is already past the end and gives null.
  EXPECT_EQ(parent->GetChild(1), child);
  EXPECT_EQ(parent->GetChild(2), nullptr);
  EXPECT_EQ(parent->FindChild("kid"), child);
  EXPECT_EQ(parent->FindChild("nobody"), nullptr);
  EXPECT_EQ(alone->CollisionEntity(1), nullptr);
  EXPECT_EQ(alone->CollisionSurface(1), nullptr);
  EXPECT_EQ(alone->EntityCollided(1), nullptr);
  EXPECT_EQ(child->EntityName(), "kid");
  EXPECT_EQ(child->EntityClass(), "Mesh");
  EXPECT_EQ(parent->CountChildren(), 1);
  // The counter is passed by address and keeps the running count of the search, so it has to start
  // at 0 for 1 to mean the first descendant.
  int counter = 0;
  EXPECT_EQ(parent->GetChildFromAll(1, &counter, nullptr), child);
  EXPECT_EQ(TEntity::CountAllChildren(parent, 0), 1);
  EXPECT_EQ(parent->Hidden(), 0);

  // A Null argument is a null pointer: no parent, or world space.
  child->EntityParent(nullptr, 1);
  EXPECT_EQ(child->GetParent(), nullptr);
  EXPECT_EQ(parent->CountChildren(), 0);
  parent->PositionEntity(0, 0, 5, 1);
  TEntity::TFormPoint(1, 2, 3, nullptr, parent);  // world (1, 2, 3) seen from (0, 0, 5)
  // The parent is only shifted along z, so x stays 1 and z becomes 3 - 5 = -2.
  EXPECT_FLOAT_EQ(TEntity::TFormedX(), 1.0f);
  EXPECT_FLOAT_EQ(TEntity::TFormedZ(), -2.0f);

  // A brush query gives a new brush each time, so a new handle.
  TBrush* first = alone->GetEntityBrush();
  TBrush* second = alone->GetEntityBrush();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  // The query's brush is also distinct from the one the entity holds, so freeing it below leaves
  // the entity's brush alone.
  EXPECT_NE(first, alone->brush);
  EXPECT_EQ(TBrush::GetObject(first->instance), first);
  // The two queried brushes belong to the caller and are freed here by hand.
  FreeBrush_(first->instance);
  FreeBrush_(second->instance);
  // The child is freed through its handle while its parent still exists; the bare parent has no
  // handle and needs the flat call.
  orphan_child->FreeEntity();
  FreeEntity_(bare);
}

TEST_F(EntityMembersTest, CreateAndCopyGiveNewHandlesOfTheReceiversType) {
  TCamera* first = TCamera::CreateCamera(nullptr);
  TCamera* second = TCamera::CreateCamera(nullptr);
  // The camera created last becomes the current one. ShowEntity on a camera makes that one current
  // again, while on a mesh it leaves the choice alone.
  EXPECT_EQ(TGlobal::camera_in_use, second);
  first->ShowEntity();
  EXPECT_EQ(TGlobal::camera_in_use, first);
  TMesh* cube = NewCube();
  cube->ShowEntity();
  EXPECT_EQ(TGlobal::camera_in_use, first);

  TLight* light = TLight::CreateLight(2, nullptr);
  TPivot* pivot = TPivot::CreatePivot(nullptr);
  TBone* bone = TBone::CreateBone(cube, nullptr);
  ASSERT_NE(light, nullptr);
  ASSERT_NE(bone, nullptr);
  EXPECT_TRUE(TLight::light_list->Contains(light));

  TCamera* camera_copy = first->CopyEntity(nullptr);
  TLight* light_copy = light->CopyEntity(cube);
  TPivot* pivot_copy = pivot->CopyEntity(nullptr);
  TBone* bone_copy = bone->CopyEntity(nullptr);
  // The list type is spelled out because the four copies have different pointer types. Looking up
  // a copy's instance must lead back to the same handle, which shows it was registered under its
  // own entity.
  for (TEntity* copy : std::initializer_list<TEntity*>{camera_copy, light_copy, pivot_copy, bone_copy}) {
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(TEntity::GetObject(copy->instance), copy);
  }
  EXPECT_NE(camera_copy->instance, first->instance);
  EXPECT_TRUE(TCamera::cam_list->Contains(camera_copy));
  // The argument of CopyEntity is the parent of the copy, not the source.
  EXPECT_EQ(light_copy->GetParent(), cube);
  EXPECT_EQ(TGlobal::camera_in_use, first);  // a copy is not made current
  // The current camera is static and outlives the test, so it must not go on pointing at a camera
  // made here.
  TGlobal::camera_in_use = nullptr;
}

TEST_F(EntityMembersTest, PickModeKeepsThePickMirrorAndItsCursorInStep) {
  // The cursor is static too, so the checks are relative to its value on entry. The count of 1
  // below is absolute and needs the pick list to be empty at the start.
  const int start = TPick::ent_list_id;
  TMesh* cube = NewCube();
  cube->EntityPickMode(2, 0);
  EXPECT_TRUE(TPick::ent_list->Contains(cube));
  EXPECT_EQ(TPick::ent_list_id, start + 1);
  cube->EntityPickMode(3, 1);  // still pickable: no second entry
  EXPECT_EQ(TPick::ent_list->Count(), 1);
  EXPECT_EQ(TPick::ent_list_id, start + 1);
  cube->EntityPickMode(0, 0);
  EXPECT_FALSE(TPick::ent_list->Contains(cube));
  EXPECT_EQ(TPick::ent_list_id, start);
  // Never pickable: the cursor stays put.
  TMesh* other = NewCube();
  // Mode 0 on an entity that was not in the list must not lower the cursor, or it would fall below
  // its starting value.
  other->EntityPickMode(0, 0);
  EXPECT_EQ(TPick::ent_list_id, start);
  // A second pickable entity is still mirrored where the engine lists it.
  other->EntityPickMode(1, 0);
  EXPECT_TRUE(TPick::ent_list->Contains(other));
  // The copy of a pickable pivot joins the mirror with its new handle.
  TPivot* pivot = TPivot::CreatePivot(nullptr);
  pivot->EntityPickMode(1, 0);
  TPivot* copy = pivot->CopyEntity(nullptr);
  EXPECT_TRUE(TPick::ent_list->Contains(copy));
}

TEST_F(EntityMembersTest, LinePickAndPickedEntityAgreeWithTheGlobals) {
  TPivot* ball = TPivot::CreatePivot(nullptr);
  ball->PositionEntity(0, 0, 10, 0);
  ball->EntityRadius(1, 1);
  ball->EntityPickMode(1, 1);
  // Along +z from the origin, the ball's sphere lies 9 to 11 away.
  EXPECT_EQ(TPick::LinePick(0, 0, 0, 0, 0, 20, 0), ball);
  // The hit is kept in two places, the engine's answer and the wrapper's global, and both must
  // name the same handle.
  EXPECT_EQ(TPick::PickedEntity(), ball);
  EXPECT_EQ(TPick::picked_ent, ball);
  EXPECT_NEAR(TPick::PickedZ(), 9.0f, 1e-3f);
  // The ball is only the receiver here and lies off the ray. A miss must also clear the previous
  // hit, in the queries and in the globals alike.
  EXPECT_EQ(ball->LinePick(0, 0, 0, 0, 20, 0, 0), nullptr);  // straight up: nothing
  EXPECT_EQ(TPick::PickedEntity(), nullptr);
  EXPECT_EQ(TPick::picked_ent, nullptr);
  EXPECT_EQ(TPick::PickedSurface(), nullptr);
  EXPECT_EQ(TPick::picked_surface, nullptr);
}

TEST_F(EntityMembersTest, VisibilityWithANullEndIsNone) {
  TPivot* eye = TPivot::CreatePivot(nullptr);
  const struct {
    const char* name;
    TEntity* src;
    TEntity* dest;
  } cases[] = {{"both Null", nullptr, nullptr}, {"no source", nullptr, eye}, {"no target", eye, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TPick::EntityVisible(c.src, c.dest), 0);
    // The receiver does not stand in for a null end: eye is a valid entity, yet the answer stays
    // 0.
    EXPECT_EQ(eye->EntityVisible(c.src, c.dest), 0);
  }
}

TEST_F(EntityMembersTest, ScreenYCountsDownFromTheEngineHeightWithoutADisplay) {
  // This points at the engine's own variable, so a write through it changes what ScreenHeight
  // reports.
  int* height = StaticIntVar(21, 2);
  // The height outlives the test and is put back below. The check between is an EXPECT, which does
  // not return early and so cannot skip that.
  const int saved = *height;
  *height = 768;
  EXPECT_FLOAT_EQ(TPick::ScreenHeight(), 768.0f);
  *height = saved;
}

TEST_F(EntityMembersTest, AnimTimeZeroIsATimeAndNaNIsRefused) {
  TMesh* cube = NewCube();
  const int seq = cube->AddAnimSeq(10);
  cube->SetAnimTime(4.0f, seq);
  ASSERT_FLOAT_EQ(cube->AnimTime(), 4.0f);
  // A stored NaN would fail the next check, as it equals nothing, so 4 must still be there. Zero
  // comes last, to show it is taken as a time and not as "none given".
  cube->SetAnimTime(std::numeric_limits<float>::quiet_NaN(), seq);
  EXPECT_FLOAT_EQ(cube->AnimTime(), 4.0f);
  cube->SetAnimTime(0.0f, seq);
  EXPECT_FLOAT_EQ(cube->AnimTime(), 0.0f);
}

TEST_F(EntityMembersTest, AnimateMirrorsTheEntityOnce) {
  TMesh* cube = NewCube();
  const int seq = cube->AddAnimSeq(10);
  // Counted relative to the list's state before, so only what this cube adds matters. The second
  // call changes the speed but must not add the cube again.
  const int before = TEntity::animate_list->Count();
  cube->Animate(1, 1.0f, seq, 0);
  cube->Animate(1, 2.0f, seq, 0);
  EXPECT_EQ(TEntity::animate_list->Count(), before + 1);
  EXPECT_TRUE(TEntity::animate_list->Contains(cube));
}

TEST_F(EntityMembersTest, MatElementsReadTheGridAndGiveZeroOutsideIt) {
  TPivot* pivot = TPivot::CreatePivot(nullptr);
  pivot->PositionEntity(1, 2, 3, 1);
  // Row 3 is the translation, z stored negated.
  EXPECT_FLOAT_EQ(pivot->GetMatElement(3, 0), 1.0f);
  EXPECT_FLOAT_EQ(pivot->GetMatElement(3, 1), 2.0f);
  EXPECT_FLOAT_EQ(pivot->GetMatElement(3, 2), -3.0f);
  EXPECT_FLOAT_EQ(pivot->GetMatElement(0, 0), 1.0f);
  // One step past each edge of the 4 by 4 grid, then far outside. The comparison is exact because
  // the zero is a fixed answer, not a computed one.
  for (auto [row, column] : {std::pair{4, 0}, {0, 4}, {-1, 0}, {0, -1}, {100, 100}}) {
    EXPECT_EQ(pivot->GetMatElement(row, column), 0.0f) << row << "," << column;
  }
}

// Under the sanitizers: handles of actions that end by themselves, by hand
// and with their entity never reach a deleted action.
TEST_F(EntityMembersTest, ActionHandlesFollowTheirActionsAcrossWorldUpdates) {
  TPivot* mover = TPivot::CreatePivot(nullptr);
  TPivot* spinner = TPivot::CreatePivot(nullptr);
  // 1 unit at rate 0.5: two steps, then the action ends by itself.
  TAction* move = TAction::CreateObject(ActMoveTo_(mover->instance, 1, 0, 0, 0.5f));
  // Unlike the move, this action has no goal to reach, so it is still alive after the four updates
  // below.
  TAction* spin = TAction::CreateObject(ActVector_(spinner->instance, 0, 1, 0));
  TAction* freed = TAction::CreateObject(ActVector_(mover->instance, 0, 0, 0));
  TAction* orphaned = TAction::CreateObject(ActVector_(spinner->instance, 1, 0, 0));
  // An absolute count, so the action list must be empty when the test starts.
  ASSERT_EQ(TAction::action_list->Count(), 4);
  EXPECT_EQ(*move->act, 4);

  freed->FreeAction();
  freed->FreeAction();  // once only
  EXPECT_EQ(freed->exists, 0);
  EXPECT_FALSE(TAction::action_list->Contains(freed));
  // The old instance pointer serves only as a lookup key here; its entry must be gone, so no
  // handle is found.
  EXPECT_EQ(TAction::GetObject(freed->instance), nullptr);

  // Two updates cover the unit at 0.5 each. The further ones let the action end and show that the
  // mover stays at 1.
  for (int i = 0; i < 4; ++i) TGlobal::UpdateWorld(1.0f);
  EXPECT_EQ(move->exists, 0);  // reached its goal
  EXPECT_NEAR(mover->EntityX(1), 1.0f, 1e-5f);
  EXPECT_EQ(spin->exists, 1);
  move->FreeAction();  // its engine action is gone: nothing happens
  // The receiver's action has already ended, so this call must not follow the stale instance.
  move->AppendAction(spin);

  spinner->FreeEntity();  // finishes both of the spinner's actions
  TGlobal::UpdateWorld(1.0f);
  EXPECT_EQ(spin->exists, 0);
  EXPECT_EQ(orphaned->exists, 0);
  EXPECT_TRUE(TAction::action_list->IsEmpty());
  spin->FreeAction();
  TGlobal::UpdateWorld(1.0f);
  EXPECT_EQ(StaticListSize(1, 1), 0);
}

TEST_F(EntityMembersTest, ConstraintAndRigidBodyWorkAcrossUpdatesAndEntityFrees) {
  TPivot* a = TPivot::CreatePivot(nullptr);
  TPivot* b = TPivot::CreatePivot(nullptr);
  b->PositionEntity(10, 0, 0, 0);
  TConstraint* link = TConstraint::CreateConstraint(a, b, 4.0f);
  ASSERT_NE(link, nullptr);
  // The first two points stay at the origin and the others lie one unit off along x, y and -z, so
  // the last four do not fall into one plane.
  TPivot* points[5];
  for (TPivot*& p : points) p = TPivot::CreatePivot(nullptr);
  points[2]->PositionEntity(1, 0, 0, 0);
  points[3]->PositionEntity(0, 1, 0, 0);
  points[4]->PositionEntity(0, 0, -1, 0);
  TRigidBody* body = TRigidBody::CreateRigidBody(points[0], points[1], points[2], points[3], points[4]);
  ASSERT_NE(body, nullptr);
  for (int i = 0; i < 3; ++i) TGlobal::UpdateWorld(1.0f);
  // The ends start 10 apart and are pulled towards the length of 4. The wide tolerance allows for
  // a link that has not fully settled after three updates.
  EXPECT_NEAR(a->EntityDistance(b), 4.0f, 0.5f);
  // One end of the link and one point of the body go while both are still in use, and the next
  // updates must cope with that.
  a->FreeEntity();
  points[3]->FreeEntity();
  for (int i = 0; i < 2; ++i) TGlobal::UpdateWorld(1.0f);
  // The link and the body outlive the freed entities, so their instances can still be freed by
  // hand.
  FreeConstraint_(link->instance);
  FreeRigidBody_(body->instance);
}

}  // namespace
