#pragma once
// The host's containers of object references: an ordered map keyed by text
// and a linked list. Both hold references only (they never own or destroy
// what they hold) and compare elements by identity.

#include <list>
#include <map>
#include <string>
#include <unordered_map>

#include "host/object.h"

namespace host {

// Ordered map from text to object.
class Map : public Object {
 public:
  // Stores value under key, replacing whatever the key held.
  void Insert(const std::string& key, Object* value);
  // The value under key, or null when the key is absent.
  Object* ValueForKey(const std::string& key) const;
  bool Contains(const std::string& key) const;
  // Removes the key; false when it was absent.
  bool Remove(const std::string& key);
  void Clear();
  int Count() const;
  bool IsEmpty() const;

 private:
  std::map<std::string, Object*> entries_;
};

// Linked list of objects in insertion order. A walk (range-for, or Of<T>())
// may remove any element, the current one included, and may append: removed
// elements are skipped from then on, appended ones are reached. Removal only
// marks a node while a walk is under way; the node goes once no walk is left.
// Remove and Contains find an element through an index of the live nodes, so
// that letting go of one object costs the same in a list of a million.
class List : public Object {
  struct Node {
    Object* value;
    bool live;
  };
  using Nodes = std::list<Node>;

 public:
  List() = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  void AddLast(Object* value);
  // Removes the first occurrence of value; false when it was absent.
  bool Remove(const Object* value);
  bool Contains(const Object* value) const;
  // Empties the list.
  void Clear();
  bool IsEmpty() const;
  int Count() const;
  // The first element, or null when the list is empty.
  Object* First() const;

  class Iterator {
   public:
    Iterator(const List* list, Nodes::iterator at, bool walking);
    Iterator(const Iterator& other);
    Iterator& operator=(const Iterator&) = delete;
    ~Iterator();
    Object* operator*() const { return at_->value; }
    Iterator& operator++();
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    void SkipRemoved();
    const List* list_;
    Nodes::iterator at_;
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
  void Purge() const;

  // Where each held value first stands among the live nodes, and how many
  // live nodes hold it.
  struct Place {
    Nodes::iterator first;
    int count;
  };

  mutable Nodes nodes_;
  std::unordered_map<const Object*, Place> index_;
  int live_ = 0;
  mutable int walkers_ = 0;
  mutable bool has_removed_ = false;
};

}  // namespace host
