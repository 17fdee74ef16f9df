#pragma once
// The host's containers of object references: a map keyed by text and a
// list in insertion order. Both hold references only (they never own or
// destroy what they hold) and compare elements by identity.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/address_table.h"
#include "host/object.h"

namespace host {

// Map from text to object. Nothing walks it, so it keeps no order. Keys that
// are integers in plain decimal ("0", "-12", never "012" or "+1"), as every
// address key is, are held by their value: a lookup then hashes one number
// instead of a text. The ...Address members reach the same entries as the
// text AddressKey(address) would, without writing the text (named apart, so
// that a literal key never passes for an address).
class Map : public Object {
 public:
  // Stores value under key, replacing whatever the key held.
  void Insert(const std::string& key, Object* value);
  void InsertAddress(const void* address, Object* value);
  // The value under key, or null when the key is absent.
  Object* ValueForKey(const std::string& key) const;
  Object* ValueForAddress(const void* address) const;
  bool Contains(const std::string& key) const;
  // Removes the key; false when it was absent.
  bool Remove(const std::string& key);
  bool RemoveAddress(const void* address);
  // Asks for the memory a lookup of the address will read, ahead of it.
  void PrefetchAddress(const void* address) const;
  void Clear();
  int Count() const;
  bool IsEmpty() const;

 private:
  AddressTable<Object*> numbers_;
  std::unordered_map<std::string, Object*> texts_;
};

// List of objects in insertion order. A walk (range-for, or Of<T>()) may
// remove any element, the current one included, and may append: removed
// elements are skipped from then on, appended ones are reached. The elements
// stand in one array; a removal marks its slot, and the marked slots are
// squeezed out once they outnumber the live ones three to one and no walk
// is under way.
// Remove and Contains find an element through an index of the live slots,
// so that letting go of one object costs the same in a list of a million,
// and touches only its own slot and its index entry.
class List : public Object {
  struct Node {
    Object* value;
    bool live;
  };
  using Nodes = std::vector<Node>;

 public:
  List() = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  void AddLast(Object* value);
  // Removes the first occurrence of value; false when it was absent.
  bool Remove(const Object* value);
  bool Contains(const Object* value) const;
  // Asks for the memory a Remove of value will read, ahead of it.
  void PrefetchRemoval(const Object* value) const;
  // Empties the list.
  void Clear();
  bool IsEmpty() const;
  int Count() const;
  // The first element, or null when the list is empty.
  Object* First() const;

  class Iterator {
   public:
    Iterator(const List* list, size_t at, bool walking);
    Iterator(const Iterator& other);
    Iterator& operator=(const Iterator&) = delete;
    ~Iterator();
    Object* operator*() const { return list_->nodes_[at_].value; }
    Iterator& operator++();
    // Every iterator past the last element is the end, however many were
    // appended since the end was taken.
    bool operator==(const Iterator& other) const {
      return AtEnd() ? other.AtEnd() : (!other.AtEnd() && at_ == other.at_);
    }
    bool operator!=(const Iterator& other) const { return !(*this == other); }

   private:
    bool AtEnd() const { return at_ >= list_->nodes_.size(); }
    void SkipRemoved();
    const List* list_;
    size_t at_;
    bool walking_;  // counted as a walk of list_ (end iterators are not)
  };

  Iterator begin() const;
  Iterator end() const;

  // A walk over the elements that are a T, each given as a T*.
  template <class T>
  class Typed {
   public:
    class Iterator {
     public:
      Iterator(List::Iterator at, List::Iterator end) : at_(at), end_(end) { Skip(); }
      T* operator*() const { return Cast<T>(*at_); }
      Iterator& operator++() {
        ++at_;
        Skip();
        return *this;
      }
      bool operator!=(const Iterator& other) const { return at_ != other.at_; }

     private:
      void Skip() {
        while (at_ != end_ && !Cast<T>(*at_)) ++at_;
      }
      List::Iterator at_, end_;
    };
    explicit Typed(const List* list) : list_(list) {}
    Iterator begin() const { return Iterator(list_->begin(), list_->end()); }
    Iterator end() const { return Iterator(list_->end(), list_->end()); }

   private:
    const List* list_;
  };
  template <class T>
  Typed<T> Of() const {
    return Typed<T>(this);
  }

 private:
  // Squeezes out the removed slots when they outnumber the live ones three
  // to one and no walk is under way.
  void Compact() const;

  // Where each held value first stands among the live slots, and how many
  // live slots hold it.
  struct Place {
    size_t first;
    int count;
  };

  mutable Nodes nodes_;
  mutable AddressTable<Place> index_;
  mutable size_t head_ = 0;  // no live slot stands before this one
  mutable size_t removed_ = 0;
  int live_ = 0;
  mutable int walkers_ = 0;
};

}  // namespace host
