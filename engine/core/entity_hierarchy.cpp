// Parent and child queries, tree walks, re-parenting and visibility.

#include <cstdio>
#include <list>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/depth_stack.h"
#include "engine/core/pivot.h"

namespace {

// The entity WalkVisibleTree has handed to its function, while it has it,
// and its global scale factors.
thread_local const Entity* walked = nullptr;
thread_local float walked_scale[3] = {1.0f, 1.0f, 1.0f};

}  // namespace

int Entity::CountChildren() const { return static_cast<int>(child_list.size()); }

Entity* Entity::GetChild(int n) const {
  if (n < 1) return nullptr;
  int index = 1;
  for (Entity* child : child_list) {
    if (index == n) return child;
    ++index;
  }
  return nullptr;
}

Entity* Entity::FindChild(const std::string& child_name) const {
  for (Entity* child : child_list) {
    if (child->name == child_name) return child;
    if (Entity* found = child->FindChild(child_name)) return found;
  }
  return nullptr;
}

int Entity::CountAllChildren(int count) const {
  for (Entity* child : child_list) count = child->CountAllChildren(count + 1);
  return count;
}

Entity* Entity::GetChildFromAll(int n, int& counter, Entity* ent) {
  Entity* from = ent != nullptr ? ent : this;
  Entity* found = nullptr;
  for (Entity* child : from->child_list) {
    ++counter;
    if (counter == n) return child;
    if (found == nullptr) found = GetChildFromAll(n, counter, child);
  }
  return found;
}

void Entity::WalkVisibleTree(void (*fn)(Entity* ent, void* data), void* data) {
  if (Hidden() != 0) return;
  // Depth first on a stack of child-list positions, not the thread's: a
  // chain of entities may be far deeper than that. Only visible entities are
  // entered, so a child that names the entered one as its parent (or, under
  // the root, names none) is hidden exactly when its own hide is 1, without
  // a walk up its chain of parents at every step. A position moves on only
  // once its child's subtree is done, so a child that fn appends to a list
  // being walked is still reached.
  // Each level also carries its holder's global scale factors, gathered
  // from the top down, so that the culling of every mesh reached costs no
  // walk up its chain either (WalkedScale).
  struct Level {
    Entity* holder;
    std::list<Entity*>::iterator at;
    bool started;
    bool scaled;  // whether scale holds the holder's
    double scale[3];
  };
  DepthStack<Level> stack;
  Level top{this, child_list.begin(), false, true, {1.0, 1.0, 1.0}};
  for (const Entity* e = this; e != nullptr; e = e->parent) {
    top.scale[0] *= e->sx;
    top.scale[1] *= e->sy;
    top.scale[2] *= e->sz;
  }
  stack.push(top);
  while (!stack.empty()) {
    Level& level = stack.top();
    if (level.started) ++level.at;
    level.started = true;
    if (level.at == level.holder->child_list.end()) {
      stack.pop();
      continue;
    }
    Entity* holder = level.holder;
    Entity* child = *level.at;
    Level next{child, child->child_list.begin(), false, false, {child->sx, child->sy, child->sz}};
    if (child->parent == nullptr || (child->parent == holder && level.scaled)) {
      next.scaled = true;
      if (child->parent != nullptr) {
        for (int i = 0; i < 3; ++i) next.scale[i] *= level.scale[i];
      }
    }
    walked = next.scaled ? child : nullptr;
    for (int i = 0; i < 3; ++i) walked_scale[i] = static_cast<float>(next.scale[i]);
    fn(child, data);
    walked = nullptr;
    const bool below_holder = child->parent == holder || (child->parent == nullptr && holder == root_ent);
    const bool hidden = below_holder ? child->hide == 1 : child->Hidden() != 0;
    if (!hidden) stack.push(next);
  }
}

bool Entity::WalkedScale(const Entity* ent, float& x, float& y, float& z) {
  if (ent == nullptr || ent != walked) return false;
  x = walked_scale[0];
  y = walked_scale[1];
  z = walked_scale[2];
  return true;
}

bool Entity::HiddenWhereListed() const {
  if (hide == 1) return true;
  const Entity* holder = parent != nullptr ? parent : root_ent;
  // Listed under its own parent (or, with none, the root): that is where a
  // walk of the visible tree met it, so nothing above it is hidden.
  if (holder != nullptr && child_place.list == &holder->child_list) return false;
  return Hidden() != 0;
}

int Entity::Hidden() const {
  for (const Entity* e = this; e != nullptr; e = e->parent) {
    if (e->hide == 1) return 1;
  }
  return 0;
}

bool Entity::IsSelfOrAncestorOf(const Entity* ent) const {
  while (ent != nullptr) {
    if (ent == this) return true;
    if (ent->parent != nullptr) {
      ent = ent->parent;
    } else {
      // Listed directly under the root without recording it.
      ent = ent == root_ent ? nullptr : root_ent;
    }
  }
  return false;
}

void Entity::AddParent(Entity* new_parent) {
  parent = new_parent;
  if (new_parent != nullptr) {
    mat = new_parent->mat;
    JoinList(new_parent->child_list, child_place);
  } else {
    JoinList(root_ent->child_list, child_place);
  }
}

void Entity::LeaveChildList() {
  // Where the entity was attached, whatever parent says now.
  if (child_place.list != nullptr) {
    child_place.list->erase(child_place.at);
    child_place.list = nullptr;
    return;
  }
  Entity* holder = parent != nullptr ? parent : root_ent;
  if (holder != nullptr) holder->child_list.remove(this);
}

void Entity::EntityParent(Entity* new_parent, int global) {
  // Hanging an entity below itself would turn the tree into a cycle and make
  // every walk over it endless; such a request changes nothing but its one
  // line. (A null parent means the root, which cannot lie below anything but
  // the root.)
  Entity* target = new_parent != nullptr ? new_parent : root_ent;
  if (IsSelfOrAncestorOf(target)) {
    std::fprintf(stderr, "EntityParent: the new parent is the entity itself or lies below it: nothing done\n");
    return;
  }

  const bool keep_world = global != 0;
  float gx = 0.0f, gy = 0.0f, gz = 0.0f;
  Matrix world;  // world rotation and scale, translation removed
  float old_sx = 1.0f, old_sy = 1.0f, old_sz = 1.0f;
  if (keep_world) {
    TFormPoint(0.0f, 0.0f, 0.0f, this, nullptr);
    gx = tformed_x;
    gy = tformed_y;
    gz = tformed_z;
    MQ_GetMatrix(world);
    world.grid[3][0] = world.grid[3][1] = world.grid[3][2] = 0.0f;
    MQ_GetScaleXYZ(old_sx, old_sy, old_sz);
  }

  LeaveChildList();
  parent = nullptr;

  if (keep_world) {
    Matrix inv;  // identity unless there is a new parent
    if (new_parent != nullptr) {
      TFormPoint(gx, gy, gz, nullptr, new_parent);
      px = tformed_x;
      py = tformed_y;
      pz = tformed_z;
      new_parent->MQ_GetInvMatrix(inv);
      inv.grid[3][0] = inv.grid[3][1] = inv.grid[3][2] = 0.0f;
    } else {
      px = gx;
      py = gy;
      pz = gz;
    }
    world.Multiply2(inv);
    rotmat = world;
  }

  parent = new_parent;
  JoinList((new_parent != nullptr ? new_parent : root_ent)->child_list, child_place);

  if (keep_world) {
    // The old world scale now lives in rotmat; bring the local scale back so
    // the product matches what the entity had before.
    float new_sx = 0.0f, new_sy = 0.0f, new_sz = 0.0f;
    MQ_GetScaleXYZ(new_sx, new_sy, new_sz);
    if (new_sx != 0.0f) sx = sx * old_sx / new_sx;
    if (new_sy != 0.0f) sy = sy * old_sy / new_sy;
    if (new_sz != 0.0f) sz = sz * old_sz / new_sz;
  }

  MQ_Update();
}
