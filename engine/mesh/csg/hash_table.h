#pragma once
// The boolean's one hash table: open addressing over a power of two of
// slots, kept at most half full, with linear probing and one mixer for
// every key.
//
// Keys are 64 bits, never kNoKey. A table may keep only 32 bits of each
// key's mix (Key = uint32_t), so that an entry of a small value takes 8
// bytes and a large table stays in a nearer cache: two keys whose 32 bits
// agree then share an entry, which a caller can allow where it tells its
// items apart by themselves (a grid by distance, a table of positions by
// the positions).
//
// Most lookups of some tables are for keys that are not there (a weld's
// cells no point is in yet), and a large table is read all over memory. A
// bit per value of the high bits of the mix, sixteen bits per entry the
// table can hold, says which keys can be there, so that most of those
// lookups end in a bit array an eighth of the size of the table's slots.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "engine/mesh/csg/vec.h"

namespace csg {

// A 64-bit key's bits spread for a table's place.
inline uint64_t Mix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  return k;
}

// No table key is this.
constexpr uint64_t kNoKey = ~uint64_t{0};

// A position's bits as a key.
inline uint64_t PositionKey(const Vec& p) {
  uint64_t b[3];
  std::memcpy(&b[0], &p.x, 8);
  std::memcpy(&b[1], &p.y, 8);
  std::memcpy(&b[2], &p.z, 8);
  const uint64_t k = Mix(b[0] ^ Mix(b[1] ^ Mix(b[2])));
  return k == kNoKey ? k - 1 : k;
}

// Slots for a table of `expected` entries kept at most half full.
inline size_t TableSlots(size_t expected) {
  size_t cap = 16;
  while (cap < expected * 2) cap <<= 1;
  return cap;
}

template <class Value, class Key = uint64_t>
class HashTable {
  static_assert(std::is_same<Key, uint64_t>::value || std::is_same<Key, uint32_t>::value,
                "keys kept whole or as 32 bits of their mix");

 public:
  // Empty, with room for `expected` entries (it grows past them).
  void Reset(size_t expected) {
    slots_.assign(TableSlots(expected), Slot{kEmpty, Value{}});
    mask_ = slots_.size() - 1;
    count_ = 0;
    int bits = 6;
    while ((size_t{1} << bits) < slots_.size() * 8) ++bits;
    maybe_shift_ = 32 - bits;
    maybe_.assign(size_t{1} << (bits - 6), 0);
  }
  // The value stored for key, or null.
  const Value* Find(uint64_t key) const {
    const uint32_t h = Hash(key);
    if (!Maybe(h)) return nullptr;
    const Key stored = Stored(key, h);
    for (size_t i = h & mask_; slots_[i].key != kEmpty; i = (i + 1) & mask_) {
      if (slots_[i].key == stored) return &slots_[i].value;
    }
    return nullptr;
  }
  Value* Find(uint64_t key) { return const_cast<Value*>(static_cast<const HashTable&>(*this).Find(key)); }
  // The value of key, v inserted for it first if it has none (inserted
  // says which).
  Value* FindOrAdd(uint64_t key, const Value& v, bool& inserted) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const uint32_t h = Hash(key);
    const Key stored = Stored(key, h);
    size_t i = h & mask_;
    for (; slots_[i].key != kEmpty; i = (i + 1) & mask_) {
      if (slots_[i].key == stored) {
        inserted = false;
        return &slots_[i].value;
      }
    }
    slots_[i] = {stored, v};
    ++count_;
    const uint32_t b = h >> maybe_shift_;
    maybe_[b >> 6] |= uint64_t{1} << (b & 63u);
    inserted = true;
    return &slots_[i].value;
  }
  size_t Size() const { return count_; }

 private:
  static constexpr bool kTagged = std::is_same<Key, uint32_t>::value;
  static constexpr Key kEmpty = static_cast<Key>(kNoKey);
  struct Slot {
    Key key;
    Value value;
  };
  // 32 bits of the key's mix: its place, its bit of the filter and, kept
  // as 32 bits, the key (never the empty one).
  static uint32_t Hash(uint64_t key) {
    const uint32_t h = static_cast<uint32_t>(Mix(key));
    return kTagged && h == static_cast<uint32_t>(kEmpty) ? h - 1 : h;
  }
  static Key Stored(uint64_t key, uint32_t h) { return kTagged ? static_cast<Key>(h) : static_cast<Key>(key); }
  static uint32_t HashOfStored(Key stored) { return kTagged ? static_cast<uint32_t>(stored) : Hash(stored); }
  bool Maybe(uint32_t h) const {
    const uint32_t b = h >> maybe_shift_;
    return ((maybe_[b >> 6] >> (b & 63u)) & 1u) != 0;
  }
  void Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    const size_t cap = old.size() < 16 ? 16 : old.size() * 2;
    slots_.assign(cap, Slot{kEmpty, Value{}});
    mask_ = cap - 1;
    for (const Slot& e : old) {
      if (e.key == kEmpty) continue;
      size_t i = HashOfStored(e.key) & mask_;
      while (slots_[i].key != kEmpty) i = (i + 1) & mask_;
      slots_[i] = e;
    }
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
  std::vector<uint64_t> maybe_{0};  // a bit per value of 32 bits of the mix >> maybe_shift_
  int maybe_shift_ = 26;
};

}  // namespace csg
