#include "engine/mesh/csg/crossings.h"

#include <algorithm>

#include "engine/mesh/csg/exact.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

int32_t CrossingsFound::Find(uint64_t key) const {
  const int side = static_cast<int>(key >> 63);
  const int32_t edge = static_cast<int32_t>((key >> 32) & 0x7fffffffu);
  const int32_t tri = static_cast<int32_t>(key & 0xffffffffu);
  const std::vector<int32_t>& first = side == 0 ? a_first : b_first;
  if (edge < 0 || static_cast<size_t>(edge) + 1 >= first.size()) return -1;
  int32_t lo = first[static_cast<size_t>(edge)], hi = first[static_cast<size_t>(edge) + 1];
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    if (crossings[static_cast<size_t>(mid)].tri < tri) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < first[static_cast<size_t>(edge) + 1] && crossings[static_cast<size_t>(lo)].tri == tri ? lo : -1;
}

namespace {

// Where along lo -> hi a plane is crossed, in the configuration's limit:
// each end's distance to the plane is a sum of powers of the step, and the
// lowest power that does not vanish at both ends places the crossing. Which
// powers vanish is taken from the exact tests (the order each end was
// decided at, exact.h), never from the rounded distances, which are off
// zero by a rounding where a corner lies in the plane: an end decided at a
// higher order than the other lies in the plane to that order, and the
// crossing is at it; ends decided at the same order are crossed between by
// that order's distances. So a's edge lying in b's plane is crossed where
// the step along the normals takes it through.
double CrossingAt(const double lo[3], const double hi[3], int lo_order, int hi_order) {
  if (lo_order > hi_order) return 0.0;
  if (hi_order > lo_order) return 1.0;
  if (lo_order >= exact::kTieOrder) return 0.5;  // both tied: the tests cross no such edge
  const double d = lo[lo_order] - hi[lo_order];
  return d != 0.0 ? std::clamp(lo[lo_order] / d, 0.0, 1.0) : 0.5;
}

double Det(const Vec& a, const Vec& b, const Vec& c) { return Dot(a, Cross(b, c)); }

struct End {
  uint64_t key;
  bool start;
};

}  // namespace

void CrossingFinder::Chunk(int32_t begin, int32_t end, ChunkOut& found) const {
  const SolidView& a = *s_[0];
  const SolidView& b = *s_[1];
  const Edges& ea = *e_[0];
  const Edges& eb = *e_[1];
  const std::vector<Vec>& na = *na_;
  const std::vector<int32_t>& pair_first = *pair_first_;
  const std::vector<int32_t>& pair_list = *pair_list_;
  const StepWay way = way_;
  for (int32_t ta = begin; ta < end; ++ta) {
    const int32_t* A = a.tri + ta * 3;
    const Vec* pa[3] = {&a.pos[A[0]], &a.pos[A[1]], &a.pos[A[2]]};
    const Vec* ma[3] = {&na[static_cast<size_t>(A[0])], &na[static_cast<size_t>(A[1])], &na[static_cast<size_t>(A[2])]};
    for (int32_t p = pair_first[static_cast<size_t>(ta)]; p < pair_first[static_cast<size_t>(ta) + 1]; ++p) {
      const int32_t tb = pair_list[static_cast<size_t>(p)];
      const int32_t* B = b.tri + tb * 3;
      const Vec* pb[3] = {&b.pos[B[0]], &b.pos[B[1]], &b.pos[B[2]]};
      int sa[3], sb[3], oa[3], ob[3];
      for (int k = 0; k < 3; ++k) sa[k] = exact::SideOfB(*pb[0], *pb[1], *pb[2], *pa[k], *ma[k], way, &oa[k]);
      if (sa[0] == sa[1] && sa[1] == sa[2]) continue;
      for (int k = 0; k < 3; ++k) {
        sb[k] = exact::SideOfA(*pa[0], *pa[1], *pa[2], *ma[0], *ma[1], *ma[2], *pb[k], way, &ob[k]);
      }
      if (sb[0] == sb[1] && sb[1] == sb[2]) continue;
      // Which way b's edge j passes round a's edge k, each worked out once.
      int ee[3][3];
      bool have[3][3] = {};
      auto around = [&](int k, int j) {
        if (!have[k][j]) {
          ee[k][j] =
              exact::EdgeAroundEdge(*pa[k], *pa[(k + 1) % 3], *ma[k], *ma[(k + 1) % 3], *pb[j], *pb[(j + 1) % 3], way);
          have[k][j] = true;
        }
        return ee[k][j];
      };
      End ends[6];
      int n_ends = 0;
      // a's edges through b's triangle.
      for (int k = 0; k < 3; ++k) {
        const int k1 = (k + 1) % 3;
        if (sa[k] == sa[k1]) continue;
        const int s0 = around(k, 0);
        if (s0 == 0 || around(k, 1) != s0 || around(k, 2) != s0) continue;
        const int32_t edge = ea.of_tri[static_cast<size_t>(ta) * 3 + static_cast<size_t>(k)];
        // The edge passing to the front (out of b) leaves a's part outside
        // b's border there: the border turns in along the segment.
        ends[n_ends++] = {CrossingKey(0, edge, tb), sa[k1] < 0};
        if (ea.owner[static_cast<size_t>(edge)] != ta) continue;
        const bool up = A[k1] > A[k];
        const int lo = up ? k : k1, hi = up ? k1 : k;
        const Vec n = Cross(*pb[1] - *pb[0], *pb[2] - *pb[0]);
        const double dlo[3] = {Dot(n, *pa[lo] - *pb[0]), Dot(n, *ma[lo]), 0.0};
        const double dhi[3] = {Dot(n, *pa[hi] - *pb[0]), Dot(n, *ma[hi]), 0.0};
        const double t = CrossingAt(dlo, dhi, oa[lo], oa[hi]);
        found.crossings.push_back({edge, tb, 0, static_cast<int8_t>(sa[hi]), t, *pa[lo] + (*pa[hi] - *pa[lo]) * t});
      }
      // b's edges through a's triangle.
      for (int j = 0; j < 3; ++j) {
        const int j1 = (j + 1) % 3;
        if (sb[j] == sb[j1]) continue;
        const int s0 = around(0, j);
        if (s0 == 0 || around(1, j) != s0 || around(2, j) != s0) continue;
        const int32_t edge = eb.of_tri[static_cast<size_t>(tb) * 3 + static_cast<size_t>(j)];
        ends[n_ends++] = {CrossingKey(1, edge, ta), sb[j1] > 0};
        if (eb.owner[static_cast<size_t>(edge)] != tb) continue;
        const bool up = B[j1] > B[j];
        const int lo = up ? j : j1, hi = up ? j1 : j;
        // Distances to a's plane in the orders of the step (as SideOfA).
        const Vec u = *pa[1] - *pa[0], w = *pa[2] - *pa[0];
        const Vec d1 = *ma[1] - *ma[0], d2 = *ma[2] - *ma[0];
        auto orders = [&](const Vec& q, double o[3]) {
          const Vec r = q - *pa[0];
          o[0] = Det(u, w, r);
          o[1] = StepSign(way) * (Det(d1, w, r) + Det(u, d2, r) - Det(u, w, *ma[0]));
          o[2] = Det(d1, d2, r) - Det(d1, w, *ma[0]) - Det(u, d2, *ma[0]);
        };
        double dlo[3], dhi[3];
        orders(*pb[lo], dlo);
        orders(*pb[hi], dhi);
        const double t = CrossingAt(dlo, dhi, ob[lo], ob[hi]);
        found.crossings.push_back({edge, ta, 1, static_cast<int8_t>(sb[hi]), t, *pb[lo] + (*pb[hi] - *pb[lo]) * t});
      }
      if (n_ends == 2 && ends[0].start != ends[1].start) {
        const End& s = ends[0].start ? ends[0] : ends[1];
        const End& e = ends[0].start ? ends[1] : ends[0];
        found.segments.push_back({ta, tb, s.key, e.key});
      }
    }
  }
}

const CrossingsFound& CrossingFinder::Find(const SolidView& a, const Edges& ea, const std::vector<Vec>& na,
                                           const SolidView& b, const Edges& eb, const std::vector<int32_t>& pair_first,
                                           const std::vector<int32_t>& pair_list, StepWay way) {
  s_[0] = &a;
  s_[1] = &b;
  e_[0] = &ea;
  e_[1] = &eb;
  na_ = &na;
  pair_first_ = &pair_first;
  pair_list_ = &pair_list;
  way_ = way;
  CrossingsFound& found = found_;
  found.crossings.clear();
  found.segments.clear();
  // Chunks of a's triangles, each chunk's findings in triangle order.
  constexpr int32_t kChunk = 256;
  outs_.resize(static_cast<size_t>(RunsOf(a.tris, kChunk)));
  ForRuns(a.tris, kChunk, [&](int, int32_t chunk, Run tris) {
    ChunkOut& o = outs_[static_cast<size_t>(chunk)];
    o.crossings.clear();
    o.segments.clear();
    Chunk(tris.begin, tris.end, o);
  });
  for (const ChunkOut& o : outs_) {
    found.crossings.insert(found.crossings.end(), o.crossings.begin(), o.crossings.end());
    found.segments.insert(found.segments.end(), o.segments.begin(), o.segments.end());
  }
  std::sort(found.crossings.begin(), found.crossings.end(), [](const Crossing& x, const Crossing& y) {
    if (x.side != y.side) return x.side < y.side;
    if (x.edge != y.edge) return x.edge < y.edge;
    return x.tri < y.tri;
  });
  found.a_first.assign(static_cast<size_t>(ea.Count()) + 1, 0);
  found.b_first.assign(static_cast<size_t>(eb.Count()) + 1, 0);
  for (const Crossing& c : found.crossings) {
    ++(c.side == 0 ? found.a_first : found.b_first)[static_cast<size_t>(c.edge) + 1];
  }
  for (size_t e = 1; e < found.a_first.size(); ++e) found.a_first[e] += found.a_first[e - 1];
  const int32_t a_count = found.a_first.back();
  found.b_first[0] = a_count;
  for (size_t e = 1; e < found.b_first.size(); ++e) found.b_first[e] += found.b_first[e - 1];
  return found;
}

}  // namespace csg
