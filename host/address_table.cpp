#include "host/address_table.h"

#include <sys/mman.h>

namespace host::detail {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

void* AllocateTable(size_t bytes) {
  void* room = nullptr;
  if (bytes >= kHugePage) {
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    room = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
    // Only advice: where the system declines, the table works on small pages.
    if (room != nullptr) madvise(room, rounded, MADV_HUGEPAGE);
#endif
  } else {
    room = std::malloc(bytes);
  }
  if (room == nullptr) throw std::bad_alloc();
  return room;
}

void FreeTable(void* room) { std::free(room); }

}  // namespace host::detail
