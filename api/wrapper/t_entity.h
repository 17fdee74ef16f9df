#pragma once
#include "api/commands/cxx17.h"
// TEntity: the base of every entity wrapper type. It holds what all entity
// handles share: the pointer fields into the engine entity, the object fields
// (parent, matrices, brush), the child mirror, the registry mirrors of every
// entity and of the animated ones, and the release of handles when entities
// are freed. The entity commands are members added elsewhere.

#include <string>

#include "api/commands/refuse.h"
#include "api/wrapper/handles.h"

class TBrush;
class TMatrix;
class TSurface;
class TTexture;

class TEntity : public host::Object {
 public:
  // Rows in the order the engine declares the members.
#define TENTITY_FIELDS(F) \
  F(float, px, EntityFloatVar, 6)              \
  F(float, py, EntityFloatVar, 7)              \
  F(float, pz, EntityFloatVar, 8)              \
  F(float, sx, EntityFloatVar, 9)              \
  F(float, sy, EntityFloatVar, 10)             \
  F(float, sz, EntityFloatVar, 11)             \
  F(float, rx, EntityFloatVar, 12)             \
  F(float, ry, EntityFloatVar, 13)             \
  F(float, rz, EntityFloatVar, 14)             \
  F(float, qw, EntityFloatVar, 15)             \
  F(float, qx, EntityFloatVar, 16)             \
  F(float, qy, EntityFloatVar, 17)             \
  F(float, qz, EntityFloatVar, 18)             \
  F(int, order, EntityIntVar, 20)              \
  F(float, alpha_order, EntityFloatVar, 21)    \
  F(int, hide, EntityIntVar, 22)               \
  F(float, cull_radius, EntityFloatVar, 23)    \
  F(char, name, EntityStringVar, 24)           \
  F(char, class_name, EntityStringVar, 25)     \
  F(int, anim, EntityIntVar, 27)               \
  F(int, anim_render, EntityIntVar, 28)        \
  F(int, anim_mode, EntityIntVar, 29)          \
  F(float, anim_time, EntityFloatVar, 30)      \
  F(float, anim_speed, EntityFloatVar, 31)     \
  F(int, anim_seq, EntityIntVar, 32)           \
  F(int, anim_trans, EntityIntVar, 33)         \
  F(int, anim_dir, EntityIntVar, 34)           \
  F(int, anim_seqs_first, EntityIntVar, 35)    \
  F(int, anim_seqs_last, EntityIntVar, 36)     \
  F(int, no_seqs, EntityIntVar, 37)            \
  F(int, anim_update, EntityIntVar, 38)        \
  F(int, anim_list, EntityIntVar, 39)          \
  F(int, collision_type, EntityIntVar, 40)     \
  F(float, radius_x, EntityFloatVar, 41)       \
  F(float, radius_y, EntityFloatVar, 42)       \
  F(float, box_x, EntityFloatVar, 43)          \
  F(float, box_y, EntityFloatVar, 44)          \
  F(float, box_z, EntityFloatVar, 45)          \
  F(float, box_w, EntityFloatVar, 46)          \
  F(float, box_h, EntityFloatVar, 47)          \
  F(float, box_d, EntityFloatVar, 48)          \
  F(int, no_collisions, EntityIntVar, 49)      \
  F(float, old_x, EntityFloatVar, 51)          \
  F(float, old_y, EntityFloatVar, 52)          \
  F(float, old_z, EntityFloatVar, 53)          \
  F(float, old_pitch, EntityFloatVar, 54)      \
  F(float, old_yaw, EntityFloatVar, 55)        \
  F(float, old_roll, EntityFloatVar, 56)       \
  F(float, new_x, EntityFloatVar, 57)          \
  F(float, new_y, EntityFloatVar, 58)          \
  F(float, new_z, EntityFloatVar, 59)          \
  F(int, new_no, EntityIntVar, 60)             \
  F(int, dynamic, EntityIntVar, 62)            \
  F(float, dynamic_x, EntityFloatVar, 63)      \
  F(float, dynamic_y, EntityFloatVar, 64)      \
  F(float, dynamic_z, EntityFloatVar, 65)      \
  F(float, dynamic_yaw, EntityFloatVar, 66)    \
  F(float, dynamic_pitch, EntityFloatVar, 67)  \
  F(float, dynamic_roll, EntityFloatVar, 68)   \
  F(int, pick_mode, EntityIntVar, 69)          \
  F(int, obscurer, EntityIntVar, 70)
  host::List* child_list = host::New<host::List>();
  int child_list_id = 0;
  TEntity* parent = nullptr;
  TMatrix* mat = nullptr;
  TMatrix* rotmat = nullptr;
  TMatrix* old_mat = nullptr;
  TBrush* brush = nullptr;
  TENTITY_FIELDS(WRAPPER_DECLARE_FIELD)
  Entity* instance = nullptr;
  int exists = 0;
  bool IsLive() const { return exists != 0; }

  // Mirrors of the engine's entity_list (12, 1) and animate_list (12, 26).
  static host::List* entity_list;
  static host::List* animate_list;
  static int entity_list_id;
  static int animate_list_id;
  // Entities whose child mirror waits for handles of some of their children.
  static host::List* child_list_queue;
  // Set when the engine freed an entity that had no handle: the registry
  // cursors may count it still, and the mirrors are rebuilt before they
  // are next used.
  static bool unmirrored_frees;
  static host::Map* ent_map;
  static float* tformed_x;
  static float* tformed_y;
  static float* tformed_z;

  // A plain TEntity cannot copy or update itself: every concrete type does.
  virtual TEntity* CopyEntity(TEntity* parent = nullptr);
  virtual int Update();

  static int FreeObject(Entity* address);
  static TEntity* GetObject(Entity* address);
  static Entity* GetInstance(const TEntity* handle) { return wrapper::InstanceOf(handle); }
  static int InitGlobals();
  virtual void InitFields();

  // List mirrors.
  virtual int AddList(host::List* list);
  static int AddList_(host::List* list);
  virtual int CopyList(host::List* list);
  static int CopyList_(host::List* list);
  virtual int ListPushBack(host::List* list, host::Object* object);
  int ListParents(host::List* list);

  // Frees the engine entity and its descendants through this handle: this
  // handle is released first, each descendant's as the engine frees it;
  // nothing once released (Null is refused as the flat command refuses a
  // null entity).
  virtual int FreeEntity();
  // The unlinking every entity handle shares.
  void FreeEntityList();
  // Releases this handle as a freed entity's descendant: unlinked and marked,
  // with no engine call; nothing once released, and never for the root. The
  // handle stays filed in ent_map until the engine tells of the free, so
  // that the notice knows the free was seen.
  void Release();
  // Every entity registry mirror rebuilt from its engine list, after an
  // operation that listed engine entities in an order no handle followed.
  static void RebuildRegistryMirrors();

  // The entity command members: the forwarders from their table, then those
  // that do more (t_entity_members.cpp).
#define MEMBER_TABLE "api/wrapper/tables/entity_members.def"
#include "api/wrapper/declare_members.h"
  int RotateEntity(float pitch, float yaw, float roll, int global);
  int TurnEntity(float pitch, float yaw, float roll, int global);
  int Animate(int mode, float speed, int seq, int trans);
  int SetAnimTime(float time, int seq);
  int EntityTexture(TTexture* texture, int frame, int index);
  int PaintEntity(TBrush* brush_);
  TBrush* GetEntityBrush();
  int ShowEntity();
  std::string EntityName();
  std::string EntityClass();
  float GetMatElement(int row, int column);
  TEntity* LinePick(float x, float y, float z, float dx, float dy, float dz, float radius);
  int EntityVisible(TEntity* src, TEntity* dest);
  int EntityPickMode(int mode, int obscurer_);

 protected:
  // The steps every concrete type's CopyEntity shares: the engine copy, a
  // new handle of type H for it, and the copy's entry in the pick mirror
  // when this entity is pickable (not for bones). The engine lists a copy's
  // children before the copy, and those have no handles: after a copy with
  // children the registry mirrors are rebuilt instead.
  template <class H, class E>
  H* CopyAs(TEntity* parent_, bool pickable) {
    if (api::needs::CopyEntity_(wrapper::In(this), wrapper::In(parent_))) return nullptr;
    const bool with_children = EntityListSize(instance, 2) > 0;
    H* handle = H::CreateObject(static_cast<E*>(CopyEntity_(instance, wrapper::In(parent_))));
    if (with_children) {
      RebuildRegistryMirrors();
    } else if (pickable && *pick_mode != 0) {
      MirrorPickable();
    }
    return handle;
  }
  // Mirrors the next element of the engine's pickable list.
  static void MirrorPickable();
  // Asks for the memory a free through this handle reads, ahead of it.
  void PrefetchRelease() const;

  // True while another object owns this entity and frees it with itself:
  // FreeEntity then leaves it alone.
  virtual bool HeldByOwner() const { return false; }

  // The type's own unlinking before the common one. A descendant's bones
  // are released with it rather than freed on their own.
  virtual void UnlinkOwn(bool as_descendant) { (void)as_descendant; }
};
