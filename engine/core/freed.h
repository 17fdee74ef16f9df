#pragma once
// One engine-wide notice of objects about to be freed, for a layer above that
// keeps objects by address: it must forget an address before a new object
// can be made there. Null by default, which tells nobody. The notice comes
// while the object is still whole.

enum class FreedKind { kEntity, kSurface, kBrush, kTexture, kShader, kStencil, kShadow, kAction };

using FreeHook = void (*)(FreedKind kind, void* object);

extern FreeHook free_hook;

inline void NotifyFreed(FreedKind kind, void* object) {
  if (free_hook != nullptr) free_hook(kind, object);
}
