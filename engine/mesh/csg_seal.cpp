#include "engine/mesh/csg_seal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace csg {
namespace {

constexpr uint64_t kEmptyEdge = ~uint64_t{0};
// A hole's outline longer than this is left open rather than walked on.
constexpr int32_t kMaxOutline = 4096;
// How far apart corners out of balance may be merged (see MergeDeadEnds):
// the smallest piece a cut keeps.
constexpr double kMergeReach = 0.01;
// Polygons up to this many corners are filled with the least area.
constexpr size_t kMaxLeastArea = 12;

// The bits of a coordinate, with -0 taken as +0 (equal positions weld).
uint32_t Bits(float f) {
  f += 0.0f;
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

size_t TableSize(size_t entries) {
  size_t size = 64;
  while (size < entries * 2) size <<= 1;
  return size;
}

double Dist2(const float* a, const float* b) {
  const double x = static_cast<double>(a[0]) - b[0], y = static_cast<double>(a[1]) - b[1],
               z = static_cast<double>(a[2]) - b[2];
  return x * x + y * y + z * z;
}

}  // namespace

int32_t Sealer::WeldExact(const float* p) {
  const uint32_t k[3] = {Bits(p[0]), Bits(p[1]), Bits(p[2])};
  const size_t mask = vertex_table_.size() - 1;
  size_t at = Mix((static_cast<uint64_t>(k[0]) << 32 | k[1]) ^ (static_cast<uint64_t>(k[2]) * 0x9E3779B97F4A7C15ULL)) &
              mask;
  for (;; at = (at + 1) & mask) {
    VertexSlot& slot = vertex_table_[at];
    if (slot.id < 0) {
      slot = {{k[0], k[1], k[2]}, static_cast<int32_t>(pos_.size() / 3)};
      pos_.insert(pos_.end(), p, p + 3);
      return slot.id;
    }
    if (slot.key[0] == k[0] && slot.key[1] == k[1] && slot.key[2] == k[2]) return slot.id;
  }
}

void Sealer::EdgeTableReset(size_t uses) {
  edge_table_.assign(TableSize(uses), EdgeSlot{kEmptyEdge, 0, 0, -1, -1});
}

Sealer::EdgeSlot& Sealer::EdgeFind(int32_t a, int32_t b) {
  const uint64_t key = a < b ? (static_cast<uint64_t>(a) << 32 | static_cast<uint32_t>(b))
                             : (static_cast<uint64_t>(b) << 32 | static_cast<uint32_t>(a));
  const size_t mask = edge_table_.size() - 1;
  for (size_t at = Mix(key) & mask;; at = (at + 1) & mask) {
    EdgeSlot& slot = edge_table_[at];
    if (slot.key == key) return slot;
    if (slot.key == kEmptyEdge) {
      slot.key = key;
      return slot;
    }
  }
}

// The edges of work triangle w that touch an open corner: the others are
// matched in the whole mesh and nothing done here changes them.
void Sealer::AddWorkEdges(int32_t w) {
  const Work& t = work_[static_cast<size_t>(w)];
  for (int k = 0; k < 3; ++k) {
    const int32_t a = t.id[k], b = t.id[(k + 1) % 3];
    if (!open_[static_cast<size_t>(a)] && !open_[static_cast<size_t>(b)]) continue;
    EdgeSlot& e = EdgeFind(a, b);
    if (a < b) {
      ++e.fwd;
      e.tri_fwd = w;
    } else {
      ++e.bwd;
      e.tri_bwd = w;
    }
  }
}

// The edges of the work triangles used once one way and not the other, in
// the order of the triangles and their edges; edges used more often stay
// as they are (counted as left open).
void Sealer::FindOpenUses() {
  uses_.clear();
  // Room for the fills' edges too (see FillHoles).
  EdgeTableReset(work_.size() * 6);
  for (size_t w = 0; w < work_.size(); ++w) AddWorkEdges(static_cast<int32_t>(w));
  counts_.open_left = 0;
  for (const EdgeSlot& e : edge_table_) {
    if (e.key == kEmptyEdge || (e.fwd == 1 && e.bwd == 1)) continue;
    const int32_t lo = static_cast<int32_t>(e.key >> 32), hi = static_cast<int32_t>(e.key & 0xffffffffu);
    if (e.fwd + e.bwd != 1) {
      ++counts_.open_left;
      continue;
    }
    Use u = e.fwd == 1 ? Use{lo, hi, e.tri_fwd, 0} : Use{hi, lo, e.tri_bwd, 0};
    const Work& t = work_[static_cast<size_t>(u.work)];
    for (int k = 0; k < 3; ++k) {
      if (t.id[k] == u.from && t.id[(k + 1) % 3] == u.to) u.slot = k;
    }
    uses_.push_back(u);
  }
  std::sort(uses_.begin(), uses_.end(),
            [](const Use& x, const Use& y) { return x.work != y.work ? x.work < y.work : x.slot < y.slot; });
  counts_.open_left += static_cast<int32_t>(uses_.size());
}

// The corners of the open uses, each once, ascending, into order_.
void Sealer::UseCorners() {
  order_.clear();
  for (const Use& u : uses_) {
    order_.push_back(u.from);
    order_.push_back(u.to);
  }
  std::sort(order_.begin(), order_.end());
  order_.erase(std::unique(order_.begin(), order_.end()), order_.end());
}

// Splits every work triangle at the open corners lying on its open edges;
// false when there are none.
bool Sealer::SplitAtJunctions() {
  // The corners that can lie on an open edge are those of other open edges,
  // sorted along the axis they spread most on; each edge looks at those
  // within its extent along it.
  UseCorners();
  if (order_.empty()) return false;
  float lo[3], hi[3];
  for (int a = 0; a < 3; ++a) lo[a] = hi[a] = pos_[static_cast<size_t>(order_[0]) * 3 + a];
  for (const int32_t v : order_) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], pos_[static_cast<size_t>(v) * 3 + a]);
      hi[a] = std::max(hi[a], pos_[static_cast<size_t>(v) * 3 + a]);
    }
  }
  int axis = 0;
  for (int a = 1; a < 3; ++a) {
    if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
  }
  auto coord = [this, axis](int32_t v) { return pos_[static_cast<size_t>(v) * 3 + axis]; };
  std::sort(order_.begin(), order_.end(), [&](int32_t x, int32_t y) {
    return coord(x) != coord(y) ? coord(x) < coord(y) : x < y;
  });

  const double eps = eps_;
  const double eps2 = eps * eps;
  junctions_.clear();
  for (const Use& u : uses_) {
    const float* A = &pos_[static_cast<size_t>(u.from) * 3];
    const float* B = &pos_[static_cast<size_t>(u.to) * 3];
    const double d[3] = {static_cast<double>(B[0]) - A[0], static_cast<double>(B[1]) - A[1],
                         static_cast<double>(B[2]) - A[2]};
    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (!(len2 > 4.0 * eps2)) continue;
    const double len = std::sqrt(len2);
    const Work& owner = work_[static_cast<size_t>(u.work)];
    float box_lo[3], box_hi[3];
    for (int a = 0; a < 3; ++a) {
      box_lo[a] = static_cast<float>(std::min(A[a], B[a]) - eps);
      box_hi[a] = static_cast<float>(std::max(A[a], B[a]) + eps);
    }
    auto it = std::lower_bound(order_.begin(), order_.end(), box_lo[axis],
                               [&](int32_t v, float x) { return coord(v) < x; });
    for (; it != order_.end() && coord(*it) <= box_hi[axis]; ++it) {
      const int32_t v = *it;
      const float* W = &pos_[static_cast<size_t>(v) * 3];
      if (W[0] < box_lo[0] || W[0] > box_hi[0] || W[1] < box_lo[1] || W[1] > box_hi[1] || W[2] < box_lo[2] ||
          W[2] > box_hi[2]) {
        continue;
      }
      if (v == owner.id[0] || v == owner.id[1] || v == owner.id[2]) continue;
      const double w[3] = {static_cast<double>(W[0]) - A[0], static_cast<double>(W[1]) - A[1],
                           static_cast<double>(W[2]) - A[2]};
      const double s = (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / len2;
      if (!(s * len > eps && (1.0 - s) * len > eps)) continue;
      const double ox = w[0] - s * d[0], oy = w[1] - s * d[1], oz = w[2] - s * d[2];
      if (ox * ox + oy * oy + oz * oz > eps2) continue;
      junctions_.push_back({u.work, u.slot, v, static_cast<float>(s)});
    }
  }
  if (junctions_.empty()) return false;
  std::sort(junctions_.begin(), junctions_.end(), [](const Junction& x, const Junction& y) {
    if (x.work != y.work) return x.work < y.work;
    if (x.slot != y.slot) return x.slot < y.slot;
    return x.s != y.s ? x.s < y.s : x.vertex < y.vertex;
  });

  next_work_.clear();
  size_t j = 0;
  for (size_t w = 0; w < work_.size(); ++w) {
    if (j == junctions_.size() || junctions_[j].work != static_cast<int32_t>(w)) {
      next_work_.push_back(work_[w]);
      continue;
    }
    const size_t first = j;
    while (j < junctions_.size() && junctions_[j].work == static_cast<int32_t>(w)) ++j;
    SplitWork(work_[w], junctions_.data() + first, junctions_.data() + j, next_work_);
    ++counts_.split;
  }
  work_.swap(next_work_);
  return true;
}

// Splits t at the corners lying on its edges (sorted by edge, then along
// it): at the middle one of the first edge that has any, into the triangle
// before it and the one after, each keeping the corners on its own edges,
// until none is left. The sub-triangles follow each other in out.
void Sealer::SplitWork(const Work& t, const Junction* first, const Junction* last, std::vector<Work>& out) {
  struct Point {
    int32_t id;
    float uv[2];
  };
  struct Part {
    int32_t id[3];
    float uv[6];
    int32_t lo[3], hi[3];  // its edges' points (edge k from corner k to k + 1)
  };
  thread_local std::vector<Point> points;
  thread_local std::vector<Part> stack;
  points.clear();
  stack.clear();
  Part root;
  std::copy(t.id, t.id + 3, root.id);
  std::copy(t.uv, t.uv + 6, root.uv);
  for (int k = 0; k < 3; ++k) {
    root.lo[k] = static_cast<int32_t>(points.size());
    for (const Junction* j = first; j != last; ++j) {
      if (j->slot != k) continue;
      if (!points.empty() && static_cast<int32_t>(points.size()) > root.lo[k] && points.back().id == j->vertex) continue;
      const int k1 = (k + 1) % 3;
      Point p{j->vertex, {t.uv[k * 2] + (t.uv[k1 * 2] - t.uv[k * 2]) * j->s,
                          t.uv[k * 2 + 1] + (t.uv[k1 * 2 + 1] - t.uv[k * 2 + 1]) * j->s}};
      points.push_back(p);
    }
    root.hi[k] = static_cast<int32_t>(points.size());
  }
  stack.push_back(root);
  while (!stack.empty()) {
    const Part part = stack.back();
    stack.pop_back();
    int k = 0;
    while (k < 3 && part.lo[k] == part.hi[k]) ++k;
    if (k == 3) {
      // Welding can leave a corner on an edge of its own triangle: the
      // piece before or after it then has no area, and goes.
      if (part.id[0] == part.id[1] || part.id[1] == part.id[2] || part.id[2] == part.id[0]) continue;
      Work sub;
      sub.source = t.source;
      std::copy(part.id, part.id + 3, sub.id);
      std::copy(part.uv, part.uv + 6, sub.uv);
      out.push_back(sub);
      continue;
    }
    const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
    const int32_t m = (part.lo[k] + part.hi[k]) / 2;
    const Point& w = points[static_cast<size_t>(m)];
    // Before w: (corner k, w, corner k + 2); after: (w, corner k + 1, corner k + 2).
    Part before, after;
    before.id[0] = part.id[k], before.id[1] = w.id, before.id[2] = part.id[k2];
    after.id[0] = w.id, after.id[1] = part.id[k1], after.id[2] = part.id[k2];
    const float* uk = &part.uv[k * 2];
    const float* uk1 = &part.uv[k1 * 2];
    const float* uk2 = &part.uv[k2 * 2];
    const float b_uv[6] = {uk[0], uk[1], w.uv[0], w.uv[1], uk2[0], uk2[1]};
    const float a_uv[6] = {w.uv[0], w.uv[1], uk1[0], uk1[1], uk2[0], uk2[1]};
    std::copy(b_uv, b_uv + 6, before.uv);
    std::copy(a_uv, a_uv + 6, after.uv);
    before.lo[0] = part.lo[k], before.hi[0] = m;
    before.lo[1] = before.hi[1] = 0;
    before.lo[2] = part.lo[k2], before.hi[2] = part.hi[k2];
    after.lo[0] = m + 1, after.hi[0] = part.hi[k];
    after.lo[1] = part.lo[k1], after.hi[1] = part.hi[k1];
    after.lo[2] = after.hi[2] = 0;
    stack.push_back(after);
    stack.push_back(before);
  }
}

// Where pieces of the two operands overlap a little along their cut rather
// than leave a gap (a sliver dropped on one side, its neighbour kept on the
// other), the open edges do not form outlines: some corner has more open
// edges leaving it than reaching it, or fewer. Each such corner, in turn,
// is merged into the nearest open corner that is not out of balance the
// same way, within the size of the smallest piece a cut keeps; true if any
// was.
bool Sealer::MergeDeadEnds() {
  UseCorners();
  thread_local std::vector<int32_t> balance;
  balance.assign(order_.size(), 0);
  auto index = [this](int32_t v) {
    return static_cast<size_t>(std::lower_bound(order_.begin(), order_.end(), v) - order_.begin());
  };
  for (const Use& u : uses_) {
    ++balance[index(u.from)];
    --balance[index(u.to)];
  }
  const double reach = std::max(static_cast<double>(kMergeReach), 16.0 * eps_);
  bool merged = false;
  for (size_t i = 0; i < order_.size(); ++i) {
    if (balance[i] == 0) continue;
    const float* p = &pos_[static_cast<size_t>(order_[i]) * 3];
    size_t best = order_.size();
    double best_d2 = reach * reach;
    for (size_t j = 0; j < order_.size(); ++j) {
      if (j == i || (balance[j] != 0 && (balance[j] > 0) == (balance[i] > 0))) continue;
      const double d2 = Dist2(p, &pos_[static_cast<size_t>(order_[j]) * 3]);
      if (d2 < best_d2) {
        best = j;
        best_d2 = d2;
      }
    }
    if (best == order_.size()) continue;
    // The later id takes the earlier's position.
    const int32_t keep = std::min(order_[i], order_[best]), gone = std::max(order_[i], order_[best]);
    const int32_t moved = std::min(std::abs(balance[i]), std::abs(balance[best]));
    const int sign = balance[i] > 0 ? 1 : -1;
    balance[i] -= sign * moved;
    balance[best] += sign * moved;
    for (int32_t& s2 : snap_) {
      if (s2 == gone) s2 = keep;
    }
    size_t kept = 0;
    for (Work& w : work_) {
      for (int k = 0; k < 3; ++k) {
        if (w.id[k] == gone) w.id[k] = keep;
      }
      if (w.id[0] == w.id[1] || w.id[1] == w.id[2] || w.id[2] == w.id[0]) continue;
      work_[kept++] = w;
    }
    work_.resize(kept);
    ++counts_.snapped;
    merged = true;
  }
  return merged;
}

// Fills every hole that the open uses outline. The outline is walked from
// each use not yet taken, each step to a use that ends where the last one
// starts; where several do (holes touching at a corner), the one turning
// most to the hole's side, which keeps to the same hole. An outline that
// passes a corner twice is cut there into simple polygons, and each polygon
// is cut into triangles by ear clipping (or a fan, where no ear can be
// found), wound to close the edges round it. An ear is not cut along an
// edge the mesh has already: that would use it a third time.
void Sealer::FillHoles(const std::vector<SealTri>& in, std::vector<SealTri>& fills) {
  fills.clear();
  if (uses_.empty()) return;
  // The uses by the corner they end at.
  order_.resize(uses_.size());
  for (size_t i = 0; i < uses_.size(); ++i) order_[i] = static_cast<int32_t>(i);
  std::sort(order_.begin(), order_.end(), [this](int32_t x, int32_t y) {
    const Use& a = uses_[static_cast<size_t>(x)];
    const Use& b = uses_[static_cast<size_t>(y)];
    return a.to != b.to ? a.to < b.to : x < y;
  });
  thread_local std::vector<uint8_t> taken;
  thread_local std::vector<int32_t> outline;  // uses, in the order walked
  thread_local std::vector<int32_t> ring;     // corners in the fill's winding, with their uses
  thread_local std::vector<int32_t> ring_use;
  thread_local std::vector<int32_t> poly;
  thread_local std::vector<float> uvs;
  thread_local std::vector<double> cost;      // least area over the chain from corner i to j
  thread_local std::vector<int32_t> split;    // the corner its triangle on that chord takes
  thread_local std::vector<int32_t> parts;   // runs of polygon corners still to fill
  thread_local std::vector<std::pair<int32_t, int32_t>> spans;   // each run's start and length
  thread_local std::vector<std::pair<int32_t, int32_t>> chords;  // chords still to fill by least area
  taken.assign(uses_.size(), 0);
  auto vertex = [this](int32_t v) { return &pos_[static_cast<size_t>(v) * 3]; };
  auto corner_uv = [this](const Use& u, bool at_to, float out[2]) {
    const Work& t = work_[static_cast<size_t>(u.work)];
    const int k = at_to ? (u.slot + 1) % 3 : u.slot;
    out[0] = t.uv[k * 2];
    out[1] = t.uv[k * 2 + 1];
  };
  auto has_edge = [this](int32_t a, int32_t b) {
    const uint64_t key = a < b ? (static_cast<uint64_t>(a) << 32 | static_cast<uint32_t>(b))
                               : (static_cast<uint64_t>(b) << 32 | static_cast<uint32_t>(a));
    const size_t mask = edge_table_.size() - 1;
    for (size_t at = Mix(key) & mask;; at = (at + 1) & mask) {
      if (edge_table_[at].key == key) return true;
      if (edge_table_[at].key == kEmptyEdge) return false;
    }
  };

  auto fill_polygon = [&](const SealTri& beside) {
    const size_t m = poly.size();
    if (m < 3) return;
    // The polygon's normal (Newell), for fills that come out without area.
    double N[3] = {0, 0, 0};
    for (size_t i = 0; i < m; ++i) {
      const float* a = vertex(poly[i]);
      const float* b = vertex(poly[(i + 1) % m]);
      N[0] += (static_cast<double>(a[1]) - b[1]) * (static_cast<double>(a[2]) + b[2]);
      N[1] += (static_cast<double>(a[2]) - b[2]) * (static_cast<double>(a[0]) + b[0]);
      N[2] += (static_cast<double>(a[0]) - b[0]) * (static_cast<double>(a[1]) + b[1]);
    }
    auto emit = [&](int32_t i0, int32_t i1, int32_t i2) {
      const int32_t at[3] = {i0, i1, i2};
      if (poly[static_cast<size_t>(i0)] == poly[static_cast<size_t>(i1)] ||
          poly[static_cast<size_t>(i1)] == poly[static_cast<size_t>(i2)] ||
          poly[static_cast<size_t>(i2)] == poly[static_cast<size_t>(i0)]) {
        return;
      }
      SealTri f;
      for (int c = 0; c < 3; ++c) {
        const float* p = vertex(poly[static_cast<size_t>(at[c])]);
        std::copy(p, p + 3, &f.p[c * 3]);
        f.uv[c * 2] = uvs[static_cast<size_t>(at[c]) * 2];
        f.uv[c * 2 + 1] = uvs[static_cast<size_t>(at[c]) * 2 + 1];
      }
      double e1[3], e2[3];
      for (int a = 0; a < 3; ++a) {
        e1[a] = static_cast<double>(f.p[3 + a]) - f.p[a];
        e2[a] = static_cast<double>(f.p[6 + a]) - f.p[3 + a];
      }
      double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      if (!(len > 0.0)) {
        std::copy(N, N + 3, n);
        len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      }
      for (int a = 0; a < 3; ++a) f.n[a] = len > 0.0 ? static_cast<float>(n[a] / len) : beside.n[a];
      f.white = beside.white;
      f.group = beside.group;
      f.flip = 0;
      fills.push_back(f);
      // Later fills must not run along this one's chords either.
      for (int c = 0; c < 3; ++c) {
        EdgeFind(poly[static_cast<size_t>(at[c])], poly[static_cast<size_t>(at[(c + 1) % 3])]);
      }
    };
    auto area = [&](int32_t i, int32_t j, int32_t k) {
      const float* A = vertex(poly[static_cast<size_t>(i)]);
      const float* B = vertex(poly[static_cast<size_t>(j)]);
      const float* C = vertex(poly[static_cast<size_t>(k)]);
      const double u[3] = {static_cast<double>(B[0]) - A[0], static_cast<double>(B[1]) - A[1],
                           static_cast<double>(B[2]) - A[2]};
      const double v[3] = {static_cast<double>(C[0]) - A[0], static_cast<double>(C[1]) - A[1],
                           static_cast<double>(C[2]) - A[2]};
      const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
      return std::sqrt(x * x + y * y + z * z);
    };
    // Parts still to fill, each a run of corners of the polygon in its
    // order (a part's last corner joins its first).
    parts.clear();
    spans.clear();
    for (size_t i = 0; i < m; ++i) parts.push_back(static_cast<int32_t>(i));
    spans.push_back({0, static_cast<int32_t>(m)});
    while (!spans.empty()) {
      const auto [first, k] = spans.back();
      spans.pop_back();
      const int32_t* c = parts.data() + first;
      if (k < 3) continue;
      if (k == 3) {
        emit(c[0], c[1], c[2]);
        continue;
      }
      // The chord from c[i] to c[j] as the side of a triangle: the part's
      // own closing side, or one the mesh lacks.
      auto usable = [&](int32_t i, int32_t j) {
        return (i == 0 && j == k - 1) ||
               !has_edge(poly[static_cast<size_t>(c[i])], poly[static_cast<size_t>(c[j])]);
      };
      if (static_cast<size_t>(k) <= kMaxLeastArea) {
        // The triangles of least total area, by dynamic programming over
        // the part's chains: holes bend round curved surfaces, where any
        // flattening folds.
        constexpr double kNever = 1e300;
        const size_t n = static_cast<size_t>(k);
        cost.assign(n * n, 0.0);
        split.assign(n * n, -1);
        for (size_t len = 2; len < n; ++len) {
          for (size_t i = 0; i + len < n; ++i) {
            const size_t j = i + len;
            double best = kNever;
            int32_t pick = -1;
            if (usable(static_cast<int32_t>(i), static_cast<int32_t>(j))) {
              for (size_t q = i + 1; q < j; ++q) {
                const double s2 = cost[i * n + q] + cost[q * n + j] + area(c[i], c[q], c[j]);
                if (s2 < best) {
                  best = s2;
                  pick = static_cast<int32_t>(q);
                }
              }
            }
            cost[i * n + j] = best;
            split[i * n + j] = pick;
          }
        }
        if (split[n - 1] >= 0 && cost[n - 1] < kNever) {
          chords.clear();
          chords.push_back({0, static_cast<int32_t>(n - 1)});
          while (!chords.empty()) {
            const auto [i, j] = chords.back();
            chords.pop_back();
            if (j < i + 2) continue;
            const int32_t q = split[static_cast<size_t>(i) * n + static_cast<size_t>(j)];
            emit(c[i], c[q], c[j]);
            chords.push_back({i, q});
            chords.push_back({q, j});
          }
          continue;
        }
      } else {
        // A strip along a cut: cut in two along the shortest chord that
        // leaves at least a quarter of the corners on each side, looked for
        // among every step-th corner and then next to the best of those.
        const int32_t quarter = k / 4;
        const int32_t step = std::max<int32_t>(1, k / 24);
        int32_t bi = -1, bj = -1;
        double best = 0.0;
        auto consider = [&](int32_t i, int32_t j) {
          if (i < 0 || j >= k || j - i < quarter || j - i > k - quarter) return;
          const double d2 = Dist2(vertex(poly[static_cast<size_t>(c[i])]), vertex(poly[static_cast<size_t>(c[j])]));
          if (bi >= 0 && d2 >= best) return;
          if (poly[static_cast<size_t>(c[i])] == poly[static_cast<size_t>(c[j])] || !usable(i, j)) return;
          bi = i;
          bj = j;
          best = d2;
        };
        for (int32_t i = 0; i < k; i += step) {
          for (int32_t j = i + quarter; j < k; j += step) consider(i, j);
        }
        if (bi >= 0 && step > 1) {
          const int32_t ci = bi, cj = bj;
          for (int32_t i = ci - step; i <= ci + step; ++i) {
            for (int32_t j = cj - step; j <= cj + step; ++j) consider(i, j);
          }
        }
        if (bi >= 0) {
          // c[bi .. bj] and c[bj .. k) + c[0 .. bi].
          const int32_t one = static_cast<int32_t>(parts.size());
          for (int32_t i = bi; i <= bj; ++i) parts.push_back(parts[static_cast<size_t>(first + i)]);
          const int32_t two = static_cast<int32_t>(parts.size());
          for (int32_t i = bj; i < k; ++i) parts.push_back(parts[static_cast<size_t>(first + i)]);
          for (int32_t i = 0; i <= bi; ++i) parts.push_back(parts[static_cast<size_t>(first + i)]);
          spans.push_back({one, bj - bi + 1});
          spans.push_back({two, static_cast<int32_t>(parts.size()) - two});
          continue;
        }
      }
      // No way found that avoids the mesh's edges: a fan.
      for (int32_t i = 1; i + 1 < k; ++i) emit(parts[static_cast<size_t>(first)], parts[static_cast<size_t>(first + i)],
                                               parts[static_cast<size_t>(first + i + 1)]);
    }
  };

  for (size_t start = 0; start < uses_.size(); ++start) {
    if (taken[start]) continue;
    outline.clear();
    outline.push_back(static_cast<int32_t>(start));
    taken[start] = 1;
    const int32_t v0 = uses_[start].to;
    int32_t prev = v0;
    int32_t cur = uses_[start].from;
    bool closed = false;
    while (static_cast<int32_t>(outline.size()) < kMaxOutline) {
      if (cur == v0) {
        closed = true;
        break;
      }
      // Of the uses not taken that end at cur, the one whose start turns
      // most to the left of the way in, seen from outside the surface.
      const Use& here = uses_[static_cast<size_t>(outline.back())];
      const float* nrm = in[static_cast<size_t>(work_[static_cast<size_t>(here.work)].source)].n;
      const float* P = vertex(prev);
      const float* C = vertex(cur);
      const double din[3] = {static_cast<double>(C[0]) - P[0], static_cast<double>(C[1]) - P[1],
                             static_cast<double>(C[2]) - P[2]};
      auto it = std::lower_bound(order_.begin(), order_.end(), cur,
                                 [this](int32_t x, int32_t v) { return uses_[static_cast<size_t>(x)].to < v; });
      int32_t next = -1;
      double best = 0.0;
      for (; it != order_.end() && uses_[static_cast<size_t>(*it)].to == cur; ++it) {
        if (taken[static_cast<size_t>(*it)]) continue;
        const float* X = vertex(uses_[static_cast<size_t>(*it)].from);
        const double dout[3] = {static_cast<double>(X[0]) - C[0], static_cast<double>(X[1]) - C[1],
                                static_cast<double>(X[2]) - C[2]};
        const double cr[3] = {din[1] * dout[2] - din[2] * dout[1], din[2] * dout[0] - din[0] * dout[2],
                              din[0] * dout[1] - din[1] * dout[0]};
        const double turn = std::atan2(cr[0] * nrm[0] + cr[1] * nrm[1] + cr[2] * nrm[2],
                                       din[0] * dout[0] + din[1] * dout[1] + din[2] * dout[2]);
        if (next < 0 || turn > best) {
          next = *it;
          best = turn;
        }
      }
      if (next < 0) break;
      taken[static_cast<size_t>(next)] = 1;
      outline.push_back(next);
      prev = cur;
      cur = uses_[static_cast<size_t>(next)].from;
    }
    if (!closed || outline.size() < 3) continue;
    counts_.open_left -= static_cast<int32_t>(outline.size());

    // Corner i + 1 of the fill is where use i starts; the ring is cut into
    // simple polygons wherever a corner comes round again.
    ring.clear();
    ring_use.clear();
    ring.push_back(v0);
    ring_use.push_back(-1 - static_cast<int32_t>(start));  // uv where use `start` ends
    for (size_t i = 0; i + 1 < outline.size(); ++i) {
      ring.push_back(uses_[static_cast<size_t>(outline[i])].from);
      ring_use.push_back(outline[i]);
    }
    const SealTri& beside = in[static_cast<size_t>(work_[static_cast<size_t>(uses_[start].work)].source)];
    auto take = [&](size_t from, size_t to) {
      poly.clear();
      uvs.clear();
      for (size_t i = from; i < to; ++i) {
        float uv[2];
        const int32_t u = ring_use[i];
        if (u < 0) {
          corner_uv(uses_[static_cast<size_t>(-1 - u)], true, uv);
        } else {
          corner_uv(uses_[static_cast<size_t>(u)], false, uv);
        }
        poly.push_back(ring[i]);
        uvs.insert(uvs.end(), uv, uv + 2);
      }
      fill_polygon(beside);
    };
    for (size_t i = 1; i < ring.size();) {
      size_t j = 0;
      while (j < i && ring[j] != ring[i]) ++j;
      if (j == i) {
        ++i;
        continue;
      }
      // ring[j .. i) comes back to its start: a polygon of its own.
      take(j, i);
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(j), ring.begin() + static_cast<std::ptrdiff_t>(i));
      ring_use.erase(ring_use.begin() + static_cast<std::ptrdiff_t>(j),
                     ring_use.begin() + static_cast<std::ptrdiff_t>(i));
      i = j + 1;
    }
    take(0, ring.size());
  }
  counts_.filled = static_cast<int32_t>(fills.size());
}

namespace {

// A fingerprint of a position (equal positions, -0 taken as +0, give equal
// ones; never 0).
uint64_t CornerKey(const float* p) {
  return (Mix(static_cast<uint64_t>(Bits(p[0])) << 32 | Bits(p[1])) ^
          Mix(static_cast<uint64_t>(Bits(p[2])) + 0x9E3779B97F4A7C15ULL)) |
         1;
}

}  // namespace

bool Sealer::OpenKey(uint64_t key) const {
  const size_t mask = open_keys_.size() - 1;
  for (size_t at = Mix(key) & mask;; at = (at + 1) & mask) {
    if (open_keys_[at] == key) return true;
    if (open_keys_[at] == 0) return false;
  }
}

// The first pass, over the whole mesh: every edge's uses each way, counted
// bucket by bucket (edges sorted into buckets by their fingerprint first, so
// that each bucket's count fits a small table); the ends of edges not used
// once each way (and the corners of triangles without area) are open.
void Sealer::FindOpen(const std::vector<SealTri>& in) {
  const size_t n = in.size();
  corner_key_.resize(n * 3);
  edges_.resize(n * 3);
  int shift = 64;
  size_t buckets = 1;
  while (buckets * 256 < n * 3 && buckets < 4096) {
    buckets <<= 1;
    --shift;
  }
  bucket_first_.assign(buckets + 1, 0);
  order_.clear();  // corners of triangles without area
  float scale = 0.0f;
  for (size_t t = 0; t < n; ++t) {
    const SealTri& tri = in[t];
    for (const float c : tri.p) {
      if (std::isfinite(c)) scale = std::max(scale, std::fabs(c));
    }
    uint64_t* k = &corner_key_[t * 3];
    for (int c = 0; c < 3; ++c) k[c] = CornerKey(&tri.p[(tri.flip ? 2 - c : c) * 3]);
    if (k[0] == k[1] || k[1] == k[2] || k[2] == k[0]) order_.push_back(static_cast<int32_t>(t));
    for (int c = 0; c < 3; ++c) {
      const uint64_t from = k[c], to = k[(c + 1) % 3];
      const uint64_t lo = std::min(from, to), hi = std::max(from, to);
      const uint64_t key = (Mix(lo ^ Mix(hi)) & ~uint64_t{1}) | (from == lo ? 0 : 1);
      edges_[t * 3 + static_cast<size_t>(c)] = {key, static_cast<uint32_t>(t * 4 + static_cast<size_t>(c))};
      ++bucket_first_[(shift == 64 ? 0 : static_cast<size_t>(key >> shift)) + 1];
    }
  }
  eps_ = std::min(scale * kSealRelative, kSealMost);
  for (size_t b = 0; b < buckets; ++b) bucket_first_[b + 1] += bucket_first_[b];
  bucketed_.resize(edges_.size());
  {
    std::vector<int32_t>& at = changed_first_;  // scratch: each bucket's next slot
    at.assign(bucket_first_.begin(), bucket_first_.end() - 1);
    for (const EdgeUse& e : edges_) {
      bucketed_[static_cast<size_t>(at[shift == 64 ? 0 : static_cast<size_t>(e.key >> shift)]++)] = e;
    }
  }
  std::vector<uint64_t>& ends = id_key_;  // scratch: the open ends, as fingerprints
  ends.clear();
  if (stamp_base_ > 0xF0000000u) {
    bucket_table_.clear();
    stamp_base_ = 0;
  }
  for (size_t b = 0; b < buckets; ++b) {
    const size_t first = static_cast<size_t>(bucket_first_[b]), end = static_cast<size_t>(bucket_first_[b + 1]);
    if (first == end) continue;
    // One table for every bucket: a slot stamped with another bucket's
    // number is empty.
    size_t size = 16;
    while (size < (end - first) * 2) size <<= 1;
    if (bucket_table_.size() < size) bucket_table_.assign(size, KeyCount{0, 0, 0, ~uint32_t{0}});
    const size_t mask = size - 1;
    const uint32_t stamp = stamp_base_ + static_cast<uint32_t>(b);
    auto slot = [&](uint64_t key) -> KeyCount& {
      const uint64_t k = key | 1;
      for (size_t i = Mix(k) & mask;; i = (i + 1) & mask) {
        KeyCount& e = bucket_table_[i];
        if (e.stamp != stamp) e = KeyCount{k, 0, 0, stamp};
        if (e.key == k) return e;
      }
    };
    for (size_t i = first; i < end; ++i) {
      KeyCount& e = slot(bucketed_[i].key);
      if (bucketed_[i].key & 1) {
        ++e.bwd;
      } else {
        ++e.fwd;
      }
    }
    for (size_t i = first; i < end; ++i) {
      const KeyCount& e = slot(bucketed_[i].key);
      if (e.fwd == 1 && e.bwd == 1) continue;
      const size_t t = bucketed_[i].use >> 2, c = bucketed_[i].use & 3;
      ends.push_back(corner_key_[t * 3 + c]);
      ends.push_back(corner_key_[t * 3 + (c + 1) % 3]);
    }
  }
  stamp_base_ += static_cast<uint32_t>(buckets);
  for (const int32_t t : order_) {
    for (int c = 0; c < 3; ++c) ends.push_back(corner_key_[static_cast<size_t>(t) * 3 + static_cast<size_t>(c)]);
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  open_key_count_ = ends.size();
  open_keys_.assign(TableSize(ends.size()), 0);
  const size_t mask = open_keys_.size() - 1;
  for (const uint64_t key : ends) {
    size_t at = Mix(key) & mask;
    while (open_keys_[at] != 0) at = (at + 1) & mask;
    open_keys_[at] = key;
  }
}

void Sealer::Seal(const std::vector<SealTri>& in) {
  counts_ = Counts();
  changed_.clear();
  extra_.clear();
  const size_t n = in.size();
  FindOpen(in);
  changed_first_.clear();
  if (open_key_count_ == 0) {
    changed_first_.push_back(0);
    return;
  }

  // The triangles with an open corner are repaired; the others pass as
  // they are. Their corners are welded, equal positions one id each.
  for (size_t t = 0; t < n; ++t) {
    const uint64_t* k = &corner_key_[t * 3];
    if (OpenKey(k[0]) || OpenKey(k[1]) || OpenKey(k[2])) changed_.push_back(static_cast<int32_t>(t));
  }
  vertex_table_.assign(TableSize(changed_.size() * 3), VertexSlot{{0, 0, 0}, -1});
  pos_.clear();
  work_.clear();
  for (const int32_t t : changed_) {
    const SealTri& tri = in[static_cast<size_t>(t)];
    Work w;
    w.source = t;
    for (int k = 0; k < 3; ++k) {
      const int c = tri.flip ? 2 - k : k;
      w.id[k] = WeldExact(&tri.p[c * 3]);
      w.uv[k * 2] = tri.uv[c * 2];
      w.uv[k * 2 + 1] = tri.uv[c * 2 + 1];
    }
    work_.push_back(w);
  }
  const size_t ids = pos_.size() / 3;
  open_.resize(ids);
  for (size_t i = 0; i < ids; ++i) open_[i] = OpenKey(CornerKey(&pos_[i * 3])) ? 1 : 0;

  // Open corners within eps_ of an earlier open corner take its position:
  // a grid of cells eps_ wide finds them among the neighbouring cells.
  snap_.resize(ids);
  for (size_t i = 0; i < ids; ++i) snap_[i] = static_cast<int32_t>(i);
  open_ids_.clear();
  for (size_t i = 0; i < ids; ++i) {
    if (open_[i]) open_ids_.push_back(static_cast<int32_t>(i));
  }
  if (eps_ > 0.0f) {
    const size_t cells = TableSize(open_ids_.size());
    cell_key_.assign(cells, kEmptyEdge);
    cell_head_.assign(cells, -1);
    cell_next_.assign(ids, -1);
    const double inv = 1.0 / eps_;
    const double eps2 = static_cast<double>(eps_) * eps_;
    auto cell_of = [inv](float c) {
      return static_cast<int64_t>(std::floor(std::clamp(static_cast<double>(c) * inv, -1e6, 1e6)));
    };
    auto key_of = [](int64_t x, int64_t y, int64_t z) {
      return (static_cast<uint64_t>(x) & 0x1fffff) << 42 | (static_cast<uint64_t>(y) & 0x1fffff) << 21 |
             (static_cast<uint64_t>(z) & 0x1fffff);
    };
    auto slot_of = [&](uint64_t key, bool make) -> int64_t {
      const size_t mask = cells - 1;
      for (size_t at = Mix(key) & mask;; at = (at + 1) & mask) {
        if (cell_key_[at] == key) return static_cast<int64_t>(at);
        if (cell_key_[at] == kEmptyEdge) {
          if (!make) return -1;
          cell_key_[at] = key;
          return static_cast<int64_t>(at);
        }
      }
    };
    for (const int32_t v : open_ids_) {
      const float* p = &pos_[static_cast<size_t>(v) * 3];
      const int64_t cx = cell_of(p[0]), cy = cell_of(p[1]), cz = cell_of(p[2]);
      int32_t best = -1;
      for (int64_t dx = -1; dx <= 1; ++dx) {
        for (int64_t dy = -1; dy <= 1; ++dy) {
          for (int64_t dz = -1; dz <= 1; ++dz) {
            const int64_t slot = slot_of(key_of(cx + dx, cy + dy, cz + dz), false);
            if (slot < 0) continue;
            for (int32_t r = cell_head_[static_cast<size_t>(slot)]; r >= 0; r = cell_next_[static_cast<size_t>(r)]) {
              if ((best < 0 || r < best) && Dist2(p, &pos_[static_cast<size_t>(r) * 3]) <= eps2) best = r;
            }
          }
        }
      }
      if (best >= 0) {
        snap_[static_cast<size_t>(v)] = best;
        ++counts_.snapped;
        continue;
      }
      const int64_t slot = slot_of(key_of(cx, cy, cz), true);
      cell_next_[static_cast<size_t>(v)] = cell_head_[static_cast<size_t>(slot)];
      cell_head_[static_cast<size_t>(slot)] = v;
    }
  }
  // Welding can close a triangle into a line: it goes.
  size_t kept = 0;
  for (Work& w : work_) {
    for (int k = 0; k < 3; ++k) w.id[k] = Snapped(w.id[k]);
    if (w.id[0] == w.id[1] || w.id[1] == w.id[2] || w.id[2] == w.id[0]) continue;
    work_[kept++] = w;
  }
  work_.resize(kept);

  // Splits at corners lying on open edges; each round's pieces can meet
  // corners the last round's did not reach.
  FindOpenUses();
  for (int round = 0; round < 3 && !uses_.empty(); ++round) {
    if (!SplitAtJunctions()) break;
    FindOpenUses();
  }
  for (int round = 0; round < 4 && MergeDeadEnds(); ++round) FindOpenUses();
  FillHoles(in, fills_);

  // Each changed triangle's replacement, then the fills.
  changed_first_.clear();
  size_t wi = 0;
  for (const int32_t t : changed_) {
    changed_first_.push_back(static_cast<int32_t>(extra_.size()));
    for (; wi < work_.size() && work_[wi].source == t; ++wi) {
      const Work& w = work_[wi];
      SealTri s = in[static_cast<size_t>(t)];
      for (int k = 0; k < 3; ++k) {
        const int c = s.flip ? 2 - k : k;
        const float* p = &pos_[static_cast<size_t>(w.id[k]) * 3];
        std::copy(p, p + 3, &s.p[c * 3]);
        s.uv[c * 2] = w.uv[k * 2];
        s.uv[c * 2 + 1] = w.uv[k * 2 + 1];
      }
      extra_.push_back(s);
    }
  }
  changed_first_.push_back(static_cast<int32_t>(extra_.size()));
  extra_.insert(extra_.end(), fills_.begin(), fills_.end());
}

void Sealer::Pass() {
  counts_ = Counts();
  changed_.clear();
  extra_.clear();
  changed_first_.assign(1, 0);
}

void Sealer::Apply(const std::vector<SealTri>& in, std::vector<SealTri>& out) const {
  out.clear();
  out.reserve(in.size() + extra_.size());
  size_t next = 0;
  for (size_t t = 0; t < in.size(); ++t) {
    if (next < changed_.size() && changed_[next] == static_cast<int32_t>(t)) {
      out.insert(out.end(), extra_.begin() + changed_first_[next], extra_.begin() + changed_first_[next + 1]);
      ++next;
      continue;
    }
    out.push_back(in[t]);
  }
  out.insert(out.end(), extra_.begin() + FillsFirst(), extra_.end());
}

}  // namespace csg
