#pragma once
// An entity with nothing of its own: a grouping node, and the root of the tree.

#include "engine/core/entity.h"

class Pivot : public Entity {
 public:
  // A new pivot under parent; without one it records root_ent as its parent.
  static Pivot* CreatePivot(Entity* parent);

  Pivot* CopyEntity(Entity* parent) override;
  void FreeEntity() override;
};
