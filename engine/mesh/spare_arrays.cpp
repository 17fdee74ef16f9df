#include "engine/mesh/spare_arrays.h"

#include <mutex>
#include <utility>

#include "engine/core/mapped_room.h"

namespace {

// Arrays below this are left to the allocator, which recycles them itself.
constexpr size_t kKeepMin = kMapAheadMin;
// The most kept at once: a few results of a sphere of 128 segments.
constexpr size_t kKeepMostBytes = size_t{64} << 20;

template <class T>
using Kept = std::vector<std::vector<T>>;

struct Store {
  std::mutex lock;
  Kept<float> floats;
  Kept<uint16_t> shorts;
  size_t bytes = 0;
};

// Never destroyed: surfaces freed while the program ends still find it.
Store& TheStore() {
  static Store* store = new Store;
  return *store;
}

Kept<float>& KeptOf(Store& s, const float*) { return s.floats; }
Kept<uint16_t>& KeptOf(Store& s, const uint16_t*) { return s.shorts; }

template <class T>
void Keep(std::vector<T>& v) {
  const size_t bytes = v.capacity() * sizeof(T);
  std::vector<T> gone;
  if (bytes >= kKeepMin) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.bytes + bytes <= kKeepMostBytes) {
      // Kept at its length, so that SizeArray need not write it.
      KeptOf(s, v.data()).push_back(std::move(v));
      s.bytes += bytes;
    }
  }
  // Whatever was not kept is freed outside the lock.
  gone.swap(v);
}

// Gives v the room of a kept array large enough for n, where there is one.
template <class T>
void TakeKept(std::vector<T>& v, size_t n) {
  if (n * sizeof(T) >= kKeepMin && v.capacity() < n) {
    Store& s = TheStore();
    std::vector<T> found;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      Kept<T>& arrays = KeptOf(s, v.data());
      // The smallest that holds n, so that a small array does not take the
      // room a large one needs next.
      size_t best = arrays.size();
      for (size_t k = 0; k < arrays.size(); ++k) {
        if (arrays[k].capacity() >= n && (best == arrays.size() || arrays[k].capacity() < arrays[best].capacity())) {
          best = k;
        }
      }
      if (best < arrays.size()) {
        found.swap(arrays[best]);
        arrays[best].swap(arrays.back());
        arrays.pop_back();
        s.bytes -= found.capacity() * sizeof(T);
      }
    }
    // v's contents are replaced by the caller, so only its room matters.
    if (found.capacity() >= n) v.swap(found);
  }
  ReserveMapped(v, n);
}

template <class T>
void Fill(std::vector<T>& v, size_t n, T value) {
  TakeKept(v, n);
  v.assign(n, value);
}

template <class T>
void Size(std::vector<T>& v, size_t n) {
  TakeKept(v, n);
  v.resize(n);
}

}  // namespace

void KeepArray(std::vector<float>& v) { Keep(v); }
void KeepArray(std::vector<uint16_t>& v) { Keep(v); }
void FillArray(std::vector<float>& v, size_t n, float value) { Fill(v, n, value); }
void FillArray(std::vector<uint16_t>& v, size_t n, uint16_t value) { Fill(v, n, value); }
void SizeArray(std::vector<float>& v, size_t n) { Size(v, n); }
void SizeArray(std::vector<uint16_t>& v, size_t n) { Size(v, n); }

void DropKeptArrays() {
  Store& s = TheStore();
  // Freed outside the lock.
  Kept<float> floats;
  Kept<uint16_t> shorts;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    floats.swap(s.floats);
    shorts.swap(s.shorts);
    s.bytes = 0;
  }
}

size_t KeptArrayBytes() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.bytes;
}
