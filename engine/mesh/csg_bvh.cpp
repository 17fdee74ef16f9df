#include "engine/mesh/csg_bvh.h"

#include "engine/core/mapped_room.h"

#include <algorithm>

namespace {

constexpr int32_t kLeafSize = 4;

}  // namespace

void CSGBoxTree::Build(const CSGBox* boxes, int32_t count) {
  nodes.clear();
  ReserveMapped(items, static_cast<size_t>(std::max(count, 0)));
  items.resize(static_cast<size_t>(std::max(count, 0)));
  if (count <= 0) return;
  // The build moves compact entries rather than indices into the boxes, so
  // partitioning reads memory in order.
  ReserveMapped(entries_, static_cast<size_t>(count));
  entries_.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    Entry& e = entries_[static_cast<size_t>(i)];
    e.box = boxes[i];
    for (int axis = 0; axis < 3; ++axis) e.centre[axis] = boxes[i].lo[axis] * 0.5f + boxes[i].hi[axis] * 0.5f;
    e.item = i;
  }
  ReserveMapped(nodes, static_cast<size_t>(count / kLeafSize) * 2 + 1);
  nodes.push_back(Node{});
  BuildRange(0, 0, count);
  for (int32_t i = 0; i < count; ++i) items[static_cast<size_t>(i)] = entries_[static_cast<size_t>(i)].item;
}

void CSGBoxTree::BuildRange(int32_t node, int32_t begin, int32_t end) {
  Entry* e = entries_.data();
  if (end - begin > kLeafSize) {
    float clo[3], chi[3];
    for (int axis = 0; axis < 3; ++axis) clo[axis] = chi[axis] = e[begin].centre[axis];
    for (int32_t i = begin + 1; i < end; ++i) {
      for (int axis = 0; axis < 3; ++axis) {
        clo[axis] = std::min(clo[axis], e[i].centre[axis]);
        chi[axis] = std::max(chi[axis], e[i].centre[axis]);
      }
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
      if (chi[a] - clo[a] > chi[axis] - clo[axis]) axis = a;
    }
    // Items whose centres all coincide cannot be told apart: they share a leaf.
    if (chi[axis] - clo[axis] > 0.0f) {
      // Split at the middle of the widest spread of centres; when that leaves
      // one side nearly empty, at the median instead (ties broken by item
      // number, so a build depends on nothing but its input).
      const float cut = clo[axis] * 0.5f + chi[axis] * 0.5f;
      int32_t mid = static_cast<int32_t>(
          std::partition(e + begin, e + end, [axis, cut](const Entry& a) { return a.centre[axis] < cut; }) - e);
      const int32_t quarter = (end - begin) / 4;
      if (mid - begin < quarter || end - mid < quarter) {
        mid = begin + (end - begin) / 2;
        std::nth_element(e + begin, e + mid, e + end, [axis](const Entry& a, const Entry& b) {
          return a.centre[axis] < b.centre[axis] || (a.centre[axis] == b.centre[axis] && a.item < b.item);
        });
      }
      const int32_t left = static_cast<int32_t>(nodes.size());
      nodes.push_back(Node{});
      nodes.push_back(Node{});
      BuildRange(left, begin, mid);
      BuildRange(left + 1, mid, end);
      // Boxes from the children up.
      const CSGBox& l = nodes[static_cast<size_t>(left)].box;
      const CSGBox& r = nodes[static_cast<size_t>(left) + 1].box;
      CSGBox box;
      for (int a = 0; a < 3; ++a) {
        box.lo[a] = std::min(l.lo[a], r.lo[a]);
        box.hi[a] = std::max(l.hi[a], r.hi[a]);
      }
      nodes[static_cast<size_t>(node)] = Node{box, left, 0};
      return;
    }
  }
  CSGBox box = e[begin].box;
  for (int32_t i = begin + 1; i < end; ++i) {
    for (int axis = 0; axis < 3; ++axis) {
      box.lo[axis] = std::min(box.lo[axis], e[i].box.lo[axis]);
      box.hi[axis] = std::max(box.hi[axis], e[i].box.hi[axis]);
    }
  }
  nodes[static_cast<size_t>(node)] = Node{box, begin, end - begin};
}
