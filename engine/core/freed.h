#pragma once
// How a free reaches everything that points at the freed object without
// owning it. Every engine object's free operation calls NotifyFreed first,
// while the object is still whole; the notice goes to every engine holder of
// non-owning references (brush and shader texture slots, materials, stencil
// masks, follow-up actions, contact records, ...) and then to the one hook of
// the layer above, which keeps handles by address and must forget an address
// before a new object can be made there.
//
// An engine holder joins by defining one FreeListener at file scope beside the
// references it keeps:
//
//   const FreeListener forget_masks([](FreedKind kind, void* object) { ... });
//
// A listener is told of every kind and ignores the ones it does not hold; it
// clears or drops its references and frees nothing itself. Listeners may be
// constructed in any order during static start-up: the chain they join is a
// plain pointer, empty before any constructor runs.

enum class FreedKind { kEntity, kSurface, kBrush, kTexture, kShader, kStencil, kShadow, kAction };

using FreeHook = void (*)(FreedKind kind, void* object);

// The layer above's listener, told after every engine listener. Null by
// default, which tells nobody.
extern FreeHook free_hook;

class FreeListener {
public:
  explicit FreeListener(FreeHook on_free);
  ~FreeListener();
  FreeListener(const FreeListener&) = delete;
  FreeListener& operator=(const FreeListener&) = delete;

private:
  friend void NotifyFreed(FreedKind kind, void* object);
  FreeHook on_free_;
  FreeListener* next_ = nullptr;
};

// Tells every listener, then the hook, that object is about to be freed.
void NotifyFreed(FreedKind kind, void* object);
