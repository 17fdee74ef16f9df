#include "host/containers.h"

#include <charconv>
#include <system_error>

namespace host {

namespace {

// The value of a key written as an integer in plain decimal: an optional
// "-", then digits with no leading zero (just "0" for zero), within int64.
// Only such keys are held by value, so each text names one entry.
bool PlainInteger(const std::string& key, int64_t* value) {
  const char* first = key.data();
  const char* last = first + key.size();
  const char* digits = (first != last && *first == '-') ? first + 1 : first;
  if (digits == last || (*digits == '0' && (last - digits != 1 || digits != first))) return false;
  for (const char* c = digits; c != last; ++c)
    if (*c < '0' || *c > '9') return false;
  const auto [end, error] = std::from_chars(first, last, *value);
  return error == std::errc() && end == last;
}

uint64_t AddressValue(const void* address) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)); }

uint64_t ObjectKey(const Object* object) { return AddressValue(object); }

}  // namespace

void Map::Insert(const std::string& key, Object* value) {
  int64_t number = 0;
  if (PlainInteger(key, &number)) {
    *numbers_.Emplace(static_cast<uint64_t>(number), value).first = value;
  } else {
    texts_[key] = value;
  }
}

void Map::InsertAddress(const void* address, Object* value) {
  *numbers_.Emplace(AddressValue(address), value).first = value;
}

Object* Map::ValueForKey(const std::string& key) const {
  int64_t number = 0;
  if (PlainInteger(key, &number)) {
    Object* const* found = numbers_.Find(static_cast<uint64_t>(number));
    return found == nullptr ? nullptr : *found;
  }
  const auto it = texts_.find(key);
  return it == texts_.end() ? nullptr : it->second;
}

Object* Map::ValueForAddress(const void* address) const {
  Object* const* found = numbers_.Find(AddressValue(address));
  return found == nullptr ? nullptr : *found;
}

bool Map::Contains(const std::string& key) const {
  int64_t number = 0;
  return PlainInteger(key, &number) ? numbers_.Find(static_cast<uint64_t>(number)) != nullptr : texts_.count(key) != 0;
}

bool Map::Remove(const std::string& key) {
  int64_t number = 0;
  return PlainInteger(key, &number) ? numbers_.Erase(static_cast<uint64_t>(number)) : texts_.erase(key) != 0;
}

bool Map::RemoveAddress(const void* address) { return numbers_.Erase(AddressValue(address)); }

void Map::PrefetchAddress(const void* address) const { numbers_.Prefetch(AddressValue(address)); }

void Map::Clear() {
  numbers_.Clear();
  texts_.clear();
}

int Map::Count() const { return static_cast<int>(numbers_.Size() + texts_.size()); }

bool Map::IsEmpty() const { return numbers_.Size() == 0 && texts_.empty(); }

void List::AddLast(Object* value) {
  nodes_.push_back(Node{value, true});
  Place* place = index_.Emplace(ObjectKey(value), Place{nodes_.size() - 1, 0}).first;
  ++place->count;
  ++live_;
}

bool List::Remove(const Object* value) {
  Place* place = index_.Find(ObjectKey(value));
  if (place == nullptr) return false;
  const size_t at = place->first;
  if (--place->count == 0) {
    index_.Erase(ObjectKey(value));
  } else {
    // The same value stands again further on: the next live slot holding it
    // is now its first.
    size_t next = at + 1;
    while (!nodes_[next].live || nodes_[next].value != value) ++next;
    place->first = next;
  }
  --live_;
  nodes_[at].live = false;
  ++removed_;
  Compact();
  return true;
}

bool List::Contains(const Object* value) const { return index_.Find(ObjectKey(value)) != nullptr; }

void List::PrefetchRemoval(const Object* value) const { index_.Prefetch(ObjectKey(value)); }

void List::Clear() {
  live_ = 0;
  index_.Clear();
  if (walkers_ == 0) {
    nodes_.clear();
    head_ = 0;
    removed_ = 0;
    return;
  }
  for (Node& node : nodes_) node.live = false;
  removed_ = nodes_.size();
}

bool List::IsEmpty() const { return live_ == 0; }

int List::Count() const { return live_; }

Object* List::First() const {
  // Removed slots only ever go from the front, so the mark moves one way.
  while (head_ < nodes_.size() && !nodes_[head_].live) ++head_;
  return head_ < nodes_.size() ? nodes_[head_].value : nullptr;
}

List::Iterator List::begin() const {
  First();
  return Iterator(this, head_, true);
}

// Past any slot, so that it stays the end however many are appended.
List::Iterator List::end() const { return Iterator(this, static_cast<size_t>(-1), false); }

void List::Compact() const {
  if (walkers_ > 0 || removed_ <= 32 || removed_ <= 3 * static_cast<size_t>(live_)) return;
  size_t kept = 0;
  for (size_t at = 0; at < nodes_.size(); ++at) {
    if (!nodes_[at].live) continue;
    // Slots are met in order, so a value's first slot is met before its
    // others; its place moves down with it (to a number no later slot of
    // the old numbering can equal).
    Place* place = index_.Find(ObjectKey(nodes_[at].value));
    if (place->first == at) place->first = kept;
    nodes_[kept++] = nodes_[at];
  }
  nodes_.resize(kept);
  // An emptied list gives its room back; a shorter one keeps it for the
  // elements that come next (a reallocation would cost more than it frees).
  if (kept == 0) Nodes().swap(nodes_);
  head_ = 0;
  removed_ = 0;
}

List::Iterator::Iterator(const List* list, size_t at, bool walking) : list_(list), at_(at), walking_(walking) {
  if (walking_) ++list_->walkers_;
  SkipRemoved();
}

List::Iterator::Iterator(const Iterator& other) : list_(other.list_), at_(other.at_), walking_(other.walking_) {
  if (walking_) ++list_->walkers_;
}

List::Iterator::~Iterator() {
  if (walking_ && --list_->walkers_ == 0) list_->Compact();
}

List::Iterator& List::Iterator::operator++() {
  ++at_;
  SkipRemoved();
  return *this;
}

void List::Iterator::SkipRemoved() {
  while (at_ < list_->nodes_.size() && !list_->nodes_[at_].live) ++at_;
}

}  // namespace host
