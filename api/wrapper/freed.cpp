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
#include "api/wrapper/t_shader.h"
#include "api/wrapper/t_surface.h"
#include "api/wrapper/t_texture.h"

namespace {

// The handle filed under the address lets go of it; then the map entry goes
// whatever it holds (a material's handle carries no released mark to test).
template <class H, class E>
void ReleaseFiled(E* address) {
  if (H* handle = H::GetObject(address)) handle->Release();
  H::FreeObject(address);
}

void OnEngineFree(FreedKind kind, void* object) {
  switch (kind) {
    case FreedKind::kEntity:
      // The entity is whole still: its handle is released as a freed
      // entity's descendant is, its own descendants with it. The root's
      // handle never is.
      if (TEntity* ent = TEntity::GetObject(static_cast<Entity*>(object))) {
        ent->Release();
      } else {
        TEntity::unmirrored_frees = true;
      }
      break;
    case FreedKind::kSurface:
      ReleaseFiled<TSurface>(static_cast<Surface*>(object));
      break;
    case FreedKind::kBrush:
      ReleaseFiled<TBrush>(static_cast<Brush*>(object));
      break;
    case FreedKind::kTexture:
      ReleaseFiled<TTexture>(static_cast<Texture*>(object));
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
      ReleaseFiled<TShadowObject>(static_cast<ShadowObject*>(object));
      break;
    case FreedKind::kAction:
      ReleaseFiled<TAction>(static_cast<Action*>(object));
      break;
  }
}

}  // namespace

void ListenForEngineFrees() { free_hook = OnEngineFree; }
