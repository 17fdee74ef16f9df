// Constraints and rigid bodies: one relaxation pass, bodies placed from
// their points, degenerate cases, children brought along, and records that
// name a freed entity. CPU only.

#include "engine/core/constraint.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/entity.h"
#include "engine/core/pivot.h"

namespace {

class ConstraintTest : public ::testing::Test {
 protected:
  void TearDown() override {
    while (!Constraint::constraint_list.empty()) Constraint::constraint_list.front()->FreeConstraint();
    while (!RigidBody::rigid_body_list.empty()) RigidBody::rigid_body_list.front()->FreeRigidBody();
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
  }

  static Pivot* At(float x, float y, float z, Entity* parent = nullptr) {
    Pivot* p = Pivot::CreatePivot(parent);
    p->PositionEntity(x, y, z);
    return p;
  }
};

TEST_F(ConstraintTest, OnePassMovesBothEndsTowardTheRestLength) {
  struct Case {
    float gap, length;
    float move;  // how far each end moves toward the other
  } cases[] = {
      {3, 2, 3.0f * 5.0f / 36.0f},  // s = 9, k = (9 - 4) / 9 * 0.25 = 5/36
      {1, 2, -0.75f},               // k = (1 - 4) / 1 * 0.25: apart, to 2.5
      {2, 2, 0.0f},                 // at rest
  };
  for (const Case& c : cases) {
    Pivot* a = At(0, 0, 0);
    Pivot* b = At(0, 0, c.gap);  // along z, which the matrices store negated
    Constraint* k = Constraint::CreateConstraint(a, b, c.length);
    EXPECT_EQ(k->length_sq, c.length * c.length);
    UpdateConstraints();
    EXPECT_NEAR(a->EntityZ(1), c.move, 1e-5f) << c.gap;
    EXPECT_NEAR(b->EntityZ(1), c.gap - c.move, 1e-5f) << c.gap;
    // The local fields are left alone.
    EXPECT_EQ(b->pz, c.gap);
    k->FreeConstraint();
    a->FreeEntity();
    b->FreeEntity();
  }
}

TEST_F(ConstraintTest, CoincidentEndsAreSkipped) {
  Pivot* a = At(1, 1, 1);
  Pivot* b = At(1, 1, 1);
  Constraint::CreateConstraint(a, b, 2);
  Constraint::CreateConstraint(a, a, 2);
  UpdateConstraints();
  EXPECT_EQ(a->EntityX(1), 1.0f);
  EXPECT_EQ(b->EntityY(1), 1.0f);
}

TEST_F(ConstraintTest, ChildrenFollowAMovedEnd) {
  Pivot* a = At(0, 0, 0);
  Pivot* b = At(3, 0, 0);
  Pivot* child = At(0, 1, 0, b);
  Constraint::CreateConstraint(a, b, 2);
  UpdateConstraints();
  // b moved 5/12 toward a: 3 - 0.41667.
  EXPECT_NEAR(child->EntityX(1), 3.0f - 5.0f / 12.0f, 1e-5f);
  EXPECT_NEAR(child->EntityY(1), 1.0f, 1e-5f);
}

TEST_F(ConstraintTest, RigidBodyTakesItsFrameFromFourPoints) {
  Pivot* body = Pivot::CreatePivot(nullptr);
  body->RotateEntity(10, 20, 30);
  Pivot* child = At(1, 0, 0, body);
  Pivot* p1 = At(0, 0, 0);
  Pivot* p2 = At(1, 0, 0);
  Pivot* p3 = At(0, 1, 0);
  Pivot* p4 = At(0, 0, 1);
  RigidBody::CreateRigidBody(body, p1, p2, p3, p4);
  UpdateRigidBodies();
  // Unit points: the identity at the origin (p4's stored z is -1, so row 2
  // is 0 - (-1) = 1).
  const Matrix identity;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(body->mat.grid[r][c], identity.grid[r][c], 1e-6f) << r << c;
  EXPECT_NEAR(child->EntityX(1), 1.0f, 1e-6f);

  // Spread out and moved: the axes carry the spacing, p1 the origin. The
  // child at (1, 0, 0) lands on p1 + row 0 = (1 + 2, 2, 3).
  p1->PositionEntity(1, 2, 3);
  p2->PositionEntity(3, 2, 3);
  p3->PositionEntity(1, 3, 3);
  p4->PositionEntity(1, 2, 4);
  UpdateRigidBodies();
  EXPECT_EQ(body->mat.grid[0][0], 2.0f);
  EXPECT_EQ(body->mat.grid[3][2], -3.0f);
  EXPECT_NEAR(child->EntityX(1), 3.0f, 1e-6f);
  EXPECT_NEAR(child->EntityY(1), 2.0f, 1e-6f);
  EXPECT_NEAR(child->EntityZ(1), 3.0f, 1e-6f);
}

TEST_F(ConstraintTest, RigidBodyWithoutAFrameKeepsItsMatrix) {
  Pivot* body = At(5, 6, 7);
  const Matrix before = body->mat;
  Pivot* p1 = At(0, 0, 0);
  Pivot* p2 = At(0, 0, 0);  // on p1
  Pivot* p3 = At(0, 1, 0);
  Pivot* p4 = At(0, 0, 1);
  RigidBody::CreateRigidBody(body, p1, p2, p3, p4);
  UpdateRigidBodies();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(body->mat.grid[r][c], before.grid[r][c]);
}

TEST_F(ConstraintTest, ConstraintsRunBeforeBodiesSoBodiesFollowTheirPoints) {
  Pivot* body = Pivot::CreatePivot(nullptr);
  Pivot* p1 = At(0, 0, 0);
  Pivot* p2 = At(3, 0, 0);
  Pivot* p3 = At(0, 1, 0);
  Pivot* p4 = At(0, 0, 1);
  Constraint::CreateConstraint(p1, p2, 2);
  RigidBody::CreateRigidBody(body, p1, p2, p3, p4);
  UpdateConstraints();
  UpdateRigidBodies();
  EXPECT_NEAR(body->EntityX(1), 5.0f / 12.0f, 1e-5f);
  EXPECT_NEAR(body->mat.grid[0][0], 3.0f - 10.0f / 12.0f, 1e-5f);
  // A placing command replaces the matrix until the next pass.
  body->PositionEntity(9, 0, 0);
  EXPECT_EQ(body->EntityX(1), 9.0f);
}

TEST_F(ConstraintTest, FreedEntitiesLeaveNoPointerBehind) {
  Pivot* a = At(0, 0, 0);
  Pivot* b = At(3, 0, 0);
  Pivot* body = Pivot::CreatePivot(nullptr);
  Constraint* k = Constraint::CreateConstraint(a, b, 2);
  RigidBody* r = RigidBody::CreateRigidBody(body, a, b, a, b);
  b->FreeEntity();
  EXPECT_EQ(k->ent1, a);
  EXPECT_EQ(k->ent2, nullptr);
  EXPECT_EQ(r->p2, nullptr);
  EXPECT_EQ(r->p4, nullptr);
  body->FreeEntity();
  EXPECT_EQ(r->body, nullptr);
  // Still listed, doing nothing, and freed by their owner.
  UpdateConstraints();
  UpdateRigidBodies();
  EXPECT_EQ(a->EntityX(1), 0.0f);
  EXPECT_EQ(Constraint::constraint_list.size(), 1u);
}

}  // namespace
