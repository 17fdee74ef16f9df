// The entity types whose handles add little or nothing to TEntity's binding.

#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_animation.h"
#include "api/wrapper/t_bone.h"
#include "api/wrapper/t_effects.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_pivot.h"
#include "engine/mesh/bone.h"

WRAPPER_ENTITY_CREATE(TPivot, Pivot)
WRAPPER_ENTITY_CREATE(TBone, Entity)
WRAPPER_ENTITY_CREATE(TBlob, Entity)
WRAPPER_ENTITY_CREATE(TParticleEmitter, Entity)
WRAPPER_ENTITY_CREATE(TFluid, Mesh)
WRAPPER_ENTITY_CREATE(TVoxelSprite, Mesh)
WRAPPER_ENTITY_CREATE(TParticleBatch, Mesh)

void TBone::InitFields() {
  TEntity::InitFields();
  Bone* engine = static_cast<Bone*>(instance);
  float** pose[] = {&n_px, &n_py, &n_pz, &n_sx, &n_sy, &n_sz, &n_rx, &n_ry, &n_rz, &n_qw, &n_qx, &n_qy, &n_qz};
  for (int i = 0; i < 13; ++i) *pose[i] = BoneFloatVar(engine, 1 + i);
  float** last[] = {&kx, &ky, &kz, &kqw, &kqx, &kqy, &kqz};
  for (int i = 0; i < 7; ++i) *last[i] = BoneFloatVar(engine, 18 + i);
  keys = wrapper::FindOrCreate<TAnimationKeys>(BoneKeysVar(engine, 14));
  mat2 = wrapper::FindOrCreate<TMatrix>(BoneMatrixVar(engine, 15));
  inv_mat = wrapper::FindOrCreate<TMatrix>(BoneMatrixVar(engine, 16));
  tform_mat = wrapper::FindOrCreate<TMatrix>(BoneMatrixVar(engine, 17));
}

void TBone::UnlinkOwn(bool) {
  // The mesh whose bones the engine lists it under lets go of it; by the
  // time the engine tells of a freed bone that mesh is no longer named, so
  // every mesh handle whose mirror took the bone is asked. The engine keeps
  // the freed bone's slot (empty, so every other bone keeps its number),
  // and the cursor is a place in the engine's list: it stays where it is.
  mirrored_by.TakeLive(TMesh::IsMirroring, [this](host::Object* holder) {
    TMesh* mesh = static_cast<TMesh*>(holder);
    if (mesh->bones != nullptr) mesh->bones->Remove(this);
  });
  wrapper::Drop(&keys);
  for (TMatrix** matrix : {&mat2, &inv_mat, &tform_mat}) wrapper::Drop(matrix);
}
