#include "engine/mesh/csg/pairs.h"

#include <algorithm>

#include "engine/mesh/csg/pool.h"

namespace csg {

namespace {

// The size of the parts of the operands' trees left to the queries.
constexpr int32_t kLeftPart = 512;

}  // namespace

const Trees& TreeBuilder::Build(const Solids& solids) {
  // The tops, split down to a part or two per thread, each on a thread,
  // after the six sorts. On one thread the parts are left to the queries
  // instead: a part no pair or ray reaches (the far side of a curved
  // operand) is never built.
  BoxTree* tree = out_.tree;
  const int32_t threads = Pool().Threads();
  const bool leave = !CallShared();
  auto prepare = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) tree[i].Prepare(solids.op[i].box);
  };
  ForEach(2, 1, prepare);
  auto sort = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) tree[i / 3].SortAlong(i % 3);
  };
  ForEach(6, 1, sort);
  auto top = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const int32_t count = static_cast<int32_t>(solids.op[i].box.size());
      tree[i].SplitTop(leave ? kLeftPart : std::max<int32_t>(1024, count / threads));
    }
  };
  ForEach(2, 1, top);
  const int32_t parts_a = tree[0].Parts(), parts = leave ? 0 : parts_a + tree[1].Parts();
  auto part = [&](int slot, int32_t begin, int32_t end) {
    for (int32_t k = begin; k < end; ++k) {
      const int s = k < parts_a ? 0 : 1;
      tree[s].BuildPart(solids.op[s].box, k < parts_a ? k : k - parts_a, slot);
    }
  };
  ForEach(parts, 1, part);
  for (int s = 0; s < 2; ++s) {
    if (leave) {
      tree[s].LeaveParts(solids.op[s].box);
    } else {
      tree[s].FinishTop();
    }
    out_.bounds[s] = tree[s].Empty() ? AABB{} : tree[s].Bounds();
  }
  return out_;
}

void PairWalker::Partners(const Solids& solids, const Trees& trees) {
  const Solid& A = solids.op[0];
  const Solid& B = solids.op[1];
  const BoxTree& tree_a = trees.tree[0];
  const BoxTree& tree_b = trees.tree[1];
  // From the roots on one thread where parts are left, as they are built
  // when reached.
  if (tree_a.PartsLeft() || tree_b.PartsLeft()) {
    start_pairs_.assign(1, {0, 0});
  } else {
    tree_a.StartPairs(tree_b, static_cast<size_t>(Pool().Threads()) * 16, start_pairs_);
  }
  for (Lane& lane : lanes_) lane.pairs.clear();
  auto walk = [&](int slot, int32_t begin, int32_t end) {
    std::vector<uint64_t>& pairs = lanes_[slot].pairs;
    for (int32_t k = begin; k < end; ++k) {
      const auto [a, b] = start_pairs_[static_cast<size_t>(k)];
      tree_a.OverlapPairs(A.box, tree_b, B.box, a, b, [&](int32_t i, int32_t j) {
        pairs.push_back(static_cast<uint64_t>(i) << 32 | static_cast<uint32_t>(j));
      });
    }
  };
  ForEach(static_cast<int32_t>(start_pairs_.size()), 1, walk);
  std::vector<int32_t>& first = partner_first_;
  first.assign(static_cast<size_t>(A.Count()) + 1, 0);
  for (const Lane& lane : lanes_) {
    for (const uint64_t p : lane.pairs) ++first[static_cast<size_t>(p >> 32) + 1];
  }
  PrefixCounts(first, 0);
  cursor_.assign(first.begin(), first.end() - 1);
  partner_list_.resize(static_cast<size_t>(first.back()));
  for (const Lane& lane : lanes_) {
    for (const uint64_t p : lane.pairs) {
      partner_list_[static_cast<size_t>(cursor_[static_cast<size_t>(p >> 32)]++)] =
          static_cast<int32_t>(p & 0xffffffffu);
    }
  }
}

void PairWalker::Judge(const Solid& A, const Solid& B, int32_t i, double eps, Lane& lane) {
  const Vec& ni = A.n[static_cast<size_t>(i)];
  const double di = A.d[static_cast<size_t>(i)];
  // The partners, those whose boxes meet i's (no other can cross it), in
  // the order of B's triangles, not as the tree holds them: a triangle's
  // cuts are taken in that order, so the pieces do not depend on how the
  // tree was built.
  std::vector<int32_t>& partners = lane.partners;
  partners.assign(partner_list_.begin() + partner_first_[static_cast<size_t>(i)],
                  partner_list_.begin() + partner_first_[static_cast<size_t>(i) + 1]);
  std::sort(partners.begin(), partners.end());
  for (const int32_t j : partners)
    [&] {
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
            CutPlane c{};
            O.EdgePlane(o, k, c.n, c.d);
            int inside = 0;
            for (int m = 0; m < 3; ++m) inside += Dot(c.n, X.P(x, m)) + c.d > eps;
            if (inside == 0) return;
          }
        }
        for (int k = 0; k < 3; ++k) {
          CutPlane c{};
          c.tri = i;
          B.EdgePlane(j, k, c.n, c.d);
          lane.cuts[0].push_back(c);
          c.tri = j;
          A.EdgePlane(i, k, c.n, c.d);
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
}

// Each side's cuts by triangle, in the order of A's triangles within one
// (a stable counting sort straight from the lanes).
void PairWalker::Gather(int s, int32_t n) {
  CutList& out = out_.op[s];
  std::vector<int32_t>& first = out.cut_first;
  first.assign(static_cast<size_t>(n) + 1, 0);
  for (const Lane& lane : lanes_) {
    for (const CutPlane& c : lane.cuts[s]) ++first[static_cast<size_t>(c.tri) + 1];
  }
  PrefixCounts(first, 0);
  out.cut_any.resize(static_cast<size_t>(n));
  for (size_t t = 0; t < static_cast<size_t>(n); ++t) out.cut_any[t] = first[t + 1] > first[t];
  cursor_.assign(first.begin(), first.end() - 1);
  out.cuts.resize(static_cast<size_t>(first.back()));
  for (const Span& span : spans_) {
    const std::vector<CutPlane>& from = lanes_[span.lane].cuts[s];
    for (int32_t k = span.first[s]; k < span.last[s]; ++k) {
      const CutPlane& c = from[static_cast<size_t>(k)];
      out.cuts[static_cast<size_t>(cursor_[static_cast<size_t>(c.tri)]++)] = c;
    }
  }
  std::vector<std::pair<int32_t, int32_t>>& cop = out.coplanar;
  cop.clear();
  for (const Lane& lane : lanes_) cop.insert(cop.end(), lane.coplanar[s].begin(), lane.coplanar[s].end());
  std::sort(cop.begin(), cop.end());
  out.cop_first.assign(static_cast<size_t>(n) + 1, 0);
  for (const auto& c : cop) ++out.cop_first[static_cast<size_t>(c.first) + 1];
  PrefixCounts(out.cop_first, 0);
}

const CutLists& PairWalker::Walk(const Solids& solids, const Trees& trees, const Tolerance& tol) {
  const Solid& A = solids.op[0];
  const Solid& B = solids.op[1];
  for (Lane& lane : lanes_) {
    for (int s = 0; s < 2; ++s) {
      lane.cuts[s].clear();
      lane.coplanar[s].clear();
    }
  }
  Partners(solids, trees);
  ForEachInLanes(
      A.Count(), 64, spans_, [&](int slot, int s) { return static_cast<int32_t>(lanes_[slot].cuts[s].size()); },
      [&](int slot, int32_t i) { Judge(A, B, i, tol.eps, lanes_[slot]); });
  for (int s = 0; s < 2; ++s) Gather(s, solids.op[s].Count());
  return out_;
}

}  // namespace csg
