#pragma once
#include "api/commands/cxx17.h"
// TBone: a bone handle, with the bone's rest pose, key set, pose matrices and
// last pose on top of the entity fields.

#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_entity.h"

class TAnimationKeys;
class TMesh;

class TBone : public TEntity {
 public:
  float *n_px = nullptr, *n_py = nullptr, *n_pz = nullptr;
  float *n_sx = nullptr, *n_sy = nullptr, *n_sz = nullptr;
  float *n_rx = nullptr, *n_ry = nullptr, *n_rz = nullptr;
  float *n_qw = nullptr, *n_qx = nullptr, *n_qy = nullptr, *n_qz = nullptr;
  TAnimationKeys* keys = nullptr;
  TMatrix* mat2 = nullptr;
  TMatrix* inv_mat = nullptr;
  TMatrix* tform_mat = nullptr;
  float *kx = nullptr, *ky = nullptr, *kz = nullptr;
  float *kqw = nullptr, *kqx = nullptr, *kqy = nullptr, *kqz = nullptr;
  // The mesh handles whose bone mirrors took this handle.
  wrapper::MirrorHolders mirrored_by;

  static TBone* CreateObject(Entity* address);
  void InitFields() override;

  // The command members (t_pivot_members.cpp).
  static TBone* CreateBone(TMesh* mesh, TEntity* parent_);
  TBone* CopyEntity(TEntity* parent_ = nullptr) override;
  int Update() override;

 protected:
  void UnlinkOwn(bool as_descendant) override;
};
