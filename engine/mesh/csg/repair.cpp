#include "engine/mesh/csg/repair.h"

#include <algorithm>
#include <cmath>

namespace csg {

namespace {

// The most edges of a loop the fill closes.
constexpr int kHoleEdges = 8;

}  // namespace

void Repairer::Repair(const Solids& solids, const Tolerance& tol, CornerSplitter& splitter, int open, Output& out) {
  for (int round = 0; open > 0 && round < 3; ++round) {
    CollapseShortOpenEdges(out, tol);
    open = splitter.Split(out, tol.repair);
  }
  if (open > 0) {
    CollapseShortOpenEdges(out, tol);
    if (solids.op[0].solid && solids.op[1].solid) FillThinHoles(out, tol);
  }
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
void Repairer::CollapseShortOpenEdges(Output& out, const Tolerance& tol) {
  const double far_change = tol.far_join_volume;
  const double r2 = tol.repair * tol.repair;
  UnionFind& roots = joined_;
  std::vector<Vec>& grad = grad_;
  for (int round = 0; round < 4; ++round) {
    edges_.List(out);
    roots.Reset(out.verts.size());
    grad.assign(out.verts.size(), Vec{});
    for (const OutTri& t : out.tris) {
      for (int k = 0; k < 3; ++k) {
        Vec& g = grad[static_cast<size_t>(t.v[k])];
        g = g + Cross(out.V(t.v[(k + 1) % 3]), out.V(t.v[(k + 2) % 3])) * (1.0 / 6.0);
      }
    }
    bool joined = false;
    for (const OutTri& t : out.tris) {
      for (int k = 0; k < 3; ++k) {
        const int32_t u = t.v[k], v = t.v[(k + 1) % 3];
        const Vec d = out.V(u) - out.V(v);
        if (Dot(d, d) > r2) continue;
        if (!edges_.Unpaired(u, v)) continue;
        const int32_t ru = roots.Find(u), rv = roots.Find(v);
        if (ru == rv) continue;
        // Meeting at pu + s x (x = pv - pu) changes the volume by
        // s a + (1 - s) b: a for ru moved onto rv, b for rv onto ru.
        const Vec pu = out.V(ru), x = out.V(rv) - pu;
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
        out.verts[static_cast<size_t>(kept)] = pu + x * s;
        roots.Join(gone, kept);
        grad[static_cast<size_t>(kept)] = grad[static_cast<size_t>(kept)] + grad[static_cast<size_t>(gone)];
        joined = true;
      }
    }
    if (!joined) return;
    size_t kept = 0;
    for (OutTri t : out.tris) {
      for (int32_t& c : t.v) c = roots.Find(c);
      if (t.v[0] == t.v[1] || t.v[1] == t.v[2] || t.v[2] == t.v[0]) continue;
      out.tris[kept++] = t;
    }
    out.tris.resize(kept);
  }
}

// Where the repair leaves edges unpaired, they bound small holes (or a
// small piece kept twice) where slivers of the two surfaces met: loops of
// at most kHoleEdges unpaired edges, every corner within the tolerance's
// `hole` of the line of the loop's longest edge (a needle, or a speck a few dozen
// tolerances across). Each such loop is closed by a fan the other way
// round, which lies in the surface to within the loop's own width; a loop
// wider than that is left open, as filling it could cap a cavity.
void Repairer::FillThinHoles(Output& out, const Tolerance& tol) {
  const double reach = tol.hole;
  edges_.List(out);
  // The unpaired edges, each as often as it is used more one way than the
  // other, with a triangle using it (for the fill's source).
  std::vector<Excess>& excess = excess_;
  excess.clear();
  for (size_t t = 0; t < out.tris.size(); ++t) {
    for (int k = 0; k < 3; ++k) {
      const int32_t u = out.tris[t].v[k], v = out.tris[t].v[(k + 1) % 3];
      if (edges_.Uses(u, v) > edges_.Uses(v, u)) excess.push_back({u, v, static_cast<int32_t>(t), false});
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
    const int32_t more = edges_.Uses(excess[i].u, excess[i].v) - edges_.Uses(excess[i].v, excess[i].u);
    for (size_t k = i; k < j && static_cast<int32_t>(k - i) < more; ++k) excess[kept++] = excess[k];
    i = j;
  }
  excess.resize(kept);
  auto from = [&](int32_t u) {
    const auto it =
        std::lower_bound(excess.begin(), excess.end(), u, [](const Excess& e, int32_t x) { return e.u < x; });
    for (auto i = it; i != excess.end() && i->u == u; ++i) {
      if (!i->used) return static_cast<int32_t>(i - excess.begin());
    }
    return int32_t{-1};
  };
  std::vector<int32_t>& loop = loop_;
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
      const Vec d = out.V(e.v) - out.V(e.u);
      if (Dot(d, d) > best) {
        best = Dot(d, d);
        longest = k;
      }
    }
    const Excess& l = excess[static_cast<size_t>(loop[longest])];
    const Vec p = out.V(l.u), d = out.V(l.v) - p;
    bool thin = best > 0.0;
    for (size_t k = 0; k < loop.size() && thin; ++k) {
      const Vec x = out.V(excess[static_cast<size_t>(loop[k])].u) - p;
      const Vec off = x - d * (Dot(x, d) / best);
      thin = Dot(off, off) <= reach * reach;
    }
    if (!thin) continue;
    const OutTri& src = out.tris[static_cast<size_t>(excess[start].tri)];
    const int32_t c0 = excess[start].u;
    for (size_t k = 1; k + 1 < loop.size(); ++k) {
      const int32_t a = excess[static_cast<size_t>(loop[k])].u, b = excess[static_cast<size_t>(loop[k])].v;
      out.tris.push_back({{c0, b, a}, src.tri, src.from_b});
    }
  }
}

}  // namespace csg
