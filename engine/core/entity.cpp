// Creating, copying and freeing: the steps every entity class shares.

#include "engine/core/entity.h"

#include <initializer_list>
#include <iterator>

#include "engine/core/collision.h"
#include "engine/core/collision_manager.h"
#include "engine/core/freed.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"

namespace {

// The collision-type list of a type, or null for type 0 and for values the
// lists cannot hold (so a corrupt type can never index past the array).
std::list<Entity*>* CollisionListOf(int type) {
  if (type <= 0 || type >= kCollisionTypeCount) return nullptr;
  return &collision_type_lists[type];
}

}  // namespace

void Entity::JoinList(std::list<Entity*>& list, ListPlace& place) {
  list.push_back(this);
  place.list = &list;
  place.at = std::prev(list.end());
}

void Entity::LeaveList(std::list<Entity*>& list, ListPlace& place) {
  if (place.list == &list) {
    list.erase(place.at);
    place.list = nullptr;
  } else {
    list.remove(this);
  }
}

void Entity::EmptyList(std::list<Entity*>& list) {
  for (Entity* ent : list) {
    for (ListPlace* place : {&ent->entity_place, &ent->child_place, &ent->animate_place, &ent->collision_place,
                             &ent->pick_place}) {
      if (place->list == &list) place->list = nullptr;
    }
  }
  list.clear();
}

void Entity::AttachNew(Entity* new_parent) {
  AddParent(new_parent);
  JoinList(entity_list, entity_place);
  MQ_Update();
}

void Entity::CopyBaseFrom(Entity* src, Entity* new_parent) {
  // Children first, each attaching itself under this copy in source order
  // and joining entity_list before the copy does.
  for (Entity* child : src->child_list) child->CopyEntity(this);

  AddParent(new_parent);
  JoinList(entity_list, entity_place);
  if (std::list<Entity*>* list = CollisionListOf(src->collision_type)) JoinList(*list, collision_place);
  if (src->pick_mode != 0) JoinList(ent_list, pick_place);

  px = src->px;
  py = src->py;
  pz = src->pz;
  sx = src->sx;
  sy = src->sy;
  sz = src->sz;
  rx = src->rx;
  ry = src->ry;
  rz = src->rz;
  qw = src->qw;
  qx = src->qx;
  qy = src->qy;
  qz = src->qz;
  rotmat = src->rotmat;
  name = src->name;
  class_name = src->class_name;
  order = src->order;
  cull_radius = src->cull_radius;
  hide = 0;
  radius_x = src->radius_x;
  radius_y = src->radius_y;
  collision_type = src->collision_type;
  box_x = src->box_x;
  box_y = src->box_y;
  box_z = src->box_z;
  box_w = src->box_w;
  box_h = src->box_h;
  box_d = src->box_d;
  pick_mode = src->pick_mode;
  obscurer = src->obscurer;

  // The world matrix comes from the copied local values and the new parent,
  // which also brings the children copied above (attached while this copy
  // still had an identity matrix) into place.
  MQ_Update();
  // A copy's first collision sweep starts where it stands (it has never been
  // drawn, and emitters copy inside the world update), not at the origin.
  old_x = EntityX(1);
  old_y = EntityY(1);
  old_z = EntityZ(1);
  old_mat = mat;
}

void Entity::FreeEntity() {
  NotifyFreed(FreedKind::kEntity, this);
  LeaveList(entity_list, entity_place);
  // An entity stays in animate_list after its animation stops, so either
  // flag may mean it is there.
  if (anim_list != 0 || anim_update != 0) LeaveList(animate_list, animate_place);
  if (std::list<Entity*>* list = CollisionListOf(collision_type)) LeaveList(*list, collision_place);
  if (pick_mode != 0) LeaveList(ent_list, pick_place);

  LeaveChildList();

  // Each child unlinks itself from child_list as it is freed. Should a class
  // fail to do so, drop it here anyway so the loop always ends.
  while (!child_list.empty()) {
    Entity* child = child_list.front();
    child->FreeEntity();
    if (!child_list.empty() && child_list.front() == child) child_list.pop_front();
  }

  // The records are this entity's alone; nobody else frees them. Others'
  // contact records, the last pick, actions, constraints and rigid bodies
  // that name it heard of the free from NotifyFreed above.
  DeleteCollisionRecords(this);
}
