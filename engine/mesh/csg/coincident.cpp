#include "engine/mesh/csg/simplify.h"

#include <limits>
#include <utility>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/scan.h"

// The clean-up's passes on what the cut made to coincide: crossings within
// reach of each other or of an operand's corner welded into one (before
// the rounds), and twin triangles dropped (before and after them).

namespace csg {

void Simplifier::WeldCoincident() {
  std::vector<OutTri>& tris = mesh_->tris;
  const std::vector<Vec>& pos = mesh_->verts;
  const int32_t first_new = mesh_->first_crossing;
  // The crossings, and the corners of the triangles they are on.
  near_.assign(pos.size(), 0);
  for (int32_t t : active_) {
    const OutTri& r = tris[static_cast<size_t>(t)];
    for (int k = 0; k < 3; ++k) {
      near_[static_cast<size_t>(r.v[k])] = 1;
    }
  }
  for (const std::array<int32_t, 5>& ends : mesh_->crossing_ends) {
    for (int32_t v : ends) near_[static_cast<size_t>(v)] = 1;
  }
  Gather(static_cast<int32_t>(pos.size()), [&](int32_t v) { return near_[static_cast<size_t>(v)] != 0; }, run_first_,
         nearby_);
  // Pairs within reach found along a slanted direction: the crossings of
  // two operands often lie in one plane of the axes (spheres moved along
  // one), where a sweep along that axis would compare them all.
  const int32_t n = static_cast<int32_t>(nearby_.size());
  nearby_pos_.resize(nearby_.size());
  for (size_t i = 0; i < nearby_.size(); ++i) nearby_pos_[i] = pos[static_cast<size_t>(nearby_[i])];
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  SweepOrder::Range(nearby_pos_.data(), n, lo, hi);
  SweepScale scale = SweepScale::Over(lo, hi);
  sweep_.SortUncrowded(nearby_pos_.data(), n, scale);
  // Each crossing to the lowest vertex within reach (an operand's own
  // before any crossing), through chains of them; the operands' own
  // vertices are left as they are, and two of them are never joined
  // through crossings between them: only the triangles on crossings are
  // renumbered, so the others would keep the one that went (where the
  // reach spans an earlier result's float corners far out). A crossing
  // within reach of two goes to the one the sweep finds first; the
  // union-find's roots are the least items, so otherwise the order pairs
  // are found in changes nothing.
  joined_.Reset(pos.size());
  bool any = false;
  sweep_.WithPlaces(scale, [&](const auto& place) {
    for (size_t i = 0; i < nearby_.size(); ++i) {
      const int32_t x = nearby_[static_cast<size_t>(sweep_.order[i])];
      const Vec& p = sweep_.pos[i];
      const uint64_t limit =
          scale.Place(sweep_.along[i] + SweepOrder::Window(limits_.flat, p));
      for (size_t j = i + 1; j < nearby_.size() && place[j] <= limit; ++j) {
        const int32_t y = nearby_[static_cast<size_t>(sweep_.order[j])];
        if (x < first_new && y < first_new) continue;
        const Vec d = pos[static_cast<size_t>(y)] - p;
        if (Dot(d, d) > limits_.flat * limits_.flat) continue;
        const int32_t rx = joined_.Find(x), ry = joined_.Find(y);
        if (rx == ry || (rx < first_new && ry < first_new)) continue;
        joined_.Join(x, y);
        any = true;
      }
    }
  });
  for (int32_t t : active_) {
    OutTri& r = tris[static_cast<size_t>(t)];
    if (any) {
      for (int k = 0; k < 3; ++k) r.v[k] = joined_.Find(r.v[k]);
    }
    if (r.v[0] == r.v[1] || r.v[1] == r.v[2] || r.v[2] == r.v[0]) r.v[0] = -1;
  }
}

void Simplifier::DropTwins() {
  // A triangle and its reverse on the same three vertices enclose nothing
  // (a face of each operand where the two touch): both go.
  std::vector<OutTri>& tris = mesh_->tris;
  // A twin is on a crossing's triangle, or has every corner where one is.
  Gather(
      static_cast<int32_t>(tris.size()),
      [&](int32_t i) {
        const OutTri& r = tris[static_cast<size_t>(i)];
        return Alive(r) && (is_active_[static_cast<size_t>(i)] ||
                            (near_[static_cast<size_t>(r.v[0])] && near_[static_cast<size_t>(r.v[1])] &&
                             near_[static_cast<size_t>(r.v[2])]));
      },
      run_first_, gathered_);
  const int32_t n = static_cast<int32_t>(gathered_.size());
  keys_.resize(gathered_.size());
  auto key = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const int32_t t = gathered_[static_cast<size_t>(i)];
      const OutTri& r = tris[static_cast<size_t>(t)];
      const int m = r.v[0] < r.v[1] ? (r.v[0] < r.v[2] ? 0 : 2) : (r.v[1] < r.v[2] ? 1 : 2);
      TwinKey k{{r.v[m], r.v[(m + 1) % 3], r.v[(m + 2) % 3]}, t};
      // Both turns of one vertex set share a key; the reversed one is marked.
      if (k.v[1] > k.v[2]) {
        std::swap(k.v[1], k.v[2]);
        k.t = -1 - k.t;
      }
      keys_[static_cast<size_t>(i)] = k;
    }
  };
  ForEach(n, Grain(n, 8192), key);
  // The keys in order by vertex set, each set's reversed ones before its
  // forward ones, each part by triangle (the keys come in by triangle and
  // both sorts are stable). Where the vertices fit 21 bits each, the set
  // and whether a key is forward make one number, sorted over the pool.
  constexpr int kBits = 21;
  code_of_.resize(keys_.size());
  if (mesh_->verts.size() <= (size_t{1} << kBits)) {
    codes_.resize(keys_.size());
    auto code = [&](int, int32_t begin, int32_t end) {
      for (int32_t i = begin; i < end; ++i) {
        const TwinKey& k = keys_[static_cast<size_t>(i)];
        codes_[static_cast<size_t>(i)] = static_cast<uint64_t>(k.v[0]) << (2 * kBits + 1) |
                                         static_cast<uint64_t>(k.v[1]) << (kBits + 1) |
                                         static_cast<uint64_t>(k.v[2]) << 1 | (k.t >= 0 ? 1u : 0u);
        code_of_[static_cast<size_t>(i)] = i;
      }
    };
    ForEach(n, Grain(n, 8192), code);
    RadixSort(codes_, code_of_, 64, radix_);
  } else {
    for (int32_t i = 0; i < n; ++i) code_of_[static_cast<size_t>(i)] = i;
    std::stable_sort(code_of_.begin(), code_of_.end(), [&](int32_t a, int32_t b) {
      const TwinKey& x = keys_[static_cast<size_t>(a)];
      const TwinKey& y = keys_[static_cast<size_t>(b)];
      if (x.v[0] != y.v[0]) return x.v[0] < y.v[0];
      if (x.v[1] != y.v[1]) return x.v[1] < y.v[1];
      if (x.v[2] != y.v[2]) return x.v[2] < y.v[2];
      return x.t < 0 && y.t >= 0;
    });
  }
  auto key_at = [&](size_t k) -> const TwinKey& { return keys_[static_cast<size_t>(code_of_[k])]; };
  for (size_t i = 0; i < code_of_.size();) {
    const TwinKey& set = key_at(i);
    size_t j = i;
    while (j < code_of_.size() && key_at(j).v[0] == set.v[0] && key_at(j).v[1] == set.v[1] &&
           key_at(j).v[2] == set.v[2]) {
      ++j;
    }
    // Each reversed one, the last first, takes a forward one, the first first.
    size_t fwd = i;
    while (fwd < j && key_at(fwd).t < 0) ++fwd;
    for (size_t back = fwd, f = fwd; back > i && f < j; --back, ++f) {
      tris[static_cast<size_t>(-1 - key_at(back - 1).t)].v[0] = -1;
      tris[static_cast<size_t>(key_at(f).t)].v[0] = -1;
    }
    i = j;
  }
}

}  // namespace csg
