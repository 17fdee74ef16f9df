#pragma once
// A minimal particle-and-stick layer that works on world matrices directly.
// A constraint pulls (or pushes) two entities toward a rest distance once per
// update; a rigid body places an entity from the world positions of four
// others, so a body can ride on a frame of constrained points.
//
// Both write the translation row (and a body its axes) of world matrices and
// leave the local fields alone: the next placing operation of the entity
// replaces what they wrote. The children of a moved entity are brought along.
//
// Records live from their creation until their free operation. Freeing an
// entity clears every record's pointer to it (ForgetConstraintEntity); such a
// record stays listed, does nothing, and is still freed by its owner.

#include <list>

class Entity;

class Constraint {
 public:
  Entity* ent1 = nullptr;
  Entity* ent2 = nullptr;
  float length_sq = 0.0f;  // rest length squared

  // Every constraint, in creation order.
  static std::list<Constraint*> constraint_list;

  static Constraint* CreateConstraint(Entity* ent1, Entity* ent2, float length);
  // Leaves constraint_list and deletes the record.
  void FreeConstraint();
};

class RigidBody {
 public:
  Entity* body = nullptr;
  Entity* p1 = nullptr;  // the origin
  Entity* p2 = nullptr;  // the x axis from p1
  Entity* p3 = nullptr;  // the y axis from p1
  Entity* p4 = nullptr;  // the z axis, from p4 to p1

  // Every rigid body, in creation order.
  static std::list<RigidBody*> rigid_body_list;

  static RigidBody* CreateRigidBody(Entity* body, Entity* p1, Entity* p2, Entity* p3, Entity* p4);
  // Leaves rigid_body_list and deletes the record.
  void FreeRigidBody();
};

// One relaxation pass over every constraint, in list order. Ends that stand
// at the same point give no direction and are left alone.
void UpdateConstraints();
// Places every body from its points. Points that span no volume (two of them
// coincide, or all lie in one plane) give no frame: the body keeps its matrix.
void UpdateRigidBodies();

// One step of freeing an entity: no constraint or rigid body names it any more.
void ForgetConstraintEntity(const Entity* ent);
