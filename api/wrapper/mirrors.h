#pragma once
// The steps that keep a mirror in step with its engine list. `find` takes the
// engine element at the cursor (advancing it) and gives its handle, or null
// when it has none; a cursor counts the engine elements mirrored so far.

#include "api/commands/accessors.h"
#include "host/containers.h"

namespace wrapper {

// Mirrors the engine list's next element; unique skips a handle the mirror
// already holds. A cursor at or past the end has no next element to take:
// the engine's iterator then gives the last element again, which is mirrored
// only when the mirror lacks it (an engine element freed unseen left the
// cursor ahead), and the cursor comes back to the end.
template <class Find>
void MirrorNext(host::List* mirror, int class_id, int list_id, int* cursor, Find find, bool unique) {
  const int size = StaticListSize(class_id, list_id);
  if (size == 0) return;
  const bool past_end = *cursor < 0 || *cursor >= size;
  host::Object* handle = find(cursor);
  if (past_end) *cursor = size;
  if (handle != nullptr && !((unique || past_end) && mirror->Contains(handle))) mirror->AddLast(handle);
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

// Takes a handle out of a mirror: the one step every release uses. The
// cursor moves back only when the handle was there, so a handle the mirror
// never held leaves the count of mirrored elements as it was.
inline bool LeaveMirror(host::List* mirror, int* cursor, const host::Object* handle) {
  if (mirror == nullptr || handle == nullptr || !mirror->Remove(handle)) return false;
  *cursor -= 1;
  return true;
}

}  // namespace wrapper
