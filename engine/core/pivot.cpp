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
  Entity::FreeEntity();
  delete this;
}
