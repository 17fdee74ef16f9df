#include "engine/core/freed.h"

FreeHook free_hook = nullptr;

namespace {

// Constant-initialised, so listeners built during static start-up always find
// it in a defined state whatever the order of construction.
FreeListener* listeners = nullptr;

}  // namespace

FreeListener::FreeListener(FreeHook on_free) : on_free_(on_free), next_(listeners) { listeners = this; }

FreeListener::~FreeListener() {
  for (FreeListener** link = &listeners; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      return;
    }
  }
}

void NotifyFreed(FreedKind kind, void* object) {
  for (FreeListener* listener = listeners; listener != nullptr; listener = listener->next_) {
    listener->on_free_(kind, object);
  }
  if (free_hook != nullptr) free_hook(kind, object);
}
