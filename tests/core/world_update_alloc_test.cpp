// A steady world update allocates nothing: skeletal, morph and baked meshes
// animating in every mode, actions of every kind, a constraint and a rigid
// body, counted through the global allocation functions.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "engine/core/action.h"
#include "engine/core/constraint.h"
#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"
#include "tests/support/allocation_counter.h"

namespace {

// A skeletal mesh of three chained bones with position and rotation keys
// every other frame of 0 .. 10, every vertex skinned over two bones.
Mesh* Skeletal(int mode) {
  Mesh* m = Mesh::CreateCube(nullptr);
  Entity* parent = m;
  for (int b = 0; b < 3; ++b) {
    Bone* bone = m->CreateBone(parent);
    bone->keys->Resize(11);
    for (size_t f = 0; f <= 10; f += 2) {
      bone->keys->flags[f] = AnimationKeys::kPosition | AnimationKeys::kRotation;
      bone->keys->py[f] = 0.1f * static_cast<float>(f);
      bone->keys->qw[f] = 1.0f - 0.05f * static_cast<float>(f);
      bone->keys->qy[f] = 0.05f * static_cast<float>(f);
    }
    parent = bone;
  }
  for (int v = 0; v < m->GetSurface(1)->no_verts; ++v) m->SkinMesh(1, v, 1 + v % 3, 0.5f, 1 + (v + 1) % 3, 0.5f, 0, 0, 0, 0);
  m->anim_seqs_last[0] = 10;
  m->Animate(mode, 0.7f, 0, 0);
  return m;
}

TEST(WorldUpdateAllocTest, SteadyUpdatesAllocateNothing) {
  Mesh* loop = Skeletal(1);
  Skeletal(2);
  Skeletal(3);
  Mesh* from_bones = Skeletal(4);
  Mesh* blended = Skeletal(1);
  blended->Animate(1, 1, 0, 30);  // a transition of 30 updates runs during the count

  Mesh* morph = Mesh::CreateCube(nullptr);
  morph->AddAnimSeq(10);
  morph->Animate(2, 0.5f, 0, 0);

  // Baked by hand: the drawn entry, then one snapshot per frame.
  Mesh* baked = Mesh::CreateMesh(nullptr);
  baked->CreateSurface()->AddVertex(0, 0, 0);
  baked->anim_surf_list.push_back(nullptr);
  for (int f = 0; f <= 10; ++f) {
    Surface* s = new Surface();
    s->no_verts = 1;
    s->vert_coords = {static_cast<float>(f), 0, 0};
    baked->anim_surf_list.push_back(s);
  }
  baked->anim = Mesh::kAnimBaked;
  baked->anim_seqs_last[0] = 10;
  baked->Animate(1, 1, 0, 0);

  Pivot* parent = Pivot::CreatePivot(nullptr);
  parent->RotateEntity(0, 45, 0);
  parent->ScaleEntity(2, 2, 2);
  Pivot* a = Pivot::CreatePivot(parent);
  Pivot* b = Pivot::CreatePivot(nullptr);
  b->PositionEntity(5, 0, 0);
  Pivot* p3 = Pivot::CreatePivot(nullptr);
  p3->PositionEntity(0, 1, 0);
  Pivot* p4 = Pivot::CreatePivot(nullptr);
  p4->PositionEntity(0, 0, 1);
  Action::CreateAction(a, Action::kMoveBy, nullptr, 1000, 0, 0, 0.5f);
  Action::CreateAction(a, Action::kTurnBy, nullptr, 0, 5000, 0, 1);
  Action::CreateAction(b, Action::kVector, nullptr, 0.01f, 0, 0, 0);
  Action::CreateAction(a, Action::kMoveTo, nullptr, 500, 0, 500, 0.5f);
  Action::CreateAction(loop, Action::kTurnTo, nullptr, 0, 3000, 0, 1);
  Action::CreateAction(b, Action::kScaleTo, nullptr, 100, 100, 100, 0.1f);
  Action::CreateAction(morph, Action::kFadeTo, nullptr, 0, 0, 0, 0.001f);
  Action::CreateAction(morph, Action::kTintTo, nullptr, 0, 0, 0, 0.1f);
  Action::CreateAction(p3, Action::kTrackByPoint, b, 0, 1, 0, 0.01f);
  Action::CreateAction(p4, Action::kTrackByDistance, b, 3, 0, 0, 0.01f);
  Action::CreateAction(from_bones, Action::kNewtonian, nullptr, -0.01f, 0, 0, 1);
  Constraint::CreateConstraint(a, b, 2);
  RigidBody::CreateRigidBody(Pivot::CreatePivot(nullptr), a, b, p3, p4);

  for (int i = 0; i < 5; ++i) UpdateWorld(1.0f);  // scratch grows once here
  allocation_counter::counting = true;
  const long before = allocation_counter::allocations;
  for (int i = 0; i < 20; ++i) UpdateWorld(1.0f);
  EXPECT_EQ(allocation_counter::allocations - before, 0);
  // The counter does see the engine's allocations.
  Pivot::CreatePivot(nullptr);
  EXPECT_GT(allocation_counter::allocations - before, 0);

  for (Action* act : Action::action_list) act->FreeAction();
  UpdateActions();
  while (!Constraint::constraint_list.empty()) Constraint::constraint_list.front()->FreeConstraint();
  while (!RigidBody::rigid_body_list.empty()) RigidBody::rigid_body_list.front()->FreeRigidBody();
  ClearWorld(1, 0, 0);
}

}  // namespace
