#include "engine/mesh/csg/edges.h"

#include <algorithm>
#include <cmath>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

namespace {

constexpr int32_t kRun = 512;    // triangles of a run
constexpr int64_t kRanges = 64;  // ranges of vertices at most
constexpr int32_t kVertexRun = 4096;

// The least shift that puts vertices [0, n) in at most kRanges ranges of
// 2^shift vertices (a shift, not a division, for each side).
int RangeShift(int64_t n) {
  int shift = 0;
  while (((n - 1) >> shift) >= kRanges) ++shift;
  return shift;
}

// Turns each run's count per range (slot, kRanges entries a run) into
// where that run's first entry of the range goes when ranges are laid
// out range-major (range q's entries from each run in turn); fills
// range_first with where each range starts and returns the total.
int32_t RangeMajor(std::vector<int32_t>& slot, int64_t runs, int64_t ranges,
                   std::vector<int32_t>& range_first) {
  range_first.assign(static_cast<size_t>(ranges) + 1, 0);
  int32_t total = 0;
  for (int64_t q = 0; q < ranges; ++q) {
    range_first[static_cast<size_t>(q)] = total;
    for (int64_t r = 0; r < runs; ++r) {
      int32_t& here = slot[static_cast<size_t>(r * kRanges + q)];
      const int32_t c = here;
      here = total;
      total += c;
    }
  }
  range_first[static_cast<size_t>(ranges)] = total;
  return total;
}

}  // namespace

// Each run of triangles counts its sides by range of lower vertices and
// writes them at its place among its range's; each range then sorts its
// own by lower vertex, in their order: the lists do not depend on how the
// runs were shared out.
void Edges::ListSides(const SolidView& s) {
  const int32_t tris = s.tris;
  const size_t verts = static_cast<size_t>(s.verts);
  at_.assign(verts + 1, 0);
  const int32_t runs = RunsOf(tris, kRun);
  auto each = [&](int32_t run, auto&& f) {
    const Run items = RunOf(run, kRun, tris);
    for (int32_t t = items.begin; t < items.end; ++t) {
      const int32_t* c = s.tri + static_cast<size_t>(t) * 3;
      for (int k = 0; k < 3; ++k) {
        const int32_t u = c[k], v = c[k == 2 ? 0 : k + 1];
        if (u != v) f(std::min(u, v), static_cast<uint64_t>(std::max(u, v)) << 32 | static_cast<uint32_t>(t * 3 + k));
      }
    }
  };
  if (!CallShared() || runs <= 1 || verts == 0) {
    BucketLists(
        verts,
        [&](auto&& put) {
          for (int32_t r = 0; r < runs; ++r) each(r, put);
        },
        at_, sides_, cursor_, run_sums_);
    return;
  }
  const int64_t n = static_cast<int64_t>(verts);
  const int shift = RangeShift(n);
  const int64_t ranges = ((n - 1) >> shift) + 1;
  auto range_of = [shift](int32_t v) { return static_cast<size_t>(v >> shift); };
  slot_.assign(static_cast<size_t>(runs * kRanges), 0);
  auto count = [&](int, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) {
      int32_t* mine = &slot_[static_cast<size_t>(r * kRanges)];
      each(r, [&](int32_t lo, uint64_t) { ++mine[range_of(lo)]; });
    }
  };
  ForEach(runs, 1, count);
  // Range-major: range q's sides from each run in turn.
  const int32_t total = RangeMajor(slot_, runs, ranges, range_first_);
  lower_.resize(static_cast<size_t>(total));
  code_.resize(static_cast<size_t>(total));
  auto scatter = [&](int, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) {
      int32_t* mine = &slot_[static_cast<size_t>(r * kRanges)];
      each(r, [&](int32_t lo, uint64_t code) {
        const size_t to = static_cast<size_t>(mine[range_of(lo)]++);
        lower_[to] = lo;
        code_[to] = code;
      });
    }
  };
  ForEach(runs, 1, scatter);
  sides_.resize(static_cast<size_t>(total));
  cursor_.resize(verts);
  auto sort = [&](int, int32_t begin, int32_t end) {
    for (int64_t q = begin; q < end; ++q) {
      const size_t v0 = static_cast<size_t>(q << shift);
      const size_t v1 = std::min(verts, static_cast<size_t>((q + 1) << shift));
      const size_t e0 = static_cast<size_t>(range_first_[static_cast<size_t>(q)]);
      const size_t e1 = static_cast<size_t>(range_first_[static_cast<size_t>(q) + 1]);
      for (size_t e = e0; e < e1; ++e) ++at_[static_cast<size_t>(lower_[e]) + 1];
      int32_t start = static_cast<int32_t>(e0);
      for (size_t v = v0; v < v1; ++v) {
        cursor_[v] = start;
        start += at_[v + 1];
        at_[v + 1] = start;
      }
      for (size_t e = e0; e < e1; ++e)
        sides_[static_cast<size_t>(cursor_[static_cast<size_t>(lower_[e])]++)] = code_[e];
    }
  };
  ForEach(static_cast<int32_t>(ranges), 1, sort);
}

void Edges::Build(const SolidView& s) {
  const size_t verts = static_cast<size_t>(s.verts);
  const int32_t nv = s.verts;
  ListSides(s);
  // Per vertex, its sides sorted by higher vertex, then side (a vertex has
  // a few: by insertion), and how many edges it is the lower end of.
  edge_first_.assign(verts + 1, 0);
  auto sort = [&](int, int32_t begin, int32_t end) {
    for (int32_t v = begin; v < end; ++v) {
      uint64_t* first = sides_.data() + at_[static_cast<size_t>(v)];
      uint64_t* last = sides_.data() + at_[static_cast<size_t>(v) + 1];
      int32_t edges = 0;
      for (uint64_t* it = first; it < last; ++it) {
        const uint64_t x = *it;
        uint64_t* j = it;
        for (; j != first && x < *(j - 1); --j) *j = *(j - 1);
        *j = x;
      }
      for (uint64_t* it = first; it < last; ++it) edges += it == first || (*it >> 32) != (*(it - 1) >> 32);
      edge_first_[static_cast<size_t>(v) + 1] = edges;
    }
  };
  ForEach(nv, Grain(nv, kVertexRun), sort);
  Accumulate(edge_first_, run_sums_);
  const int32_t count = edge_first_[verts];
  ends.resize(static_cast<size_t>(count) * 2);
  owner.resize(static_cast<size_t>(count));
  open_.resize(static_cast<size_t>(count));
  // A side from a corner to itself is on no edge.
  of_tri.resize(static_cast<size_t>(s.tris) * 3);
  auto unset = [&](int, int32_t begin, int32_t end) {
    std::fill(of_tri.begin() + begin, of_tri.begin() + end, -1);
  };
  ForEach(s.tris * 3, Grain(s.tris * 3, 1 << 16), unset);
  uppers_.assign(verts + 1, 0);
  // Each vertex's edges, numbered from its place; each edge's uses up from
  // the lower vertex less those down to it.
  auto fill = [&](int, int32_t begin, int32_t end) {
    for (int32_t v = begin; v < end; ++v) {
      int32_t e = edge_first_[static_cast<size_t>(v)] - 1;
      int32_t balance = 0;
      for (int32_t k = at_[static_cast<size_t>(v)]; k < at_[static_cast<size_t>(v) + 1]; ++k) {
        const uint64_t side_code = sides_[static_cast<size_t>(k)];
        const int32_t upper = static_cast<int32_t>(side_code >> 32);
        const int32_t side = static_cast<int32_t>(side_code & 0xffffffffu);
        if (k == at_[static_cast<size_t>(v)] ||
            upper != static_cast<int32_t>(sides_[static_cast<size_t>(k) - 1] >> 32)) {
          if (e >= 0 && k != at_[static_cast<size_t>(v)]) open_[static_cast<size_t>(e)] = balance != 0;
          ++e;
          balance = 0;
          ends[static_cast<size_t>(e) * 2] = v;
          ends[static_cast<size_t>(e) * 2 + 1] = upper;
          owner[static_cast<size_t>(e)] = side / 3;
          __atomic_fetch_add(&uppers_[static_cast<size_t>(upper) + 1], 1, __ATOMIC_RELAXED);
        }
        balance += s.tri[side] == v ? 1 : -1;
        of_tri[static_cast<size_t>(side)] = e;
      }
      if (e >= edge_first_[static_cast<size_t>(v)]) open_[static_cast<size_t>(e)] = balance != 0;
    }
  };
  ForEach(nv, Grain(nv, kVertexRun), fill);
  Gather(count, [&](int32_t e) { return open_[static_cast<size_t>(e)] != 0; }, run_sums_, open_edges_);
  open_ends.resize(open_edges_.size() * 2);
  for (size_t i = 0; i < open_edges_.size(); ++i) {
    open_ends[i * 2] = ends[static_cast<size_t>(open_edges_[i]) * 2];
    open_ends[i * 2 + 1] = ends[static_cast<size_t>(open_edges_[i]) * 2 + 1];
  }
  // Each vertex's edges in their order: those it is the higher end of
  // (their numbers below its own edges'), then its own.
  first.resize(verts + 1);
  first[0] = 0;
  auto count_of = [&](int, int32_t begin, int32_t end) {
    for (size_t v = static_cast<size_t>(begin); v < static_cast<size_t>(end); ++v) {
      first[v + 1] = uppers_[v + 1] + (edge_first_[v + 1] - edge_first_[v]);
    }
  };
  ForEach(nv, Grain(nv, kVertexRun), count_of);
  Accumulate(first, run_sums_);
  list.resize(static_cast<size_t>(first[verts]));
  cursor_.assign(first.begin(), first.end() - 1);
  auto place = [&](int, int32_t begin, int32_t end) {
    for (int32_t v = begin; v < end; ++v) {
      for (int32_t e = edge_first_[static_cast<size_t>(v)]; e < edge_first_[static_cast<size_t>(v) + 1]; ++e) {
        const int32_t upper = ends[static_cast<size_t>(e) * 2 + 1];
        const int32_t at = __atomic_fetch_add(&cursor_[static_cast<size_t>(upper)], 1, __ATOMIC_RELAXED);
        list[static_cast<size_t>(at)] = e;
      }
      // Its own after the others, which come from lower vertices.
      int32_t at = first[static_cast<size_t>(v)] + uppers_[static_cast<size_t>(v) + 1];
      for (int32_t e = edge_first_[static_cast<size_t>(v)]; e < edge_first_[static_cast<size_t>(v) + 1]; ++e) {
        list[static_cast<size_t>(at++)] = e;
      }
    }
  };
  ForEach(nv, Grain(nv, kVertexRun), place);
  // The edges each vertex is the higher end of came in any order: sorted.
  auto order = [&](int, int32_t begin, int32_t end) {
    for (int32_t v = begin; v < end; ++v) {
      int32_t* from = list.data() + first[static_cast<size_t>(v)];
      int32_t* to = from + uppers_[static_cast<size_t>(v) + 1];
      for (int32_t* it = from; it < to; ++it) {
        const int32_t x = *it;
        int32_t* j = it;
        for (; j != from && x < *(j - 1); --j) *j = *(j - 1);
        *j = x;
      }
    }
  };
  ForEach(nv, Grain(nv, kVertexRun), order);
}

// How far out of each face round it (the cosine of its angle with the
// face's normal) a vertex's direction is taken to lean at least.
constexpr double kLeanOut = 1e-6;

namespace {

// The unit direction nearest to leaning out of every face of `faces` (unit
// normals): the one whose least cosine with them is largest, the point of
// their hull nearest the origin, found by steps towards the normal it
// leans out of least. Written to m where it leans out of all of them by
// kLeanOut; m stays otherwise (no direction leans out of every face).
void LeanOutOfAll(const Vec* faces, size_t n, Vec& m) {
  if (n == 0) return;
  auto least = [&](const Vec& d, size_t& at) {
    double low = 2.0;
    for (size_t i = 0; i < n; ++i) {
      const double c = Dot(d, faces[i]);
      if (c < low) low = c, at = i;
    }
    return low;
  };
  Vec x = m;
  for (int step = 0; step < 256; ++step) {
    size_t at = 0;
    const double low = least(x, at);
    const Vec d = faces[at] - x;
    const double dd = Dot(d, d);
    if (!(dd > 0.0) || Dot(x, x) - low <= 1e-15) break;
    x = x + d * std::clamp(-Dot(x, d) / dd, 0.0, 1.0);
  }
  const double len = std::sqrt(Dot(x, x));
  if (!(len > 0.0)) return;
  x = x * (1.0 / len);
  size_t at = 0;
  if (least(x, at) > kLeanOut) m = x;
}

}  // namespace

void VertexNormals(const SolidView& s, std::vector<Vec>& normals, NormalScratch& scratch) {
  normals.assign(static_cast<size_t>(s.verts), Vec{});
  std::vector<uint8_t>& leans_in = scratch.leans_in;
  leans_in.assign(static_cast<size_t>(s.verts), 0);
  uint8_t any = 0;
  // Each triangle's normal and its length, worked out once for its three
  // corners.
  std::vector<Vec>& cross = scratch.cross;
  std::vector<double>& length = scratch.length;
  cross.resize(static_cast<size_t>(s.tris));
  length.resize(static_cast<size_t>(s.tris));
  auto measure = [&](int, int32_t begin, int32_t end) {
    for (int32_t t = begin; t < end; ++t) {
      const int32_t* c = s.tri + t * 3;
      const Vec n = Cross(s.pos[c[1]] - s.pos[c[0]], s.pos[c[2]] - s.pos[c[0]]);
      cross[static_cast<size_t>(t)] = n;
      length[static_cast<size_t>(t)] = std::sqrt(Dot(n, n));
    }
  };
  ForEach(s.tris, Grain(s.tris, 8192), measure);
  // Triangle t's share of the sum at its corner k.
  auto add = [&](int32_t t, int k) {
    const int32_t* c = s.tri + t * 3;
    const double len = length[static_cast<size_t>(t)];
    if (!(len > 0.0)) return;
    const Vec nn = cross[static_cast<size_t>(t)] * (1.0 / len);
    const Vec* p[3] = {&s.pos[c[0]], &s.pos[c[1]], &s.pos[c[2]]};
    // The corner's angle as a pseudo-angle (0 to 2, growing with it): any
    // weight that grows with the angle gives a direction that leans out of
    // every face round a vertex alike, and this needs no atan2. |e1 x e2|
    // is the same at every corner, twice the area.
    const double d = Dot(*p[(k + 1) % 3] - *p[k], *p[(k + 2) % 3] - *p[k]);
    const double weight = 1.0 - d / (std::fabs(d) + len);
    Vec& m = normals[static_cast<size_t>(c[k])];
    m = m + nn * weight;
  };
  // Where the sum leans into a face round the vertex (a saddle, the inner
  // corner of a notch), the step along it would move that face in while
  // its neighbours move out: such vertices are marked.
  auto lean = [&](int32_t t, int k) {
    const int32_t* c = s.tri + t * 3;
    const Vec& nn = cross[static_cast<size_t>(t)];
    const double len = length[static_cast<size_t>(t)];
    if (len > 0.0 && Dot(nn, normals[static_cast<size_t>(c[k])]) <= kLeanOut * len) {
      leans_in[static_cast<size_t>(c[k])] = 1;
      __atomic_store_n(&any, 1, __ATOMIC_RELAXED);
    }
  };
  auto unit = [&](size_t v0, size_t v1) {
    for (size_t v = v0; v < v1; ++v) {
      Vec& m = normals[v];
      const double len = std::sqrt(Dot(m, m));
      if (len > 0.0) m = m * (1.0 / len);
    }
  };
  // Each vertex sums its triangles' shares in their order, so the sums do
  // not depend on how the work was shared out.
  const int64_t n = s.verts;
  const int32_t runs = RunsOf(s.tris, kRun);
  if (!CallShared() || runs <= 1 || n == 0) {
    for (int32_t t = 0; t < s.tris; ++t) {
      for (int k = 0; k < 3; ++k) add(t, k);
    }
    unit(0, static_cast<size_t>(n));
    for (int32_t t = 0; t < s.tris; ++t) {
      for (int k = 0; k < 3; ++k) lean(t, k);
    }
  } else {
    // The corners listed by range of vertices, each range's in corner
    // order (each run of triangles counts its own by range, then writes
    // them at its place among its range's), each range then summed on a
    // thread of its own.
    const int shift = RangeShift(n);
    const int64_t ranges = ((n - 1) >> shift) + 1;
    std::vector<int32_t>& slot = scratch.slot;
    slot.assign(static_cast<size_t>(runs * kRanges), 0);
    auto count = [&](int, int32_t begin, int32_t end) {
      for (int32_t r = begin; r < end; ++r) {
        int32_t* mine = &slot[static_cast<size_t>(r * kRanges)];
        const Run items = RunOf(r, kRun, s.tris);
        for (int32_t i = items.begin * 3; i < items.end * 3; ++i) ++mine[s.tri[i] >> shift];
      }
    };
    ForEach(runs, 1, count);
    std::vector<int32_t>& range_first = scratch.range_first;
    const int32_t total = RangeMajor(slot, runs, ranges, range_first);
    std::vector<int32_t>& corners = scratch.corners;
    corners.resize(static_cast<size_t>(total));
    auto scatter = [&](int, int32_t begin, int32_t end) {
      for (int32_t r = begin; r < end; ++r) {
        int32_t* mine = &slot[static_cast<size_t>(r * kRanges)];
        const Run items = RunOf(r, kRun, s.tris);
        for (int32_t i = items.begin * 3; i < items.end * 3; ++i) {
          corners[static_cast<size_t>(mine[s.tri[i] >> shift]++)] = i;
        }
      }
    };
    ForEach(runs, 1, scatter);
    auto sum = [&](int, int32_t begin, int32_t end) {
      for (int32_t q = begin; q < end; ++q) {
        const int32_t e0 = range_first[static_cast<size_t>(q)], e1 = range_first[static_cast<size_t>(q) + 1];
        for (int32_t e = e0; e < e1; ++e) add(corners[static_cast<size_t>(e)] / 3, corners[static_cast<size_t>(e)] % 3);
        unit(static_cast<size_t>(q) << shift, std::min(static_cast<size_t>(n), (static_cast<size_t>(q) + 1) << shift));
        for (int32_t e = e0; e < e1; ++e) lean(corners[static_cast<size_t>(e)] / 3, corners[static_cast<size_t>(e)] % 3);
      }
    };
    ForEach(static_cast<int32_t>(ranges), 1, sum);
  }
  if (!any) return;
  // The marked vertices take the direction that leans out of every face
  // round them, where there is one; their faces gathered in one walk.
  std::vector<std::pair<int32_t, Vec>>& faces = scratch.faces;
  faces.clear();
  for (int32_t t = 0; t < s.tris; ++t) {
    const int32_t* c = s.tri + t * 3;
    if (!leans_in[static_cast<size_t>(c[0])] && !leans_in[static_cast<size_t>(c[1])] &&
        !leans_in[static_cast<size_t>(c[2])]) {
      continue;
    }
    const Vec nn = Cross(s.pos[c[1]] - s.pos[c[0]], s.pos[c[2]] - s.pos[c[0]]);
    const double len = std::sqrt(Dot(nn, nn));
    if (!(len > 0.0)) continue;
    for (int k = 0; k < 3; ++k) {
      if (leans_in[static_cast<size_t>(c[k])]) faces.push_back({c[k], nn * (1.0 / len)});
    }
  }
  std::stable_sort(faces.begin(), faces.end(),
                   [](const std::pair<int32_t, Vec>& x, const std::pair<int32_t, Vec>& y) { return x.first < y.first; });
  std::vector<Vec>& round = scratch.round;
  for (size_t i = 0; i < faces.size();) {
    size_t e = i;
    round.clear();
    while (e < faces.size() && faces[e].first == faces[i].first) round.push_back(faces[e++].second);
    LeanOutOfAll(round.data(), round.size(), normals[static_cast<size_t>(faces[i].first)]);
    i = e;
  }
}

}  // namespace csg
