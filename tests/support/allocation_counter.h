#pragma once
// Counting replacements of the global allocation functions, for tests and
// benchmarks that show a path allocates nothing. Include this header in one
// file of a program only: it defines the functions.
//
// The GL driver allocates too (through the same operator new, when it
// compiles a new shader variant for instance); those calls come from its own
// libraries and are not the engine's, so only calls made from this
// executable's code (the engine is linked into it) are counted.
//
// Every plain form of operator new and delete is replaced, all on malloc and
// free, in every build: a replacement that called another form of operator
// new would recurse where the library builds that form on this one, and one
// that left some forms to the sanitizer would mix two allocators.
//
// None of them is inlined. Inlined into its caller, operator new would
// take the return address of the caller's caller, and operator delete would
// show the optimiser a free() of a pointer that came from operator new,
// which gcc reports as a mismatched pair (-Wmismatched-new-delete) though
// the two are this file's own malloc and free.

#include <cstdlib>
#include <new>

extern "C" char __executable_start;
extern "C" char etext;

namespace allocation_counter {
inline bool counting = false;  // count while set
inline long allocations = 0;   // allocations counted so far

inline void* CountedAlloc(std::size_t size, const void* caller) {
  const char* at = static_cast<const char*>(caller);
  if (counting && at >= &__executable_start && at < &etext) ++allocations;
  return std::malloc(size != 0 ? size : 1);
}
}  // namespace allocation_counter

[[gnu::noinline]] void* operator new(std::size_t size) {
  if (void* p = allocation_counter::CountedAlloc(size, __builtin_return_address(0))) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
  if (void* p = allocation_counter::CountedAlloc(size, __builtin_return_address(0))) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocation_counter::CountedAlloc(size, __builtin_return_address(0));
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocation_counter::CountedAlloc(size, __builtin_return_address(0));
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
