#pragma once
// The steps that keep a mirror in step with its engine list. `find` takes the
// engine element at the cursor (advancing it) and gives its handle, or null
// when it has none; a cursor counts the engine elements mirrored so far.

#include <vector>

#include "api/commands/accessors.h"
#include "api/wrapper/handles.h"
#include "host/containers.h"

namespace wrapper {

// Mirrors the engine list's elements from the cursor on, of a list of size
// elements. The engine adds elements of its own that have no handle
// (emitted particles, particle batches): the cursor steps over them as it
// does over every element without a handle, so the element of the handle
// being made is reached however many came before it. unique skips a handle
// the mirror already holds. A cursor at or past the end has no next element
// to take: the engine's iterator then gives the last element again, which is
// mirrored only when the mirror lacks it (an engine element freed unseen
// left the cursor ahead), and the cursor comes back to the end.
template <class Find>
void MirrorFrom(host::List* mirror, int size, int* cursor, Find find, bool unique) {
  if (size == 0) return;
  if (*cursor < 0 || *cursor >= size) {
    host::Object* handle = find(cursor);
    *cursor = size;
    if (handle != nullptr && !mirror->Contains(handle)) mirror->AddLast(handle);
    return;
  }
  while (*cursor < size) {
    host::Object* handle = find(cursor);
    if (handle != nullptr && !(unique && mirror->Contains(handle))) mirror->AddLast(handle);
  }
}

// The same for a registry, by its (class id, list id).
template <class Find>
void MirrorNext(host::List* mirror, int class_id, int list_id, int* cursor, Find find, bool unique) {
  MirrorFrom(mirror, StaticListSize(class_id, list_id), cursor, find, unique);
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

// True when the mirror holds another handle of the handle's object (an
// object can have two, handles.h): the two stand for one engine element.
template <class H>
bool MirrorHoldsAnother(const host::List* mirror, const H* handle) {
  if (!AnyEarlier()) return false;  // almost always: no second handle was ever made
  std::vector<host::Object*> others = PeekEarlier(handle->instance);
  if (others.empty()) return false;
  others.push_back(H::GetObject(handle->instance));
  for (const host::Object* other : others) {
    if (other != nullptr && other != handle && mirror->Contains(other)) return true;
  }
  return false;
}

// Takes a handle out of a mirror: the one step every release uses. The
// cursor counts engine elements, so it moves back only when the handle was
// there and no other handle of its object stays: a handle the mirror never
// held, or the first to go of two handles of one object, leaves the count of
// mirrored elements as it was.
template <class H>
bool LeaveMirror(host::List* mirror, int* cursor, const H* handle) {
  if (mirror == nullptr || handle == nullptr || !mirror->Remove(handle)) return false;
  if (!MirrorHoldsAnother(mirror, handle)) *cursor -= 1;
  return true;
}

}  // namespace wrapper
