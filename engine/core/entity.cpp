// Creating, copying and freeing: the steps every entity class shares.

#include "engine/core/entity.h"

#include <deque>
#include <initializer_list>
#include <iterator>
#include <unordered_map>
#include <vector>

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

namespace {

// A deep copy copies every entity of the subtree once, through its own
// class's CopyEntity, children before their parent as a recursion would,
// but driven from a stack of its own: a chain of entities may be far deeper
// than the thread's stack. The top copy's children step (CopyChildrenFrom)
// drives the whole subtree below it. Each entity's children are copied
// first, under a holder of the drive's own; then the entity's CopyEntity
// runs, and its children step takes those copies over instead of copying
// them again. The world matrices are computed once, at the top, for the
// whole copy: a matrix update at every level would cost a chain's length
// squared.
class CopyDrive {
 public:
  Entity* top_src = nullptr;   // the source whose copy drives
  Entity* top_copy = nullptr;  // its copy, which takes the top children's copies
  // The descendant whose CopyEntity runs now, with the first number of its
  // subtree and where its children's copies begin in `results`.
  Entity* calling = nullptr;
  size_t calling_first = 0;
  size_t adopt_from = 0;
  // Set by the running CopyEntity: the copy that took the children's copies,
  // and whether it went through CopyBaseFrom.
  Entity* adopter = nullptr;
  bool based = false;
  // Every copy made, by the place of its source in the walk's post-order
  // (null where a class made none, or where it was freed again); whether it
  // went through CopyBaseFrom; and each source's number.
  std::vector<Entity*> made;
  std::vector<bool> made_based;
  std::unordered_map<const Entity*, size_t> number;
  // Finished copies waiting for their parent's.
  std::vector<Entity*> results;
  CopyDrive* outer = nullptr;
};

CopyDrive* running_copy = nullptr;

// The last drive that finished: its top's own class finishes its copy after
// the drive (a mesh pairs its bones then), so the numbers are kept until the
// next drive starts.
CopyDrive& FinishedCopy() {
  static CopyDrive finished;
  return finished;
}

// Moves a finished copy from the holder to its parent's copy, as a recursion
// would have attached it: under a copy that is itself attached nowhere yet.
void Adopt(Entity* copy, Entity* new_parent) {
  copy->LeaveChildList();
  copy->parent = nullptr;
  copy->AddParent(new_parent);
}

}  // namespace

void Entity::CopyChildrenFrom(Entity* src) {
  CopyDrive* run = running_copy;
  if (run != nullptr && run->calling == src && run->adopter == nullptr) {
    // Within a drive: the children are copied already.
    run->adopter = this;
    for (size_t i = run->adopt_from; i < run->results.size(); ++i) Adopt(run->results[i], this);
    return;
  }

  CopyDrive& finished = FinishedCopy();
  if (src->child_list.empty()) {
    // Nothing below to copy (a particle, most often): no drive, no holder.
    finished.top_src = src;
    finished.top_copy = this;
    // The last drive's record goes (its map's buckets too, which a clear
    // would sweep on every such copy).
    if (!finished.made.empty()) {
      std::vector<Entity*>().swap(finished.made);
      std::vector<bool>().swap(finished.made_based);
      std::unordered_map<const Entity*, size_t>().swap(finished.number);
    }
    return;
  }

  CopyDrive drive;
  drive.top_src = src;
  drive.top_copy = this;
  drive.outer = run;
  running_copy = &drive;
  // The drive's holder: the copies made wait under it until their parent's
  // copy takes them. It is in no registry and never moves, so its matrix is
  // the identity a parent's copy still has while its children are copied.
  Pivot holder;
  struct Level {
    Entity* src;
    std::list<Entity*>::const_iterator at, end;
    size_t first;         // the first number of the subtree
    size_t results_base;  // where its children's copies begin in results
  };
  std::vector<Level> stack;
  stack.push_back({src, src->child_list.begin(), src->child_list.end(), 0, 0});
  while (stack.size() > 1 || stack.back().at != stack.back().end) {
    Level& level = stack.back();
    if (level.at != level.end) {
      Entity* child = *level.at++;
      stack.push_back({child, child->child_list.begin(), child->child_list.end(), drive.made.size(),
                       drive.results.size()});
      continue;
    }
    const Level done = level;
    stack.pop_back();
    drive.calling = done.src;
    drive.calling_first = done.first;
    drive.adopt_from = done.results_base;
    drive.adopter = nullptr;
    drive.based = false;
    Entity* copy = done.src->CopyEntity(&holder);
    drive.calling = nullptr;
    if (drive.adopter == nullptr) {
      // The class made no copy, or one without children (as a light over the
      // limit does): the children's copies have no place and go again.
      for (size_t i = done.first; i < drive.made.size(); ++i) drive.made[i] = nullptr;
      for (size_t i = done.results_base; i < drive.results.size(); ++i) drive.results[i]->FreeEntity();
    }
    drive.results.resize(done.results_base);
    drive.number[done.src] = drive.made.size();
    drive.made.push_back(copy);
    drive.made_based.push_back(drive.based && copy != nullptr);
    if (copy != nullptr) drive.results.push_back(copy);
  }
  for (Entity* copy : drive.results) Adopt(copy, this);
  drive.results.clear();

  running_copy = drive.outer;
  finished.top_src = drive.top_src;
  finished.top_copy = drive.top_copy;
  finished.made.swap(drive.made);
  finished.made_based.swap(drive.made_based);
  finished.number.swap(drive.number);
}

bool Entity::PlaceCopy() {
  const CopyDrive* run = running_copy;
  if (run != nullptr && run->adopter == this) {
    // Within a drive: this copy's own matrix only, for its class's copy to
    // read; the top places the whole copy once it is attached.
    MQ_GetMatrix(mat);
    return false;
  }
  MQ_Update();
  // A copy's first collision sweep starts where it stands (it has never been
  // drawn, and emitters copy inside the world update), not at the origin.
  const CopyDrive& finished = FinishedCopy();
  if (finished.top_copy == this) {
    for (size_t i = 0; i < finished.made.size(); ++i) {
      if (finished.made_based[i] && finished.made[i] != nullptr) finished.made[i]->MarkSweepStart();
    }
  }
  return true;
}

void Entity::MarkSweepStart() {
  old_x = EntityX(1);
  old_y = EntityY(1);
  old_z = EntityZ(1);
  old_mat = mat;
}

Entity* Entity::CopyMadeOf(const Entity* src, const Entity* descendant) {
  if (const CopyDrive* run = running_copy; run != nullptr && run->calling == src) {
    // Within a drive: src's subtree is what was numbered since it was met.
    const auto at = run->number.find(descendant);
    if (at == run->number.end() || at->second < run->calling_first) return nullptr;
    return run->made[at->second];
  }
  const CopyDrive& finished = FinishedCopy();
  if (finished.top_src != src) return nullptr;
  const auto at = finished.number.find(descendant);
  return at == finished.number.end() ? nullptr : finished.made[at->second];
}

void Entity::CopyBaseFrom(Entity* src, Entity* new_parent) {
  // Children first, each attached under this copy in source order and in
  // entity_list before the copy.
  CopyChildrenFrom(src);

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
  if (running_copy != nullptr && running_copy->adopter == this) running_copy->based = true;
  if (PlaceCopy()) MarkSweepStart();
}

namespace {

// Freeing a subtree visits every entity once, parents before children, as a
// recursion would, but on a stack of its own: a chain of entities may be far
// deeper than the thread's stack. While a free is under way, the free of
// every entity it reaches hands that entity's children on to it instead of
// freeing them at once: they wait here, in their parent's order, each
// list standing in for the child list they left, and the outermost free
// takes them one by one (the newest list first, so each subtree is freed
// whole before the next sibling, in the order a recursion frees them).
// A deque keeps the lists in place while more are added.
std::deque<std::list<Entity*>>& WaitingChildren() {
  static std::deque<std::list<Entity*>> waiting;
  return waiting;
}

bool freeing_subtree = false;

}  // namespace

void Entity::FreeEntity() {
  NotifyFreed(FreedKind::kEntity, this);
  LeaveList(entity_list, entity_place);
  // An entity stays in animate_list after its animation stops, so either
  // flag may mean it is there.
  if (anim_list != 0 || anim_update != 0) LeaveList(animate_list, animate_place);
  if (std::list<Entity*>* list = CollisionListOf(collision_type)) LeaveList(*list, collision_place);
  if (pick_mode != 0) LeaveList(ent_list, pick_place);

  LeaveChildList();

  std::deque<std::list<Entity*>>& waiting = WaitingChildren();
  if (!child_list.empty()) {
    // The children leave this entity, which is released before them, for a
    // list of the free's own; they no longer name it as their parent.
    waiting.emplace_back();
    std::list<Entity*>& moved = waiting.back();
    moved.splice(moved.end(), child_list);
    for (Entity* child : moved) {
      if (child->child_place.list == &child_list) child->child_place.list = &moved;
      child->parent = nullptr;
    }
  }

  // The records are this entity's alone; nobody else frees them. Others'
  // contact records, the last pick, actions, constraints and rigid bodies
  // that name it heard of the free from NotifyFreed above.
  DeleteCollisionRecords(this);

  if (freeing_subtree) return;
  // The outermost free: every descendant, each through its own class's free,
  // which unlinks it from the waiting list it is in. Should a class fail to
  // do so, drop it here anyway so the loop always ends.
  freeing_subtree = true;
  while (!waiting.empty()) {
    std::list<Entity*>& next = waiting.back();
    if (next.empty()) {
      waiting.pop_back();
      continue;
    }
    Entity* child = next.front();
    child->FreeEntity();
    if (!next.empty() && next.front() == child) next.pop_front();
  }
  freeing_subtree = false;
}
