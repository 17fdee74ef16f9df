/*
 * Changes only the source triangle and operand an output triangle names; corners and triangle
 * count stay as they are. HandOverCoveredPieces first finds seeds in parallel, through Across and
 * OnePlaneAndBrush, then works through them as a stack on one thread, asking CoveringSource for
 * each new source and queueing neighbours as it goes. The adjacency lists and near_ must be filled
 * beforehand, since Across finds neighbours from them.
 */
#include "engine/mesh/csg/simplify.h"

#include <cmath>

#include "engine/mesh/csg/pool.h"

// The clean-up's hand-over: where the two operands had a face in one
// place, the pieces the cut kept of one operand there that the other's
// face covers take that face for their source.

namespace csg {

int32_t Simplifier::Across(int32_t t, int k) const {
  const std::vector<OutTri>& tris = mesh_->tris;
  const OutTri& r = tris[static_cast<size_t>(t)];
  const int32_t v = r.v[k], w = r.v[(k + 1) % 3];
  // Only the edge's first corner is asked: if v is not near, the answer is -1 even where w is.
  if (!near_[static_cast<size_t>(v)]) return -1;
  // The least such triangle, as the first of v's sorted fan would be.
  int32_t best = -1;
  auto look = [&](int32_t n) {
    const OutTri& o = tris[static_cast<size_t>(n)];
    if (n != t && (best < 0 || n < best) && Alive(o) && Has(o, v) && Has(o, w)) best = n;
  };
  for (int32_t i = first_[static_cast<size_t>(v)]; i < first_[static_cast<size_t>(v) + 1]; ++i) {
    look(list_[static_cast<size_t>(i)]);
  }
  // A corner's triangles are in two places, a packed range and a chain that ends at a negative
  // index; both are searched, and look drops entries that are dead or lack either corner.
  for (int32_t i = more_first_[static_cast<size_t>(v)]; i >= 0; i = more_[static_cast<size_t>(i)].next) {
    look(more_[static_cast<size_t>(i)].tri);
  }
  return best;
}

bool Simplifier::OnePlaneAndBrush(const OutTri& x, const OutTri& y) const {
  const Vec n = SourceNormal(x);
  // Written negated so that a NaN fails too; normals facing opposite ways give about -1 and fail.
  if (!(Dot(n, SourceNormal(y)) > 1.0 - kParallel)) return false;
  const int32_t gx = look_->group[x.from_b][x.tri], gy = look_->group[y.from_b][y.tri];
  // Groups are numbered per operand, so they compare only through b's table: with x from b, gx is
  // the index and gy the value it must hold. A b group without a match holds a negative value,
  // which equals no group.
  if (look_->b_group_in_a[x.from_b ? gx : gy] != (x.from_b ? gy : gx)) return false;
  const Vec& p0 = look_->view[x.from_b].P(x.tri, 0);
  for (const int32_t v : y.v) {
    if (!(std::fabs(Dot(n, mesh_->V(v) - p0)) <= limits_.flat)) return false;
  }
  return true;
}

int32_t Simplifier::CoveringSource(const OutTri& t) const {
  const int other = 1 - t.from_b;
  const Vec c = (mesh_->V(t.v[0]) + mesh_->V(t.v[1]) + mesh_->V(t.v[2])) * (1.0 / 3.0);
  const Vec pad{limits_.flat, limits_.flat, limits_.flat};
  const SolidView& s = look_->view[other];
  int32_t best = -1;
  look_->tree[other]->Overlap(*look_->boxes[other], AABB{c - pad, c + pad}, [&](int32_t i) {
    const int32_t u = (*look_->items[other])[static_cast<size_t>(i)];
    // Only a lower index can still win, so the result does not depend on the order the tree
    // visits.
    if (best >= 0 && u >= best) return;
    const OutTri under{{s.tri[u * 3], s.tri[u * 3 + 1], s.tri[u * 3 + 2]}, u, static_cast<uint8_t>(other)};
    const int32_t gt = look_->group[t.from_b][t.tri], gu = look_->group[other][u];
    if (look_->b_group_in_a[t.from_b ? gt : gu] != (t.from_b ? gu : gt)) return;
    const Vec n = SourceNormal(under);
    if (!(Dot(n, SourceNormal(t)) > 1.0 - kParallel)) return;
    const Vec& p0 = s.P(u, 0);
    if (!(std::fabs(Dot(n, c - p0)) <= limits_.flat)) return;
    // c inside the triangle, as seen along its normal.
    const Vec e1 = s.P(u, 1) - p0, e2 = s.P(u, 2) - p0, d = c - p0;
    const Vec m = Cross(e1, e2);
    const double mm = Dot(m, m);
    if (!(mm > 0.0)) return;
    // Barycentric weights of c. With e1 = (4,0,0), e2 = (0,4,0) and d = (1,1,0), m is (0,0,16) and
    // mm 256, so b1 = b2 = 64/256 = 0.25 and the third weight is 0.5: inside.
    const double b1 = Dot(Cross(d, e2), m) / mm, b2 = Dot(Cross(e1, d), m) / mm;
    constexpr double kOnEdge = -1e-9;
    if (b1 >= kOnEdge && b2 >= kOnEdge && 1.0 - b1 - b2 >= kOnEdge) best = u;
  });
  return best;
}

bool Simplifier::HandOverCoveredPieces() {
  if (look_->b_group_in_a == nullptr || look_->tree[0] == nullptr || look_->tree[1] == nullptr) return false;
  std::vector<OutTri>& tris = mesh_->tris;
  const int32_t n = static_cast<int32_t>(tris.size());
  // Over the pool, the triangles near a crossing beside the other
  // operand's triangle in their plane (marked 2 in handed_ for now); from
  // them, each handed over spreads to its own operand's neighbours in
  // that plane.
  handed_.assign(tris.size(), 0);
  auto beside = [&](int, int32_t begin, int32_t end) {
    for (int32_t t = begin; t < end; ++t) {
      const OutTri& r = tris[static_cast<size_t>(t)];
      if (!Alive(r) || !(near_[static_cast<size_t>(r.v[0])] || near_[static_cast<size_t>(r.v[1])] ||
                         near_[static_cast<size_t>(r.v[2])])) {
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        const int32_t x = Across(t, k);
        if (x < 0) continue;
        const OutTri& o = tris[static_cast<size_t>(x)];
        if (o.from_b != r.from_b && OnePlaneAndBrush(o, r)) {
          handed_[static_cast<size_t>(t)] = 2;
          break;
        }
      }
    }
  };
  ForEach(n, Grain(n, 8192), beside);
  std::vector<int32_t>& queue = handing_;
  Gather(n, [&](int32_t t) { return handed_[static_cast<size_t>(t)] == 2; }, run_first_, queue);
  // Seeds go back to 0, or the loop below would take them for done and skip them all.
  for (const int32_t t : queue) handed_[static_cast<size_t>(t)] = 0;
  bool any = false;
  while (!queue.empty()) {
    const int32_t t = queue.back();
    queue.pop_back();
    OutTri& r = tris[static_cast<size_t>(t)];
    // A triangle can be queued several times; once handed over it is never taken again, which
    // keeps it from passing back and forth and lets the loop end.
    if (handed_[static_cast<size_t>(t)]) continue;
    const int32_t under = CoveringSource(r);
    if (under < 0) continue;
    handed_[static_cast<size_t>(t)] = 1;
    any = true;
    for (const int32_t v : r.v) {
      if (near_[static_cast<size_t>(v)]) Mark(v);
    }
    // r refers into the mesh, so its old operand has to be copied before the next two writes
    // replace it.
    const OutTri was = r;
    r.tri = under;
    r.from_b = static_cast<uint8_t>(1 - was.from_b);
    for (int k = 0; k < 3; ++k) {
      const int32_t x = Across(t, k);
      if (x < 0) continue;
      const OutTri& o = tris[static_cast<size_t>(x)];
      if (o.from_b == was.from_b && OnePlaneAndBrush(o, was)) queue.push_back(x);
    }
  }
  around_of_ = -1;
  return any;
}

}  // namespace csg
