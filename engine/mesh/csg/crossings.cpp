#include "engine/mesh/csg/crossings.h"

#include <algorithm>
#include <cmath>

#include "engine/mesh/csg/exact.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

int32_t CrossingsFound::Find(uint64_t key) const {
  const int side = static_cast<int>(key >> 63);
  const int32_t edge = static_cast<int32_t>((key >> 32) & 0x7fffffffu);
  const int32_t tri = static_cast<int32_t>(key & 0xffffffffu);
  const std::vector<int32_t>& first = side == 0 ? moved_first : still_first;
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
// that order's distances. So a moved edge lying in a still plane is
// crossed where the step along the normals takes it through.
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

// A triangle's plane for the side corners lie on, in doubles: Orient3D's
// filter with the triangle's part (the normal and the magnitudes its bound
// is taken from) worked out once for every corner tested against it.
struct Plane {
  Vec o, n, m;
  Plane(const Vec& p0, const Vec& p1, const Vec& p2) : o(p0) {
    const Vec u = p1 - p0, w = p2 - p0;
    const double a = u.y * w.z, b = u.z * w.y, c = u.z * w.x, d = u.x * w.z, e = u.x * w.y, f = u.y * w.x;
    n = {a - b, c - d, e - f};
    m = {std::fabs(a) + std::fabs(b), std::fabs(c) + std::fabs(d), std::fabs(e) + std::fabs(f)};
  }
  // The sign of Orient3D(p0, p1, p2, q) where the rounding bound proves
  // it, else 2.
  int Side(const Vec& q) const {
    const double rx = q.x - o.x, ry = q.y - o.y, rz = q.z - o.z;
    const double det = rx * n.x + ry * n.y + rz * n.z;
    const double bound = exact::kOrient3DBound * (std::fabs(rx) * m.x + std::fabs(ry) * m.y + std::fabs(rz) * m.z);
    if (det > bound) return 1;
    if (-det > bound) return -1;
    return 2;
  }
};

}  // namespace

void CrossingFinder::Chunk(int32_t begin, int32_t end, ChunkOut& found) const {
  const SolidView& moved = *s_[0];
  const SolidView& still = *s_[1];
  const Edges& e_moved = *e_[0];
  const Edges& e_still = *e_[1];
  const std::vector<Vec>& normals = *normals_;
  const std::vector<int32_t>& pair_first = *pair_first_;
  const std::vector<int32_t>& pair_list = *pair_list_;
  const StepWay way = way_;
  for (int32_t tm = begin; tm < end; ++tm) {
    const int32_t* M = moved.tri + tm * 3;
    const Vec* pm[3] = {&moved.pos[M[0]], &moved.pos[M[1]], &moved.pos[M[2]]};
    const Vec* nm[3] = {&normals[static_cast<size_t>(M[0])], &normals[static_cast<size_t>(M[1])],
                        &normals[static_cast<size_t>(M[2])]};
    const Plane moved_plane(*pm[0], *pm[1], *pm[2]);
    for (int32_t p = pair_first[static_cast<size_t>(tm)]; p < pair_first[static_cast<size_t>(tm) + 1]; ++p) {
      const int32_t ts = pair_list[static_cast<size_t>(p)];
      const int32_t* S = still.tri + ts * 3;
      const Vec* ps[3] = {&still.pos[S[0]], &still.pos[S[1]], &still.pos[S[2]]};
      int sm[3], ss[3], om[3] = {0, 0, 0}, os[3] = {0, 0, 0};
      // Most pairs have one triangle wholly on one side of the other's
      // plane, which the filter shows without the exact tests.
      const Plane still_plane(*ps[0], *ps[1], *ps[2]);
      for (int k = 0; k < 3; ++k) {
        sm[k] = still_plane.Side(*pm[k]);
        if (sm[k] == 2) sm[k] = exact::SideOfStill(*ps[0], *ps[1], *ps[2], *pm[k], *nm[k], way, &om[k]);
      }
      if (sm[0] == sm[1] && sm[1] == sm[2]) continue;
      for (int k = 0; k < 3; ++k) {
        ss[k] = moved_plane.Side(*ps[k]);
        if (ss[k] == 2) ss[k] = exact::SideOfMoved(*pm[0], *pm[1], *pm[2], *nm[0], *nm[1], *nm[2], *ps[k], way, &os[k]);
      }
      if (ss[0] == ss[1] && ss[1] == ss[2]) continue;
      // Which way still edge j passes round moved edge k, each worked out once.
      int ee[3][3];
      bool have[3][3] = {};
      auto around = [&](int k, int j) {
        if (!have[k][j]) {
          ee[k][j] =
              exact::EdgeAroundEdge(*pm[k], *pm[(k + 1) % 3], *nm[k], *nm[(k + 1) % 3], *ps[j], *ps[(j + 1) % 3], way);
          have[k][j] = true;
        }
        return ee[k][j];
      };
      End ends[6];
      int n_ends = 0;
      // The moved triangle's edges through the still one.
      for (int k = 0; k < 3; ++k) {
        const int k1 = (k + 1) % 3;
        if (sm[k] == sm[k1]) continue;
        const int s0 = around(k, 0);
        if (s0 == 0 || around(k, 1) != s0 || around(k, 2) != s0) continue;
        const int32_t edge = e_moved.of_tri[static_cast<size_t>(tm) * 3 + static_cast<size_t>(k)];
        // The edge passing to the front (out of the still side) leaves the
        // moved part outside it on its border there: the border turns in
        // along the segment.
        ends[n_ends++] = {CrossingKey(0, edge, ts), sm[k1] < 0};
        if (e_moved.owner[static_cast<size_t>(edge)] != tm) continue;
        const bool up = M[k1] > M[k];
        const int lo = up ? k : k1, hi = up ? k1 : k;
        const Vec n = Cross(*ps[1] - *ps[0], *ps[2] - *ps[0]);
        const double dlo[3] = {Dot(n, *pm[lo] - *ps[0]), Dot(n, *nm[lo]), 0.0};
        const double dhi[3] = {Dot(n, *pm[hi] - *ps[0]), Dot(n, *nm[hi]), 0.0};
        const double t = CrossingAt(dlo, dhi, om[lo], om[hi]);
        found.crossings.push_back({edge, ts, 0, static_cast<int8_t>(sm[hi]), t, *pm[lo] + (*pm[hi] - *pm[lo]) * t});
      }
      // The still triangle's edges through the moved one.
      for (int j = 0; j < 3; ++j) {
        const int j1 = (j + 1) % 3;
        if (ss[j] == ss[j1]) continue;
        const int s0 = around(0, j);
        if (s0 == 0 || around(1, j) != s0 || around(2, j) != s0) continue;
        const int32_t edge = e_still.of_tri[static_cast<size_t>(ts) * 3 + static_cast<size_t>(j)];
        ends[n_ends++] = {CrossingKey(1, edge, tm), ss[j1] > 0};
        if (e_still.owner[static_cast<size_t>(edge)] != ts) continue;
        const bool up = S[j1] > S[j];
        const int lo = up ? j : j1, hi = up ? j1 : j;
        // Distances to the moved plane in the orders of the step (as
        // SideOfMoved).
        const Vec u = *pm[1] - *pm[0], w = *pm[2] - *pm[0];
        const Vec d1 = *nm[1] - *nm[0], d2 = *nm[2] - *nm[0];
        auto orders = [&](const Vec& q, double o[3]) {
          const Vec r = q - *pm[0];
          o[0] = Det(u, w, r);
          o[1] = StepSign(way) * (Det(d1, w, r) + Det(u, d2, r) - Det(u, w, *nm[0]));
          o[2] = Det(d1, d2, r) - Det(d1, w, *nm[0]) - Det(u, d2, *nm[0]);
        };
        double dlo[3], dhi[3];
        orders(*ps[lo], dlo);
        orders(*ps[hi], dhi);
        const double t = CrossingAt(dlo, dhi, os[lo], os[hi]);
        found.crossings.push_back({edge, tm, 1, static_cast<int8_t>(ss[hi]), t, *ps[lo] + (*ps[hi] - *ps[lo]) * t});
      }
      if (n_ends == 2 && ends[0].start != ends[1].start) {
        const End& s = ends[0].start ? ends[0] : ends[1];
        const End& e = ends[0].start ? ends[1] : ends[0];
        found.segments.push_back({tm, ts, s.key, e.key});
      }
    }
  }
}

const CrossingsFound& CrossingFinder::Find(const SolidView& moved, const Edges& e_moved,
                                           const std::vector<Vec>& normals, const SolidView& still,
                                           const Edges& e_still, const std::vector<int32_t>& pair_first,
                                           const std::vector<int32_t>& pair_list, StepWay way) {
  s_[0] = &moved;
  s_[1] = &still;
  e_[0] = &e_moved;
  e_[1] = &e_still;
  normals_ = &normals;
  pair_first_ = &pair_first;
  pair_list_ = &pair_list;
  way_ = way;
  CrossingsFound& found = found_;
  found.crossings.clear();
  found.segments.clear();
  // Chunks of the moved triangles, each chunk's findings in triangle order.
  constexpr int32_t kChunk = 256;
  outs_.resize(static_cast<size_t>(RunsOf(moved.tris, kChunk)));
  ForRuns(moved.tris, kChunk, [&](int, int32_t chunk, Run tris) {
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
  found.moved_first.assign(static_cast<size_t>(e_moved.Count()) + 1, 0);
  found.still_first.assign(static_cast<size_t>(e_still.Count()) + 1, 0);
  for (const Crossing& c : found.crossings) {
    ++(c.side == 0 ? found.moved_first : found.still_first)[static_cast<size_t>(c.edge) + 1];
  }
  for (size_t e = 1; e < found.moved_first.size(); ++e) found.moved_first[e] += found.moved_first[e - 1];
  const int32_t moved_count = found.moved_first.back();
  found.still_first[0] = moved_count;
  for (size_t e = 1; e < found.still_first.size(); ++e) found.still_first[e] += found.still_first[e - 1];
  return found;
}

}  // namespace csg
