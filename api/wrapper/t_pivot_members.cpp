// The command members of TPivot and TBone: their create functions, copies
// and (empty) updates.

#include "api/commands/internal.h"
#include "api/wrapper/members.h"
#include "api/wrapper/t_bone.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_pivot.h"
#include "engine/mesh/bone.h"

TPivot* TPivot::CreatePivot(TEntity* parent_) { return CreateObject(CreatePivot_(wrapper::In(parent_))); }

TPivot* TPivot::CopyEntity(TEntity* parent_) { return CopyAs<TPivot, Pivot>(parent_, true); }

int TPivot::Update() { return 0; }

TBone* TBone::CreateBone(TMesh* mesh, TEntity* parent_) {
  return CreateObject(CreateBone_(wrapper::InAs<Mesh>(mesh), wrapper::In(parent_)));
}

// Bones are never pickable: the copy touches no pick mirror.
TBone* TBone::CopyEntity(TEntity* parent_) { return CopyAs<TBone, Entity>(parent_, false); }

int TBone::Update() { return 0; }
