// Every free reaches the wrapper here, whoever makes it (a free command
// through a handle, a flat command, ClearWorld, the engine itself): the engine
// says so while the object is still whole, and every handle of the object is
// released then, so that no command reaches freed memory through one and a
// new object at the same address never meets a stale handle.
//
// A free made through a handle finds that handle still filed, already
// released: the free was seen, and the mirrors stay as the release left them.
// Only an entity freed with no handle at all leaves the registry cursors
// counting an element that is gone, and the mirrors are rebuilt for it.

#include "engine/core/freed.h"

#include <unordered_map>
#include <vector>

#include "api/wrapper/t_action.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_entity.h"
#include "api/wrapper/t_global.h"
#include "api/wrapper/t_shader.h"
#include "api/wrapper/t_surface.h"
#include "api/wrapper/t_texture.h"

namespace {

std::unordered_multimap<const void*, host::Object*>& Earlier() {
  static std::unordered_multimap<const void*, host::Object*> earlier;
  return earlier;
}

// Every handle of the object lets go of it: the one its map files and the
// earlier ones; then the map entry goes. The filed handle, or null when
// there was none.
template <class H, class E>
H* ReleaseAll(E* address) {
  H* filed = H::GetObject(address);
  if (filed != nullptr) {
    filed->Release();
    H::FreeObject(address);
  }
  if (!wrapper::AnyEarlier()) return filed;
  for (host::Object* earlier : wrapper::TakeEarlier(address)) {
    if (H* handle = host::Cast<H>(earlier)) handle->Release();
  }
  return filed;
}

void OnEngineFree(FreedKind kind, void* object) {
  switch (kind) {
    case FreedKind::kEntity: {
      // The entity is whole still: a handle not yet released is released as a
      // freed entity's descendant is; its descendants are freed next, and
      // each is told then. The root's handle never is.
      if (ReleaseAll<TEntity>(static_cast<Entity*>(object)) == nullptr) TEntity::unmirrored_frees = true;
      break;
    }
    case FreedKind::kSurface:
      ReleaseAll<TSurface>(static_cast<Surface*>(object));
      break;
    case FreedKind::kBrush:
      ReleaseAll<TBrush>(static_cast<Brush*>(object));
      break;
    case FreedKind::kTexture:
      ReleaseAll<TTexture>(static_cast<Texture*>(object));
      break;
    case FreedKind::kShader:
      ReleaseAll<TShader>(static_cast<Shader*>(object));
      break;
    case FreedKind::kStencil:
      ReleaseAll<TStencil>(static_cast<Stencil*>(object));
      break;
    case FreedKind::kShadow:
      ReleaseAll<TShadowObject>(static_cast<ShadowObject*>(object));
      break;
    case FreedKind::kAction:
      ReleaseAll<TAction>(static_cast<Action*>(object));
      break;
  }
}

}  // namespace

size_t wrapper::earlier_kept = 0;

void wrapper::KeepEarlier(const void* address, host::Object* earlier) {
  Earlier().emplace(address, earlier);
  earlier_kept = Earlier().size();
}

std::vector<host::Object*> wrapper::TakeEarlier(const void* address) {
  std::vector<host::Object*> taken;
  auto& earlier = Earlier();
  if (earlier.empty()) return taken;
  const auto range = earlier.equal_range(address);
  for (auto it = range.first; it != range.second; ++it) taken.push_back(it->second);
  earlier.erase(range.first, range.second);
  earlier_kept = earlier.size();
  return taken;
}

std::vector<host::Object*> wrapper::PeekEarlier(const void* address) {
  std::vector<host::Object*> kept;
  const auto& earlier = Earlier();
  if (earlier.empty()) return kept;
  const auto range = earlier.equal_range(address);
  for (auto it = range.first; it != range.second; ++it) kept.push_back(it->second);
  return kept;
}

void ListenForEngineFrees() { free_hook = OnEngineFree; }
