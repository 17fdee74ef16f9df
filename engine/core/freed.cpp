#include "engine/core/freed.h"

#include <algorithm>
#include <functional>
#include <vector>

FreeHook free_hook = nullptr;

namespace {

// Constant-initialised, so listeners built during static start-up always find
// it in a defined state whatever the order of construction.
FreeListener* listeners = nullptr;

// What was freed while a watch was open; kept, with its capacity, so that a
// frame whose steps free nothing under them allocates nothing here.
std::vector<const void*>& FreedWhileWatched() {
  static std::vector<const void*> freed;
  return freed;
}
int open_watches = 0;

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
  if (open_watches > 0) FreedWhileWatched().push_back(object);
  for (FreeListener* listener = listeners; listener != nullptr; listener = listener->next_) {
    listener->on_free_(kind, object);
  }
  if (free_hook != nullptr) free_hook(kind, object);
}

bool FreedSet::Has(const void* object) const { return std::binary_search(first_, last_, object, std::less<const void*>()); }

FreeWatch::FreeWatch() : taken_(FreedWhileWatched().size()) { ++open_watches; }

FreeWatch::~FreeWatch() {
  // An inner watch leaves what it saw to the ones around it.
  if (--open_watches == 0) FreedWhileWatched().clear();
}

bool FreeWatch::Any() const { return FreedWhileWatched().size() > taken_; }

FreedSet FreeWatch::Take() {
  std::vector<const void*>& freed = FreedWhileWatched();
  // Sorting reorders only what this watch has not taken: the addresses a
  // watch around it has not taken yet stay among its own.
  const auto first = freed.begin() + static_cast<std::ptrdiff_t>(taken_);
  std::sort(first, freed.end(), std::less<const void*>());
  const FreedSet set(freed.data() + taken_, freed.data() + freed.size());
  taken_ = freed.size();
  return set;
}
