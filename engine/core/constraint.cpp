/*
 * Keeps pairs of entities near a set distance and builds matrices from four points, directly in
 * world space. Creating a record lists it and the update passes walk the lists, so a later
 * constraint starts from positions an earlier one left. Bodies read their points as they stand, so
 * they follow this frame's constraints only when UpdateConstraints runs first.
 */
#include "engine/core/constraint.h"

#include "engine/core/entity.h"
#include "engine/core/freed.h"

namespace {

// The translation row of a world matrix (z stored negated).
float* Position(Entity* e) { return e->mat.grid[3]; }

}  // namespace

Constraint* Constraint::CreateConstraint(Entity* ent1, Entity* ent2, float length) {
  Constraint* c = new Constraint();
  c->ent1 = ent1;
  c->ent2 = ent2;
  c->length_sq = length * length;
  constraint_list.push_back(c);
  return c;
}

void Constraint::FreeConstraint() {
  // Unlisted before the delete, so no later pass reaches a released record.
  constraint_list.remove(this);
  delete this;
}

RigidBody* RigidBody::CreateRigidBody(Entity* body, Entity* p1, Entity* p2, Entity* p3, Entity* p4) {
  RigidBody* r = new RigidBody();
  r->body = body;
  r->p1 = p1;
  r->p2 = p2;
  r->p3 = p3;
  r->p4 = p4;
  rigid_body_list.push_back(r);
  return r;
}

void RigidBody::FreeRigidBody() {
  rigid_body_list.remove(this);
  delete this;
}

void UpdateConstraints() {
  for (Constraint* c : Constraint::constraint_list) {
    if (c->ent1 == nullptr || c->ent2 == nullptr) continue;
    float* a = Position(c->ent1);
    float* b = Position(c->ent2);
    const float v[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const float s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (s == 0.0f) continue;
    // Both ends move by the same amount along the line between them.
    const float k = (s - c->length_sq) / s * 0.25f;
    // This avoids a square root: at distance 2 with rest length 1, k is 3 / 4 * 0.25 = 0.1875,
    // each end moves 0.375 and the distance becomes 1.25. Repeated passes close the rest.
    for (int i = 0; i < 3; ++i) {
      a[i] -= v[i] * k;
      b[i] += v[i] * k;
    }
    // Only the children are updated: MQ_Update on the end itself would rebuild its matrix from
    // local values and undo the shift.
    Entity::UpdateChildren(c->ent1);
    Entity::UpdateChildren(c->ent2);
  }
}

void UpdateRigidBodies() {
  for (RigidBody* r : RigidBody::rigid_body_list) {
    if (r->body == nullptr || r->p1 == nullptr || r->p2 == nullptr || r->p3 == nullptr || r->p4 == nullptr) {
      continue;
    }
    const float* o = Position(r->p1);
    const float* px = Position(r->p2);
    const float* py = Position(r->p3);
    const float* pz = Position(r->p4);
    // Gathered in full before the body's matrix is written, since the body may itself be one of
    // the points.
    float axes[3][3];
    for (int i = 0; i < 3; ++i) {
      axes[0][i] = px[i] - o[i];
      axes[1][i] = py[i] - o[i];
      // Reversed because stored z is negated: p4 one unit along user z from p1 is stored at -1,
      // giving the row (0, 0, 1).
      axes[2][i] = o[i] - pz[i];
    }
    const float det = axes[0][0] * (axes[1][1] * axes[2][2] - axes[1][2] * axes[2][1]) -
                      axes[0][1] * (axes[1][0] * axes[2][2] - axes[1][2] * axes[2][0]) +
                      axes[0][2] * (axes[1][0] * axes[2][1] - axes[1][1] * axes[2][0]);
    if (det == 0.0f) continue;
    // The rows are not normalised: the points' spacing scales the body.
    auto& g = r->body->mat.grid;
    for (int row = 0; row < 3; ++row) {
      for (int i = 0; i < 3; ++i) g[row][i] = axes[row][i];
    }
    for (int i = 0; i < 3; ++i) g[3][i] = o[i];
    Entity::UpdateChildren(r->body);
  }
}

// Constraints and rigid bodies name entities without owning them.
const FreeListener forget_constraint_entity([](FreedKind kind, void* object) {
  if (kind == FreedKind::kEntity) ForgetConstraintEntity(static_cast<const Entity*>(object));
});

void ForgetConstraintEntity(const Entity* ent) {
  for (Constraint* c : Constraint::constraint_list) {
    if (c->ent1 == ent) c->ent1 = nullptr;
    if (c->ent2 == ent) c->ent2 = nullptr;
  }
  for (RigidBody* r : RigidBody::rigid_body_list) {
    // Addresses of the fields, so that clearing reaches the record; one entity may fill several of
    // them.
    for (Entity** e : {&r->body, &r->p1, &r->p2, &r->p3, &r->p4}) {
      if (*e == ent) *e = nullptr;
    }
  }
}
