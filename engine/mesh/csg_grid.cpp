#include "engine/mesh/csg_grid.h"

#include <algorithm>
#include <cmath>

#include "engine/core/mapped_room.h"

namespace {

// Cells per axis at most, and the aim: about a triangle's width each, for
// the closed surfaces booleans are made of (a sphere of n triangles spans
// about sqrt(n) of them).
constexpr int32_t kMaxCellsPerAxis = 64;
constexpr float kCellsPerRootTriangle = 0.34f;

}  // namespace

void CSGGrid::Build(const CSGBox* boxes, int32_t count, float margin) {
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (int32_t i = 0; i < count; ++i) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = i == 0 ? boxes[i].lo[a] : std::min(lo[a], boxes[i].lo[a]);
      hi[a] = i == 0 ? boxes[i].hi[a] : std::max(hi[a], boxes[i].hi[a]);
    }
  }
  float extent = 0.0f;
  for (int a = 0; a < 3; ++a) {
    lo[a] -= margin;
    hi[a] += margin;
    extent = std::max(extent, hi[a] - lo[a]);
  }
  const float across = std::clamp(std::sqrt(static_cast<float>(count)) * kCellsPerRootTriangle, 1.0f,
                                  static_cast<float>(kMaxCellsPerAxis - 4));
  float size = extent / across;
  if (!(size > 0.0f) || !std::isfinite(size)) size = 1.0f;
  inv_size_ = 1.0f / size;
  for (int a = 0; a < 3; ++a) {
    // At least one empty layer of cells on each side: the boxes start half
    // way into the second.
    origin_[a] = lo[a] - size * 1.5f;
    n_[a] = std::clamp(static_cast<int32_t>(std::ceil((hi[a] - lo[a]) * inv_size_)) + 3, 3, kMaxCellsPerAxis);
  }
  const size_t cells = static_cast<size_t>(Cells());
  start_.assign(cells + 1, 0);
  int32_t rlo[3], rhi[3];
  auto range = [&](int32_t i) {
    CSGBox b = boxes[i];
    for (int a = 0; a < 3; ++a) {
      b.lo[a] -= margin;
      b.hi[a] += margin;
    }
    return CellRange(b, rlo, rhi);
  };
  for (int32_t i = 0; i < count; ++i) {
    if (!range(i)) continue;
    for (int32_t z = rlo[2]; z <= rhi[2]; ++z) {
      for (int32_t y = rlo[1]; y <= rhi[1]; ++y) {
        for (int32_t x = rlo[0]; x <= rhi[0]; ++x) ++start_[static_cast<size_t>(Index(x, y, z)) + 1];
      }
    }
  }
  for (size_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
  ReserveMapped(items_, static_cast<size_t>(start_[cells]));
  items_.resize(static_cast<size_t>(start_[cells]));
  queue_.assign(start_.begin(), start_.end() - 1);  // each cell's next free slot
  for (int32_t i = 0; i < count; ++i) {
    if (!range(i)) continue;
    for (int32_t z = rlo[2]; z <= rhi[2]; ++z) {
      for (int32_t y = rlo[1]; y <= rhi[1]; ++y) {
        for (int32_t x = rlo[0]; x <= rhi[0]; ++x) items_[static_cast<size_t>(queue_[static_cast<size_t>(Index(x, y, z))]++)] = i;
      }
    }
  }
  component_.clear();
  components_ = 0;
  outside_ = -1;
}

namespace {

// The cell along one axis of coordinate c: monotonic in c, clamped.
inline int32_t AxisCell(float c, float origin, float inv, int32_t n) {
  const float v = (c - origin) * inv;
  if (!(v >= 1.0f)) return 0;  // also NaN
  if (!(v < static_cast<float>(n - 1))) return n - 1;
  return static_cast<int32_t>(v);
}

}  // namespace

bool CSGGrid::CellRange(const CSGBox& box, int32_t lo[3], int32_t hi[3]) const {
  for (int a = 0; a < 3; ++a) {
    lo[a] = AxisCell(box.lo[a], origin_[a], inv_size_, n_[a]);
    hi[a] = AxisCell(box.hi[a], origin_[a], inv_size_, n_[a]);
    // Beyond the last layer on either side: nothing of the surface there.
    if (hi[a] == 0 && !((box.hi[a] - origin_[a]) * inv_size_ >= 0.0f)) return false;
    if (lo[a] == n_[a] - 1 && (box.lo[a] - origin_[a]) * inv_size_ >= static_cast<float>(n_[a])) return false;
  }
  return true;
}

int32_t CSGGrid::CellOf(const float p[3]) const {
  return Index(AxisCell(p[0], origin_[0], inv_size_, n_[0]), AxisCell(p[1], origin_[1], inv_size_, n_[1]),
               AxisCell(p[2], origin_[2], inv_size_, n_[2]));
}

bool CSGGrid::AllEmpty(const int32_t lo[3], const int32_t hi[3]) const {
  for (int32_t z = lo[2]; z <= hi[2]; ++z) {
    for (int32_t y = lo[1]; y <= hi[1]; ++y) {
      const int32_t row = Index(0, y, z);
      if (start_[static_cast<size_t>(row + lo[0])] != start_[static_cast<size_t>(row + hi[0]) + 1]) return false;
    }
  }
  return true;
}

void CSGGrid::LabelEmpty() {
  // Runs of empty cells along x, joined with the runs they touch in the
  // rows below them in y and in z (union-find), then numbered in the order
  // of their first cells: the cells round the grid come first.
  const int32_t cells = Cells();
  component_.resize(static_cast<size_t>(cells));
  runs_.clear();
  row_first_.resize(static_cast<size_t>(n_[1]) * n_[2] + 1);
  for (int32_t row = 0; row < n_[1] * n_[2]; ++row) {
    row_first_[static_cast<size_t>(row)] = static_cast<int32_t>(runs_.size());
    const int32_t base = row * n_[0];
    for (int32_t x = 0; x < n_[0];) {
      if (!Empty(base + x)) {
        ++x;
        continue;
      }
      const int32_t from = x;
      while (x < n_[0] && Empty(base + x)) ++x;
      runs_.push_back({from, x, static_cast<int32_t>(runs_.size())});
    }
  }
  row_first_.back() = static_cast<int32_t>(runs_.size());
  auto find = [this](int32_t r) {
    while (runs_[static_cast<size_t>(r)].parent != r) {
      const int32_t up = runs_[static_cast<size_t>(runs_[static_cast<size_t>(r)].parent)].parent;
      runs_[static_cast<size_t>(r)].parent = up;
      r = up;
    }
    return r;
  };
  auto join = [&](int32_t row, int32_t other) {
    int32_t i = row_first_[static_cast<size_t>(row)], j = row_first_[static_cast<size_t>(other)];
    const int32_t i_end = row_first_[static_cast<size_t>(row) + 1], j_end = row_first_[static_cast<size_t>(other) + 1];
    while (i < i_end && j < j_end) {
      const Run& a = runs_[static_cast<size_t>(i)];
      const Run& b = runs_[static_cast<size_t>(j)];
      if (a.from < b.to && b.from < a.to) {
        const int32_t ra = find(i), rb = find(j);
        if (ra != rb) runs_[static_cast<size_t>(std::max(ra, rb))].parent = std::min(ra, rb);
      }
      if (a.to < b.to) {
        ++i;
      } else {
        ++j;
      }
    }
  };
  for (int32_t z = 0; z < n_[2]; ++z) {
    for (int32_t y = 0; y < n_[1]; ++y) {
      const int32_t row = z * n_[1] + y;
      if (y > 0) join(row, row - 1);
      if (z > 0) join(row, row - n_[1]);
    }
  }
  // Roots are the lowest run of their set, so numbering roots in run order
  // numbers the sets by their first cells.
  components_ = 0;
  std::fill(component_.begin(), component_.end(), -1);
  for (size_t r = 0; r < runs_.size(); ++r) {
    const int32_t root = find(static_cast<int32_t>(r));
    int32_t& label = runs_[r].label;
    label = root == static_cast<int32_t>(r) ? components_++ : runs_[static_cast<size_t>(root)].label;
  }
  for (int32_t row = 0; row < n_[1] * n_[2]; ++row) {
    for (int32_t r = row_first_[static_cast<size_t>(row)]; r < row_first_[static_cast<size_t>(row) + 1]; ++r) {
      const Run& run = runs_[static_cast<size_t>(r)];
      std::fill(component_.begin() + row * n_[0] + run.from, component_.begin() + row * n_[0] + run.to, run.label);
    }
  }
  outside_ = component_[0];
}
