#pragma once
// Triangles for a region of a plane bounded by closed loops of points: the
// kept part of one source triangle, outlined counter-clockwise, with holes
// outlined clockwise. Each loop's edges are used exactly once by the
// triangles, in the loop's direction, so that a face's triangles meet its
// neighbours' edge for edge whatever shape the region has: where rounding
// leaves a loop twisted or with no area, the triangles may overlap or have
// no area, but every edge still pairs. Points at one place (crossings that
// came out at one point) are taken for one: an edge between two goes by a
// triangle with no area, as does a spike of the outline out along a line
// and back, and a hole touching its outline at one is joined to it there.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace csg {

struct P2 {
  double x = 0.0, y = 0.0;
};

class Triangulator {
 public:
  // Loop i is points[loops[first[i]] ... loops[first[i + 1] - 1]]; the
  // triangles, counter-clockwise, go to out as indices into points. A
  // spike of the outline (out along a line and back) thinner than `thin`
  // is taken for one of no width.
  void Run(const std::vector<P2>& points, const std::vector<int32_t>& loops, const std::vector<int32_t>& first,
           double thin, std::vector<std::array<int32_t, 3>>& out);

 private:
  struct Node {
    int32_t point, prev, next;
    bool reflex;
  };
  int32_t Add(int32_t point);
  double Area(int32_t start) const;
  void Bridge(int32_t outer, int32_t hole);
  bool Join(int32_t outer, int32_t hole);
  void Link(int32_t hit, int32_t m);
  void Clip(int32_t start, std::vector<std::array<int32_t, 3>>& out);
  bool Bare(int32_t v) const;
  bool IsEar(int32_t v) const;
  bool Reflex(int32_t v) const;

  const std::vector<P2>* points_ = nullptr;
  double thin_ = 0.0;
  std::vector<Node> nodes_;
  std::vector<int32_t> reflex_, bare_;
  // Run's per-loop scratch: first node, signed area, the outer loop a hole
  // is in, and the holes (rightmost x, loop) in bridging order.
  std::vector<int32_t> start_, owner_;
  std::vector<double> area_;
  std::vector<std::pair<double, size_t>> holes_;
  // Per point, whether another lies at its place; the points by place.
  std::vector<uint8_t> twin_, seen_;
  std::vector<int32_t> by_place_;
};

}  // namespace csg
