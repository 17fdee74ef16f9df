// How an entity takes part in collisions: its type, radii and box, and what
// the last collision passes recorded for it.

#include "engine/core/collision.h"
#include "engine/core/collision_manager.h"
#include "engine/core/entity.h"

namespace {

// Record i (from 1), or null when there is none.
const CollisionRecord* RecordAt(const Entity* ent, int i) {
  if (i < 1 || i > ent->no_collisions || static_cast<size_t>(i) > ent->collisions.size()) return nullptr;
  return ent->collisions[static_cast<size_t>(i - 1)];
}

}  // namespace

void Entity::EntityType(int type, int recursive) {
  // The lists hold types 0 to 99: anything else is not a type.
  if (type <= -kCollisionTypeCount || type >= kCollisionTypeCount) return;
  if (type < 0) {
    dynamic = 1;
    type = -type;
  }
  if (type != collision_type) {
    if (collision_type > 0 && collision_type < kCollisionTypeCount)
      LeaveList(collision_type_lists[collision_type], collision_place);
    if (type != 0) JoinList(collision_type_lists[type], collision_place);
  }
  // The first sweep starts where the entity stands, and a moving target
  // typed before its first render is met where it stands too.
  old_x = EntityX(1);
  old_y = EntityY(1);
  old_z = EntityZ(1);
  old_mat = mat;
  collision_type = type;

  if (recursive == 1) {
    for (Entity* child : child_list) child->EntityType(type, 1);
  }
}

void Entity::EntityRadius(float rx, float ry) {
  radius_x = rx;
  radius_y = ry != 0.0f ? ry : rx;
}

void Entity::EntityBox(float x, float y, float z, float w, float h, float d) {
  box_x = x;
  box_y = y;
  box_z = z;
  box_w = w;
  box_h = h;
  box_d = d;
}

void Entity::ResetEntity() {
  DeleteCollisionRecords(this);
  old_x = EntityX(1);
  old_y = EntityY(1);
  old_z = EntityZ(1);
  old_mat = mat;
}

float Entity::CollisionX(int i) const {
  const CollisionRecord* r = RecordAt(this, i);
  return r != nullptr ? r->x : 0.0f;
}

float Entity::CollisionY(int i) const {
  const CollisionRecord* r = RecordAt(this, i);
  return r != nullptr ? r->y : 0.0f;
}

float Entity::CollisionZ(int i) const {
  const CollisionRecord* r = RecordAt(this, i);
  return r != nullptr ? r->z : 0.0f;
}

float Entity::CollisionNX(int i) const {
  const CollisionRecord* r = RecordAt(this, i);
  return r != nullptr ? r->nx : 0.0f;
}

float Entity::CollisionNY(int i) const {
  const CollisionRecord* r = RecordAt(this, i);
  return r != nullptr ? r->ny : 0.0f;
}

float Entity::CollisionNZ(int i) const {
  const CollisionRecord* r = RecordAt(this, i);
  return r != nullptr ? r->nz : 0.0f;
}

float Entity::CollisionTime(int i) const {
  const CollisionRecord* r = RecordAt(this, i);
  return r != nullptr ? r->time : 0.0f;
}

Entity* Entity::CollisionEntity(int i) const {
  const CollisionRecord* r = RecordAt(this, i);
  return r != nullptr ? r->entity : nullptr;
}

Surface* Entity::CollisionSurface(int i) const {
  const CollisionRecord* r = RecordAt(this, i);
  return r != nullptr ? r->surface : nullptr;
}

int Entity::CollisionTriangle(int i) const {
  const CollisionRecord* r = RecordAt(this, i);
  return r != nullptr ? r->triangle : 0;
}

Entity* Entity::EntityCollided(int type) const {
  if (type < 0 || type >= kCollisionTypeCount) return nullptr;
  // What this entity touched...
  for (int i = 1; i <= no_collisions; ++i) {
    const CollisionRecord* r = RecordAt(this, i);
    if (r != nullptr && r->entity != nullptr && r->entity->collision_type == type) return r->entity;
  }
  // ... or what touched it, when it was only a target.
  for (Entity* other : collision_type_lists[type]) {
    for (int i = 1; i <= other->no_collisions; ++i) {
      const CollisionRecord* r = RecordAt(other, i);
      if (r != nullptr && r->entity == this) return other;
    }
  }
  return nullptr;
}
