#pragma once
// TMesh (and TSprite, built on it): a mesh handle with the mirrors of the
// mesh's surfaces, animated surfaces and bones.

#include "api/wrapper/t_entity.h"

class TMesh : public TEntity {
 public:
  // Boolean operation codes of MeshCSG_.
  static constexpr int CSG_SUBTRACT = 0;
  static constexpr int CSG_ADD = 1;
  static constexpr int CSG_INTERSECT = 2;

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

  static TMesh* CreateObject(Mesh* address);
  void InitFields() override;
  int AddList(host::List* list) override;
  int CopyList(host::List* list) override;
  int ListPushBack(host::List* list, host::Object* object) override;

 protected:
  void UnlinkOwn(bool as_descendant) override;

 private:
  // The engine list id a mirror of this mesh serves (2, 3, 4); 0 otherwise.
  int MirrorId(const host::List* list) const;
  int* CursorOf(int list_id);
  // The handle of the engine element at the cursor (advancing it), made when
  // the element has none.
  host::Object* ElementAt(int list_id, int* cursor);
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
};
