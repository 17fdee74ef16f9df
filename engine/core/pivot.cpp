#include "engine/core/pivot.h"

Pivot* Pivot::CreatePivot(Entity* parent) {
  // Unlike most classes, a pivot records the root as its parent.
  if (parent == nullptr) parent = root_ent;
  Pivot* pivot = new Pivot();
  pivot->class_name = "Pivot";
  pivot->AttachNew(parent);
  return pivot;
}

Pivot* Pivot::CopyEntity(Entity* parent) {
  if (parent == nullptr) parent = root_ent;
  Pivot* copy = new Pivot();
  copy->CopyBaseFrom(this, parent);
  return copy;
}

void Pivot::FreeEntity() {
  // The root outlives everything: freeing it frees what hangs below it, and
  // the next entity created still finds it.
  if (this == root_ent) {
    while (!child_list.empty()) {
      Entity* child = child_list.front();
      child->FreeEntity();
      if (!child_list.empty() && child_list.front() == child) child_list.pop_front();
    }
    return;
  }
  Entity::FreeEntity();
  delete this;
}
