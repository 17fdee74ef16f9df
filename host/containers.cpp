#include "host/containers.h"

#include <iterator>

namespace host {

void Map::Insert(const std::string& key, Object* value) { entries_[key] = value; }

Object* Map::ValueForKey(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

bool Map::Contains(const std::string& key) const { return entries_.count(key) != 0; }

bool Map::Remove(const std::string& key) { return entries_.erase(key) != 0; }

void Map::Clear() { entries_.clear(); }

int Map::Count() const { return static_cast<int>(entries_.size()); }

bool Map::IsEmpty() const { return entries_.empty(); }

void List::AddLast(Object* value) {
  nodes_.push_back(Node{value, true});
  auto [place, added] = index_.try_emplace(value, Place{std::prev(nodes_.end()), 0});
  ++place->second.count;
  ++live_;
}

bool List::Remove(const Object* value) {
  const auto place = index_.find(value);
  if (place == index_.end()) return false;
  const Nodes::iterator it = place->second.first;
  if (--place->second.count == 0) {
    index_.erase(place);
  } else {
    // The same value stands again further on: the next live node holding it
    // is now its first.
    auto next = std::next(it);
    while (!next->live || next->value != value) ++next;
    place->second.first = next;
  }
  --live_;
  if (walkers_ > 0) {
    it->live = false;
    has_removed_ = true;
  } else {
    nodes_.erase(it);
  }
  return true;
}

bool List::Contains(const Object* value) const { return index_.count(value) != 0; }

void List::Clear() {
  live_ = 0;
  index_.clear();
  if (walkers_ == 0) {
    nodes_.clear();
    return;
  }
  for (Node& node : nodes_) node.live = false;
  has_removed_ = true;
}

bool List::IsEmpty() const { return live_ == 0; }

int List::Count() const { return live_; }

Object* List::First() const {
  for (const Node& node : nodes_)
    if (node.live) return node.value;
  return nullptr;
}

List::Iterator List::begin() const { return Iterator(this, nodes_.begin(), true); }

List::Iterator List::end() const { return Iterator(this, nodes_.end(), false); }

void List::Purge() const {
  if (!has_removed_) return;
  nodes_.remove_if([](const Node& node) { return !node.live; });
  has_removed_ = false;
}

List::Iterator::Iterator(const List* list, Nodes::iterator at, bool walking)
    : list_(list), at_(at), walking_(walking) {
  if (walking_) ++list_->walkers_;
  SkipRemoved();
}

List::Iterator::Iterator(const Iterator& other)
    : list_(other.list_), at_(other.at_), walking_(other.walking_) {
  if (walking_) ++list_->walkers_;
}

List::Iterator::~Iterator() {
  if (walking_ && --list_->walkers_ == 0) list_->Purge();
}

List::Iterator& List::Iterator::operator++() {
  ++at_;
  SkipRemoved();
  return *this;
}

void List::Iterator::SkipRemoved() {
  while (at_ != list_->nodes_.end() && !at_->live) ++at_;
}

}  // namespace host
