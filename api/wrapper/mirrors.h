#pragma once
// The two steps that keep a registry mirror in step with its engine list.
// `find` takes the engine element at the cursor (advancing it) and gives its
// handle, or null when it has none; a cursor counts the engine elements
// mirrored so far.

#include "api/commands/accessors.h"
#include "host/containers.h"

namespace wrapper {

// Mirrors the engine list's next element; unique skips a handle the mirror
// already holds.
template <class Find>
void MirrorNext(host::List* mirror, int class_id, int list_id, int* cursor, Find find, bool unique) {
  if (StaticListSize(class_id, list_id) == 0) return;
  host::Object* handle = find(cursor);
  if (handle != nullptr && !(unique && mirror->Contains(handle))) mirror->AddLast(handle);
}

// Empties list and, when it is the mirror, rebuilds it from the engine list.
template <class Find>
void MirrorRebuild(host::List* list, host::List* mirror, int class_id, int list_id, int* cursor, Find find) {
  if (list == nullptr) return;
  list->Clear();
  if (list != mirror) return;
  *cursor = 0;
  const int n = StaticListSize(class_id, list_id);
  for (int i = 0; i < n; ++i) {
    if (host::Object* handle = find(cursor)) list->AddLast(handle);
  }
}

}  // namespace wrapper
