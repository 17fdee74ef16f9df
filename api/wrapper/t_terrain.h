#pragma once
#include "api/commands/cxx17.h"
// TTerrain and the types built on it (TGeosphere, TOcTree), with the terrain
// registry's mirror.

#include <string>

#include "api/wrapper/members.h"
#include "api/wrapper/t_entity.h"

class TCamera;
class TMesh;
class TShader;

class TTerrain : public TEntity {
 public:
#define TTERRAIN_FIELDS(F)                     \
  F(float, size, TerrainFloatVar, 4)           \
  F(float, vsize, TerrainFloatVar, 5)          \
  F(float, level2dzsize, TerrainFloatVar, 6)   \
  F(float, height, TerrainFloatVar, 7)
  TTERRAIN_FIELDS(WRAPPER_DECLARE_FIELD)
  TCamera* eyepoint = nullptr;
  TShader* ShaderMat = nullptr;

  static int* triangleindex;
  // Mirror of the engine's terrain_list (51, 1).
  static host::List* terrain_list;
  static int terrain_list_id;

  static TTerrain* CreateObject(Terrain* address);
  static int InitGlobals();
  void InitFields() override;
  static int AddList_(host::List* list);
  static int CopyList_(host::List* list);

  // --- commands (t_terrain_members.cpp) ------------------------------------
#define MEMBER_TABLE "api/wrapper/tables/terrain_members.def"
#include "api/wrapper/declare_members.h"
  // A copy is a terrain handle of the receiver's own type.
  TTerrain* CopyEntity(TEntity* parent = nullptr) override;
  // The terrain is drawn by the world's render; nothing to do here.
  int Update() override;

 protected:
  void UnlinkOwn(bool as_descendant) override;
};

class TGeosphere : public TTerrain {
 public:
  static TGeosphere* CreateObject(Terrain* address);
#define MEMBER_TABLE "api/wrapper/tables/geosphere_members.def"
#include "api/wrapper/declare_members.h"
};

class TOcTree : public TTerrain {
 public:
  static TOcTree* CreateObject(Terrain* address);
#define MEMBER_TABLE "api/wrapper/tables/octree_members.def"
#include "api/wrapper/declare_members.h"
};
