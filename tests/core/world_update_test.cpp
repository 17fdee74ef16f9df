// UpdateWorld: the pass order and a timeline of an action, a constraint and a
// rigid body, position by position; UpdateEntityAnim. CPU only.

#include <gtest/gtest.h>

#include "engine/content/particles.h"
#include "engine/core/action.h"
#include "engine/core/constraint.h"
#include "engine/core/entity.h"
#include "engine/core/global.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

class WorldUpdateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (Action* a : Action::action_list) a->FreeAction();
    UpdateActions();
    while (!Constraint::constraint_list.empty()) Constraint::constraint_list.front()->FreeConstraint();
    while (!RigidBody::rigid_body_list.empty()) RigidBody::rigid_body_list.front()->FreeRigidBody();
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    Global::anim_speed = 1.0f;
  }

  static Pivot* At(float x, float y, float z, Entity* parent = nullptr) {
    Pivot* p = Pivot::CreatePivot(parent);
    p->PositionEntity(x, y, z);
    return p;
  }

  // A skeletal mesh of one bone whose position key at every frame f of
  // 0 .. 20 is (f + offset, 0, 0).
  static Mesh* Walker(float offset) {
    Mesh* m = Mesh::CreateMesh(nullptr);
    m->CreateSurface(nullptr)->AddVertex(0, 0, 0);
    Bone* b = m->CreateBone(m);
    b->keys->Resize(21);
    for (size_t f = 0; f <= 20; ++f) {
      b->keys->flags[f] = AnimationKeys::kPosition;
      b->keys->px[f] = static_cast<float>(f) + offset;
    }
    m->anim_seqs_last[0] = 20;
    return m;
  }
};

// B drifts +1 in x per update (an action); a constraint of length 2 holds A
// and B together; a rigid body C stands on A with its x axis reaching to B,
// so C's child at (1, 0, 0) rides on B. Per update: B += 1 (action), then
// with v = A - B, s = v.v, k = (s - 4) / s / 4: A -= v k, B += v k.
//   1: B 4; v -4, k 12/64: A 0.75, B 3.25
//   2: B 4.25; v -3.5, k 8.25/49: A 1.339286, B 3.660714
//   3: B 4.660714; v -3.321428, k 0.159356: A 1.868568, B 4.131432
TEST_F(WorldUpdateTest, TimelineOfAnActionAConstraintAndARigidBody) {
  Pivot* a = At(0, 0, 0);
  Pivot* b = At(3, 0, 0);
  Pivot* body = Pivot::CreatePivot(nullptr);
  Pivot* rider = At(1, 0, 0, body);
  Action::CreateAction(b, Action::kVector, nullptr, 1, 0, 0, 0);
  Constraint::CreateConstraint(a, b, 2);
  RigidBody::CreateRigidBody(body, a, b, At(0, 1, 0), At(0, 0, 1));
  const float want[][2] = {{0.75f, 3.25f}, {1.339286f, 3.660714f}, {1.868568f, 4.131432f}};
  for (const auto& w : want) {
    UpdateWorld(1.0f);
    EXPECT_NEAR(a->EntityX(1), w[0], 1e-4f);
    EXPECT_NEAR(b->EntityX(1), w[1], 1e-4f);
    EXPECT_NEAR(body->EntityX(1), w[0], 1e-4f);
    EXPECT_NEAR(rider->EntityX(1), w[1], 1e-4f);
    EXPECT_NEAR(rider->EntityY(1), 0.0f, 1e-5f);
  }
}

// Actions first, then animation, then constraints: the action's move of the
// bone is replaced by the pose (key x 10), and the constraint to Q at 12
// already sees the pose, 2 away, at rest.
TEST_F(WorldUpdateTest, PassesRunActionsThenAnimationThenConstraints) {
  Mesh* m = Walker(10);
  m->Animate(1, 0, 0, 0);
  Bone* bone = m->bones[0];
  Pivot* q = At(12, 0, 0);
  Action::CreateAction(bone, Action::kVector, nullptr, 5, 0, 0, 0);
  Constraint::CreateConstraint(bone, q, 2);
  UpdateWorld(1.0f);
  EXPECT_NEAR(bone->EntityX(1), 10.0f, 1e-5f);
  EXPECT_NEAR(q->EntityX(1), 12.0f, 1e-5f);
}

TEST_F(WorldUpdateTest, AnimationSpeedIsStoredBeforeAnyAnimationAdvances) {
  Mesh* m = Walker(0);
  m->Animate(1, 1, 0, 0);
  Mesh* stopped = Walker(0);
  stopped->SetAnimTime(4, 0);
  Pivot* p = Pivot::CreatePivot(nullptr);
  p->Animate(1, 1, 0, 0);  // listed, passed over
  UpdateWorld(2.0f);
  EXPECT_EQ(Global::anim_speed, 2.0f);
  EXPECT_EQ(m->anim_time, 2.0f);  // showed 0, advanced by 1 x 2
  UpdateWorld(2.0f);
  EXPECT_EQ(m->bones[0]->px, 2.0f);
  EXPECT_EQ(stopped->anim_time, 4.0f);
  EXPECT_EQ(p->anim_time, 0.0f);

  UpdateEntityAnim(m);  // one step now, at the stored speed
  EXPECT_EQ(m->bones[0]->px, 4.0f);
  EXPECT_EQ(m->anim_time, 6.0f);
  UpdateEntityAnim(stopped);
  UpdateEntityAnim(p);
  EXPECT_EQ(stopped->anim_time, 4.0f);
}

TEST_F(WorldUpdateTest, EmittersStepFirst) {
  Pivot* templ = Pivot::CreatePivot(nullptr);
  ParticleEmitter* emitter = ParticleEmitter::CreateParticleEmitter(templ, nullptr);
  const int before = emitter->emit_counter;
  UpdateWorld(1.0f);
  EXPECT_TRUE(emitter->emit_counter != before || !emitter->particles.empty());
}

}  // namespace
