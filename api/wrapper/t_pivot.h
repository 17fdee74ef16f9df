#pragma once
#include "api/commands/cxx17.h"
// TPivot: a pivot handle (also the root pivot's).

#include "api/wrapper/t_entity.h"

class TPivot : public TEntity {
 public:
  static TPivot* CreateObject(Pivot* address);

  // The command members (t_pivot_members.cpp).
  static TPivot* CreatePivot(TEntity* parent_);
  TPivot* CopyEntity(TEntity* parent_ = nullptr) override;
  int Update() override;
};
