#include "engine/mesh/csg/classify.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/mesh/csg/pool.h"

namespace csg {

namespace {

// Where the ray p + s d (d of unit length, s >= 0) comes within reach of the
// segment a b: the s of its nearest approach, or -1 when it stays farther.
double RayPassesBy(const Vec& p, const Vec& d, const Vec& a, const Vec& b, double reach) {
  const Vec e = b - a, r = p - a;
  const double ee = Dot(e, e), de = Dot(d, e), dr = Dot(d, r), er = Dot(e, r);
  if (!(ee > 0.0)) return -1.0;
  const double den = ee - de * de;
  double s = den > 0.0 ? std::max(0.0, (de * er - dr * ee) / den) : 0.0;
  double t = (de * s + er) / ee;
  if (t < 0.0) {
    t = 0.0;
    s = std::max(0.0, -dr);
  } else if (t > 1.0) {
    t = 1.0;
    s = std::max(0.0, de - dr);
  }
  const Vec off = r + d * s - e * t;
  return Dot(off, off) <= reach * reach ? s : -1.0;
}

// Whether p lies inside operand o (its tree and bounds b): the nearest
// surface along a ray faces away from p. Rays in a few fixed directions,
// none along an axis; a hit that grazes an edge or runs along its face is
// not trusted and the next direction is tried. So is a ray that passes
// within eps of a rim before its hit: a result fed back in is closed only
// with its slivers, which the weld leaves out, and a ray can slip through
// the needle one leaves (every point of a left-out sliver lies within eps
// of its longest edge) and miss the wall behind it. Should no ray be clear
// of both, the first that only passed by a rim decides.
bool Inside(const Solid& o, const BoxTree& tree, const AABB& b, const Vec& p, const Tolerance& tol) {
  if (p.x < b.lo.x || p.y < b.lo.y || p.z < b.lo.z || p.x > b.hi.x || p.y > b.hi.y || p.z > b.hi.z) return false;
  static const Vec kDirs[] = {{0.5377, 0.8236, 0.1803},   {-0.3124, 0.4410, -0.8413}, {0.7071, -0.5833, 0.3999},
                              {-0.6210, -0.2951, 0.7261}, {0.1139, -0.9377, -0.3282}, {-0.8821, 0.3717, 0.2893},
                              {0.4301, 0.1729, -0.8861},  {-0.2063, -0.6644, -0.7185}};
  bool inside = false;
  int fallback = -1;
  for (const Vec& d0 : kDirs) {
    const Vec d = d0 * (1.0 / std::sqrt(Dot(d0, d0)));
    const Vec inv{1.0 / d.x, 1.0 / d.y, 1.0 / d.z};
    double t_max = std::numeric_limits<double>::infinity();
    int32_t best = -1;
    bool trusted = true;
    // The nearest pass by a rim (the triangle's box holds the eps around
    // it, so every one before the hit is seen).
    double rim_at = std::numeric_limits<double>::infinity();
    tree.Ray(p, inv, t_max, [&](int32_t t, double& tm) {
      if (!o.rim.empty() && o.rim[static_cast<size_t>(t)] != 0) {
        for (int k = 0; k < 3; ++k) {
          if ((o.rim[static_cast<size_t>(t)] >> k & 1u) == 0) continue;
          const double s = RayPassesBy(p, d, o.P(t, k), o.P(t, (k + 1) % 3), tol.eps);
          if (s >= 0.0) rim_at = std::min(rim_at, s);
        }
      }
      const Vec& q0 = o.P(t, 0);
      const Vec e1 = o.P(t, 1) - q0, e2 = o.P(t, 2) - q0;
      const Vec h = Cross(d, e2);
      const double det = Dot(e1, h);
      const Vec n = Cross(e1, e2);
      const double scale = std::sqrt(Dot(n, n));
      const Vec s = p - q0;
      // Parallel to the face: it can at most run within it, which the
      // grazing test of the faces around catches.
      if (!(std::fabs(det) > tol.ray_parallel * scale)) return;
      const double inv_det = 1.0 / det;
      const double u = Dot(s, h) * inv_det;
      if (u < -tol.ray_slack || u > 1.0 + tol.ray_slack) return;
      const Vec q = Cross(s, e1);
      const double v = Dot(d, q) * inv_det;
      if (v < -tol.ray_slack || u + v > 1.0 + tol.ray_slack) return;
      const double dist = Dot(e2, q) * inv_det;
      if (dist < 0.0 || dist > tm) return;
      const double margin = tol.ray_graze;
      const bool graze = u < margin || v < margin || u + v > 1.0 - margin || std::fabs(det) < tol.ray_graze_det * scale;
      if (dist < tm) {
        tm = dist;
        best = t;
        trusted = !graze;
      } else if (graze) {
        trusted = false;
      }
    });
    const bool by_rim = std::isfinite(rim_at) && rim_at <= t_max;
    if (best < 0) {
      if (trusted && !by_rim) return false;
      if (trusted && fallback < 0) fallback = 0;
      continue;
    }
    inside = Dot(o.n[static_cast<size_t>(best)], d) > 0.0;
    if (trusted && !by_rim) return inside;
    if (trusted && fallback < 0) fallback = inside ? 1 : 0;
  }
  return fallback >= 0 ? fallback == 1 : inside;
}

// The side of one piece of o's triangle (its corners, centred at c) among
// the other operand (its tree and bounds).
Side PieceSide(const Solid& o, const CutList& cuts, const Solid& other, const BoxTree& tree, const AABB& bounds,
               const Piece& piece, const Vec* corners, const Vec& c, const Tolerance& tol) {
  const int32_t t = piece.tri;
  for (int32_t k = cuts.cop_first[static_cast<size_t>(t)]; k < cuts.cop_first[static_cast<size_t>(t) + 1]; ++k) {
    const int32_t r = cuts.coplanar[static_cast<size_t>(k)].second;
    // In r when no corner of the piece lies outside an edge line of r (the
    // same sides the cutting decided).
    bool in = true;
    for (int e = 0; e < 3 && in; ++e) {
      Vec n;
      double d = 0.0;
      other.EdgePlane(r, e, n, d);
      for (int32_t v = 0; v < piece.count && in; ++v) {
        in = Dot(n, corners[v]) + d >= -tol.eps;
      }
    }
    if (in) return Dot(o.n[static_cast<size_t>(t)], other.n[static_cast<size_t>(r)]) > 0.0 ? kSame : kOpposite;
  }
  return Inside(other, tree, bounds, c, tol) ? kInside : kOutside;
}

}  // namespace

// The edges listed at their lower corner with their triangle; the
// triangles on one edge are joined. A region's root is its least triangle
// however the joins come, so only which triangles share an edge matters.
void Classifier::JoinRegions(const Solid& o, const CutList& cuts) {
  const std::vector<int32_t>& at = region_edges_.at;
  std::vector<uint64_t>& list = corner_edges_;
  ListEdgesOf(
      o.Count(), o.pos.size(),
      [&](int32_t t, int k) { return o.tri[static_cast<size_t>(t) * 3 + static_cast<size_t>(k)]; }, true, region_edges_,
      list,
      [](int32_t u, int32_t v, int32_t t) {
        return static_cast<uint64_t>(static_cast<uint32_t>(std::max(u, v))) << 32 | static_cast<uint32_t>(t);
      },
      [&](int32_t t) { return !cuts.cut_any[static_cast<size_t>(t)]; });
  // Over the pool in runs of corners: a root is only ever hung under a
  // lower one, so each region's root is its least triangle whichever
  // thread joins what first.
  constexpr int32_t kRun = 1024;
  const int32_t corners = static_cast<int32_t>(at.size()) - 1;
  auto join = [&](int, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) {
      const Run run = RunOf(r, kRun, corners);
      for (int32_t v = run.begin; v < run.end; ++v) {
        for (int32_t i = at[static_cast<size_t>(v)]; i < at[static_cast<size_t>(v) + 1]; ++i) {
          const uint64_t e = list[static_cast<size_t>(i)];
          for (int32_t j = at[static_cast<size_t>(v)]; j < i; ++j) {
            const uint64_t f = list[static_cast<size_t>(j)];
            if ((f >> 32) != (e >> 32)) continue;
            regions_.Join(static_cast<int32_t>(f & 0xffffffffu), static_cast<int32_t>(e & 0xffffffffu));
            break;
          }
        }
      }
    }
  };
  ForEach(RunsOf(corners, kRun), 1, join);
}

const SideSets& Classifier::Classify(const Solids& solids, const Trees& trees, const CutLists& cuts, PieceSets& pieces,
                                     const Tolerance& tol) {
  for (int s = 0; s < 2; ++s) {
    const Solid& o = solids.op[s];
    const Solid& other = solids.op[1 - s];
    const BoxTree& tree = trees.tree[1 - s];
    const AABB& bounds = trees.bounds[1 - s];
    const CutList& list = cuts.op[s];
    const int32_t n = o.Count();
    // Regions of triangles no pair touched, joined across shared edges
    // (where the other operand is closed: otherwise each triangle is its
    // own).
    regions_.Reset(static_cast<size_t>(n));
    const bool regions = other.closed;
    if (regions) JoinRegions(o, list);
    // The pieces.
    Pieces& p = pieces.op[s];
    auto place = [&](int, int32_t begin, int32_t end) {
      for (int32_t i = begin; i < end; ++i) {
        const Span& span = p.spans[static_cast<size_t>(i)];
        Pieces::Lane& lane = p.lanes[span.lane];
        for (int32_t k = span.first[0]; k < span.last[0]; ++k) {
          Piece& piece = lane.pieces[static_cast<size_t>(k)];
          const Vec* corners = &lane.pos[static_cast<size_t>(piece.first)];
          Vec c{};
          for (int32_t v = 0; v < piece.count; ++v) c = c + corners[v];
          c = c * (1.0 / piece.count);
          piece.side = PieceSide(o, list, other, tree, bounds, piece, corners, c, tol);
        }
      }
    };
    ForEach(static_cast<int32_t>(p.spans.size()), WorkerPool::kChunk, place);
    // Whole triangles: a region is decided by a ray from its root, its
    // least triangle (over the pool: without regions every triangle is its
    // own).
    WholeSides& whole = out_.op[s];
    whole.region_side.assign(static_cast<size_t>(n), -1);
    std::vector<int32_t>& root = whole.root;
    root.resize(static_cast<size_t>(n));
    auto find = [&](int, int32_t begin, int32_t end) {
      for (int32_t t = begin; t < end; ++t) {
        if (!list.cut_any[static_cast<size_t>(t)]) root[static_cast<size_t>(t)] = regions ? regions_.Find(t) : t;
      }
    };
    ForEach(n, 1024, find);
    whole_roots_.clear();
    for (int32_t t = 0; t < n; ++t) {
      if (!list.cut_any[static_cast<size_t>(t)] && root[static_cast<size_t>(t)] == t) whole_roots_.push_back(t);
    }
    auto decide = [&](int, int32_t begin, int32_t end) {
      for (int32_t i = begin; i < end; ++i) {
        const int32_t t = whole_roots_[static_cast<size_t>(i)];
        const Vec c = (o.P(t, 0) + o.P(t, 1) + o.P(t, 2)) * (1.0 / 3.0);
        whole.region_side[static_cast<size_t>(t)] = Inside(other, tree, bounds, c, tol) ? kInside : kOutside;
      }
    };
    ForEach(static_cast<int32_t>(whole_roots_.size()), WorkerPool::kChunk, decide);
  }
  return out_;
}

}  // namespace csg
