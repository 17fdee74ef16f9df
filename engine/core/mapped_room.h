#pragma once
// Room a large buffer is about to fill, mapped ahead of its first write.
//
// The first write to each new page of memory takes a fault: about a
// microsecond on bare hardware, ten or more on some virtual machines. Asking
// the system to map a whole range at once costs a fraction of that per page,
// so buffers that grow by megabytes are mapped in one call before they are
// written.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Maps the whole pages inside [at, at + bytes) writable, leaving their
// contents as they are; false where the system cannot (the pages then fault
// in on first use as usual).
inline bool MapPagesAhead(void* at, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(at) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(at) + bytes) & ~(page - 1);
  if (to <= from) return false;
  return madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0;
#else
  (void)at;
  (void)bytes;
  return false;
#endif
}

// Room below this is left to fault in: a few pages cost less than the call.
constexpr size_t kMapAheadMin = size_t{64} << 10;

// Grows v's capacity to at least n, keeping its elements, and maps the new
// room past them. Nothing happens when v has the room already (a buffer kept
// between calls was mapped when it grew).
template <typename T, typename A>
void ReserveMapped(std::vector<T, A>& v, size_t n) {
  if (n <= v.capacity()) return;
  v.reserve(n);
  const size_t bytes = (v.capacity() - v.size()) * sizeof(T);
  if (bytes >= kMapAheadMin) MapPagesAhead(v.data() + v.size(), bytes);
}
