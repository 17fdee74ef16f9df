// Handles of engine objects freed without the wrapper (by the engine itself or
// through the flat commands) are released when the engine says so, so that a
// new object at the same address never meets a stale handle of another type.
// Objects freed through their handles have left their maps already, and the
// notice then finds nothing.

#include "engine/core/freed.h"

#include "api/wrapper/t_action.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_entity.h"
#include "api/wrapper/t_global.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_pivot.h"
#include "api/wrapper/t_shader.h"
#include "api/wrapper/t_surface.h"
#include "api/wrapper/t_texture.h"

namespace {

// Takes a handle out of a registry mirror, moving its cursor back only when
// the handle was there.
void LeaveMirror(host::List* mirror, int* cursor, host::Object* handle) {
  if (mirror->Remove(handle)) *cursor -= 1;
}

// A handle of a family with a registry mirror: out of its map and mirror,
// and marked released.
template <class H, class E>
void ReleaseListed(E* address, host::List* mirror, int* cursor) {
  if (H* handle = H::GetObject(address)) {
    LeaveMirror(mirror, cursor, handle);
    handle->exists = 0;
  }
  H::FreeObject(address);
}

void OnEngineFree(FreedKind kind, void* object) {
  switch (kind) {
    case FreedKind::kEntity: {
      // The entity is whole still: its handle is released as a freed
      // entity's descendant is, its own descendants with it.
      TEntity* ent = TEntity::GetObject(static_cast<Entity*>(object));
      if (ent != nullptr && ent != TGlobal::root_ent && ent->exists != 0) ent->Release();
      break;
    }
    case FreedKind::kSurface: {
      Surface* address = static_cast<Surface*>(object);
      if (TSurface* surf = TSurface::GetObject(address)) {
        // The surface's brush goes with it.
        if (surf->brush != nullptr) {
          TBrush::FreeObject(surf->brush->instance);
          surf->brush->exists = 0;
          surf->brush = nullptr;
        }
        // The engine lets every mesh go of it first; so do their mirrors.
        for (TMesh* mesh : TEntity::entity_list->Of<TMesh>()) {
          LeaveMirror(mesh->surf_list, &mesh->surf_list_id, surf);
          LeaveMirror(mesh->anim_surf_list, &mesh->anim_surf_list_id, surf);
        }
        TSurface::FreeObject(address);
      }
      break;
    }
    case FreedKind::kBrush: {
      Brush* address = static_cast<Brush*>(object);
      if (TBrush* brush = TBrush::GetObject(address)) brush->exists = 0;
      TBrush::FreeObject(address);
      break;
    }
    case FreedKind::kTexture:
      ReleaseListed<TTexture>(static_cast<Texture*>(object), TTexture::tex_list, &TTexture::tex_list_id);
      break;
    case FreedKind::kShader:
      // The handle forgets the shader, so freeing it again does nothing.
      if (TShader* shader = TShader::GetObject(static_cast<Shader*>(object))) shader->Forget();
      TShader::FreeObject(static_cast<Shader*>(object));
      break;
    case FreedKind::kStencil:
      if (TStencil* stencil = TStencil::GetObject(static_cast<Stencil*>(object))) stencil->Forget();
      TStencil::FreeObject(static_cast<Stencil*>(object));
      break;
    case FreedKind::kShadow:
      ReleaseListed<TShadowObject>(static_cast<ShadowObject*>(object), TShadowObject::shadow_list,
                                   &TShadowObject::shadow_list_id);
      break;
    case FreedKind::kAction:
      ReleaseListed<TAction>(static_cast<Action*>(object), TAction::action_list, &TAction::action_list_id);
      break;
  }
}

}  // namespace

void ListenForEngineFrees() { free_hook = OnEngineFree; }
