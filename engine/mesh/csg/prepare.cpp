#include "engine/mesh/csg/prepare.h"

#include <algorithm>
#include <cmath>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/scan.h"

namespace csg {

namespace {

// Whether o is closed: every edge used as often one way as the other (so
// once each way where two triangles meet), and if not, its rims.
void FindClosed(Solid& o, EdgeLists& lists, std::vector<uint32_t>& list) {
  o.closed = EdgesPaired(o.tri, o.pos.size(), false, lists, list);
  const std::vector<int32_t>& at = lists.at;
  o.rim.clear();
  if (o.closed) return;
  o.rim.assign(static_cast<size_t>(o.Count()), 0);
  for (size_t t = 0; t < o.rim.size(); ++t) {
    for (size_t k = 0; k < 3; ++k) {
      const int32_t u = o.tri[t * 3 + k], v = o.tri[t * 3 + (k + 1) % 3];
      const size_t lo = static_cast<size_t>(std::min(u, v));
      const uint32_t upper = static_cast<uint32_t>(std::max(u, v));
      int32_t balance = 0;
      for (int32_t i = at[lo]; i < at[lo + 1]; ++i) {
        const uint32_t e = list[static_cast<size_t>(i)];
        if (e >> 1 == upper) balance += (e & 1u) != 0 ? 1 : -1;
      }
      if (balance != 0) o.rim[t] = static_cast<uint8_t>(o.rim[t] | 1u << k);
    }
  }
}

}  // namespace

const Solids& Preparer::Prepare(const Operands& read, Welds& welds, const Tolerance& tol) {
  bool all_kept[2];
  for (int s = 0; s < 2; ++s) {
    Solid& o = out_.op[s];
    o.pos.swap(welds.op[s].pos);
    all_kept[s] = Planes(read.op[s], welds.op[s].corner_vertex, tol, o);
  }
  // Both closed tests at once. A solid with every triangle kept is closed,
  // with no need to look again.
  auto closed = [&](int, int32_t begin, int32_t end) {
    for (int32_t s = begin; s < end; ++s) {
      Solid& o = out_.op[s];
      if (o.solid && all_kept[s]) {
        o.closed = true;
        o.rim.clear();
      } else {
        FindClosed(o, closing_[s].lists, closing_[s].list);
      }
    }
  };
  ForEach(2, 1, closed);
  return out_;
}

// A primitive built by summing angles can end its seam a few rounding steps
// away from where it began, farther apart than the tolerance: the welded
// operand then has edges used one way only, all of them along the seam.
// Their ends within the seam's reach of each other are made one vertex (the
// lower-numbered one's), so the operand is closed as it was meant to be;
// corners of edges used both ways are never moved, so no feature of a
// closed operand is touched. Whether every edge was paired already.
bool Preparer::CloseSeams(const std::vector<Vec>& pos, std::vector<int32_t>& idx, const Reach& seam) {
  std::vector<uint32_t>& list = seam_list_;
  ListEdges(idx, pos.size(), true, seam_edges_, list);
  // The unpaired edges' ends, found over the pool in runs of corners (in
  // any order: they are sorted).
  for (std::vector<int32_t>& found : seam_found_) found.clear();
  EachUnpaired(seam_edges_, list, 256, [&](int slot, int32_t lower, int32_t upper) {
    seam_found_[slot].push_back(lower);
    seam_found_[slot].push_back(upper);
  });
  std::vector<int32_t>& open = seam_open_;
  open.clear();
  for (const std::vector<int32_t>& found : seam_found_) open.insert(open.end(), found.begin(), found.end());
  if (open.empty()) return true;
  std::sort(open.begin(), open.end());
  open.erase(std::unique(open.begin(), open.end()), open.end());
  PointGrid& grid = seam_grid_;
  grid.Reset(seam, open.size());
  std::vector<int32_t>& rep = seam_rep_;
  rep.assign(pos.size(), -1);
  std::vector<int32_t>& owner = seam_owner_;
  owner.clear();
  for (const int32_t v : open) {
    const int32_t near = grid.Near(pos[static_cast<size_t>(v)]);
    if (near >= 0) {
      rep[static_cast<size_t>(v)] = owner[static_cast<size_t>(near)];
    } else {
      grid.Add(pos[static_cast<size_t>(v)]);
      owner.push_back(v);
    }
  }
  for (int32_t& i : idx) {
    if (rep[static_cast<size_t>(i)] >= 0) i = rep[static_cast<size_t>(i)];
  }
  return false;
}

// Seams closed, triangles with no area at this scale left out, the planes
// and boxes of the rest, over the pool. Whether every triangle was kept.
bool Preparer::Planes(const ReadOperand& read, std::vector<int32_t>& idx, const Tolerance& tol, Solid& o) {
  const size_t count = read.corners.size();
  const bool paired = CloseSeams(o.pos, idx, tol.seam);
  // A solid once its seams are joined, whatever slivers the weld leaves out
  // below (a result fed back in has some): the holes they leave are the
  // thin ones the result's fill closes.
  o.solid = paired ? count > 0 : EdgesPaired(idx, o.pos.size(), true, seam_edges_, seam_list_);
  // Triangles with a plane: judged over the pool in runs, then each run's
  // kept ones written at its place among all kept, in their order.
  const int32_t triangles = static_cast<int32_t>(count / 3);
  constexpr int32_t kRun = 512;
  const int32_t runs = (triangles + kRun - 1) / kRun;
  std::vector<uint8_t>& keep = keep_;
  std::vector<int32_t>& run_first = run_first_;
  keep.resize(static_cast<size_t>(triangles));
  auto normal = [&](size_t t, Vec& nn) {
    const Vec& p0 = o.pos[static_cast<size_t>(idx[t * 3])];
    const Vec& p1 = o.pos[static_cast<size_t>(idx[t * 3 + 1])];
    const Vec& p2 = o.pos[static_cast<size_t>(idx[t * 3 + 2])];
    nn = Cross(p1 - p0, p2 - p1);
    return std::sqrt(Dot(nn, nn));
  };
  const size_t total = static_cast<size_t>(CountRuns(runs, run_first, 0, [&](int32_t r) {
    int32_t kept = 0;
    const Run items = RunOf(r, kRun, triangles);
    for (size_t t = static_cast<size_t>(items.begin); t < static_cast<size_t>(items.end); ++t) {
      const int32_t i0 = idx[t * 3], i1 = idx[t * 3 + 1], i2 = idx[t * 3 + 2];
      keep[t] = 0;
      if (i0 == i1 || i1 == i2 || i2 == i0) continue;
      const Vec& p0 = o.pos[static_cast<size_t>(i0)];
      const Vec& p1 = o.pos[static_cast<size_t>(i1)];
      const Vec& p2 = o.pos[static_cast<size_t>(i2)];
      Vec nn;
      const double len = normal(t, nn);
      const Vec e[3] = {p1 - p0, p2 - p1, p0 - p2};
      const double longest = std::sqrt(std::max({Dot(e[0], e[0]), Dot(e[1], e[1]), Dot(e[2], e[2])}));
      // Its least height is twice its area over its longest edge.
      if (!(len > 0.0) || len / longest <= tol.eps) continue;
      keep[t] = 1;
      ++kept;
    }
    return kept;
  }));
  std::vector<int32_t>& tri = o.tri;
  std::vector<float>& uv = o.uv;
  std::vector<int32_t>& group = o.group;
  tri.resize(total * 3);
  uv.resize(total * 6);
  group.resize(total);
  o.n.resize(total);
  o.d.resize(total);
  o.box.resize(total);
  WriteRuns(run_first, [&](int32_t r, int32_t at) {
    size_t k = static_cast<size_t>(at);
    const Run items = RunOf(r, kRun, triangles);
    for (size_t t = static_cast<size_t>(items.begin); t < static_cast<size_t>(items.end); ++t) {
      if (!keep[t]) continue;
      const Vec& p0 = o.pos[static_cast<size_t>(idx[t * 3])];
      const Vec& p1 = o.pos[static_cast<size_t>(idx[t * 3 + 1])];
      const Vec& p2 = o.pos[static_cast<size_t>(idx[t * 3 + 2])];
      Vec nn;
      const double len = normal(t, nn);
      const Vec unit = nn * (1.0 / len);
      for (size_t c = 0; c < 3; ++c) tri[k * 3 + c] = idx[t * 3 + c];
      for (size_t c = 0; c < 6; ++c) uv[k * 6 + c] = read.uv[t * 6 + c];
      group[k] = read.group[t];
      o.n[k] = unit;
      o.d[k] = -Dot(unit, p0);
      AABB b{p0, p0};
      Grow(b, p1);
      Grow(b, p2);
      const double pad = tol.box_pad;
      b.lo = b.lo - Vec{pad, pad, pad};
      b.hi = b.hi + Vec{pad, pad, pad};
      o.box[k] = b;
      ++k;
    }
  });
  return total == static_cast<size_t>(triangles);
}

}  // namespace csg
