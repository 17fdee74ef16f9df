#pragma once
// The boolean's one union-find: items joined into sets, each set known by
// its root, which is always its least item (a root only ever goes under a
// lower one), so that which root a set has does not depend on the order of
// the joins. Find and Join may be called from many threads at once: every
// read and write of a parent is atomic, and halving a path only ever
// shortens it.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace csg {

class UnionFind {
 public:
  // Items [0, n), each a set of its own.
  void Reset(size_t n) {
    parent_.resize(n);
    for (size_t i = 0; i < n; ++i) parent_[i] = static_cast<int32_t>(i);
  }
  // The root of x's set, halving the path as it goes.
  int32_t Find(int32_t x) {
    for (;;) {
      int32_t p = __atomic_load_n(&parent_[static_cast<size_t>(x)], __ATOMIC_RELAXED);
      if (p == x) return x;
      const int32_t g = __atomic_load_n(&parent_[static_cast<size_t>(p)], __ATOMIC_RELAXED);
      if (g != p) {
        __atomic_compare_exchange_n(&parent_[static_cast<size_t>(x)], &p, g, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
      }
      x = g;
    }
  }
  // Joins the sets of a and b, the higher root under the lower.
  void Join(int32_t a, int32_t b) {
    for (;;) {
      int32_t ra = Find(a), rb = Find(b);
      if (ra == rb) return;
      if (ra > rb) std::swap(ra, rb);
      int32_t expected = rb;
      if (__atomic_compare_exchange_n(&parent_[static_cast<size_t>(rb)], &expected, ra, false, __ATOMIC_RELAXED,
                                      __ATOMIC_RELAXED)) {
        return;
      }
    }
  }

 private:
  std::vector<int32_t> parent_;
};

}  // namespace csg
