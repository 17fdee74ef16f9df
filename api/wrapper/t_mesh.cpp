#include "api/wrapper/t_mesh.h"

#include "api/wrapper/mirrors.h"
#include "api/wrapper/t_bone.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_shader.h"
#include "api/wrapper/t_surface.h"

#if __has_include("engine/mesh/bone.h")
#include "engine/mesh/bone.h"
#define WRAPPER_HAS_BONES 1
#endif

namespace {

constexpr int kSurfList = 2;
constexpr int kAnimSurfList = 3;
constexpr int kBones = 4;

// True when some mesh already holds the surface in one of its surface lists:
// a mesh frees the surfaces it holds, so a second holder would free it again.
bool SurfaceHeld(Surface* surf) {
  int cursor = 0;
  const int entities = StaticListSize(12, 1);
  for (int i = 0; i < entities; ++i) {
    Mesh* mesh = dynamic_cast<Mesh*>(StaticListEntity(12, 1, &cursor));
    if (mesh == nullptr) continue;
    for (int list_id : {kSurfList, kAnimSurfList}) {
      int at = 0;
      const int n = MeshListSize(mesh, list_id);
      for (int k = 0; k < n; ++k) {
        if (MeshListSurface(mesh, list_id, &at) == surf) return true;
      }
    }
  }
  return false;
}

}  // namespace

host::List* TMesh::mesh_handles = nullptr;

WRAPPER_ENTITY_CREATE(TMesh, Mesh)
WRAPPER_ENTITY_CREATE(TSprite, Sprite)

void TMesh::InitFields() {
  mesh_handles->AddLast(this);
  CopyList(surf_list);
  CopyList(anim_surf_list);
  CopyList(bones);
  TEntity::InitFields();
  Mesh* engine = static_cast<Mesh*>(instance);
  TMESH_FIELDS(WRAPPER_BIND_FIELD)
  mat_sp = wrapper::FindOrCreate<TMatrix>(MeshMatrixVar(engine, 5));
}

void TSprite::InitFields() {
  TMesh::InitFields();
  Sprite* engine = static_cast<Sprite*>(instance);
  TSPRITE_FIELDS(WRAPPER_BIND_FIELD)
}

int TMesh::MirrorId(const host::List* list) const {
  if (list == surf_list) return kSurfList;
  if (list == anim_surf_list) return kAnimSurfList;
  if (list == bones) return kBones;
  return 0;
}

int* TMesh::CursorOf(int list_id) {
  if (list_id == kSurfList) return &surf_list_id;
  if (list_id == kAnimSurfList) return &anim_surf_list_id;
  return &bones_id;
}

host::Object* TMesh::ElementAt(int list_id, int* cursor) {
  Mesh* mesh = static_cast<Mesh*>(instance);
  if (list_id != kBones) return wrapper::FindOrCreate<TSurface>(MeshListSurface(mesh, list_id, cursor));
#ifdef WRAPPER_HAS_BONES
  Entity* bone = MeshListBone(mesh, list_id, cursor);
  if (bone == nullptr) return nullptr;
  if (TBone* found = host::Cast<TBone>(TEntity::GetObject(bone))) return found;
  return TBone::CreateObject(bone);
#else
  // Without bones in the engine the bones vector stays empty.
  (void)cursor;
  return nullptr;
#endif
}

void TMesh::Mirror(host::List* list, host::Object* handle) {
  list->AddLast(handle);
  if (TSurface* surf = host::Cast<TSurface>(handle)) {
    surf->mirrored_by.Add(this, IsMirroring);
  } else if (TBone* bone = host::Cast<TBone>(handle)) {
    bone->mirrored_by.Add(this, IsMirroring);
  }
}

int TMesh::AddList(host::List* list) {
  TEntity::AddList(list);
  const int list_id = MirrorId(list);
  if (list_id == 0 || !IsLive() || MeshListSize(static_cast<Mesh*>(instance), list_id) == 0) return 0;
  if (host::Object* handle = ElementAt(list_id, CursorOf(list_id))) Mirror(list, handle);
  return 0;
}

int TMesh::CopyList(host::List* list) {
  TEntity::CopyList(list);
  const int list_id = MirrorId(list);
  if (list_id == 0 || !IsLive()) return 0;
  int* cursor = CursorOf(list_id);
  *cursor = 0;
  const int n = MeshListSize(static_cast<Mesh*>(instance), list_id);
  for (int i = 0; i < n; ++i) {
    if (host::Object* handle = ElementAt(list_id, cursor)) Mirror(list, handle);
  }
  return 0;
}

int TMesh::ListPushBack(host::List* list, host::Object* object) {
  TEntity::ListPushBack(list, object);
  if (!IsLive()) return 0;
  Mesh* mesh = static_cast<Mesh*>(instance);
  const int list_id = MirrorId(list);
  if (list_id == kSurfList || list_id == kAnimSurfList) {
    TSurface* surf = host::Cast<TSurface>(object);
    if (!wrapper::Live(surf) || SurfaceHeld(surf->instance)) return 0;
    MeshListPushBack(mesh, list_id, surf->instance);
    AddList(list);
    // Only the numbered surfaces count: an animated copy is no surface of
    // its own, so counting it would let numbered walks run past surf_list.
    if (list_id == kSurfList) *no_surfs += 1;
  }
#ifdef WRAPPER_HAS_BONES
  if (list_id == kBones) {
    if (TBone* bone = host::Cast<TBone>(object); wrapper::Live(bone)) {
      MeshBonesPushBack(mesh, list_id, static_cast<Bone*>(bone->instance));
      AddList(list);
    }
  }
#endif
  return 0;
}

bool TMesh::HeldByOwner() const { return shadow_of != nullptr && shadow_of->exists != 0; }

void TMesh::UnlinkOwn(bool as_descendant) {
  mesh_handles->Remove(this);
  // The engine drops the shadows this mesh casts from its list and lets go
  // of the caster; so do their handles.
  for (TShadowObject* shadow : TShadowObject::shadow_list->Of<TShadowObject>()) {
    if (shadow->Parent != this) continue;
    shadow->Parent = nullptr;
    wrapper::LeaveMirror(TShadowObject::shadow_list, &TShadowObject::shadow_list_id, shadow);
  }
  wrapper::Drop(&mat_sp);
  // A repeat (no_surfs -1) only borrows its surfaces: their handles stay
  // with the mesh that owns them.
  if (*no_surfs >= 0) {
    for (host::List* list : {surf_list, anim_surf_list}) {
      for (TSurface* surf : list->Of<TSurface>()) surf->Release();
    }
  }
  for (TBone* bone : bones->Of<TBone>()) {
    if (as_descendant) {
      bone->Release();
    } else {
      bone->FreeEntity();
    }
  }
  surf_list->Clear();
  anim_surf_list->Clear();
  bones->Clear();
  surf_list_id = anim_surf_list_id = bones_id = 0;
}
