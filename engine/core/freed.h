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

#include <cstddef>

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

// --- frees under a running step -------------------------------------------------
// A step that calls a user's function in the middle of its work (a fluid's
// field function, called while the camera's pass draws) can have anything
// freed under it: the meshes it has still to draw, their surfaces, the camera
// it draws for, the whole world. What is freed leaves at once, as any free
// does; the step keeps its plain pointers and, after each call that may have
// freed something, asks a FreeWatch which of them went, so that it neither
// draws nor touches them again.
//
// While a watch is open NotifyFreed keeps the address of everything it is
// told of, of every kind. A step takes the pointers it checks before it opens
// its watch: an address among the freed is then that object's, even when
// something made later has since been given the same address.
class FreedSet {
 public:
  // Whether object is among the addresses of the set.
  bool Has(const void* object) const;

 private:
  friend class FreeWatch;
  FreedSet(const void* const* first, const void* const* last) : first_(first), last_(last) {}
  const void* const* first_;
  const void* const* last_;  // sorted
};

class FreeWatch {
 public:
  FreeWatch();
  ~FreeWatch();
  FreeWatch(const FreeWatch&) = delete;
  FreeWatch& operator=(const FreeWatch&) = delete;

  // Whether anything was freed since the watch opened or its last Take.
  bool Any() const;
  // What was freed since the watch opened or its last Take. Valid until the
  // next free: read it before calling anything that may free.
  FreedSet Take();

 private:
  size_t taken_;  // addresses before this index were taken already
};
