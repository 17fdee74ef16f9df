#include "engine/mesh/csg/edges.h"

namespace csg {

void ListEdges(const std::vector<int32_t>& corners, size_t vertices, bool pool, EdgeLists& lists,
               std::vector<uint32_t>& list) {
  ListEdgesOf(
      static_cast<int32_t>(corners.size() / 3), vertices,
      [&](int32_t t, int k) { return corners[static_cast<size_t>(t) * 3 + static_cast<size_t>(k)]; }, pool, lists,
      list);
}

bool FirstEntry(const std::vector<int32_t>& at, const std::vector<uint32_t>& list, size_t v, int32_t i,
                int32_t& balance) {
  const uint32_t upper = list[static_cast<size_t>(i)] >> 1;
  for (int32_t j = at[v]; j < i; ++j) {
    if (list[static_cast<size_t>(j)] >> 1 == upper) return false;
  }
  balance = 0;
  for (int32_t j = i; j < at[v + 1]; ++j) {
    const uint32_t e = list[static_cast<size_t>(j)];
    if (e >> 1 == upper) balance += (e & 1u) != 0 ? 1 : -1;
  }
  return true;
}

}  // namespace csg
