// The entity types whose handles add nothing to TEntity's binding, or whose
// own bindings wait for accessor entries.

#include "api/wrapper/t_animation.h"
#include "api/wrapper/t_bone.h"
#include "api/wrapper/t_effects.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_pivot.h"

WRAPPER_ENTITY_CREATE(TPivot, Pivot)
WRAPPER_ENTITY_CREATE(TBone, Entity)
WRAPPER_ENTITY_CREATE(TBlob, Entity)
WRAPPER_ENTITY_CREATE(TParticleEmitter, Entity)
WRAPPER_ENTITY_CREATE(TFluid, Mesh)
WRAPPER_ENTITY_CREATE(TVoxelSprite, Mesh)
WRAPPER_ENTITY_CREATE(TParticleBatch, Mesh)

void TBone::UnlinkOwn(bool) {
  TAnimationKeys::FreeObject(TAnimationKeys::GetInstance(keys));
  keys = nullptr;
  for (TMatrix** matrix : {&mat2, &inv_mat, &tform_mat}) {
    TMatrix::FreeObject(TMatrix::GetInstance(*matrix));
    *matrix = nullptr;
  }
}
