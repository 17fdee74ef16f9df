// Command members of the effect types: the forwarders made from their
// tables, and the copy and update of the two that are not meshes.

#include "api/commands/internal.h"
#include "api/wrapper/t_effects.h"
#include "api/wrapper/t_texture.h"

#define SELF static_cast<Fluid*>(instance)
#define MEMBER_OF TFluid
#define MEMBER_TABLE "api/wrapper/tables/fluid_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF
#undef SELF

#define MEMBER_OF TBlob
#define MEMBER_TABLE "api/wrapper/tables/blob_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF

#define SELF static_cast<VoxelSprite*>(instance)
#define MEMBER_OF TVoxelSprite
#define MEMBER_TABLE "api/wrapper/tables/voxel_sprite_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF
#undef SELF

#define SELF static_cast<ParticleEmitter*>(instance)
#define MEMBER_OF TParticleEmitter
#define MEMBER_TABLE "api/wrapper/tables/particle_emitter_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF
#undef SELF

TBlob* TBlob::CopyEntity(TEntity* parent_) { return CopyAs<TBlob, Entity>(parent_, true); }

int TBlob::Update() { return 0; }

TParticleEmitter* TParticleEmitter::CopyEntity(TEntity* parent_) {
  return CopyAs<TParticleEmitter, Entity>(parent_, true);
}

int TParticleEmitter::Update() { return 0; }
