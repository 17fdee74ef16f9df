#include "engine/mesh/csg/box_tree.h"

#include <cstring>
#include <limits>

#include "engine/core/worker_pool.h"
#include "engine/mesh/csg/pool.h"

namespace csg {

void BoxTree::Build(const std::vector<AABB>& boxes) {
  BuildTop(boxes, std::numeric_limits<int32_t>::max());
  for (int32_t k = 0; k < Parts(); ++k) BuildPart(boxes, k);
  FinishTop();
}

int32_t BoxTree::Below(int32_t count) {
  // Below(c) = 2 + Below(c / 2) + Below(c - c / 2) past a leaf; the halves
  // of c and c + 1 are both m or m + 1 for m = c / 2, so the pair
  // (Below(c), Below(c + 1)) follows from (Below(m), Below(m + 1)).
  int32_t chain[40];
  int depth = 0;
  for (int32_t c = count; c > 4; c /= 2) chain[depth++] = c;
  // Bottom of the chain: c <= 4, a leaf; c + 1 may be 5, a node of 2 and 3.
  int32_t c = depth > 0 ? chain[depth - 1] / 2 : count;
  int64_t d0 = 0, d1 = c + 1 > 4 ? 2 : 0;
  for (int k = depth - 1; k >= 0; --k) {
    const int32_t n = chain[k], m = n / 2;
    // D(m) = d0, D(m + 1) = d1.
    auto below = [&](int64_t x) -> int64_t {
      if (x <= 4) return 0;
      const int64_t h = x / 2;
      return 2 + (h == m ? d0 : d1) + (x - h == m ? d0 : d1);
    };
    const int64_t e0 = below(n), e1 = below(int64_t{n} + 1);
    d0 = e0;
    d1 = e1;
  }
  return static_cast<int32_t>(d0);
}

namespace {

// A double's bits as an unsigned key in the double's order (-0 below +0).
uint64_t SortKey(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return (b >> 63) != 0 ? ~b : b | (uint64_t{1} << 63);
}

// The same for a float, every NaN of one sign taking one key (a double's
// NaNs need not round to floats in the order of their bits).
uint32_t FloatSortKey(double v) {
  const float f = static_cast<float>(v);
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  if (f != f) return (b >> 31) != 0 ? 0u : ~0u;
  return (b >> 31) != 0 ? ~b : b | (uint32_t{1} << 31);
}

}  // namespace

void BoxTree::SortAlong(int axis) {
  const size_t n = centres_.size();
  std::vector<uint64_t>& key = sort_key_[axis][0];
  std::vector<uint64_t>& key2 = sort_key_[axis][1];
  std::vector<int32_t>& item = order_[axis];
  auto coord = [&](size_t i) {
    const Vec& c = centres_[i];
    return axis == 0 ? c.x : (axis == 1 ? c.y : c.z);
  };
  key.resize(n);
  item.resize(n);
  // A few items sort by comparison, for less than the passes' counts take.
  constexpr int kBits = 11;
  constexpr size_t kBuckets = size_t{1} << kBits;
  if (n < kBuckets / 8) {
    for (size_t i = 0; i < n; ++i) {
      key[i] = SortKey(coord(i));
      item[i] = static_cast<int32_t>(i);
    }
    std::sort(item.begin(), item.end(), [&](int32_t p, int32_t q) {
      const uint64_t kp = key[static_cast<size_t>(p)], kq = key[static_cast<size_t>(q)];
      return kp != kq ? kp < kq : p < q;
    });
    return;
  }
  // Least significant digit first, each pass stable, on the coordinate
  // rounded to single precision (half the passes of the double), the item
  // below it. Rounding keeps the order, so only items whose rounded
  // coordinates are equal can be out of order after: those runs are put in
  // order by the double (ties by item) after.
  key2.resize(n);
  for (size_t i = 0; i < n; ++i) key[i] = uint64_t{FloatSortKey(coord(i))} << 32 | i;
  size_t count[kBuckets];
  for (int shift = 32; shift < 64; shift += kBits) {
    std::fill(count, count + kBuckets, size_t{0});
    for (size_t i = 0; i < n; ++i) ++count[(key[i] >> shift) & (kBuckets - 1)];
    // A digit all keys share leaves the order as it is.
    if (count[(key[0] >> shift) & (kBuckets - 1)] == n) continue;
    size_t at = 0;
    for (size_t& c : count) {
      const size_t here = c;
      c = at;
      at += here;
    }
    for (size_t i = 0; i < n; ++i) key2[count[(key[i] >> shift) & (kBuckets - 1)]++] = key[i];
    key.swap(key2);
  }
  for (size_t i = 0; i < n; ++i) item[i] = static_cast<int32_t>(key[i] & 0xffffffffu);
  auto before = [&](int32_t p, int32_t q) {
    const uint64_t kp = SortKey(coord(static_cast<size_t>(p))), kq = SortKey(coord(static_cast<size_t>(q)));
    return kp != kq ? kp < kq : p < q;
  };
  for (size_t begin = 0; begin < n;) {
    size_t end = begin + 1;
    while (end < n && key[end] >> 32 == key[begin] >> 32) ++end;
    // Most such runs hold one value (a row of a sphere's triangles shares
    // its centre's height): they are in order already.
    for (size_t k = begin + 1; k < end; ++k) {
      if (before(item[k], item[k - 1])) {
        std::sort(item.begin() + static_cast<long>(begin), item.begin() + static_cast<long>(end), before);
        break;
      }
    }
    begin = end;
  }
}

void BoxTree::BuildTop(const std::vector<AABB>& boxes, int32_t most) {
  Prepare(boxes);
  for (int axis = 0; axis < 3; ++axis) SortAlong(axis);
  SplitTop(most);
}

void BoxTree::Prepare(const std::vector<AABB>& boxes) {
  left_boxes_ = nullptr;
  nodes_.clear();
  parts_.clear();
  top_.clear();
  items_.resize(boxes.size());
  centres_.resize(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) centres_[i] = (boxes[i].lo + boxes[i].hi) * 0.5;
  for (std::vector<int32_t>& list : spare_) list.resize(boxes.size());
}

void BoxTree::SplitTop(int32_t most) {
  if (centres_.empty()) return;
  const int32_t n = static_cast<int32_t>(centres_.size());
  nodes_.resize(static_cast<size_t>(Below(n)) + 1);
  // Parents before children, in the order Split would visit them.
  parts_.push_back({0, 0, n, 1, 0});
  for (size_t k = 0; k < parts_.size();) {
    const Part p = parts_[k];
    if (p.count <= most || p.count <= 4) {
      ++k;
      continue;
    }
    const int32_t where = Halve(p.first, p.count, p.where, side_[0]);
    const int32_t half = p.count / 2;
    nodes_[static_cast<size_t>(p.node)].first = p.free;
    nodes_[static_cast<size_t>(p.node)].count = 0;
    top_.push_back(p.node);
    const Part left{p.free, p.first, half, p.free + 2, where};
    const Part right{p.free + 1, p.first + half, p.count - half, p.free + 2 + Below(half), where};
    parts_[k] = left;
    parts_.insert(parts_.begin() + static_cast<long>(k) + 1, right);
  }
}

static_assert(BoxTree::kSlots >= WorkerPool::kMaxThreads, "a slot per pool thread");

void BoxTree::BuildPart(const std::vector<AABB>& boxes, int32_t part, int slot) {
  const Part& p = parts_[static_cast<size_t>(part)];
  Split(boxes, p.node, p.first, p.count, p.free, p.where, side_[slot]);
}

void BoxTree::FinishTop() {
  for (size_t k = top_.size(); k-- > 0;) Join(top_[k]);
}

void BoxTree::LeaveParts(const std::vector<AABB>& boxes) {
  left_boxes_ = &boxes;
  for (size_t k = 0; k < parts_.size(); ++k) {
    const Part& p = parts_[k];
    // The box over the part's items, as its subtree would join it (the
    // boxes hold no -0 or NaN, so the order of min and max does not show).
    const std::vector<int32_t>& items = List(0, p.where);
    AABB box = boxes[static_cast<size_t>(items[static_cast<size_t>(p.first)])];
    for (int32_t i = p.first + 1; i < p.first + p.count; ++i) {
      const AABB& b = boxes[static_cast<size_t>(items[static_cast<size_t>(i)])];
      Grow(box, b);
    }
    Node& n = nodes_[static_cast<size_t>(p.node)];
    n.box = box;
    n.first = 0;
    n.count = -1 - static_cast<int32_t>(k);
  }
  FinishTop();
}

void BoxTree::Unfold(int32_t node) const {
  BoxTree& self = const_cast<BoxTree&>(*this);
  self.BuildPart(*left_boxes_, -1 - nodes_[static_cast<size_t>(node)].count);
}

void BoxTree::Leaf(const std::vector<AABB>& boxes, int32_t node, int32_t first, int32_t count, int32_t where) {
  const std::vector<int32_t>& along = List(0, where);
  AABB box = boxes[static_cast<size_t>(along[static_cast<size_t>(first)])];
  for (int32_t k = first; k < first + count; ++k) {
    const int32_t item = along[static_cast<size_t>(k)];
    items_[static_cast<size_t>(k)] = item;
    const AABB& b = boxes[static_cast<size_t>(item)];
    Grow(box, b);
  }
  Node& n = nodes_[static_cast<size_t>(node)];
  n.box = box;
  n.first = first;
  n.count = count;
}

int32_t BoxTree::Halve(int32_t first, int32_t count, int32_t where, std::vector<uint64_t>& side) {
  // Each list holds the node's items in order along its axis: the extent
  // of the centres is read at its ends.
  const size_t lo = static_cast<size_t>(first), hi = static_cast<size_t>(first + count - 1);
  auto along = [&](int axis, size_t k) {
    const Vec& c = centres_[static_cast<size_t>(List(axis, where)[k])];
    return axis == 0 ? c.x : (axis == 1 ? c.y : c.z);
  };
  const double ex = along(0, hi) - along(0, lo), ey = along(1, hi) - along(1, lo), ez = along(2, hi) - along(2, lo);
  const int axis = ex >= ey && ex >= ez ? 0 : (ey >= ez ? 1 : 2);
  const int32_t half = count / 2;
  const std::vector<int32_t>& split = List(axis, where);
  // A bit per item, so that the lookups below stay in the nearest cache.
  side.resize((centres_.size() + 63) / 64);
  uint64_t* bits = side.data();
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t item = static_cast<uint32_t>(split[lo + static_cast<size_t>(k)]);
    const uint64_t bit = uint64_t{1} << (item & 63u);
    bits[item >> 6] = k >= half ? bits[item >> 6] | bit : bits[item >> 6] & ~bit;
  }
  // The other lists split the same way into their other copies, each half
  // kept in its order. The halves are told apart without a branch: which
  // one an item goes to is as likely one as the other.
  int32_t moved = where;
  for (int other = 0; other < 3; ++other) {
    if (other == axis) continue;
    const int32_t* from = List(other, where).data();
    int32_t* to = List(other, where ^ (1 << other)).data();
    size_t left = lo, right = lo + static_cast<size_t>(half);
    for (size_t k = lo; k <= hi; ++k) {
      const uint32_t item = static_cast<uint32_t>(from[k]);
      const size_t second = (bits[item >> 6] >> (item & 63u)) & 1u;
      const size_t mask = size_t{0} - second;
      to[(left & ~mask) | (right & mask)] = static_cast<int32_t>(item);
      right += second;
      left += second ^ 1u;
    }
    moved ^= 1 << other;
  }
  return moved;
}

void BoxTree::StartPairs(const BoxTree& other, size_t want, std::vector<std::array<int32_t, 2>>& out) const {
  out.clear();
  if (nodes_.empty() || other.nodes_.empty()) return;
  // Breadth first, both sides down at once, until there are enough.
  out.push_back({0, 0});
  for (size_t k = 0; k < out.size() && out.size() < want;) {
    const auto [a, b] = out[k];
    const Node& na = nodes_[static_cast<size_t>(a)];
    const Node& nb = other.nodes_[static_cast<size_t>(b)];
    if (!Overlaps(na.box, nb.box)) {
      out.erase(out.begin() + static_cast<long>(k));
      continue;
    }
    if (na.count > 0 && nb.count > 0) {
      ++k;
      continue;
    }
    out.erase(out.begin() + static_cast<long>(k));
    for (int i = 0; i < (na.count > 0 ? 1 : 2); ++i) {
      for (int j = 0; j < (nb.count > 0 ? 1 : 2); ++j) {
        out.push_back({na.count > 0 ? a : na.first + i, nb.count > 0 ? b : nb.first + j});
      }
    }
  }
}

void BoxTree::Join(int32_t node) {
  Node& n = nodes_[static_cast<size_t>(node)];
  const AABB& l = nodes_[static_cast<size_t>(n.first)].box;
  const AABB& r = nodes_[static_cast<size_t>(n.first) + 1].box;
  n.box = {{std::min(l.lo.x, r.lo.x), std::min(l.lo.y, r.lo.y), std::min(l.lo.z, r.lo.z)},
           {std::max(l.hi.x, r.hi.x), std::max(l.hi.y, r.hi.y), std::max(l.hi.z, r.hi.z)}};
}

// The items are sorted along each axis once; a split then only shares each
// list out between the halves, in order, so that no level sorts or selects
// again. Which items a node holds follows from their centres and numbers
// alone (the first half along the longest axis, ties by number), however
// the lists are kept. A node's box is its children's joined, the box over its items to the bit: the
// boxes are padded by a tolerance, so none has a -0 that min and max could
// pick over a +0 in another order. A node's children take nodes free and
// free + 1, the left one's descendants follow them and the right one's
// follow those, as they would be appended walking the tree depth first.
void BoxTree::Split(const std::vector<AABB>& boxes, int32_t node, int32_t first, int32_t count, int32_t free,
                    int32_t where, std::vector<uint64_t>& bits) {
  if (count <= 4) {
    Leaf(boxes, node, first, count, where);
    return;
  }
  const int32_t halves = Halve(first, count, where, bits);
  const int32_t half = count / 2;
  nodes_[static_cast<size_t>(node)].first = free;
  nodes_[static_cast<size_t>(node)].count = 0;
  Split(boxes, free, first, half, free + 2, halves, bits);
  Split(boxes, free + 1, first + half, count - half, free + 2 + Below(half), halves, bits);
  Join(node);
}

}  // namespace csg
