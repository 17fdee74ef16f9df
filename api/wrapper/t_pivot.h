#pragma once
// TPivot: a pivot handle (also the root pivot's).

#include "api/wrapper/t_entity.h"

class TPivot : public TEntity {
 public:
  static TPivot* CreateObject(Pivot* address);
};
