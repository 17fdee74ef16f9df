// TTerrain, TGeosphere and TOcTree command members: the forwarders made from
// their tables, and the copy and update every terrain type shares.

#include "api/commands/internal.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_terrain.h"

#define SELF static_cast<Terrain*>(instance)
#define MEMBER_OF TTerrain
#define MEMBER_TABLE "api/wrapper/tables/terrain_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF
#undef SELF

#define SELF static_cast<Geosphere*>(instance)
#define MEMBER_OF TGeosphere
#define MEMBER_TABLE "api/wrapper/tables/geosphere_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF
#undef SELF

#define SELF static_cast<OcTree*>(instance)
#define MEMBER_OF TOcTree
#define MEMBER_TABLE "api/wrapper/tables/octree_members.def"
#include "api/wrapper/define_members.h"
#undef MEMBER_OF
#undef SELF

TTerrain* TTerrain::CopyEntity(TEntity* parent_) {
  // The engine copies a geosphere or an octree as its own kind, so the copy's
  // handle is of the receiver's type.
  if (host::Cast<TGeosphere>(this) != nullptr) return CopyAs<TGeosphere, Terrain>(parent_, true);
  if (host::Cast<TOcTree>(this) != nullptr) return CopyAs<TOcTree, Terrain>(parent_, true);
  return CopyAs<TTerrain, Terrain>(parent_, true);
}

int TTerrain::Update() { return 0; }
