#include "host/containers.h"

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
  ++live_;
}

bool List::Remove(const Object* value) {
  for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
    if (!it->live || it->value != value) continue;
    --live_;
    if (walkers_ > 0) {
      it->live = false;
      has_removed_ = true;
    } else {
      nodes_.erase(it);
    }
    return true;
  }
  return false;
}

bool List::Contains(const Object* value) const {
  for (const Node& node : nodes_)
    if (node.live && node.value == value) return true;
  return false;
}

void List::Clear() {
  live_ = 0;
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
