#pragma once
// A uniform grid over one operand's triangles for the mesh booleans: which
// triangles' boxes a box can touch, and which parts of space the operand's
// surface stays clear of.
//
// Every triangle is listed in each cell its box (grown by a margin) meets.
// Cells that list none are empty: the surface passes through none of them,
// so a connected set of empty cells lies wholly inside the solid or wholly
// outside it, and so does anything that meets only such cells. The grid
// spans the operand's box and one empty layer of cells round it, which with
// all of space beyond it is outside.
//
// Cells are found from coordinates by one monotonic expression, so a point
// shared by two boxes falls in a cell both of them meet: what a look-up
// leaves out cannot touch the box asked about.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/mesh/csg_bvh.h"

class CSGGrid {
 public:
  // Lists triangles 0 .. count - 1 by their boxes, each grown by `margin`
  // on every side.
  void Build(const CSGBox* boxes, int32_t count, float margin);

  // The cells a box meets, per axis [lo, hi] (clamped to the grid); false
  // when it lies wholly beyond the grid (in space the surface never reaches).
  bool CellRange(const CSGBox& box, int32_t lo[3], int32_t hi[3]) const;
  // The cell of a point, clamped to the grid.
  int32_t CellOf(const float p[3]) const;
  int32_t Index(int32_t x, int32_t y, int32_t z) const { return (z * n_[1] + y) * n_[0] + x; }
  bool Empty(int32_t cell) const { return start_[static_cast<size_t>(cell) + 1] == start_[static_cast<size_t>(cell)]; }
  // The triangles listed in a cell.
  const int32_t* Begin(int32_t cell) const { return items_.data() + start_[static_cast<size_t>(cell)]; }
  const int32_t* End(int32_t cell) const { return items_.data() + start_[static_cast<size_t>(cell) + 1]; }
  // Whether every cell in the range is empty.
  bool AllEmpty(const int32_t lo[3], const int32_t hi[3]) const;

  // Visits the cells the ray o + t d (t >= 0) passes through, nearest
  // first, as visit(cell, t_in), t_in where the ray enters the cell (0 for
  // the one it starts in), until visit returns false or the ray leaves the
  // grid.
  template <typename Fn>
  void WalkRay(const float o[3], const float d[3], Fn&& visit) const {
    const double inf = std::numeric_limits<double>::infinity();
    double t_lo = 0.0, t_hi = inf;
    for (int a = 0; a < 3; ++a) {
      const double from = origin_[a], to = origin_[a] + n_[a] / static_cast<double>(inv_size_);
      if (d[a] == 0.0f) {
        if (!(o[a] >= from && o[a] <= to)) return;
        continue;
      }
      double t1 = (from - o[a]) / d[a], t2 = (to - o[a]) / d[a];
      if (t1 > t2) std::swap(t1, t2);
      t_lo = std::max(t_lo, t1);
      t_hi = std::min(t_hi, t2);
    }
    if (!(t_lo <= t_hi)) return;
    int32_t cell[3], step[3];
    double t_next[3], t_delta[3];
    for (int a = 0; a < 3; ++a) {
      const double p = (o[a] + d[a] * t_lo - origin_[a]) * inv_size_;
      cell[a] = std::clamp(static_cast<int32_t>(std::floor(std::clamp(p, -1.0, static_cast<double>(n_[a])))), 0,
                           n_[a] - 1);
      if (d[a] > 0.0f) {
        step[a] = 1;
        t_delta[a] = 1.0 / (inv_size_ * d[a]);
        t_next[a] = t_lo + (cell[a] + 1 - p) * t_delta[a];
      } else if (d[a] < 0.0f) {
        step[a] = -1;
        t_delta[a] = -1.0 / (inv_size_ * d[a]);
        t_next[a] = t_lo + (p - cell[a]) * t_delta[a];
      } else {
        step[a] = 0;
        t_delta[a] = inf;
        t_next[a] = inf;
      }
    }
    double t_in = 0.0;
    for (;;) {
      if (!visit(Index(cell[0], cell[1], cell[2]), t_in)) return;
      int a = t_next[0] < t_next[1] ? 0 : 1;
      if (t_next[2] < t_next[a]) a = 2;
      t_in = t_next[a];
      cell[a] += step[a];
      if (cell[a] < 0 || cell[a] >= n_[a] || !(t_in < inf)) return;
      t_next[a] += t_delta[a];
    }
  }

  // Numbers the connected sets of empty cells (cells sharing a face);
  // occupied cells get -1.
  void LabelEmpty();
  int32_t Component(int32_t cell) const { return component_[static_cast<size_t>(cell)]; }
  // The set round the grid, which lies outside the solid (-1 if the
  // surface reached the grid's edge after all).
  int32_t Outside() const { return outside_; }
  int32_t Components() const { return components_; }
  int32_t Cells() const { return n_[0] * n_[1] * n_[2]; }
  bool Built() const { return !start_.empty(); }

 private:
  float origin_[3] = {0, 0, 0};
  float inv_size_ = 1.0f;
  int32_t n_[3] = {0, 0, 0};
  std::vector<int32_t> start_;  // per cell: its first item (one more entry at the end)
  std::vector<int32_t> items_;
  std::vector<int32_t> component_;
  std::vector<int32_t> queue_;
  struct Run {
    int32_t from, to;  // empty cells [from, to) of a row along x
    int32_t parent;    // union-find; then, for every run, its set's number
    int32_t label = 0;
  };
  std::vector<Run> runs_;
  std::vector<int32_t> row_first_;  // per row (y, z): its first run
  int32_t components_ = 0;
  int32_t outside_ = -1;
};
