#pragma once
#include "api/commands/cxx17.h"
// TMesh (and TSprite, built on it): a mesh handle with the mirrors of the
// mesh's surfaces, animated surfaces and bones.

#include <string>

#include "api/wrapper/members.h"
#include "api/wrapper/t_entity.h"

class TBone;
class TShadowObject;
class TSurface;

class TMesh : public TEntity {
 public:
  // Boolean operation codes of MeshCSG_, the named constants' values.
  static constexpr int CSG_SUBTRACT = ::CSG_SUBTRACT;
  static constexpr int CSG_ADD = ::CSG_ADD;
  static constexpr int CSG_INTERSECT = ::CSG_INTERSECT;

#define TMESH_FIELDS(F)                    \
  F(int, no_surfs, MeshIntVar, 1)          \
  F(int, reset_col_tree, MeshIntVar, 7)    \
  F(int, reset_bounds, MeshIntVar, 8)      \
  F(float, min_x, MeshFloatVar, 9)         \
  F(float, min_y, MeshFloatVar, 10)        \
  F(float, min_z, MeshFloatVar, 11)        \
  F(float, max_x, MeshFloatVar, 12)        \
  F(float, max_y, MeshFloatVar, 13)        \
  F(float, max_z, MeshFloatVar, 14)
  TMESH_FIELDS(WRAPPER_DECLARE_FIELD)
  host::List* surf_list = host::New<host::List>();
  host::List* anim_surf_list = host::New<host::List>();
  host::List* bones = host::New<host::List>();
  int surf_list_id = 0;
  int anim_surf_list_id = 0;
  int bones_id = 0;
  TMatrix* mat_sp = nullptr;
  // The shadow whose volume this mesh is: the shadow frees it.
  TShadowObject* shadow_of = nullptr;

  // Every live mesh handle, listed by the engine or not (a collapse's new
  // mesh is in no registry): a freed surface leaves the mirrors of each.
  static host::List* mesh_handles;
  // Whether a holder named in a surface's or bone's mirrored_by is a live
  // mesh handle (read by address only).
  static bool IsMirroring(const host::Object* holder) { return mesh_handles->Contains(holder); }

  static TMesh* CreateObject(Mesh* address);
  void InitFields() override;
  int AddList(host::List* list) override;
  int CopyList(host::List* list) override;
  int ListPushBack(host::List* list, host::Object* object) override;

  // --- commands (t_mesh_members.cpp) ---------------------------------------
#define MEMBER_TABLE "api/wrapper/tables/mesh_members.def"
#include "api/wrapper/declare_members.h"
#define MEMBER_TABLE "api/wrapper/tables/mesh_bone_members.def"
#include "api/wrapper/declare_members.h"
  TBone* CreateBone(TEntity* parent);
  // Appends the bones below entity to the bones of entity's mesh.
  static int CopyBonesList(TEntity* entity);
  // A new mesh of the two combined (CSG_ADD, CSG_SUBTRACT, CSG_INTERSECT);
  // Null, with the flat command's debug-log line, when either is Null or
  // released or the kind is none of the three. Both stay as they were.
  static TMesh* MeshCSG(TMesh* a, TMesh* b, int kind);
  TMesh* operator+(TMesh& other);
  TMesh* operator-(TMesh& other);
  TMesh* operator&(TMesh& other);
  // A square plane of side 50000 in y = 0, divisions cells a side, built
  // vertex by vertex; Null for divisions <= 0 or more vertices than 16-bit
  // indices reach.
  static TMesh* CreatePlane(int divisions, TEntity* parent);
  // The merged target as a handle.
  TMesh* CollapseChildren(TEntity* entity, TMesh* target);
  // This mesh and its mesh descendants merged into target; without a target,
  // a new mesh (and handle) that the engine lists nowhere.
  TMesh* CollapseAnimMesh(TMesh* target);
  // A new mesh handle for a second mesh sharing this one's surfaces; the
  // pick mirror learns of it when it is pickable.
  TMesh* RepeatMesh(TEntity* parent);
  // Paints every surface; the surfaces' brush handles then show the brush.
  int PaintMesh(TBrush* brush);
  // The first surface of surf_list whose brush equals brush.
  TSurface* FindSurface(TBrush* brush);
  // Totals over every numbered surface, with a handle or not.
  int CountVertices();
  int CountTriangles();
  TMesh* CopyEntity(TEntity* parent = nullptr) override;
  int Update() override;

 protected:
  bool HeldByOwner() const override;
  void UnlinkOwn(bool as_descendant) override;

 private:
  // The surface mirrors rebuilt after the engine changed the lists unseen.
  void RebuildSurfaceMirrors();
  // The engine list id a mirror of this mesh serves (2, 3, 4); 0 otherwise.
  int MirrorId(const host::List* list) const;
  int* CursorOf(int list_id);
  // The handle of the engine element at the cursor (advancing it), made when
  // the element has none.
  host::Object* ElementAt(int list_id, int* cursor);
  // Appends an element's handle to one of this handle's mirrors, and names
  // this handle to the element's handle as a holder of it.
  void Mirror(host::List* list, host::Object* handle);
};

class TSprite : public TMesh {
 public:
#define TSPRITE_FIELDS(F)                  \
  F(float, angle, SpriteFloatVar, 1)       \
  F(float, scale_x, SpriteFloatVar, 2)     \
  F(float, scale_y, SpriteFloatVar, 3)     \
  F(float, handle_x, SpriteFloatVar, 4)    \
  F(float, handle_y, SpriteFloatVar, 5)    \
  F(int, view_mode, SpriteIntVar, 6)       \
  F(int, render_mode, SpriteIntVar, 7)
  TSPRITE_FIELDS(WRAPPER_DECLARE_FIELD)

  static TSprite* CreateObject(Sprite* address);
  void InitFields() override;

  // --- commands (t_mesh_members.cpp) ---------------------------------------
#define MEMBER_TABLE "api/wrapper/tables/sprite_members.def"
#include "api/wrapper/declare_members.h"
  TSprite* CopyEntity(TEntity* parent = nullptr) override;
};
