#pragma once
// The steps that keep a mirror in step with its engine list. `find` takes the
// engine element at the cursor (advancing it) and gives its handle, or null
// when it has none; a cursor counts the engine elements mirrored so far.

#include <algorithm>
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

// The holders whose mirrors took an element's handle (the mesh handles that
// mirror a surface or a bone), so that the element's release asks them alone
// instead of every holder there is. A holder that lets go of its mirrors need
// not leave: every entry is checked against the live holders when read (by
// address alone, so a holder the collector has since destroyed is never
// touched), and stale and repeated entries are dropped whenever the list has
// doubled since it was last pruned, which keeps it within twice its live
// holders at an amortised constant cost an entry.
class MirrorHolders {
 public:
  // Notes holder; live(holder) tells whether a holder is live.
  template <class Live>
  void Add(host::Object* holder, Live live) {
    if (!holders_.empty() && holders_.back() == holder) return;
    holders_.push_back(holder);
    if (holders_.size() < prune_at_) return;
    std::sort(holders_.begin(), holders_.end());
    holders_.erase(std::unique(holders_.begin(), holders_.end()), holders_.end());
    holders_.erase(std::remove_if(holders_.begin(), holders_.end(), [&live](host::Object* h) { return !live(h); }),
                   holders_.end());
    prune_at_ = std::max<size_t>(kFirstPrune, 2 * holders_.size());
  }

  // Hands each live holder to visit, once, and forgets them all.
  template <class Live, class Visit>
  void TakeLive(Live live, Visit visit) {
    std::vector<host::Object*> taken;
    taken.swap(holders_);
    prune_at_ = kFirstPrune;
    std::sort(taken.begin(), taken.end());
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
    for (host::Object* holder : taken) {
      if (live(holder)) visit(holder);
    }
  }

 private:
  static constexpr size_t kFirstPrune = 8;
  std::vector<host::Object*> holders_;
  size_t prune_at_ = kFirstPrune;
};

}  // namespace wrapper
