#pragma once
// The effect entity types: TFluid, TVoxelSprite and TParticleBatch are meshes;
// TBlob and TParticleEmitter are plain entities. Their own fields and
// commands are added with their features.

#include "api/wrapper/t_mesh.h"

class TFluid : public TMesh {
 public:
  static TFluid* CreateObject(Mesh* address);
};

class TBlob : public TEntity {
 public:
  static TBlob* CreateObject(Entity* address);
};

class TVoxelSprite : public TMesh {
 public:
  static TVoxelSprite* CreateObject(Mesh* address);
};

class TParticleBatch : public TMesh {
 public:
  static TParticleBatch* CreateObject(Mesh* address);
};

class TParticleEmitter : public TEntity {
 public:
  static TParticleEmitter* CreateObject(Entity* address);
};
