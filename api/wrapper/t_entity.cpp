#include "api/wrapper/t_entity.h"

#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_light.h"
#include "api/wrapper/t_global.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_pick.h"
#include "api/wrapper/t_pivot.h"
#include "api/wrapper/t_terrain.h"

host::List* TEntity::entity_list = nullptr;
host::List* TEntity::animate_list = nullptr;
int TEntity::entity_list_id = 0;
int TEntity::animate_list_id = 0;
host::List* TEntity::child_list_queue = nullptr;
bool TEntity::unmirrored_frees = false;
host::Map* TEntity::ent_map = nullptr;
float* TEntity::tformed_x = nullptr;
float* TEntity::tformed_y = nullptr;
float* TEntity::tformed_z = nullptr;

namespace {

constexpr int kChildList = 2;

TEntity* EntityAt(int* cursor) { return TEntity::GetObject(StaticListEntity(12, 1, cursor)); }
TEntity* AnimatedAt(int* cursor) { return TEntity::GetObject(StaticListEntity(12, 26, cursor)); }

// The child mirror of a queued entity rebuilt, when every engine child has a
// handle by now; false (nothing changed) otherwise.
bool CompleteChildMirror(TEntity* queued) {
  const int n = EntityListSize(queued->instance, kChildList);
  queued->child_list_id = 0;
  for (int i = 0; i < n; ++i) {
    Entity* child = EntityListEntity(queued->instance, kChildList, &queued->child_list_id);
    if (child != nullptr && TEntity::GetObject(child) == nullptr) return false;
  }
  queued->child_list->Clear();
  queued->child_list_id = 0;
  for (int i = 0; i < n; ++i) {
    TEntity* handle = TEntity::GetObject(EntityListEntity(queued->instance, kChildList, &queued->child_list_id));
    if (handle != nullptr) queued->child_list->AddLast(handle);
  }
  return true;
}

}  // namespace

TEntity* TEntity::CopyEntity(TEntity* parent_) {
  // Null meets the command's refusal, as a null entity does.
  if (wrapper::IsStandIn(this)) return GetObject(CopyEntity_(nullptr, wrapper::In(parent_)));
  host::AbstractMethodError("CopyEntity");
  return nullptr;
}

int TEntity::Update() {
  if (wrapper::IsStandIn(this)) return 0;
  host::AbstractMethodError("Update");
  return 0;
}

WRAPPER_MAP_FUNCTIONS(TEntity, Entity, ent_map)

int TEntity::InitGlobals() {
  tformed_x = StaticFloatVar(12, 71);
  tformed_y = StaticFloatVar(12, 72);
  tformed_z = StaticFloatVar(12, 73);
  return 0;
}

void TEntity::InitFields() {
  Entity* engine = instance;
  TENTITY_FIELDS(WRAPPER_BIND_FIELD)
  // The parent is named only by a handle that exists already.
  parent = GetObject(EntityParentVar(engine, 3));
  mat = wrapper::FindOrCreate<TMatrix>(EntityMatrixVar(engine, 4));
  rotmat = wrapper::FindOrCreate<TMatrix>(EntityMatrixVar(engine, 5));
  old_mat = wrapper::FindOrCreate<TMatrix>(EntityMatrixVar(engine, 61));
  brush = wrapper::FindOrCreate<TBrush>(EntityBrushVar(engine, 19));
  if (brush != nullptr) brush->owned = true;
  // Entities freed without handles left the registry cursors counting
  // elements that are gone: the mirrors are built again first.
  if (unmirrored_frees) RebuildRegistryMirrors();
  AddList_(entity_list);
  CopyList(child_list);
  AddList_(animate_list);
  if (TGlobal::root_ent != nullptr) AddList(TGlobal::root_ent->child_list);
  exists = 1;
}

int TEntity::AddList(host::List* list) {
  if (!IsLive()) return 0;
  if (list == child_list) {
    if (EntityListSize(instance, kChildList) > 0) {
      TEntity* handle = GetObject(EntityListEntity(instance, kChildList, &child_list_id));
      if (handle != nullptr) list->AddLast(handle);
    }
  } else if (TEntity* root = TGlobal::root_ent; root != nullptr && list == root->child_list) {
    // The root's children without handles (the engine's particles among
    // them) are stepped over. An entity moved back under the root is
    // appended to its engine list again, so a child seen before may come
    // round once more: only the handle being made here is sure to be new.
    Entity* root_ent = root->instance;
    wrapper::MirrorFrom(
        list, EntityListSize(root_ent, kChildList), &root->child_list_id,
        [this, list, root_ent](int* cursor) -> host::Object* {
          TEntity* handle = GetObject(EntityListEntity(root_ent, kChildList, cursor));
          if (handle == nullptr || handle == this) return handle;
          return list->Contains(handle) ? nullptr : handle;
        },
        false);
  }
  return 0;
}

int TEntity::AddList_(host::List* list) {
  if (list == entity_list) wrapper::MirrorNext(list, 12, 1, &entity_list_id, EntityAt, false);
  if (list == animate_list) wrapper::MirrorNext(list, 12, 26, &animate_list_id, AnimatedAt, true);
  return 0;
}

int TEntity::CopyList(host::List* list) {
  if (list == nullptr) return 0;
  list->Clear();
  if (list != child_list || !IsLive()) return 0;
  child_list_id = 0;
  const int n = EntityListSize(instance, kChildList);
  for (int i = 0; i < n; ++i) {
    Entity* child = EntityListEntity(instance, kChildList, &child_list_id);
    TEntity* handle = GetObject(child);
    if (child != nullptr && handle == nullptr && !child_list_queue->Contains(this)) child_list_queue->AddLast(this);
    if (handle != nullptr) list->AddLast(handle);
  }
  for (TEntity* queued : child_list_queue->Of<TEntity>()) {
    if (CompleteChildMirror(queued)) child_list_queue->Remove(queued);
  }
  return 0;
}

int TEntity::CopyList_(host::List* list) {
  if (list == animate_list) {
    wrapper::MirrorRebuild(list, animate_list, 12, 26, &animate_list_id, AnimatedAt);
  } else {
    wrapper::MirrorRebuild(list, entity_list, 12, 1, &entity_list_id, EntityAt);
  }
  return 0;
}

int TEntity::ListPushBack(host::List* list, host::Object* object) {
  TEntity* ent = host::Cast<TEntity>(object);
  if (list != child_list || !IsLive() || !wrapper::Live(ent)) return 0;
  EntityListPushBack(instance, kChildList, ent->instance);
  AddList(list);
  return 0;
}

int TEntity::ListParents(host::List* list) {
  TEntity* up = GetObject(GetParent_(wrapper::In(this)));
  if (up == nullptr) return 0;
  list->AddLast(up);
  return up->ListParents(list);
}

int TEntity::FreeEntity() {
  if (!IsLive()) {
    // Null is refused as a null entity is; a released handle's free is
    // accepted and does nothing.
    if (wrapper::IsStandIn(this)) FreeEntity_(nullptr);
    return 0;
  }
  if (HeldByOwner()) return 0;
  if (instance == root_ent) {
    // The root stays, and so does everything below it: the flat command
    // refuses it with its line, before any handle or mirror is touched.
    FreeEntity_(instance);
    return 0;
  }
  PrefetchRelease();
  UnlinkOwn(false);
  Entity* address = instance;
  FreeEntityList();
  exists = 0;
  // The engine's notice finds this handle still filed and released: the
  // free was seen, and it leaves the map. Each descendant's notice releases
  // its handle as the engine frees it.
  FreeEntity_(address);
  // Descendants without handles went with it, unseen by the cursors.
  if (unmirrored_frees) RebuildRegistryMirrors();
  return 0;
}

void TEntity::PrefetchRelease() const {
  // A free reads a handful of tables and handles, each at a place of its
  // own: asking for all of them first lets their cache misses overlap.
  for (const host::Object* bound : {static_cast<const host::Object*>(mat), static_cast<const host::Object*>(rotmat),
                                    static_cast<const host::Object*>(old_mat), static_cast<const host::Object*>(brush)}) {
    if (bound != nullptr) __builtin_prefetch(bound);
  }
  ent_map->PrefetchAddress(instance);
  entity_list->PrefetchRemoval(this);
  if (parent != nullptr) {
    parent->child_list->PrefetchRemoval(this);
  } else if (TEntity* root = TGlobal::root_ent; root != nullptr) {
    root->child_list->PrefetchRemoval(this);
  }
  for (const TMatrix* matrix : {mat, rotmat, old_mat}) {
    if (matrix != nullptr) TMatrix::matrix_map->PrefetchAddress(matrix->instance);
  }
  if (brush != nullptr) TBrush::brush_map->PrefetchAddress(brush->instance);
}

void TEntity::Release() {
  // Released once: a second release would read the freed engine entity.
  if (exists == 0 || this == TGlobal::root_ent) return;
  UnlinkOwn(true);
  FreeEntityList();
  exists = 0;
}

void TEntity::FreeEntityList() {
  for (TMatrix** matrix : {&mat, &rotmat, &old_mat}) wrapper::Drop(matrix);
  wrapper::Drop(&brush);
  // The engine may keep an entity in its animated or pickable list after the
  // flag that put it there went back to 0, so each mirror is asked.
  wrapper::LeaveMirror(entity_list, &entity_list_id, this);
  wrapper::LeaveMirror(animate_list, &animate_list_id, this);
  wrapper::LeaveMirror(TPick::ent_list, &TPick::ent_list_id, this);
  if (parent != nullptr) {
    wrapper::LeaveMirror(parent->child_list, &parent->child_list_id, this);
  } else if (TEntity* root = TGlobal::root_ent; root != nullptr) {
    wrapper::LeaveMirror(root->child_list, &root->child_list_id, this);
  }
  child_list_queue->Remove(this);
  // The descendants' handles are not walked here: the engine frees every
  // descendant next, and its notice releases each handle then (freed.cpp),
  // those below descendants without handles too. A walk of the engine's
  // child lists through the accessors would take each child from the
  // list's start.
  child_list->Clear();
  child_list_id = 0;
}

void TEntity::RebuildRegistryMirrors() {
  unmirrored_frees = false;
  CopyList_(entity_list);
  CopyList_(animate_list);
  TCamera::CopyList_(TCamera::cam_list);
  TLight::CopyList_(TLight::light_list);
  TTerrain::CopyList_(TTerrain::terrain_list);
  TPick::CopyList_(TPick::ent_list);
}
