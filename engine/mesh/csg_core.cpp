// MeshCSG: the mesh booleans in double precision with one tolerance per call.
//
// Both operands are read into world space as indexed triangle meshes (equal
// positions one vertex). Every pair of triangles, one of each operand, whose
// boxes touch is judged once, so that both sides of the pair agree: when the
// two lie in one plane and overlap, each is cut by the lines of the other's
// edges; when they cross, each is cut by the other's plane. Cutting a
// triangle keeps it as convex polygons over shared vertices, each vertex's
// side of each plane decided once, so that no two pieces of a triangle can
// disagree about where a cut runs. A piece then lies wholly inside, wholly
// outside or on the other operand's surface: on it when it lies in a
// triangle it was cut by in one plane (facing the same or the opposite
// way), otherwise inside or outside as a ray from its centre finds the
// other's surface. Triangles no pair touched are grouped into connected
// regions, one ray deciding each.
//
// Which pieces stay (a piece lying on the other's surface facing the same
// way is "same", facing it "opposite"):
//   union:        a's outside and same, b's outside
//   intersection: a's inside and same,  b's inside
//   difference:   a's outside and opposite, b's inside turned round
// b's pieces on a's surface always go: a's copy stands for them. An operand
// with itself so gives itself, itself and nothing, and solids touching along
// a face give no intersection and a closed union.
//
// The kept pieces' corners are welded within the tolerance and every edge
// is split at the welded corners lying on it, so that for closed operands
// the result is closed as it comes: nothing is filled.

#include "engine/mesh/csg/box_tree.h"
#include "engine/mesh/csg/edges.h"
#include "engine/mesh/csg/point_grid.h"
#include "engine/mesh/csg/point_weld.h"
#include "engine/mesh/csg/prepare.h"
#include "engine/mesh/csg/read.h"
#include "engine/mesh/csg/weld.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/mapped_room.h"
#include "engine/core/matrix.h"
#include "engine/core/worker_pool.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/csg/hash_table.h"
#include "engine/mesh/csg/scan.h"
#include "engine/mesh/csg/tolerance.h"
#include "engine/mesh/csg/union_find.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"
#include "engine/mesh/spare_arrays.h"
#include "engine/mesh/surface.h"

using namespace csg;

namespace {

constexpr int32_t kMaxSurfaceVerts = Surface::kMaxCorner + 1;
constexpr int32_t kTrisPerSurface = kMaxSurfaceVerts / 3;

// A cut a triangle takes: a plane.
struct Cut {
  int32_t tri;
  Vec n;
  double d;
};

// Where a triangle's pieces stand.
enum Side : uint8_t { kOutside = 0, kInside = 1, kSame = 2, kOpposite = 3 };

struct Piece {
  int32_t first;  // its corners in piece_pos (and piece_src)
  int32_t count;
  int32_t tri;    // the operand's triangle it is a piece of
  Side side;
};

struct OutTri {
  int32_t v[3];   // welded corners
  int32_t tri;    // source triangle
  uint8_t from_b;
};

// A welded corner lying on open edge `edge`, at t along it.
struct OnEdge {
  int32_t edge;
  double t;
  int32_t v;
};

// What one thread of the pool keeps: the pairs it judged and the pieces it
// cut, read back in the serial order by the spans below, and its cutting
// scratch.
struct Lane {
  std::vector<uint64_t> pairs;  // a's triangle << 32 | b's, overlapping
  std::vector<Cut> cuts[2];
  std::vector<std::pair<int32_t, int32_t>> coplanar[2];
  std::vector<Vec> piece_pos;
  std::vector<int32_t> piece_src;  // per piece corner: the operand's vertex it is, or -1
  std::vector<Piece> pieces;
  std::vector<Vec> lpos;
  std::vector<int32_t> lglobal;
  std::vector<double> ldist;
  std::vector<int8_t> lside;
  std::vector<std::vector<int32_t>> polys, next_polys;
  std::vector<std::array<int32_t, 3>> edge_cache;
  std::vector<std::pair<int32_t, int32_t>> open_edges;  // output triangle and edge, used other than once each way
  std::vector<int32_t> partners;
  std::vector<OnEdge> on;
};

// Where one item's output lies in its lane's lists: [first, last) of each.
struct Span {
  int32_t lane;
  int32_t first[2], last[2];
};

// An output edge no triangle uses the other way: triangle and which edge.
struct OpenEdge {
  int32_t tri, k;
};

// A kept polygon, gathered: its corners at [first, first + count) of the
// gathered corners, copied from corner `piece` of lane `lane`'s pieces (or,
// with lane -1, triangle tri's corners).
struct KeptPoly {
  int32_t first, count, tri, piece;
  int8_t lane;
  uint8_t side;
  bool flip;
};

struct Work {
  Reader reader;
  Welder welder;
  Preparer preparer;
  const Operands* read = nullptr;
  const Solid* op[2] = {nullptr, nullptr};
  BoxTree tree[2];
  AABB bounds[2];
  std::vector<Cut> cuts[2];
  std::vector<int32_t> cut_first[2];
  std::vector<std::pair<int32_t, int32_t>> coplanar[2];  // (triangle, other's triangle)
  std::vector<int32_t> cop_first[2];
  std::vector<uint8_t> cut_any[2];
  // Per triangle of a, the triangles of b whose boxes meet its box: at
  // [partner_first[i], partner_first[i + 1]) of partner_list.
  std::vector<std::array<int32_t, 2>> start_pairs;
  std::vector<int32_t> partner_first, partner_list;
  Lane lanes[WorkerPool::kMaxThreads];
  std::vector<Span> spans;
  std::vector<int32_t> cut_tris, cursor;
  // Regions.
  UnionFind regions, joined;
  std::vector<int8_t> region_side;
  // Output: its corners welded one after another as they come, or, with
  // gather set, the kept polygons gathered and then welded all at once.
  PointGrid weld;
  bool gather = false;
  std::vector<int32_t> weld_of[2];  // per operand vertex: its welded corner, or -1 / -2 as in WeldCorners
  std::vector<int32_t> emit_ids;
  std::vector<int32_t> root, whole_roots;
  std::vector<KeptPoly> kept;
  std::vector<Count2> gather_first;
  std::vector<Vec> poly_pos;
  std::vector<int32_t> poly_src;  // per gathered corner: the operands' vertex it is (a's first), or -1
  Firsts poly_firsts;
  std::vector<int32_t> poly_vertex, outline_size, run_first;
  WeldScratch weld_scratch;
  EdgeLists region_edges, output_edges;
  std::vector<Vec> verts;  // the output's corners
  const Vec& V(int32_t i) const { return verts[static_cast<size_t>(i)]; }
  std::vector<OutTri> out;
  std::vector<uint8_t> out_flip;
  // Splitting at corners.
  std::vector<OpenEdge> open;
  std::vector<AABB> open_box;
  std::vector<int32_t> ends, first_on, edge_of, outline, split_tris;
  std::vector<uint8_t> is_end;
  std::vector<uint8_t> unbalanced;  // per output corner: an end of an unpaired edge
  // Whether the last SplitAtCorners left every edge paired, told from the
  // uses of the edges it changed.
  bool closed_by_split = false;
  EdgeBalances changed_uses;
  std::vector<int32_t> replaced;  // triangles the split replaced by their first piece
  std::vector<uint32_t> edge_list;
  std::vector<uint64_t> corner_edges;
  std::vector<OnEdge> on;
  BoxTree open_tree;
  std::vector<Vec> collapse_grad;  // per corner: how the volume moves with it
  // Writing: per target surface, the output triangles it takes.
  std::vector<std::vector<int32_t>> per_target;
};

// Operands of a few hundred triangles are done in well under a millisecond
// on the calling thread, less than waking (or, on a first call, starting)
// helpers costs.
constexpr int32_t kSerialBelow = 1024;  // triangles of both operands
// The size of the parts of the operands' trees left to the queries.
constexpr int32_t kLeftPart = 512;

Work& Scratch() {
  static Work w;
  return w;
}


int8_t SideOf(double dist, double on) { return dist > on ? 1 : (dist < -on ? -1 : 0); }

// Judges every pair of a triangle of A and one of B whose boxes touch, and
// records the cuts each takes. A's triangles are shared out over the pool;
// each one's cuts are gathered in the order of A's triangles, as one thread
// walking them in turn would make them, so that every triangle takes its
// cuts in the same order whatever the number of threads.
void FindPairs(Work& w, const Tolerance& tol) {
  const double eps = tol.eps;
  const Solid& A = *w.op[0];
  const Solid& B = *w.op[1];
  const BoxTree& tree_a = w.tree[0];
  const BoxTree& tree_b = w.tree[1];
  for (Lane& lane : w.lanes) {
    for (int s = 0; s < 2; ++s) {
      lane.cuts[s].clear();
      lane.coplanar[s].clear();
    }
  }
  w.spans.resize(static_cast<size_t>(A.Count()));
  // Which of b's triangles each of a's meets, from both trees walked at
  // once (from the roots on one thread where parts are left, as they are
  // built when reached), gathered by a's triangle.
  {
    if (tree_a.PartsLeft() || tree_b.PartsLeft()) {
      w.start_pairs.assign(1, {0, 0});
    } else {
      tree_a.StartPairs(tree_b, static_cast<size_t>(Pool().Threads()) * 16, w.start_pairs);
    }
    for (Lane& lane : w.lanes) lane.pairs.clear();
    auto walk = [&](int slot, int32_t begin, int32_t end) {
      std::vector<uint64_t>& pairs = w.lanes[slot].pairs;
      for (int32_t k = begin; k < end; ++k) {
        const auto [a, b] = w.start_pairs[static_cast<size_t>(k)];
        tree_a.OverlapPairs(A.box, tree_b, B.box, a, b, [&](int32_t i, int32_t j) {
          pairs.push_back(static_cast<uint64_t>(i) << 32 | static_cast<uint32_t>(j));
        });
      }
    };
    ForEach(static_cast<int32_t>(w.start_pairs.size()), 1, walk);
    std::vector<int32_t>& first = w.partner_first;
    first.assign(static_cast<size_t>(A.Count()) + 1, 0);
    size_t total = 0;
    for (const Lane& lane : w.lanes) {
      for (const uint64_t p : lane.pairs) ++first[static_cast<size_t>(p >> 32) + 1];
      total += lane.pairs.size();
    }
    for (size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
    w.cursor.assign(first.begin(), first.end() - 1);
    w.partner_list.resize(total);
    for (const Lane& lane : w.lanes) {
      for (const uint64_t p : lane.pairs) {
        w.partner_list[static_cast<size_t>(w.cursor[static_cast<size_t>(p >> 32)]++)] =
            static_cast<int32_t>(p & 0xffffffffu);
      }
    }
  }
  auto edge_plane = [](const Solid& o, int32_t t, int k, Cut& c) {
    const Vec& p = o.P(t, k);
    const Vec& q = o.P(t, (k + 1) % 3);
    Vec n = Cross(o.n[static_cast<size_t>(t)], q - p);
    n = n * (1.0 / std::sqrt(Dot(n, n)));
    c.n = n;
    c.d = -Dot(n, p);
  };
  auto judge = [&](int slot, int32_t begin, int32_t end) {
    Lane& lane = w.lanes[slot];
    for (int32_t i = begin; i < end; ++i) {
      Span& span = w.spans[static_cast<size_t>(i)];
      span.lane = slot;
      for (int s = 0; s < 2; ++s) span.first[s] = static_cast<int32_t>(lane.cuts[s].size());
      const Vec& ni = A.n[static_cast<size_t>(i)];
      const double di = A.d[static_cast<size_t>(i)];
      // The partners, those whose boxes meet i's (no other can cross it), in
      // the order of B's triangles, not as the tree holds them: a
      // triangle's cuts are taken in that order, so the pieces do not
      // depend on how the tree was built.
      std::vector<int32_t>& partners = lane.partners;
      partners.assign(w.partner_list.begin() + w.partner_first[static_cast<size_t>(i)],
                      w.partner_list.begin() + w.partner_first[static_cast<size_t>(i) + 1]);
      std::sort(partners.begin(), partners.end());
      for (const int32_t j : partners) [&] {
        const Vec& nj = B.n[static_cast<size_t>(j)];
        const double dj = B.d[static_cast<size_t>(j)];
        int8_t sb[3], sa[3];
        int pos_b = 0, neg_b = 0, pos_a = 0, neg_a = 0;
        for (int k = 0; k < 3; ++k) {
          sb[k] = SideOf(Dot(ni, B.P(j, k)) + di, eps);
          sa[k] = SideOf(Dot(nj, A.P(i, k)) + dj, eps);
          pos_b += sb[k] > 0;
          neg_b += sb[k] < 0;
          pos_a += sa[k] > 0;
          neg_a += sa[k] < 0;
        }
        if ((pos_b == 0 && neg_b == 0) || (pos_a == 0 && neg_a == 0)) {
          // One plane. Overlapping with area? Test with the edge lines: T is
          // apart from R when all its corners lie outside one edge line of R
          // (or the other way round).
          for (int side = 0; side < 2; ++side) {
            const Solid& O = side == 0 ? B : A;  // owner of the lines
            const Solid& X = side == 0 ? A : B;
            const int32_t o = side == 0 ? j : i, x = side == 0 ? i : j;
            for (int k = 0; k < 3; ++k) {
              Cut c{};
              edge_plane(O, o, k, c);
              int inside = 0;
              for (int m = 0; m < 3; ++m) inside += Dot(c.n, X.P(x, m)) + c.d > eps;
              if (inside == 0) return;
            }
          }
          for (int k = 0; k < 3; ++k) {
            Cut c{};
            c.tri = i;
            edge_plane(B, j, k, c);
            lane.cuts[0].push_back(c);
            c.tri = j;
            edge_plane(A, i, k, c);
            lane.cuts[1].push_back(c);
          }
          lane.coplanar[0].push_back({i, j});
          lane.coplanar[1].push_back({j, i});
          return;
        }
        // Crossing or touching: neither lies strictly on one side of the
        // other's plane.
        if (pos_b == 3 || neg_b == 3 || pos_a == 3 || neg_a == 3) return;
        lane.cuts[0].push_back({i, nj, dj});
        lane.cuts[1].push_back({j, ni, di});
      }();
      for (int s = 0; s < 2; ++s) span.last[s] = static_cast<int32_t>(lane.cuts[s].size());
    }
  };
  ForEach(A.Count(), 64, judge);
  // Each side's cuts by triangle, in the order of A's triangles within one
  // (a stable counting sort straight from the lanes).
  for (int s = 0; s < 2; ++s) {
    const int32_t n = w.op[s]->Count();
    std::vector<int32_t>& first = w.cut_first[s];
    first.assign(static_cast<size_t>(n) + 1, 0);
    for (const Lane& lane : w.lanes) {
      for (const Cut& c : lane.cuts[s]) ++first[static_cast<size_t>(c.tri) + 1];
    }
    for (int32_t t = 0; t < n; ++t) first[static_cast<size_t>(t) + 1] += first[static_cast<size_t>(t)];
    w.cut_any[s].resize(static_cast<size_t>(n));
    for (int32_t t = 0; t < n; ++t) {
      w.cut_any[s][static_cast<size_t>(t)] = first[static_cast<size_t>(t) + 1] > first[static_cast<size_t>(t)];
    }
    w.cursor.assign(first.begin(), first.end() - 1);
    w.cuts[s].resize(static_cast<size_t>(first[static_cast<size_t>(n)]));
    for (const Span& span : w.spans) {
      const std::vector<Cut>& from = w.lanes[span.lane].cuts[s];
      for (int32_t k = span.first[s]; k < span.last[s]; ++k) {
        const Cut& c = from[static_cast<size_t>(k)];
        w.cuts[s][static_cast<size_t>(w.cursor[static_cast<size_t>(c.tri)]++)] = c;
      }
    }
    std::vector<std::pair<int32_t, int32_t>>& cop = w.coplanar[s];
    cop.clear();
    for (const Lane& lane : w.lanes) cop.insert(cop.end(), lane.coplanar[s].begin(), lane.coplanar[s].end());
    std::sort(cop.begin(), cop.end());
    w.cop_first[s].assign(static_cast<size_t>(n) + 1, 0);
    for (const auto& c : cop) ++w.cop_first[s][static_cast<size_t>(c.first) + 1];
    for (int32_t t = 0; t < n; ++t) w.cop_first[s][static_cast<size_t>(t) + 1] += w.cop_first[s][static_cast<size_t>(t)];
  }
}

// Cuts triangle t of side s by all its planes, appending its pieces.
void CutTriangle(const Work& w, Lane& l, int s, int32_t t, const Tolerance& tol) {
  const Solid& o = *w.op[s];
  l.lpos.clear();
  l.lglobal.clear();
  for (int k = 0; k < 3; ++k) {
    l.lpos.push_back(o.P(t, k));
    l.lglobal.push_back(o.tri[static_cast<size_t>(t) * 3 + static_cast<size_t>(k)]);
  }
  if (l.polys.empty()) l.polys.emplace_back();
  size_t npolys = 1;
  l.polys[0].assign({0, 1, 2});
  const int32_t first = w.cut_first[s][static_cast<size_t>(t)], last = w.cut_first[s][static_cast<size_t>(t) + 1];
  for (int32_t c = first; c < last; ++c) {
    const Cut& cut = w.cuts[s][static_cast<size_t>(c)];
    l.ldist.resize(l.lpos.size());
    l.lside.resize(l.lpos.size());
    bool pos = false, neg = false;
    // A corner within the tolerance of the plane lies on it, so that a cut
    // passing by a corner runs through it rather than leaving a sliver. For
    // a plane nearly parallel to the triangle a corner that near can lie
    // far from where the plane crosses the triangle (its distance over the
    // sine of the angle between them): there only corners whose place along
    // the triangle is that near count.
    const Vec cross = Cross(cut.n, o.n[static_cast<size_t>(t)]);
    const double sine = std::sqrt(Dot(cross, cross));
    const double on = tol.OnCut(sine);
    for (size_t v = 0; v < l.lpos.size(); ++v) {
      l.ldist[v] = Dot(cut.n, l.lpos[v]) + cut.d;
      l.lside[v] = SideOf(l.ldist[v], on);
      pos = pos || l.lside[v] > 0;
      neg = neg || l.lside[v] < 0;
    }
    if (!pos || !neg) continue;
    l.edge_cache.clear();
    auto split_point = [&](int32_t p, int32_t q) {
      const int32_t lo = std::min(p, q), hi = std::max(p, q);
      for (const auto& e : l.edge_cache) {
        if (e[0] == lo && e[1] == hi) return e[2];
      }
      // Computed from the endpoint of the lower vertex number (across the
      // operand for corners), so that a neighbour cutting the same edge by
      // the same plane finds the same point.
      int32_t from = lo, to = hi;
      if (l.lglobal[static_cast<size_t>(lo)] >= 0 && l.lglobal[static_cast<size_t>(hi)] >= 0 &&
          l.lglobal[static_cast<size_t>(lo)] > l.lglobal[static_cast<size_t>(hi)]) {
        std::swap(from, to);
      }
      const double df = l.ldist[static_cast<size_t>(from)], dt = l.ldist[static_cast<size_t>(to)];
      const Vec pf = l.lpos[static_cast<size_t>(from)], pt = l.lpos[static_cast<size_t>(to)];
      const Vec p_new = pf + (pt - pf) * (df / (df - dt));
      const int32_t id = static_cast<int32_t>(l.lpos.size());
      l.lpos.push_back(p_new);
      l.lglobal.push_back(-1);
      l.ldist.push_back(0.0);
      l.lside.push_back(0);
      l.edge_cache.push_back({lo, hi, id});
      return id;
    };
    size_t nnext = 0;
    // Room for every polygon splitting in two, made before any is taken.
    if (l.next_polys.size() < npolys * 2) l.next_polys.resize(npolys * 2);
    auto take = [&]() -> std::vector<int32_t>& {
      std::vector<int32_t>& v = l.next_polys[nnext++];
      v.clear();
      return v;
    };
    for (size_t pi = 0; pi < npolys; ++pi) {
      const std::vector<int32_t>& poly = l.polys[pi];
      bool ppos = false, pneg = false;
      for (const int32_t v : poly) {
        ppos = ppos || l.lside[static_cast<size_t>(v)] > 0;
        pneg = pneg || l.lside[static_cast<size_t>(v)] < 0;
      }
      if (!ppos || !pneg) {
        take() = poly;
        continue;
      }
      std::vector<int32_t>& front = take();
      std::vector<int32_t>& back = take();
      const size_t m = poly.size();
      for (size_t k = 0; k < m; ++k) {
        const int32_t p = poly[k], q = poly[(k + 1) % m];
        const int8_t sp = l.lside[static_cast<size_t>(p)], sq = l.lside[static_cast<size_t>(q)];
        if (sp >= 0) front.push_back(p);
        if (sp <= 0) back.push_back(p);
        if ((sp > 0 && sq < 0) || (sp < 0 && sq > 0)) {
          const int32_t x = split_point(p, q);
          front.push_back(x);
          back.push_back(x);
        }
      }
    }
    std::swap(l.polys, l.next_polys);
    npolys = nnext;
  }
  for (size_t pi = 0; pi < npolys; ++pi) {
    const std::vector<int32_t>& poly = l.polys[pi];
    if (poly.size() < 3) continue;
    Piece piece{static_cast<int32_t>(l.piece_pos.size()), static_cast<int32_t>(poly.size()), t, kOutside};
    for (const int32_t v : poly) {
      l.piece_pos.push_back(l.lpos[static_cast<size_t>(v)]);
      l.piece_src.push_back(l.lglobal[static_cast<size_t>(v)]);
    }
    l.pieces.push_back(piece);
  }
}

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

// Whether p lies inside operand o: the nearest surface along a ray faces
// away from p. Rays in a few fixed directions, none along an axis; a hit
// that grazes an edge or runs along its face is not trusted and the next
// direction is tried. So is a ray that passes within eps of a rim before
// its hit: a result fed back in is closed only with its slivers, which the
// weld leaves out, and a ray can slip through the needle one leaves (every
// point of a left-out sliver lies within eps of its longest edge) and miss
// the wall behind it. Should no ray be clear of both, the first that only
// passed by a rim decides.
bool Inside(const Solid& o, const BoxTree& tree, const AABB& b, const Vec& p, const Tolerance& tol) {
  if (p.x < b.lo.x || p.y < b.lo.y || p.z < b.lo.z || p.x > b.hi.x || p.y > b.hi.y || p.z > b.hi.z) return false;
  static const Vec kDirs[] = {{0.5377, 0.8236, 0.1803}, {-0.3124, 0.4410, -0.8413}, {0.7071, -0.5833, 0.3999},
                              {-0.6210, -0.2951, 0.7261}, {0.1139, -0.9377, -0.3282}, {-0.8821, 0.3717, 0.2893},
                              {0.4301, 0.1729, -0.8861}, {-0.2063, -0.6644, -0.7185}};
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

// The side of one piece of side s's triangle t, centred at c.
Side PieceSide(const Work& w, int s, const Piece& piece, const Vec* corners, const Vec& c, const Tolerance& tol) {
  const Solid& o = *w.op[s];
  const Solid& other = *w.op[1 - s];
  const int32_t t = piece.tri;
  for (int32_t k = w.cop_first[s][static_cast<size_t>(t)]; k < w.cop_first[s][static_cast<size_t>(t) + 1]; ++k) {
    const int32_t r = w.coplanar[s][static_cast<size_t>(k)].second;
    // In r when no corner of the piece lies outside an edge line of r (the
    // same sides the cutting decided).
    bool in = true;
    for (int e = 0; e < 3 && in; ++e) {
      const Vec& p = other.P(r, e);
      const Vec& q = other.P(r, (e + 1) % 3);
      Vec n = Cross(other.n[static_cast<size_t>(r)], q - p);
      n = n * (1.0 / std::sqrt(Dot(n, n)));
      const double d = -Dot(n, p);
      for (int32_t v = 0; v < piece.count && in; ++v) {
        in = Dot(n, corners[v]) + d >= -tol.eps;
      }
    }
    if (in) return Dot(o.n[static_cast<size_t>(t)], other.n[static_cast<size_t>(r)]) > 0.0 ? kSame : kOpposite;
  }
  return Inside(other, w.tree[1 - s], w.bounds[1 - s], c, tol) ? kInside : kOutside;
}

bool KeepSide(int s, Side side, int kind) {
  if (s == 0) {
    switch (side) {
      case kOutside: return kind != CSG_INTERSECT;
      case kInside: return kind == CSG_INTERSECT;
      case kSame: return kind == CSG_ADD || kind == CSG_INTERSECT;
      default: return kind == CSG_SUBTRACT;
    }
  }
  switch (side) {
    case kOutside: return kind == CSG_ADD;
    case kInside: return kind != CSG_ADD;
    case kSame: return false;
    default: return kind != CSG_ADD && kind != CSG_SUBTRACT && kind != CSG_INTERSECT;
  }
}

// A polygon's welded corners with repeats in a row (and at the end, of the
// first) left out, in place: how many are left.
int32_t CompactOutline(int32_t* ids, int32_t count) {
  int32_t m = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (m > 0 && ids[m - 1] == ids[k]) continue;
    ids[m++] = ids[k];
  }
  while (m > 1 && ids[m - 1] == ids[0]) --m;
  return m;
}

// Triangle k of the fan over a compacted outline (from its first corner),
// turned round for flip: false where two of its corners are one.
bool FanTriangle(const int32_t* ids, int32_t k, int32_t t, uint8_t from_b, bool flip, OutTri& tri) {
  tri = OutTri{{ids[0], ids[k], ids[k + 1]}, t, from_b};
  if (tri.v[0] == tri.v[1] || tri.v[1] == tri.v[2] || tri.v[2] == tri.v[0]) return false;
  if (flip) std::swap(tri.v[1], tri.v[2]);
  return true;
}

// Decides every triangle of side s and emits its kept pieces as welded
// output triangles, or with gather set, gathers them with their corners to
// be welded at once (EmitGathered).
void ClassifyAndEmit(Work& w, int s, int kind, const Tolerance& tol) {
  const Solid& o = *w.op[s];
  const int32_t n = o.Count();
  // Regions of triangles no pair touched, joined across shared edges.
  w.regions.Reset(static_cast<size_t>(n));
  const bool regions = w.op[1 - s]->closed;
  if (regions) {
    // The edges listed at their lower corner with their triangle; the
    // triangles on one edge are joined. A region's root is its least
    // triangle however the joins come, so only which triangles share an
    // edge matters.
    const std::vector<int32_t>& at = w.region_edges.at;
    std::vector<uint64_t>& list = w.corner_edges;
    ListEdgesOf(
        n, o.pos.size(), [&](int32_t t, int k) { return o.tri[static_cast<size_t>(t) * 3 + static_cast<size_t>(k)]; },
        true, w.region_edges, list,
        [](int32_t u, int32_t v, int32_t t) {
          return static_cast<uint64_t>(static_cast<uint32_t>(std::max(u, v))) << 32 | static_cast<uint32_t>(t);
        },
        [&](int32_t t) { return !w.cut_any[s][static_cast<size_t>(t)]; });
    // Over the pool in runs of corners: a root is only ever hung under a
    // lower one, so each region's root is its least triangle whichever
    // thread joins what first.
    constexpr int32_t kRun = 1024;
    const int32_t corners = static_cast<int32_t>(at.size()) - 1;
    auto join = [&](int, int32_t begin, int32_t end) {
      for (int32_t r = begin; r < end; ++r) {
        for (int32_t v = r * kRun; v < std::min(corners, (r + 1) * kRun); ++v) {
          for (int32_t i = at[static_cast<size_t>(v)]; i < at[static_cast<size_t>(v) + 1]; ++i) {
            const uint64_t e = list[static_cast<size_t>(i)];
            for (int32_t j = at[static_cast<size_t>(v)]; j < i; ++j) {
              const uint64_t f = list[static_cast<size_t>(j)];
              if ((f >> 32) != (e >> 32)) continue;
              w.regions.Join(static_cast<int32_t>(f & 0xffffffffu), static_cast<int32_t>(e & 0xffffffffu));
              break;
            }
          }
        }
      }
    };
    ForEach((corners + kRun - 1) / kRun, 1, join);
  }
  w.region_side.assign(static_cast<size_t>(n), -1);
  const bool flip = s == 1 && kind == CSG_SUBTRACT;
  // Pieces of cut triangles: cut and placed over the pool (the rays are
  // most of the work).
  w.cut_tris.clear();
  for (int32_t t = 0; t < n; ++t) {
    if (w.cut_any[s][static_cast<size_t>(t)]) w.cut_tris.push_back(t);
  }
  for (Lane& lane : w.lanes) {
    lane.pieces.clear();
    lane.piece_pos.clear();
    lane.piece_src.clear();
  }
  w.spans.resize(w.cut_tris.size());
  auto cut = [&](int slot, int32_t begin, int32_t end) {
    Lane& lane = w.lanes[slot];
    for (int32_t i = begin; i < end; ++i) {
      Span& span = w.spans[static_cast<size_t>(i)];
      span.lane = slot;
      span.first[0] = static_cast<int32_t>(lane.pieces.size());
      CutTriangle(w, lane, s, w.cut_tris[static_cast<size_t>(i)], tol);
      span.last[0] = static_cast<int32_t>(lane.pieces.size());
      for (int32_t k = span.first[0]; k < span.last[0]; ++k) {
        Piece& piece = lane.pieces[static_cast<size_t>(k)];
        const Vec* corners = &lane.piece_pos[static_cast<size_t>(piece.first)];
        Vec c{};
        for (int32_t v = 0; v < piece.count; ++v) c = c + corners[v];
        c = c * (1.0 / piece.count);
        piece.side = PieceSide(w, s, piece, corners, c, tol);
      }
    }
  };
  ForEach(static_cast<int32_t>(w.cut_tris.size()), WorkerPool::kChunk, cut);
  // Whole triangles: a region is decided by a ray from its root, its least
  // triangle (over the pool: without regions every triangle is its own).
  std::vector<int32_t>& root = w.root;
  root.resize(static_cast<size_t>(n));
  auto find = [&](int, int32_t begin, int32_t end) {
    for (int32_t t = begin; t < end; ++t) {
      if (!w.cut_any[s][static_cast<size_t>(t)]) root[static_cast<size_t>(t)] = regions ? w.regions.Find(t) : t;
    }
  };
  ForEach(n, 1024, find);
  w.whole_roots.clear();
  for (int32_t t = 0; t < n; ++t) {
    if (!w.cut_any[s][static_cast<size_t>(t)] && root[static_cast<size_t>(t)] == t) w.whole_roots.push_back(t);
  }
  auto decide = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const int32_t t = w.whole_roots[static_cast<size_t>(i)];
      const Vec c = (o.P(t, 0) + o.P(t, 1) + o.P(t, 2)) * (1.0 / 3.0);
      w.region_side[static_cast<size_t>(t)] = Inside(*w.op[1 - s], w.tree[1 - s], w.bounds[1 - s], c, tol) ? kInside : kOutside;
    }
  };
  ForEach(static_cast<int32_t>(w.whole_roots.size()), WorkerPool::kChunk, decide);
  auto whole_kept = [&](int32_t t) {
    return !w.cut_any[s][static_cast<size_t>(t)] &&
           KeepSide(s, static_cast<Side>(w.region_side[static_cast<size_t>(root[static_cast<size_t>(t)])]), kind);
  };
  // The kept pieces, then the kept whole triangles, in the order of their
  // triangles.
  if (w.gather) {
    // Their corners gathered, to be welded all at once over the pool:
    // runs of spans, then runs of whole triangles, each counted and then
    // written at its place among all.
    constexpr int32_t kRun = 512;
    const int32_t span_runs = static_cast<int32_t>((w.spans.size() + kRun - 1) / kRun);
    const int32_t runs = span_runs + (n + kRun - 1) / kRun;
    std::vector<Count2>& run_first = w.gather_first;  // polygons, corners
    // Calls f(polygon) for each kept polygon of run r, in order.
    auto each = [&](int32_t r, auto&& f) {
      if (r < span_runs) {
        const size_t last = std::min(w.spans.size(), static_cast<size_t>(r + 1) * kRun);
        for (size_t i = static_cast<size_t>(r) * kRun; i < last; ++i) {
          const Span& span = w.spans[i];
          for (int32_t k = span.first[0]; k < span.last[0]; ++k) {
            const Piece& piece = w.lanes[span.lane].pieces[static_cast<size_t>(k)];
            if (KeepSide(s, piece.side, kind)) {
              f(KeptPoly{0, piece.count, piece.tri, piece.first, static_cast<int8_t>(span.lane), static_cast<uint8_t>(s), flip});
            }
          }
        }
        return;
      }
      const int32_t from = (r - span_runs) * kRun;
      for (int32_t t = from; t < std::min(n, from + kRun); ++t) {
        if (whole_kept(t)) f(KeptPoly{0, 3, t, -1, -1, static_cast<uint8_t>(s), flip});
      }
    };
    const Count2 before{static_cast<int32_t>(w.kept.size()), static_cast<int32_t>(w.poly_pos.size())};
    const Count2 total = CountRuns(runs, run_first, before, [&](int32_t r) {
      Count2 c{0, 0};
      each(r, [&](const KeptPoly& p) {
        ++c[0];
        c[1] += p.count;
      });
      return c;
    });
    w.kept.resize(static_cast<size_t>(total[0]));
    w.poly_pos.resize(static_cast<size_t>(total[1]));
    w.poly_src.resize(w.poly_pos.size());
    // The corners that are vertices of an operand, by one numbering of
    // both operands' vertices (a's first).
    const int32_t src_base = s == 0 ? 0 : static_cast<int32_t>(w.op[0]->pos.size());
    WriteRuns(run_first, [&](int32_t r, const Count2& first) {
      int32_t at = first[0], corner = first[1];
      each(r, [&](KeptPoly p) {
        p.first = corner;
        Vec* to = &w.poly_pos[static_cast<size_t>(corner)];
        int32_t* src = &w.poly_src[static_cast<size_t>(corner)];
        if (p.lane < 0) {
          for (int k = 0; k < 3; ++k) {
            to[k] = o.P(p.tri, k);
            src[k] = src_base + o.tri[static_cast<size_t>(p.tri) * 3 + static_cast<size_t>(k)];
          }
        } else {
          const Vec* c = &w.lanes[p.lane].piece_pos[static_cast<size_t>(p.piece)];
          std::copy(c, c + p.count, to);
          const int32_t* from = &w.lanes[p.lane].piece_src[static_cast<size_t>(p.piece)];
          for (int32_t k = 0; k < p.count; ++k) src[k] = from[k] < 0 ? -1 : src_base + from[k];
        }
        w.kept[static_cast<size_t>(at++)] = p;
        corner += p.count;
      });
    });
    return;
  }
  // Or emitted one after another, each corner welded as it comes, since
  // the weld depends on the order the corners come in. A corner that is
  // one of the operand's vertices welds as that vertex's first corner did
  // when that one landed exactly on a welded corner (see WeldCorners), so
  // such vertices are looked up once.
  std::vector<int32_t>& known = w.weld_of[s];
  known.assign(o.pos.size(), -1);
  auto emit = [&](const Vec* poly, const int32_t* src, int32_t count, int32_t t) {
    // A piece has as many corners as the cuts that bound it: a large
    // triangle inside a fine curved operand can take more than a hundred.
    std::vector<int32_t>& ids = w.emit_ids;
    ids.resize(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
      int32_t* memo = src[k] >= 0 ? &known[static_cast<size_t>(src[k])] : nullptr;
      int32_t id = memo != nullptr ? *memo : -1;
      if (id < 0) {
        id = w.weld.Near(poly[k]);
        if (id < 0) id = w.weld.Add(poly[k]);
        if (memo != nullptr && *memo == -1) {
          const Vec& q = w.weld.At(id);
          *memo = q.x == poly[k].x && q.y == poly[k].y && q.z == poly[k].z ? id : -2;
        }
      }
      ids[static_cast<size_t>(k)] = id;
    }
    const int32_t m = CompactOutline(ids.data(), count);
    for (int32_t k = 1; k + 1 < m; ++k) {
      OutTri tri{};
      if (FanTriangle(ids.data(), k, t, static_cast<uint8_t>(s), flip, tri)) w.out.push_back(tri);
    }
  };
  for (const Span& span : w.spans) {
    const Lane& lane = w.lanes[span.lane];
    for (int32_t k = span.first[0]; k < span.last[0]; ++k) {
      const Piece& piece = lane.pieces[static_cast<size_t>(k)];
      if (!KeepSide(s, piece.side, kind)) continue;
      emit(&lane.piece_pos[static_cast<size_t>(piece.first)], &lane.piece_src[static_cast<size_t>(piece.first)],
           piece.count, piece.tri);
    }
  }
  for (int32_t t = 0; t < n; ++t) {
    if (!whole_kept(t)) continue;
    const Vec p[3] = {o.P(t, 0), o.P(t, 1), o.P(t, 2)};
    emit(p, &o.tri[static_cast<size_t>(t) * 3], 3, t);
  }
}

// Welds the gathered corners of the kept polygons over the pool and fans
// each polygon into output triangles, as emitting them one after another
// would.
void EmitGathered(Work& w, const Tolerance& tol) {
  std::vector<int32_t>& ids = w.poly_vertex;
  WeldBySource(w.poly_pos.data(), w.poly_src.data(), static_cast<int32_t>(w.poly_pos.size()),
               static_cast<int32_t>(w.op[0]->pos.size() + w.op[1]->pos.size()), tol.weld, w.weld_scratch, w.poly_firsts,
               ids, w.verts);
  const std::vector<KeptPoly>& kept = w.kept;
  // Each polygon's outline compacted, and its triangles counted, then
  // written at their place among all.
  constexpr int32_t kRun = 256;
  const int32_t runs = static_cast<int32_t>((kept.size() + kRun - 1) / kRun);
  std::vector<int32_t>& run_first = w.run_first;
  std::vector<int32_t>& outline = w.outline_size;
  outline.resize(kept.size());
  const int32_t n = static_cast<int32_t>(kept.size());
  const int32_t tris = CountRuns(runs, run_first, 0, [&](int32_t r) {
    int32_t count = 0;
    const Run items = RunOf(r, kRun, n);
    for (size_t i = static_cast<size_t>(items.begin); i < static_cast<size_t>(items.end); ++i) {
      const KeptPoly& p = kept[i];
      int32_t* c = &ids[static_cast<size_t>(p.first)];
      const int32_t m = CompactOutline(c, p.count);
      outline[i] = m;
      for (int32_t k = 1; k + 1 < m; ++k) {
        OutTri tri{};
        count += FanTriangle(c, k, p.tri, p.side, p.flip, tri);
      }
    }
    return count;
  });
  w.out.resize(static_cast<size_t>(tris));
  WriteRuns(run_first, [&](int32_t r, int32_t first) {
    size_t at = static_cast<size_t>(first);
    const Run items = RunOf(r, kRun, n);
    for (size_t i = static_cast<size_t>(items.begin); i < static_cast<size_t>(items.end); ++i) {
      const KeptPoly& p = kept[i];
      const int32_t* c = &ids[static_cast<size_t>(p.first)];
      for (int32_t k = 1; k + 1 < outline[i]; ++k) {
        if (FanTriangle(c, k, p.tri, p.side, p.flip, w.out[at])) ++at;
      }
    }
  });
}

// The output's edges listed at their lower corner, each as its upper corner
// and whether it runs upward: the triangles come out in the order of their
// sources, so a corner's few edges are read together rather than hashed all
// over memory.
void ListOutputEdges(Work& w) {
  ListEdgesOf(
      static_cast<int32_t>(w.out.size()), w.verts.size(),
      [&](int32_t t, int k) { return w.out[static_cast<size_t>(t)].v[k]; }, true, w.output_edges, w.edge_list);
}

// How many output triangles use u -> v (from ListOutputEdges).
int32_t OutputEdgeUses(const Work& w, int32_t u, int32_t v) {
  const uint32_t c = EdgeCode(u, v);
  const int32_t lo = std::min(u, v);
  int32_t n = 0;
  for (int32_t i = w.output_edges.at[static_cast<size_t>(lo)]; i < w.output_edges.at[static_cast<size_t>(lo) + 1]; ++i) {
    n += w.edge_list[static_cast<size_t>(i)] == c;
  }
  return n;
}

// Splits every output edge at the welded corners lying on it (within reach),
// fanning each split triangle from its centre. Only edges that no triangle
// uses the other way can need it, and only their ends can lie on them.
// Gives the number of such edges it found.
int SplitAtCorners(Work& w, double reach) {
  w.closed_by_split = false;
  ListOutputEdges(w);
  // One pass over each corner's few edges, in order, marks the ends of the
  // unpaired ones: a result closed as it stands (the demo's cubes, and a
  // curved one once split) is told by it, and otherwise only edges between
  // two marked corners need looking up both ways below.
  std::vector<uint8_t>& unbalanced = w.unbalanced;
  {
    constexpr int32_t kRun = 512;
    const int32_t corners = static_cast<int32_t>(w.output_edges.at.size()) - 1;
    unbalanced.assign(static_cast<size_t>(std::max(corners, 0)), 0);
    std::atomic<bool> unpaired{false};
    auto look = [&](int, int32_t begin, int32_t end) {
      bool found = false;
      for (int32_t r = begin; r < end; ++r) {
        const int32_t last = std::min(corners, (r + 1) * kRun);
        for (int32_t v = r * kRun; v < last; ++v) {
          for (int32_t i = w.output_edges.at[static_cast<size_t>(v)]; i < w.output_edges.at[static_cast<size_t>(v) + 1]; ++i) {
            int32_t balance = 0;
            if (FirstEntry(w.output_edges.at, w.edge_list, static_cast<size_t>(v), i, balance) && balance != 0) {
              // The upper end may be another run's corner.
              const size_t upper = w.edge_list[static_cast<size_t>(i)] >> 1;
              __atomic_store_n(&unbalanced[static_cast<size_t>(v)], uint8_t{1}, __ATOMIC_RELAXED);
              __atomic_store_n(&unbalanced[upper], uint8_t{1}, __ATOMIC_RELAXED);
              found = true;
            }
          }
        }
      }
      if (found) unpaired.store(true, std::memory_order_relaxed);
    };
    ForEach((corners + kRun - 1) / kRun, 1, look);
    if (!unpaired.load()) return 0;
  }
  // The unpaired edges, looked up over the pool in runs of triangles and
  // gathered in the triangles' order.
  constexpr int32_t kRun = 1024;
  const int32_t runs = static_cast<int32_t>((w.out.size() + kRun - 1) / kRun);
  for (Lane& lane : w.lanes) lane.open_edges.clear();
  w.spans.resize(static_cast<size_t>(runs));
  auto find = [&](int slot, int32_t begin, int32_t end) {
    Lane& lane = w.lanes[slot];
    for (int32_t r = begin; r < end; ++r) {
      Span& span = w.spans[static_cast<size_t>(r)];
      span.lane = slot;
      span.first[0] = static_cast<int32_t>(lane.open_edges.size());
      const size_t last = std::min(w.out.size(), static_cast<size_t>(r + 1) * kRun);
      for (size_t t = static_cast<size_t>(r) * kRun; t < last; ++t) {
        for (int k = 0; k < 3; ++k) {
          const int32_t u = w.out[t].v[k], v = w.out[t].v[(k + 1) % 3];
          if (!unbalanced[static_cast<size_t>(u)] || !unbalanced[static_cast<size_t>(v)]) continue;
          if (OutputEdgeUses(w, u, v) == OutputEdgeUses(w, v, u)) continue;
          lane.open_edges.push_back({static_cast<int32_t>(t), k});
        }
      }
      span.last[0] = static_cast<int32_t>(lane.open_edges.size());
    }
  };
  ForEach(runs, 1, find);
  std::vector<OpenEdge>& open = w.open;
  std::vector<AABB>& boxes = w.open_box;
  std::vector<int32_t>& ends = w.ends;
  // Gathered over the pool in the runs' order, each edge with its box, and
  // its ends marked: the corners marked, in order, are the ends.
  std::vector<int32_t>& run_first = w.run_first;
  run_first.assign(static_cast<size_t>(runs) + 1, 0);
  for (int32_t r = 0; r < runs; ++r) {
    const Span& span = w.spans[static_cast<size_t>(r)];
    run_first[static_cast<size_t>(r) + 1] = run_first[static_cast<size_t>(r)] + span.last[0] - span.first[0];
  }
  const size_t open_count = static_cast<size_t>(run_first[static_cast<size_t>(runs)]);
  if (open_count == 0) return 0;
  open.resize(open_count);
  boxes.resize(open_count);
  std::vector<uint8_t>& is_end = w.is_end;
  is_end.assign(w.verts.size(), 0);
  auto gather = [&](int, int32_t begin, int32_t end) {
    for (int32_t r = begin; r < end; ++r) {
      const Span& span = w.spans[static_cast<size_t>(r)];
      const Lane& lane = w.lanes[span.lane];
      size_t at = static_cast<size_t>(run_first[static_cast<size_t>(r)]);
      for (int32_t i = span.first[0]; i < span.last[0]; ++i, ++at) {
        const auto [t, k] = lane.open_edges[static_cast<size_t>(i)];
        const int32_t u = w.out[static_cast<size_t>(t)].v[k], v = w.out[static_cast<size_t>(t)].v[(k + 1) % 3];
        open[at] = {t, k};
        const Vec& p = w.V(u);
        const Vec& q = w.V(v);
        boxes[at] = {{std::min(p.x, q.x) - reach, std::min(p.y, q.y) - reach, std::min(p.z, q.z) - reach},
                     {std::max(p.x, q.x) + reach, std::max(p.y, q.y) + reach, std::max(p.z, q.z) + reach}};
        __atomic_store_n(&is_end[static_cast<size_t>(u)], uint8_t{1}, __ATOMIC_RELAXED);
        __atomic_store_n(&is_end[static_cast<size_t>(v)], uint8_t{1}, __ATOMIC_RELAXED);
      }
    }
  };
  ForEach(runs, 1, gather);
  ends.clear();
  for (size_t c = 0; c < is_end.size(); ++c) {
    if (is_end[c]) ends.push_back(static_cast<int32_t>(c));
  }
  BoxTree& tree = w.open_tree;
  BuildOnPool(tree, boxes);
  // Per open edge, the corners on it with their place along it: looked up
  // over the pool in runs of ends, gathered in the ends' order.
  constexpr int32_t kEndRun = 256;
  const int32_t end_runs = static_cast<int32_t>((ends.size() + kEndRun - 1) / kEndRun);
  for (Lane& lane : w.lanes) lane.on.clear();
  w.spans.resize(static_cast<size_t>(end_runs));
  const double e2 = reach * reach;
  auto near = [&](int slot, int32_t begin, int32_t end) {
    Lane& lane = w.lanes[slot];
    for (int32_t r = begin; r < end; ++r) {
      Span& span = w.spans[static_cast<size_t>(r)];
      span.lane = slot;
      span.first[0] = static_cast<int32_t>(lane.on.size());
      const size_t last = std::min(ends.size(), static_cast<size_t>(r + 1) * kEndRun);
      for (size_t i = static_cast<size_t>(r) * kEndRun; i < last; ++i) {
        const int32_t c = ends[i];
        const Vec& x = w.V(c);
        tree.Overlap(AABB{x, x}, [&](int32_t e) {
          const OutTri& tri = w.out[static_cast<size_t>(open[static_cast<size_t>(e)].tri)];
          const int k = open[static_cast<size_t>(e)].k;
          const int32_t u = tri.v[k], v = tri.v[(k + 1) % 3];
          if (c == u || c == v) return;
          const Vec& p = w.V(u);
          const Vec d = w.V(v) - p;
          const double len2 = Dot(d, d);
          const double along = Dot(x - p, d) / len2;
          if (!(along > 0.0 && along < 1.0)) return;
          const Vec off = x - (p + d * along);
          if (Dot(off, off) > e2) return;
          lane.on.push_back({e, along, c});
        });
      }
      span.last[0] = static_cast<int32_t>(lane.on.size());
    }
  };
  ForEach(end_runs, 1, near);
  std::vector<OnEdge>& on = w.on;
  on.clear();
  for (const Span& span : w.spans) {
    const std::vector<OnEdge>& from = w.lanes[span.lane].on;
    on.insert(on.end(), from.begin() + span.first[0], from.begin() + span.last[0]);
  }
  if (on.empty()) return static_cast<int>(open.size());
  std::sort(on.begin(), on.end(), [](const OnEdge& a, const OnEdge& b) {
    return a.edge != b.edge ? a.edge < b.edge : a.t < b.t;
  });
  // Per split triangle: its outline with the corners added, fanned from
  // its centre (a new corner of its own).
  std::vector<int32_t>& first_on = w.first_on;
  first_on.assign(open.size() + 1, 0);
  for (const OnEdge& x : on) ++first_on[static_cast<size_t>(x.edge) + 1];
  for (size_t e = 0; e < open.size(); ++e) first_on[e + 1] += first_on[e];
  std::vector<int32_t>& edge_of = w.edge_of;
  edge_of.assign(w.out.size() * 3, -1);
  for (size_t e = 0; e < open.size(); ++e) {
    edge_of[static_cast<size_t>(open[e].tri) * 3 + static_cast<size_t>(open[e].k)] = static_cast<int32_t>(e);
  }
  // Only triangles with an open edge can be split.
  std::vector<int32_t>& split_tris = w.split_tris;
  split_tris.clear();
  for (const OpenEdge& e : open) split_tris.push_back(e.tri);
  std::sort(split_tris.begin(), split_tris.end());
  split_tris.erase(std::unique(split_tris.begin(), split_tris.end()), split_tris.end());
  // Before the split the only unpaired edges are the open ones; their uses,
  // the split triangles' taken away and their pieces' added tell whether
  // any is left after, for less than listing every edge again.
  EdgeBalances& uses = w.changed_uses;
  uses.Reset(open.size() * 4);
  auto use = [&](const OutTri& t, int32_t by) {
    for (int k = 0; k < 3; ++k) uses.Use(t.v[k], t.v[(k + 1) % 3], by);
  };
  for (const OpenEdge& e : open) {
    const OutTri& t = w.out[static_cast<size_t>(e.tri)];
    uses.Use(t.v[e.k], t.v[(e.k + 1) % 3], 1);
  }
  std::vector<int32_t>& replaced = w.replaced;
  replaced.clear();
  const size_t first_added = w.out.size();
  std::vector<int32_t>& outline = w.outline;
  for (const int32_t split_tri : split_tris) {
    const size_t t = static_cast<size_t>(split_tri);
    bool split = false;
    for (int k = 0; k < 3; ++k) {
      const int32_t e = edge_of[t * 3 + static_cast<size_t>(k)];
      split = split || (e >= 0 && first_on[static_cast<size_t>(e) + 1] > first_on[static_cast<size_t>(e)]);
    }
    if (!split) continue;
    const OutTri tri = w.out[t];
    use(tri, -1);
    replaced.push_back(split_tri);
    // Split along one edge only: fanned from the opposite corner.
    int split_edges = 0, only = 0;
    for (int k = 0; k < 3; ++k) {
      const int32_t e = edge_of[t * 3 + static_cast<size_t>(k)];
      if (e >= 0 && first_on[static_cast<size_t>(e) + 1] > first_on[static_cast<size_t>(e)]) {
        ++split_edges;
        only = k;
      }
    }
    if (split_edges == 1) {
      const int32_t e = edge_of[t * 3 + static_cast<size_t>(only)];
      const int32_t opposite = tri.v[(only + 2) % 3];
      int32_t from = tri.v[only];
      bool first = true;
      for (int32_t i = first_on[static_cast<size_t>(e)]; i <= first_on[static_cast<size_t>(e) + 1]; ++i) {
        const int32_t to = i < first_on[static_cast<size_t>(e) + 1] ? on[static_cast<size_t>(i)].v : tri.v[(only + 1) % 3];
        OutTri piece{{from, to, opposite}, tri.tri, tri.from_b};
        if (first) {
          w.out[t] = piece;
          first = false;
        } else {
          w.out.push_back(piece);
        }
        from = to;
      }
      continue;
    }
    outline.clear();
    for (int k = 0; k < 3; ++k) {
      outline.push_back(tri.v[k]);
      const int32_t e = edge_of[t * 3 + static_cast<size_t>(k)];
      if (e < 0) continue;
      for (int32_t i = first_on[static_cast<size_t>(e)]; i < first_on[static_cast<size_t>(e) + 1]; ++i) {
        outline.push_back(on[static_cast<size_t>(i)].v);
      }
    }
    const Vec centre = (w.V(tri.v[0]) + w.V(tri.v[1]) + w.V(tri.v[2])) * (1.0 / 3.0);
    const int32_t mid = static_cast<int32_t>(w.verts.size());
    w.verts.push_back(centre);
    for (size_t k = 0; k < outline.size(); ++k) {
      OutTri piece{{mid, outline[k], outline[(k + 1) % outline.size()]}, tri.tri, tri.from_b};
      if (k == 0) {
        w.out[t] = piece;
      } else {
        w.out.push_back(piece);
      }
    }
  }
  for (const int32_t t : replaced) use(w.out[static_cast<size_t>(t)], 1);
  for (size_t t = first_added; t < w.out.size(); ++t) use(w.out[t], 1);
  w.closed_by_split = uses.Balanced();
  return static_cast<int>(open.size());
}

// Where pieces meet at the scale of the tolerance (surfaces that nearly
// coincide cut each other into slivers a few tolerances wide), the welds of
// neighbouring pieces can disagree and leave edges used one way only, each
// a few tolerances long, or long ones whose far corner missed by as much.
// Such an edge's two corners are made one, which, as joining corners never
// unpairs an edge that was paired, only closes. Triangles left with two
// corners alike go.
// Where they meet matters: moving a corner by x changes the volume by
// x . g, g being the sum of b x c / 6 over its triangles (a, b, c), and a
// corner with a wide fan (a cone's apex, met by its copy's a few
// tolerances off) moved onto the other would move a whole surface. So they
// meet at the point of the edge where the two changes cancel, or where
// their sum is least (one onto the other; on a tie, the higher-numbered
// onto the lower). Corners joined earlier in the round stand where their
// roots do, and two roots farther apart than the repair's reach are joined
// only where that moves the volume by less than the tolerance's
// far_join_volume (slivers meeting, never a fan).
void CollapseShortOpenEdges(Work& w, const Tolerance& tol) {
  const double far_change = tol.far_join_volume;
  const double r2 = tol.repair * tol.repair;
  UnionFind& roots = w.joined;
  std::vector<Vec>& grad = w.collapse_grad;
  for (int round = 0; round < 4; ++round) {
    ListOutputEdges(w);
    roots.Reset(w.verts.size());
    grad.assign(w.verts.size(), Vec{});
    for (const OutTri& t : w.out) {
      for (int k = 0; k < 3; ++k) {
        Vec& g = grad[static_cast<size_t>(t.v[k])];
        g = g + Cross(w.V(t.v[(k + 1) % 3]), w.V(t.v[(k + 2) % 3])) * (1.0 / 6.0);
      }
    }
    bool joined = false;
    for (const OutTri& t : w.out) {
      for (int k = 0; k < 3; ++k) {
        const int32_t u = t.v[k], v = t.v[(k + 1) % 3];
        const Vec d = w.V(u) - w.V(v);
        if (Dot(d, d) > r2) continue;
        if (OutputEdgeUses(w, u, v) == OutputEdgeUses(w, v, u)) continue;
        const int32_t ru = roots.Find(u), rv = roots.Find(v);
        if (ru == rv) continue;
        // Meeting at pu + s x (x = pv - pu) changes the volume by
        // s a + (1 - s) b: a for ru moved onto rv, b for rv onto ru.
        const Vec pu = w.V(ru), x = w.V(rv) - pu;
        const double a = Dot(x, grad[static_cast<size_t>(ru)]);
        const double b = -Dot(x, grad[static_cast<size_t>(rv)]);
        const int32_t gone = std::max(ru, rv), kept = std::min(ru, rv);
        double s = 0.0;
        if ((a < 0.0 && b > 0.0) || (a > 0.0 && b < 0.0)) {
          s = b / (b - a);
        } else if (std::fabs(a) != std::fabs(b)) {
          s = std::fabs(a) < std::fabs(b) ? 1.0 : 0.0;
        } else {
          s = kept == ru ? 0.0 : 1.0;
        }
        if (Dot(x, x) > r2 && !(std::fabs(s * a + (1.0 - s) * b) <= far_change)) continue;
        w.verts[static_cast<size_t>(kept)] = pu + x * s;
        roots.Join(gone, kept);
        grad[static_cast<size_t>(kept)] = grad[static_cast<size_t>(kept)] + grad[static_cast<size_t>(gone)];
        joined = true;
      }
    }
    if (!joined) return;
    size_t kept = 0;
    for (OutTri t : w.out) {
      for (int32_t& c : t.v) c = roots.Find(c);
      if (t.v[0] == t.v[1] || t.v[1] == t.v[2] || t.v[2] == t.v[0]) continue;
      w.out[kept++] = t;
    }
    w.out.resize(kept);
  }
}

// Where the repair leaves edges unpaired, they bound small holes (or a
// small piece kept twice) where slivers of the two surfaces met: loops of
// at most kHoleEdges unpaired edges, every corner within the tolerance's
// `hole` of the line of the loop's longest edge (a needle, or a speck a few dozen
// tolerances across). Each such loop is closed by a fan the other way
// round, which lies in the surface to within the loop's own width; a loop
// wider than that is left open, as filling it could cap a cavity.
constexpr int kHoleEdges = 8;
void FillThinHoles(Work& w, const Tolerance& tol) {
  const double reach = tol.hole;
  ListOutputEdges(w);
  // The unpaired edges, each as often as it is used more one way than the
  // other, with a triangle using it (for the fill's source).
  struct Excess {
    int32_t u, v, tri;
    bool used;
  };
  std::vector<Excess> excess;
  for (size_t t = 0; t < w.out.size(); ++t) {
    for (int k = 0; k < 3; ++k) {
      const int32_t u = w.out[t].v[k], v = w.out[t].v[(k + 1) % 3];
      if (OutputEdgeUses(w, u, v) > OutputEdgeUses(w, v, u)) excess.push_back({u, v, static_cast<int32_t>(t), false});
    }
  }
  if (excess.empty()) return;
  std::sort(excess.begin(), excess.end(), [](const Excess& a, const Excess& b) {
    return a.u != b.u ? a.u < b.u : (a.v != b.v ? a.v < b.v : a.tri < b.tri);
  });
  // Each edge once per extra use: the first of its triangles that many times.
  size_t kept = 0;
  for (size_t i = 0; i < excess.size();) {
    size_t j = i;
    while (j < excess.size() && excess[j].u == excess[i].u && excess[j].v == excess[i].v) ++j;
    const int32_t more = OutputEdgeUses(w, excess[i].u, excess[i].v) - OutputEdgeUses(w, excess[i].v, excess[i].u);
    for (size_t k = i; k < j && static_cast<int32_t>(k - i) < more; ++k) excess[kept++] = excess[k];
    i = j;
  }
  excess.resize(kept);
  auto from = [&](int32_t u) {
    const auto it = std::lower_bound(excess.begin(), excess.end(), u, [](const Excess& e, int32_t x) { return e.u < x; });
    for (auto i = it; i != excess.end() && i->u == u; ++i) {
      if (!i->used) return static_cast<int32_t>(i - excess.begin());
    }
    return int32_t{-1};
  };
  std::vector<int32_t> loop;
  for (size_t start = 0; start < excess.size(); ++start) {
    if (excess[start].used) continue;
    loop.clear();
    loop.push_back(static_cast<int32_t>(start));
    excess[start].used = true;
    bool closed = false;
    while (static_cast<int>(loop.size()) <= kHoleEdges) {
      const int32_t at = excess[static_cast<size_t>(loop.back())].v;
      if (at == excess[start].u) {
        closed = true;
        break;
      }
      const int32_t next = from(at);
      if (next < 0) break;
      excess[static_cast<size_t>(next)].used = true;
      loop.push_back(next);
    }
    if (!closed || loop.size() < 3) continue;
    // Thin: every corner near the line of the longest edge.
    size_t longest = 0;
    double best = -1.0;
    for (size_t k = 0; k < loop.size(); ++k) {
      const Excess& e = excess[static_cast<size_t>(loop[k])];
      const Vec d = w.V(e.v) - w.V(e.u);
      if (Dot(d, d) > best) {
        best = Dot(d, d);
        longest = k;
      }
    }
    const Excess& l = excess[static_cast<size_t>(loop[longest])];
    const Vec p = w.V(l.u), d = w.V(l.v) - p;
    bool thin = best > 0.0;
    for (size_t k = 0; k < loop.size() && thin; ++k) {
      const Vec x = w.V(excess[static_cast<size_t>(loop[k])].u) - p;
      const Vec off = x - d * (Dot(x, d) / best);
      thin = Dot(off, off) <= reach * reach;
    }
    if (!thin) continue;
    const OutTri& src = w.out[static_cast<size_t>(excess[start].tri)];
    const int32_t c0 = excess[start].u;
    for (size_t k = 1; k + 1 < loop.size(); ++k) {
      const int32_t a = excess[static_cast<size_t>(loop[k])].u, b = excess[static_cast<size_t>(loop[k])].v;
      w.out.push_back({{c0, b, a}, src.tri, src.from_b});
    }
  }
}

// Texture set 0 at x, from the corners of the source triangle.
void UVAt(const Solid& o, int32_t t, const Vec& x, float& u, float& v) {
  const Vec& p0 = o.P(t, 0);
  const Vec e1 = o.P(t, 1) - p0, e2 = o.P(t, 2) - p0, r = x - p0;
  const double d11 = Dot(e1, e1), d12 = Dot(e1, e2), d22 = Dot(e2, e2);
  const double r1 = Dot(r, e1), r2 = Dot(r, e2);
  const double den = d11 * d22 - d12 * d12;
  double b1 = 0.0, b2 = 0.0;
  if (den > 0.0) {
    b1 = (d22 * r1 - d12 * r2) / den;
    b2 = (d11 * r2 - d12 * r1) / den;
  }
  const float* uv = &o.uv[static_cast<size_t>(t) * 6];
  u = static_cast<float>(uv[0] + (uv[2] - uv[0]) * b1 + (uv[4] - uv[0]) * b2);
  v = static_cast<float>(uv[1] + (uv[3] - uv[1]) * b1 + (uv[5] - uv[1]) * b2);
}

// Writes the output triangles into the result's surfaces: a's triangles
// into the surface of their group, b's into the first surface with their
// brush (else a new one with a copy of it), a surface going on in further
// ones with its brush past the 16-bit corners.
void WriteResult(Work& w, Mesh* r, const std::vector<Surface*>& a_surfaces) {
  std::vector<Surface*> targets(a_surfaces);
  const Solid& B = *w.op[1];
  const std::vector<Brush*>& b_brush = w.read->op[1].group_brush;
  std::vector<int32_t> b_target(b_brush.size(), -1);
  std::vector<int32_t> b_used(b_brush.size(), 0);
  for (const OutTri& t : w.out) {
    if (t.from_b) b_used[static_cast<size_t>(B.group[static_cast<size_t>(t.tri)])] = 1;
  }
  for (size_t g = 0; g < b_brush.size(); ++g) {
    if (!b_used[g]) continue;
    size_t k = 0;
    while (k < targets.size() && Brush::CompareBrushes(targets[k]->brush, b_brush[g]) != 1) ++k;
    if (k == targets.size()) {
      Surface* made = r->CreateSurface(b_brush[g]);
      if (made == nullptr) continue;
      targets.push_back(made);
    }
    b_target[g] = static_cast<int32_t>(k);
  }
  std::vector<std::vector<int32_t>>& per = w.per_target;
  if (per.size() < targets.size()) per.resize(targets.size());
  for (std::vector<int32_t>& list : per) list.clear();
  for (size_t i = 0; i < w.out.size(); ++i) {
    const OutTri& t = w.out[i];
    const int32_t g = t.from_b ? b_target[static_cast<size_t>(B.group[static_cast<size_t>(t.tri)])]
                               : w.op[0]->group[static_cast<size_t>(t.tri)];
    if (g >= 0) per[static_cast<size_t>(g)].push_back(static_cast<int32_t>(i));
  }
  const size_t groups = targets.size();
  struct Chunk {
    Surface* s;
    size_t group, first, count;
  };
  std::vector<Chunk> chunks;
  for (size_t g = 0; g < groups; ++g) {
    chunks.push_back({targets[g], g, 0, std::min(per[g].size(), static_cast<size_t>(kTrisPerSurface))});
  }
  for (size_t g = 0; g < groups; ++g) {
    for (size_t at = kTrisPerSurface; at < per[g].size(); at += kTrisPerSurface) {
      Surface* more = r->CreateSurface(targets[g]->brush);
      if (more == nullptr) break;
      chunks.push_back({more, g, at, std::min(per[g].size() - at, static_cast<size_t>(kTrisPerSurface))});
    }
  }
  // Sizing the surfaces' arrays is most of the writing where their pages
  // are new (mapped in one call each): each array on its own thread.
  auto size = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const Chunk& c = chunks[static_cast<size_t>(i / 6)];
      Surface& S = *c.s;
      const size_t verts = c.count * 3;
      switch (i % 6) {
        // Positions, normals, the first texture set and the corners are
        // all written below; the rest start as a new vertex's do.
        case 0: SizeArray(S.vert_coords, verts * 3); break;
        case 1: SizeArray(S.vert_norm, verts * 3); break;
        case 2: FillArray(S.vert_col, verts * 4, 1.0f); break;
        case 3: SizeArray(S.vert_tex_coords0, verts * 2); break;
        case 4: FillArray(S.vert_tex_coords1, verts * 2, 0.0f); break;
        default: SizeArray(S.tris, verts); break;
      }
    }
  };
  ForEach(static_cast<int32_t>(chunks.size() * 6), 1, size);
  for (const Chunk& c : chunks) {
    Surface& S = *c.s;
    const size_t verts = c.count * 3;
    // Each triangle writes its own corners: shared over the pool.
    auto fill = [&](int, int32_t begin, int32_t end) {
      for (size_t i = static_cast<size_t>(begin); i < static_cast<size_t>(end); ++i) {
        const OutTri& t = w.out[static_cast<size_t>(per[c.group][c.first + i])];
        const Solid& o = *w.op[t.from_b];
        float p[3][3];
        for (int k = 0; k < 3; ++k) {
          const Vec& x = w.V(t.v[k]);
          p[k][0] = static_cast<float>(x.x);
          p[k][1] = static_cast<float>(x.y);
          p[k][2] = static_cast<float>(x.z);
        }
        // The normal of the triangle as stored, or its source's where
        // rounding left it none.
        const Vec a{p[0][0], p[0][1], p[0][2]}, b{p[1][0], p[1][1], p[1][2]}, cc{p[2][0], p[2][1], p[2][2]};
        Vec n = Cross(b - a, cc - b);
        const double len = std::sqrt(Dot(n, n));
        if (len > 0.0) {
          n = n * (1.0 / len);
        } else {
          n = o.n[static_cast<size_t>(t.tri)];
          if (t.from_b && w.out_flip[0]) n = n * -1.0;
        }
        for (int k = 0; k < 3; ++k) {
          const size_t v = i * 3 + static_cast<size_t>(k);
          S.vert_coords[v * 3] = p[k][0];
          S.vert_coords[v * 3 + 1] = p[k][1];
          S.vert_coords[v * 3 + 2] = -p[k][2];
          S.vert_norm[v * 3] = static_cast<float>(n.x);
          S.vert_norm[v * 3 + 1] = static_cast<float>(n.y);
          S.vert_norm[v * 3 + 2] = -static_cast<float>(n.z);
          UVAt(o, t.tri, w.V(t.v[k]), S.vert_tex_coords0[v * 2], S.vert_tex_coords0[v * 2 + 1]);
          // AddTriangle(a, b, c) is stored as c, b, a.
          S.tris[i * 3 + static_cast<size_t>(2 - k)] = static_cast<uint16_t>(v);
        }
      }
    };
    ForEach(static_cast<int32_t>(c.count), 256, fill);
    S.no_verts = static_cast<int32_t>(verts);
    S.no_tris = static_cast<int32_t>(c.count);
    S.reset_vbo = -1;
  }
  r->reset_bounds = 1;
  r->reset_col_tree = 1;
}

}  // namespace

Mesh* MeshCSG(Mesh* a, Mesh* b, int kind) {
  if (a == nullptr || b == nullptr) return nullptr;
  Work& w = Scratch();
  int32_t triangles = 0;
  for (Mesh* m : {a, b}) {
    int32_t left = m->CountSurfaces();
    for (Surface* src : m->surf_list) {
      if (left-- <= 0) break;
      if (src != nullptr) triangles += std::max(src->no_tris, 0);
    }
  }
  SetCallThreads(triangles < kSerialBelow ? 1 : 0);
  Mesh* const operands[2] = {a, b};
  const Operands& read = w.reader.Read(operands);
  Mesh* r = Mesh::CreateMesh(nullptr);
  std::vector<Surface*> a_surfaces;
  for (Brush* brush : read.op[0].group_brush) a_surfaces.push_back(r->CreateSurface(brush));
  const Tolerance tol = Tolerance::Of(read.op[0].box, read.op[1].box, std::max(read.op[0].largest, read.op[1].largest));
  Welds& welds = w.welder.Weld(read, tol);
  const Solids& solids = w.preparer.Prepare(read, welds, tol);
  w.read = &read;
  for (int s = 0; s < 2; ++s) w.op[s] = &solids.op[s];
  const bool parallel = WeldsOnPool(tol);
  // Both trees, in parts.
  {
    // The tops, split down to a part or two per thread, each on a thread,
    // after the six sorts. On one thread the parts are left to the queries
    // instead: a part no pair or ray reaches (the far side of a curved
    // operand) is never built.
    const int32_t threads = Pool().Threads();
    const bool leave = !CallShared();
    auto prepare = [&](int, int32_t begin, int32_t end) {
      for (int32_t i = begin; i < end; ++i) w.tree[i].Prepare(w.op[i]->box);
    };
    ForEach(2, 1, prepare);
    auto sort = [&](int, int32_t begin, int32_t end) {
      for (int32_t i = begin; i < end; ++i) w.tree[i / 3].SortAlong(i % 3);
    };
    ForEach(6, 1, sort);
    auto top = [&](int, int32_t begin, int32_t end) {
      for (int32_t i = begin; i < end; ++i) {
        const int32_t count = static_cast<int32_t>(w.op[i]->box.size());
        w.tree[i].SplitTop(leave ? kLeftPart : std::max<int32_t>(1024, count / threads));
      }
    };
    ForEach(2, 1, top);
    const int32_t parts_a = w.tree[0].Parts(), parts = leave ? 0 : parts_a + w.tree[1].Parts();
    auto index = [&](int slot, int32_t begin, int32_t end) {
      for (int32_t k = begin; k < end; ++k) {
        const int s = k < parts_a ? 0 : 1;
        w.tree[s].BuildPart(w.op[s]->box, k < parts_a ? k : k - parts_a, slot);
      }
    };
    ForEach(parts, 1, index);
    for (int s = 0; s < 2; ++s) {
      if (leave) {
        w.tree[s].LeaveParts(w.op[s]->box);
      } else {
        w.tree[s].FinishTop();
      }
    }
  }
  for (int s = 0; s < 2; ++s) w.bounds[s] = w.tree[s].Empty() ? AABB{} : w.tree[s].Bounds();
  FindPairs(w, tol);

  w.out.clear();
  w.out_flip.assign(1, kind == CSG_SUBTRACT ? 1 : 0);
  w.gather = parallel;
  w.kept.clear();
  w.poly_pos.clear();
  if (!w.gather) w.weld.Reset(tol.weld, w.op[0]->pos.size() + w.op[1]->pos.size());
  for (int s = 0; s < 2; ++s) {
    ClassifyAndEmit(w, s, kind, tol);
  }
  if (w.gather) {
    EmitGathered(w, tol);
  } else {
    w.weld.TakePoints(w.verts);
  }
  // Where surfaces nearly coincide, pieces a few tolerances wide can leave
  // edges the welds did not pair: corners a few tolerances off an edge are
  // split into it and short unpaired edges joined, a few rounds at most.
  // Each split first counts the edges still unpaired; a split that leaves
  // every edge paired says so, and needs no count after it.
  int open = SplitAtCorners(w, tol.eps) > 0 && !w.closed_by_split ? SplitAtCorners(w, tol.repair) : 0;
  for (int round = 0; open > 0 && round < 3; ++round) {
    CollapseShortOpenEdges(w, tol);
    open = SplitAtCorners(w, tol.repair);
  }
  if (open > 0) {
    CollapseShortOpenEdges(w, tol);
    if (w.op[0]->solid && w.op[1]->solid) FillThinHoles(w, tol);
  }
  WriteResult(w, r, a_surfaces);
  return r;
}

int MeshCSGThreads() { return Pool().Threads(); }

void SetMeshCSGThreads(int n) { Pool().SetThreads(n); }

Mesh* Mesh::MeshCSG(Mesh* other, int kind) { return ::MeshCSG(this, other, kind); }
