#pragma once
// A hash table from 64-bit keys (addresses, or integers) to small values,
// kept in one array: a lookup reads one slot, or a few neighbours, where a
// node-based table reads its bucket, the node before and the node itself,
// each a cache miss once the table outgrows the cache. Open addressing with
// linear probing at most half full; a removal shifts the following entries
// back, so no tombstones pile up. Pointers to values last until the next
// insertion or removal.
//
// An empty slot holds kEmpty as its key, so a slot is just the key and the
// value; the one entry whose key is kEmpty itself is kept beside the array.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace host {

namespace detail {
// Room for a table's slots, on huge pages where the system grants them for
// big tables: a table of a million handles then costs no page walk per
// lookup. Never null (throws std::bad_alloc as new does).
void* AllocateTable(size_t bytes);
void FreeTable(void* room);
}  // namespace detail

template <class V>
class AddressTable {
  static_assert(std::is_trivially_copyable<V>::value, "slots are copied as bytes are");
  static constexpr uint64_t kEmpty = 0x9E3779B97F4A7C15ull;
  struct Slot {
    uint64_t key;
    V value;
  };

 public:
  AddressTable() = default;
  AddressTable(const AddressTable&) = delete;
  AddressTable& operator=(const AddressTable&) = delete;
  ~AddressTable() { Release(); }

  V* Find(uint64_t key) { return const_cast<V*>(static_cast<const AddressTable*>(this)->Find(key)); }
  const V* Find(uint64_t key) const {
    if (key == kEmpty) return has_empty_key_ ? &empty_key_value_ : nullptr;
    if (capacity_ == 0) return nullptr;
    const size_t mask = capacity_ - 1;
    for (size_t i = Home(key);; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.key == key) return &slot.value;
      if (slot.key == kEmpty) return nullptr;
    }
  }

  // The value under key, added as `value` when the key was absent; true in
  // the pair when it was added.
  std::pair<V*, bool> Emplace(uint64_t key, const V& value) {
    if (key == kEmpty) {
      const bool added = !has_empty_key_;
      if (added) {
        empty_key_value_ = value;
        has_empty_key_ = true;
        ++size_;
      }
      return {&empty_key_value_, added};
    }
    if ((size_ + 1) * 2 > capacity_) Grow();
    const size_t mask = capacity_ - 1;
    for (size_t i = Home(key);; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.key == key) return {&slot.value, false};
      if (slot.key == kEmpty) {
        slot.key = key;
        slot.value = value;
        ++size_;
        return {&slot.value, true};
      }
    }
  }

  // Removes the key; false when it was absent.
  bool Erase(uint64_t key) {
    if (key == kEmpty) {
      if (!has_empty_key_) return false;
      has_empty_key_ = false;
      empty_key_value_ = V{};
      --size_;
      return true;
    }
    if (capacity_ == 0) return false;
    const size_t mask = capacity_ - 1;
    size_t hole = Home(key);
    while (slots_[hole].key != key) {
      if (slots_[hole].key == kEmpty) return false;
      hole = (hole + 1) & mask;
    }
    // Each later entry of the run moves into the hole when the hole lies on
    // its way from its home slot, which keeps every entry reachable.
    for (size_t j = (hole + 1) & mask; slots_[j].key != kEmpty; j = (j + 1) & mask) {
      const size_t home = Home(slots_[j].key);
      if (((j - home) & mask) >= ((j - hole) & mask)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Slot{kEmpty, V{}};
    --size_;
    return true;
  }

  void Clear() {
    if (size_ == 0) return;
    has_empty_key_ = false;
    empty_key_value_ = V{};
    // A table far bigger than what it held gives its room back.
    if (capacity_ > 16 * size_) {
      Release();
    } else {
      for (size_t i = 0; i < capacity_; ++i) slots_[i] = Slot{kEmpty, V{}};
    }
    size_ = 0;
  }

  size_t Size() const { return size_; }

  // Asks for the line where the key's search starts, ahead of a lookup.
  void Prefetch(uint64_t key) const {
    if (capacity_ != 0) __builtin_prefetch(&slots_[Home(key)]);
  }

 private:
  size_t Home(uint64_t key) const {
    // Fibonacci hashing: the high bits of the product, so aligned addresses
    // (low bits always zero) still spread over the table.
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void Grow() {
    Slot* old = slots_;
    const size_t old_capacity = capacity_;
    const size_t capacity = old_capacity == 0 ? 16 : old_capacity * 2;
    slots_ = static_cast<Slot*>(detail::AllocateTable(capacity * sizeof(Slot)));
    for (size_t i = 0; i < capacity; ++i) new (&slots_[i]) Slot{kEmpty, V{}};
    capacity_ = capacity;
    shift_ = 64;
    for (size_t c = capacity; c > 1; c >>= 1) --shift_;
    const size_t mask = capacity_ - 1;
    for (size_t i = 0; i < old_capacity; ++i) {
      if (old[i].key == kEmpty) continue;
      size_t at = Home(old[i].key);
      while (slots_[at].key != kEmpty) at = (at + 1) & mask;
      slots_[at] = old[i];
    }
    if (old != nullptr) detail::FreeTable(old);
  }

  void Release() {
    if (slots_ != nullptr) detail::FreeTable(slots_);
    slots_ = nullptr;
    capacity_ = 0;
    shift_ = 64;
  }

  Slot* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;  // the kEmpty entry included
  int shift_ = 64;
  bool has_empty_key_ = false;
  V empty_key_value_{};
};

}  // namespace host
