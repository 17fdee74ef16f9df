#pragma once
#include "api/commands/cxx17.h"
// The effect entity types: TFluid, TVoxelSprite and TParticleBatch are meshes
// and keep TMesh's copy, update and binding; TBlob and TParticleEmitter are
// plain entities. The particles an emitter makes are engine entities that
// get no handles, so a pick or collision that finds one gives Null.

#include <string>

#include "api/wrapper/t_mesh.h"

class TMaterial;

class TFluid : public TMesh {
 public:
  static TFluid* CreateObject(Mesh* address);
#define MEMBER_TABLE "api/wrapper/tables/fluid_members.def"
#include "api/wrapper/declare_members.h"
};

class TBlob : public TEntity {
 public:
  static TBlob* CreateObject(Entity* address);
#define MEMBER_TABLE "api/wrapper/tables/blob_members.def"
#include "api/wrapper/declare_members.h"
  TBlob* CopyEntity(TEntity* parent = nullptr) override;
  // A blob only adds its charge to its fluid's field: nothing to do here.
  int Update() override;
};

class TVoxelSprite : public TMesh {
 public:
  static TVoxelSprite* CreateObject(Mesh* address);
#define MEMBER_TABLE "api/wrapper/tables/voxel_sprite_members.def"
#include "api/wrapper/declare_members.h"
};

// Its batches are addressed through the global commands ParticleColor,
// ParticleVector and ParticleTrail, which take one of the batch's sprites.
class TParticleBatch : public TMesh {
 public:
  static TParticleBatch* CreateObject(Mesh* address);
};

class TParticleEmitter : public TEntity {
 public:
  static TParticleEmitter* CreateObject(Entity* address);
#define MEMBER_TABLE "api/wrapper/tables/particle_emitter_members.def"
#include "api/wrapper/declare_members.h"
  TParticleEmitter* CopyEntity(TEntity* parent = nullptr) override;
  // The world update moves the particles: nothing to do here.
  int Update() override;
};
