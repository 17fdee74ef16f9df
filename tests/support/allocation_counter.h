#pragma once
// Counting replacements of the global allocation functions, for tests and
// benchmarks that show a path allocates nothing. Include this header in one
// file of a program only: it defines the functions.
//
// The memory comes from malloc and goes back through the matching deletes.
// Taking it from the library's nothrow form instead would never end in a
// build without sanitizers, where that form itself calls operator new.

#include <cstdlib>
#include <new>

namespace allocation_counter {
inline bool counting = false;  // count while set
inline long allocations = 0;   // allocations counted so far
}  // namespace allocation_counter

void* operator new(std::size_t size) {
  if (allocation_counter::counting) ++allocation_counter::allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (allocation_counter::counting) ++allocation_counter::allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
