#include "engine/mesh/csg/box_tree.h"

#include <algorithm>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

namespace {

constexpr int32_t kLeaf = 4;  // boxes in a leaf at most (Below counts on it)

// The bits of x (below 2^10) spread out to every third bit.
uint32_t Spread(uint32_t x) {
  x &= 0x3ff;
  x = (x | x << 16) & 0x030000ffu;
  x = (x | x << 8) & 0x0300f00fu;
  x = (x | x << 4) & 0x030c30c3u;
  x = (x | x << 2) & 0x09249249u;
  return x;
}

}  // namespace

void BoxTree::Build(const std::vector<AABB>& boxes) {
  Order(boxes);
  SplitTop(static_cast<int32_t>(boxes.size()));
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

void BoxTree::Order(const std::vector<AABB>& boxes) {
  const size_t n = boxes.size();
  items_.resize(n);
  ordered_.resize(n);
  parts_.clear();
  top_.clear();
  if (n == 0) {
    nodes_.clear();
    return;
  }
  // The building writes every node: those of the last tree are written
  // over, not cleared and made again.
  nodes_.resize(static_cast<size_t>(1 + Below(static_cast<int32_t>(n))));
  // The centres' bounds, and each centre's place on a grid of 2^10 steps a
  // side over them, its bits interleaved: cells enough for any mesh's
  // boxes to come in a compact order (which is all the tree asks of the
  // order: the pairs it finds do not depend on it), in 32-bit keys and
  // four passes of the sort (2^13 steps took 64-bit keys and five).
  // Per thread, then together (the least and greatest of a set are the
  // same however it is split).
  AABB spans[WorkerPool::kMaxThreads];
  const Vec first = (boxes[0].lo + boxes[0].hi) * 0.5;
  FoldPerThread(
      static_cast<int32_t>(n), AABB{first, first},
      [&](AABB& span, int32_t i) {
        const AABB& b = boxes[static_cast<size_t>(i)];
        const Vec c = (b.lo + b.hi) * 0.5;
        span.lo = {std::min(span.lo.x, c.x), std::min(span.lo.y, c.y), std::min(span.lo.z, c.z)};
        span.hi = {std::max(span.hi.x, c.x), std::max(span.hi.y, c.y), std::max(span.hi.z, c.z)};
      },
      spans);
  Vec lo = first, hi = first;
  for (const AABB& span : spans) {
    lo = {std::min(lo.x, span.lo.x), std::min(lo.y, span.lo.y), std::min(lo.z, span.lo.z)};
    hi = {std::max(hi.x, span.hi.x), std::max(hi.y, span.hi.y), std::max(hi.z, span.hi.z)};
  }
  constexpr int kStepBits = 10;
  constexpr uint32_t kLastStep = (uint32_t{1} << kStepBits) - 1;
  constexpr double kSteps = static_cast<double>(kLastStep);
  auto scale = [&](double l, double h) { return h > l ? kSteps / (h - l) : 0.0; };
  const double sx = scale(lo.x, hi.x), sy = scale(lo.y, hi.y), sz = scale(lo.z, hi.z);
  auto step = [&](double v, double l, double s) {
    const double x = (v - l) * s;
    return x <= 0.0 ? uint32_t{0} : (x >= kSteps ? kLastStep : static_cast<uint32_t>(x));
  };
  keys_.resize(n);
  auto key = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const AABB& b = boxes[static_cast<size_t>(i)];
      const Vec c = (b.lo + b.hi) * 0.5;
      keys_[static_cast<size_t>(i)] =
          Spread(step(c.x, lo.x, sx)) << 2 | Spread(step(c.y, lo.y, sy)) << 1 | Spread(step(c.z, lo.z, sz));
      items_[static_cast<size_t>(i)] = i;
    }
  };
  ForEach(static_cast<int32_t>(n), Grain(static_cast<int32_t>(n), 8192), key);
  // Stable, so that boxes on one place keep their order.
  RadixSort(keys_, items_, 3 * kStepBits, radix_);
}

void BoxTree::SplitTop(int32_t most) {
  parts_.clear();
  top_.clear();
  if (nodes_.empty()) return;
  // Breadth first, so that parents come before their children.
  std::vector<Part> pending{{0, 0, static_cast<int32_t>(items_.size()), 1}};
  for (size_t k = 0; k < pending.size(); ++k) {
    const Part p = pending[k];
    if (p.count <= std::max(most, kLeaf)) {
      parts_.push_back(p);
      continue;
    }
    const int32_t half = p.count / 2;
    Node& n = nodes_[static_cast<size_t>(p.node)];
    n.first = p.free;
    n.count = 0;
    top_.push_back(p.node);
    pending.push_back({p.free, p.first, half, p.free + 2});
    pending.push_back({p.free + 1, p.first + half, p.count - half, p.free + 2 + Below(half)});
  }
}

void BoxTree::BuildPart(const std::vector<AABB>& boxes, int32_t part) {
  const Part& p = parts_[static_cast<size_t>(part)];
  Split(boxes, p.node, p.first, p.count, p.free);
}

void BoxTree::FinishTop() {
  for (auto it = top_.rbegin(); it != top_.rend(); ++it) Join(*it);
}

void BoxTree::Leaf(const std::vector<AABB>& boxes, int32_t node, int32_t first, int32_t count) {
  for (int32_t k = first; k < first + count; ++k)
    ordered_[static_cast<size_t>(k)] = boxes[static_cast<size_t>(items_[static_cast<size_t>(k)])];
  AABB box = ordered_[static_cast<size_t>(first)];
  for (int32_t k = first + 1; k < first + count; ++k) Grow(box, ordered_[static_cast<size_t>(k)]);
  Node& n = nodes_[static_cast<size_t>(node)];
  n.box = box;
  n.first = first;
  n.count = count;
}

void BoxTree::Join(int32_t node) {
  Node& n = nodes_[static_cast<size_t>(node)];
  n.box = nodes_[static_cast<size_t>(n.first)].box;
  Grow(n.box, nodes_[static_cast<size_t>(n.first) + 1].box);
}

void BoxTree::Split(const std::vector<AABB>& boxes, int32_t node, int32_t first, int32_t count, int32_t free) {
  if (count <= kLeaf) {
    Leaf(boxes, node, first, count);
    return;
  }
  const int32_t half = count / 2;
  nodes_[static_cast<size_t>(node)].first = free;
  nodes_[static_cast<size_t>(node)].count = 0;
  Split(boxes, free, first, half, free + 2);
  Split(boxes, free + 1, first + half, count - half, free + 2 + Below(half));
  Join(node);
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

}  // namespace csg
