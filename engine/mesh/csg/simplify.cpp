#include "engine/mesh/csg/simplify.h"

#include <algorithm>
#include <cmath>

#include "engine/mesh/csg/pool.h"
#include "engine/mesh/csg/scan.h"

namespace csg {
namespace {

int CornerOf(const OutTri& t, int32_t v) { return t.v[0] == v ? 0 : (t.v[1] == v ? 1 : (t.v[2] == v ? 2 : -1)); }
// The corner of t that is neither a nor b.
int32_t OtherCorner(const OutTri& t, int32_t a, int32_t b) {
  return t.v[0] != a && t.v[0] != b ? t.v[0] : (t.v[1] != a && t.v[1] != b ? t.v[1] : t.v[2]);
}

double Length(const Vec& a) { return std::sqrt(Dot(a, a)); }

// How far a texture mapping may differ between two sources and still be
// one (in texture units).
constexpr double kSameMapping = 1e-6;
// Rounds of the clean-up at most (each looks only where the last changed
// something; a few are the rule).
constexpr int kRounds = 32;
// Three normals this far from one plane's (their determinant) meet in a
// point only.
constexpr double kIndependent = 1e-6;
// Crossings looked at in a round from which their targets are guessed
// over the pool: below, handing the guesses out costs more.
constexpr int32_t kGuessFrom = 256;
// Triangles a pass looks at from which those it has work for are found
// over the pool beforehand.
constexpr int32_t kWantedFrom = 2048;

}  // namespace

void Simplifier::FanOf(int32_t v, std::vector<int32_t>& fan) const {
  FanAnyOrder(v, fan);
  std::sort(fan.begin(), fan.end());
  fan.erase(std::unique(fan.begin(), fan.end()), fan.end());
}

void Simplifier::FanAnyOrder(int32_t v, std::vector<int32_t>& fan) const {
  fan.clear();
  const std::vector<OutTri>& tris = mesh_->tris;
  for (int32_t i = first_[static_cast<size_t>(v)]; i < first_[static_cast<size_t>(v) + 1]; ++i) {
    const int32_t t = list_[static_cast<size_t>(i)];
    if (Alive(tris[static_cast<size_t>(t)]) && Has(tris[static_cast<size_t>(t)], v)) fan.push_back(t);
  }
  for (int32_t i = more_first_[static_cast<size_t>(v)]; i >= 0; i = more_[static_cast<size_t>(i)].next) {
    const int32_t t = more_[static_cast<size_t>(i)].tri;
    if (Alive(tris[static_cast<size_t>(t)]) && Has(tris[static_cast<size_t>(t)], v)) fan.push_back(t);
  }
}

void Simplifier::More(int32_t v, int32_t t) {
  more_.push_back({t, more_first_[static_cast<size_t>(v)]});
  more_first_[static_cast<size_t>(v)] = static_cast<int32_t>(more_.size()) - 1;
}

const std::vector<int32_t>& Simplifier::Fan(int32_t v) {
  FanOf(v, fan_);
  return fan_;
}

Vec Simplifier::SourceNormal(const OutTri& t) const {
  const Vec n = look_->normal[t.from_b][t.tri];
  return t.from_b && flip_b_ ? n * -1.0 : n;
}

double Simplifier::Height(const Vec& a, const Vec& b, const Vec& c) const {
  // Worked out from the corner facing the longest edge (of two as long, the
  // least by place), so that a triangle's height is one number whichever
  // corner it is named from: a flip judged better one way round, and its
  // undoing judged better named from another corner, went on for ever.
  const Vec* corner[3] = {&a, &b, &c};
  const double facing[3] = {Length(c - b), Length(a - c), Length(b - a)};
  auto less = [](const Vec& x, const Vec& y) {
    return x.x < y.x || (x.x == y.x && (x.y < y.y || (x.y == y.y && x.z < y.z)));
  };
  int apex = 0;
  for (int k = 1; k < 3; ++k) {
    if (facing[k] > facing[apex] || (facing[k] == facing[apex] && less(*corner[k], *corner[apex]))) apex = k;
  }
  const Vec& p = *corner[apex];
  const double area2 = Length(Cross(*corner[(apex + 1) % 3] - p, *corner[(apex + 2) % 3] - p));
  return facing[apex] > 0.0 ? area2 / facing[apex] : 0.0;
}

bool Simplifier::SameLook(const OutTri& x, const OutTri& y) const {
  if (x.from_b == y.from_b && x.tri == y.tri) return true;
  if (look_->group[x.from_b][x.tri] != look_->group[y.from_b][y.tri]) {
    // Groups of different operands are compared by brush when written;
    // here only the same operand's group is known to be one surface.
    return false;
  }
  if (x.from_b != y.from_b) return false;
  // y's corners mapped by x's mapping (barycentric in x's plane).
  const SolidView& s = look_->view[x.from_b];
  const Vec& p0 = s.P(x.tri, 0);
  const Vec e1 = s.P(x.tri, 1) - p0, e2 = s.P(x.tri, 2) - p0;
  const Vec n = Cross(e1, e2);
  const double nn = Dot(n, n);
  if (!(nn > 0.0)) return false;
  const float* ux = look_->uv[x.from_b] + static_cast<size_t>(x.tri) * 6;
  const float* uy = look_->uv[y.from_b] + static_cast<size_t>(y.tri) * 6;
  const SolidView& sy = look_->view[y.from_b];
  for (int k = 0; k < 3; ++k) {
    const Vec d = sy.P(y.tri, k) - p0;
    const double b1 = Dot(Cross(d, e2), n) / nn, b2 = Dot(Cross(e1, d), n) / nn;
    for (int c = 0; c < 2; ++c) {
      const double at = ux[c] + (ux[2 + c] - ux[c]) * b1 + (ux[4 + c] - ux[c]) * b2;
      if (std::fabs(at - uy[k * 2 + c]) > kSameMapping) return false;
    }
  }
  return true;
}

bool Simplifier::Collapse(int32_t v, int32_t u, bool keep_shape) {
  // v's fan stays as read until something changes.
  if (around_of_ != v) {
    around_ = Fan(v);
    around_of_ = v;
  }
  int32_t shared[2], other[2];
  if (keep_shape && !FanLooksAlike(around_, sources_)) return false;
  if (!Collapsible(v, u, keep_shape, around_, fan_u_, shared, other)) return false;
  std::vector<OutTri>& tris = mesh_->tris;
  for (int i = 0; i < 2; ++i) tris[static_cast<size_t>(shared[i])].v[0] = -1;
  around_of_ = -1;
  for (int32_t t : around_) {
    if (t == shared[0] || t == shared[1]) continue;
    OutTri& r = tris[static_cast<size_t>(t)];
    Changed(t);
    r.v[CornerOf(r, v)] = u;
    More(u, t);
    for (int k = 0; k < 3; ++k) Mark(r.v[k]);
  }
  Mark(other[0]);
  Mark(other[1]);
  // Their fans changed too, though nothing new is to be looked at there.
  touched_[static_cast<size_t>(v)] = touched_[static_cast<size_t>(u)] = 1;
  return true;
}

void Simplifier::Changed(int32_t t) {
  if (changed_.empty() || changed_[static_cast<size_t>(t)]) return;
  changed_[static_cast<size_t>(t)] = 1;
  changed_list_.push_back(t);
}

template <class Wants>
bool Simplifier::FindWanted(Wants&& wants) {
  for (const int32_t t : changed_list_) changed_[static_cast<size_t>(t)] = 0;
  changed_list_.clear();
  const int32_t n = static_cast<int32_t>(active_.size());
  if (!CallShared() || n < kWantedFrom) return false;
  wanted_.resize(active_.size());
  auto job = [&](int, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) wanted_[static_cast<size_t>(i)] = wants(active_[static_cast<size_t>(i)]);
  };
  ForEach(n, Grain(n, 1024), job);
  return true;
}

bool Simplifier::Skipped(size_t i, bool found) const {
  return found && i < wanted_.size() && !wanted_[i] && !changed_[static_cast<size_t>(active_[i])];
}

void Simplifier::Mark(int32_t v) {
  // To be looked at again next round; and its fan is no longer the one
  // this round's guesses read.
  dirty_[static_cast<size_t>(v)] = 1;
  touched_[static_cast<size_t>(v)] = 1;
}

bool Simplifier::Collapsible(int32_t v, int32_t u, bool keep_shape, const std::vector<int32_t>& around,
                             std::vector<int32_t>& fan_u, int32_t shared[2], int32_t other[2]) const {
  const std::vector<OutTri>& tris = mesh_->tris;
  const std::vector<Vec>& p = mesh_->verts;
  const double min_edge = limits_.min_edge;
  // The two triangles of edge u-v, and the vertices they close it with.
  int32_t n_shared = 0;
  for (int32_t t : around) {
    const OutTri& r = tris[static_cast<size_t>(t)];
    if (!Has(r, u)) continue;
    if (n_shared == 2) return false;
    shared[n_shared] = t;
    other[n_shared++] = OtherCorner(r, u, v);
  }
  if (n_shared != 2 || other[0] == other[1]) return false;
  const Vec& to = p[static_cast<size_t>(u)];
  const Vec& at = p[static_cast<size_t>(v)];
  double moved = 0.0;
  // Twice the fan's area before and after, and of the two that go; and
  // the length of the fan's rim.
  double area_before = 0.0, area_after = 0.0, area_gone = 0.0, rim = 0.0;
  for (int32_t t : around) {
    const OutTri& r = tris[static_cast<size_t>(t)];
    const int c = CornerOf(r, v);
    const Vec& a = p[static_cast<size_t>(r.v[(c + 1) % 3])];
    const Vec& b = p[static_cast<size_t>(r.v[(c + 2) % 3])];
    const Vec n_old = Cross(a - at, b - at);
    area_before += Length(n_old);
    rim += Length(a - b);
    if (t == shared[0] || t == shared[1]) {
      area_gone += Length(n_old);
      continue;
    }
    const Vec n_new = Cross(a - to, b - to);
    area_after += Length(n_new);
    moved += Dot(n_old, to - at) / 6.0;
    if (keep_shape) {
      // The triangle moved must stay in its plane and face as it did, and
      // not become a needle (the triangles of its plane round v looking
      // alike, since their parts change hands, is the caller's test).
      const Vec n = SourceNormal(r);
      if (std::fabs(Dot(n, to - a)) > limits_.flat || Dot(n_new, n) <= 0.0) return false;
      if (Height(to, a, b) < min_edge) return false;
    } else {
      if (Dot(n_new, n_old) <= 0.0 && Length(n_old) > min_edge * Length(a - b)) return false;
      if (!(Length(n_new) > 0.0) && Length(n_old) > 0.0) return false;
    }
  }
  // A short edge across a wall the result really has (a copy moved by
  // less than min_edge leaves a sheet that thin) is no needle: collapsing
  // it would move the surface by the wall's whole height. A flat crossing
  // is held to the same bound: its plane is checked at the kept corners
  // only, and where an earlier collapse has already tilted a triangle of
  // the fan off its plane, sliding the crossing along would sweep volume
  // across the other operand's face (a copy moved by a few 1e-5).
  if (std::fabs(moved) > limits_.moved) return false;
  // Nor may it change the area by more than the two triangles that go
  // have: where the fan spans a thin wall, volume moved one way and the
  // other cancels while a side of the wall folds over its neighbours. Out
  // of a plane, nor by more than a strip min_edge wide along the fan's rim:
  // a needle's shortest edge may still be long, and collapsing it across a
  // wedge thinner than min_edge would take one of the wedge's faces away.
  if (std::fabs(area_after - area_before) > (keep_shape ? area_gone : std::min(area_gone, 2.0 * min_edge * rim))) {
    return false;
  }
  // Nor may a triangle moved fold over the one across its far edge (the two
  // faces of such a wedge lie within `flat` of each other near its edge).
  if (!keep_shape) {
    for (int32_t t : around) {
      if (t == shared[0] || t == shared[1]) continue;
      const OutTri& r = tris[static_cast<size_t>(t)];
      const int c = CornerOf(r, v);
      if (FoldsOver(t, (c + 1) % 3, u)) return false;
    }
  }
  // Only those two may be neighbours of both, or the collapse would join
  // two edges into one used four times.
  FanAnyOrder(u, fan_u);
  for (int32_t t : around) {
    const OutTri& r = tris[static_cast<size_t>(t)];
    for (int k = 0; k < 3; ++k) {
      const int32_t x = r.v[k];
      if (x == v || x == u || x == other[0] || x == other[1]) continue;
      for (int32_t s : fan_u) {
        if (Has(tris[static_cast<size_t>(s)], x)) return false;
      }
    }
  }
  return true;
}

bool Simplifier::FanLooksAlike(const std::vector<int32_t>& around, std::vector<OutTri>& sources) const {
  // Whether two triangles look alike, and whether they lie in one plane,
  // follows from their sources alone, and a fan of hundreds of triangles
  // (a face's crossings fanned from one corner) comes from a few: each
  // pair of sources is tested once, both ways, as every pair of the fan's
  // triangles would be.
  const std::vector<OutTri>& tris = mesh_->tris;
  sources.clear();
  for (int32_t t : around) {
    const OutTri& r = tris[static_cast<size_t>(t)];
    bool seen = false;
    for (const OutTri& x : sources) {
      if (x.from_b == r.from_b && x.tri == r.tri) {
        seen = true;
        break;
      }
    }
    if (!seen) sources.push_back(r);
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    const Vec n = SourceNormal(sources[i]);
    for (size_t j = i + 1; j < sources.size(); ++j) {
      if (Dot(SourceNormal(sources[j]), n) > 1.0 - kParallel &&
          (!SameLook(sources[i], sources[j]) || !SameLook(sources[j], sources[i]))) {
        return false;
      }
    }
  }
  return true;
}

bool Simplifier::LookedAt(const OutTri& r) const {
  return looking_[static_cast<size_t>(r.v[0])] || looking_[static_cast<size_t>(r.v[1])] ||
         looking_[static_cast<size_t>(r.v[2])];
}

bool Simplifier::Flip(int32_t t, int k) {
  std::vector<OutTri>& tris = mesh_->tris;
  const std::vector<Vec>& pos = mesh_->verts;
  OutTri& r = tris[static_cast<size_t>(t)];
  const int32_t p = r.v[k], q = r.v[(k + 1) % 3], s3 = r.v[(k + 2) % 3];
  // The triangle on the other side of p-q, and its third corner.
  int32_t t2 = -1, s = -1;
  FanAnyOrder(p, fan_);
  for (int32_t x : fan_) {
    if (x == t || x == t2) continue;
    const OutTri& o = tris[static_cast<size_t>(x)];
    const int c = CornerOf(o, q);
    if (c < 0 || o.v[(c + 1) % 3] != p) continue;
    if (t2 >= 0) return false;
    t2 = x;
    s = o.v[(c + 2) % 3];
  }
  // s's fan is known only where s is on a crossing's triangle.
  if (t2 < 0 || s == s3 || !near_[static_cast<size_t>(s)]) return false;
  FanAnyOrder(s3, fan_);
  for (int32_t x : fan_) {
    if (Has(tris[static_cast<size_t>(x)], s)) return false;  // s3-s is already an edge
  }
  const Vec &P = pos[static_cast<size_t>(p)], &Q = pos[static_cast<size_t>(q)], &R = pos[static_cast<size_t>(s3)],
            &S = pos[static_cast<size_t>(s)];
  // The two new triangles must face as the one across does, and be better.
  const Vec n = SourceNormal(tris[static_cast<size_t>(t2)]);
  if (Dot(Cross(S - P, R - P), n) <= 0.0 || Dot(Cross(Q - S, R - S), n) <= 0.0) return false;
  // Out of a plane, the flip moves the surface by the tetrahedron PQRS.
  if (std::fabs(Dot(Cross(Q - P, R - P), S - P)) / 6.0 > limits_.moved) return false;
  const double before = std::min(Height(P, Q, R), Height(Q, P, S));
  const double after = std::min(Height(P, S, R), Height(S, Q, R));
  if (!(after > before)) return false;
  // Nor may a new triangle fold over a neighbour: next to a thin wedge's
  // edge the triangle across may lie on the wedge's other face.
  const OutTri& across = tris[static_cast<size_t>(t2)];
  if (FoldsOver(t2, CornerOf(across, p), s3) || FoldsOver(t, (k + 2) % 3, s) ||
      FoldsOver(t2, CornerOf(across, s), s3) || FoldsOver(t, (k + 1) % 3, s)) {
    return false;
  }
  OutTri& o = tris[static_cast<size_t>(t2)];
  const int32_t source = o.tri;
  const uint8_t from_b = o.from_b;
  Changed(t);
  Changed(t2);
  r = {{p, s, s3}, source, from_b};
  o = {{s, q, s3}, source, from_b};
  More(s, t);
  More(s3, t2);
  Activate(t2);
  for (int32_t x : {p, q, s, s3}) Mark(x);
  around_of_ = -1;
  return true;
}

bool Simplifier::FoldsOver(int32_t t, int k, int32_t c) const {
  const int32_t x = Across(t, k);
  if (x < 0) return false;
  const std::vector<Vec>& pos = mesh_->verts;
  const OutTri &r = mesh_->tris[static_cast<size_t>(t)], &o = mesh_->tris[static_cast<size_t>(x)];
  const int32_t a = r.v[k], b = r.v[(k + 1) % 3];
  const int32_t d = OtherCorner(o, a, b);
  const Vec &A = pos[static_cast<size_t>(a)], &B = pos[static_cast<size_t>(b)], &C = pos[static_cast<size_t>(c)],
            &D = pos[static_cast<size_t>(d)];
  const Vec n = Cross(B - A, C - A), m = Cross(A - B, D - B);
  const double m_len = Length(m);
  // Facing the other way in one plane (a thin wedge opens wider than
  // that, even where float steps make `flat` wide), and c on d's side of
  // the edge: a fold.
  if (!(m_len > 0.0) || !(Dot(n, m) < (kParallel - 1.0) * Length(n) * m_len) ||
      std::fabs(Dot(m, C - A)) > limits_.flat * m_len) {
    return false;
  }
  const Vec e = B - A;
  return Dot(Cross(e, C - A), Cross(e, D - A)) > 0.0;
}

bool Simplifier::OnThreePlanes(const std::vector<int32_t>& fan) const {
  // A vertex where three planes meet, each with three triangles or more
  // round it, stays where it is: a collapse takes two triangles away, so
  // at least three planes would be left that it could only move along all
  // of.
  Vec n[8];
  int uses[8], count = 0;
  for (int32_t t : fan) {
    const Vec m = SourceNormal(mesh_->tris[static_cast<size_t>(t)]);
    int i = 0;
    while (i < count && !(Dot(n[i], m) > 1.0 - kParallel)) ++i;
    if (i == count) {
      if (count == 8) return false;
      n[count] = m;
      uses[count++] = 0;
    }
    ++uses[i];
  }
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      for (int k = j + 1; k < count; ++k) {
        if (uses[i] >= 3 && uses[j] >= 3 && uses[k] >= 3 && std::fabs(Dot(n[i], Cross(n[j], n[k]))) > kIndependent) {
          return true;
        }
      }
    }
  }
  return false;
}

void Simplifier::Activate(int32_t t) {
  if (!is_active_[static_cast<size_t>(t)]) {
    is_active_[static_cast<size_t>(t)] = 1;
    active_.push_back(t);
  }
}

void Simplifier::Guess(int32_t v, GuessScratch& sc, CrossingGuess& g) const {
  const std::vector<OutTri>& tris = mesh_->tris;
  const int32_t first_new = mesh_->first_crossing;
  g.target = -1;
  FanOf(v, sc.fan);
  std::vector<int32_t>& ring = sc.ring;
  ring.clear();
  for (int32_t t : sc.fan) {
    for (int k = 0; k < 3; ++k) {
      const int32_t x = tris[static_cast<size_t>(t)].v[k];
      if (x != v) ring.push_back(x);
    }
  }
  std::sort(ring.begin(), ring.end());
  ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
  g.ring_n = static_cast<int32_t>(ring.size());
  if (ring.size() <= static_cast<size_t>(kGuessRing)) std::copy(ring.begin(), ring.end(), g.ring);
  if (sc.fan.empty() || OnThreePlanes(sc.fan)) return;
  if (v < first_new && !MadeByCut(v, sc)) return;
  // Towards an operand's own vertex first, which stays.
  std::stable_sort(ring.begin(), ring.end(), [&](int32_t x, int32_t y) { return x < first_new && y >= first_new; });
  // The fan's look does not depend on where it collapses to.
  if (!FanLooksAlike(sc.fan, sc.sources)) return;
  int32_t shared[2], other[2];
  for (int32_t u : ring) {
    // u's fan is known only where u is near a crossing (a crossing's
    // neighbours always are; an operand's vertex may have others).
    if (near_[static_cast<size_t>(u)] && Collapsible(v, u, true, sc.fan, sc.fan_u, shared, other)) {
      g.target = u;
      return;
    }
  }
}

bool Simplifier::MadeByCut(int32_t v, GuessScratch& sc) const {
  const Vec& at = mesh_->verts[static_cast<size_t>(v)];
  sc.ahead.clear();
  sc.behind.clear();
  for (int32_t t : sc.fan) {
    const OutTri& r = mesh_->tris[static_cast<size_t>(t)];
    const SolidView& s = look_->view[r.from_b];
    for (int k = 0; k < 3; ++k) {
      const Vec& c = s.P(r.tri, k);
      if (c.x == at.x && c.y == at.y && c.z == at.z) return false;
    }
    const int c = CornerOf(r, v);
    sc.ahead.push_back(r.v[(c + 1) % 3]);
    sc.behind.push_back(r.v[(c + 2) % 3]);
  }
  // And its fan closed round it, each edge out of it used both ways: an
  // open operand's rim stays where it is.
  std::sort(sc.ahead.begin(), sc.ahead.end());
  std::sort(sc.behind.begin(), sc.behind.end());
  return sc.ahead == sc.behind;
}

bool Simplifier::FindActive() {
  const std::vector<OutTri>& tris = mesh_->tris;
  const int32_t first_new = mesh_->first_crossing;
  // Only triangles on a crossing change, and only the fans of their corners
  // are read; and those the cut wrote with one corner twice go (their two
  // real edges pair with each other, so nothing else needs them).
  Gather(
      static_cast<int32_t>(tris.size()),
      [&](int32_t t) {
        const OutTri& r = tris[static_cast<size_t>(t)];
        return r.v[0] >= first_new || r.v[1] >= first_new || r.v[2] >= first_new || r.v[0] == r.v[1] ||
               r.v[1] == r.v[2] || r.v[2] == r.v[0];
      },
      run_first_, active_);
  is_active_.assign(tris.size(), 0);
  for (const int32_t t : active_) is_active_[static_cast<size_t>(t)] = 1;
  return !active_.empty();
}

void Simplifier::IndexFans() {
  const std::vector<OutTri>& tris = mesh_->tris;
  const size_t verts = mesh_->verts.size();
  // The fans are read at the vertices near a crossing only: of the
  // triangles with such a corner, in order.
  Gather(
      static_cast<int32_t>(tris.size()),
      [&](int32_t i) {
        const OutTri& r = tris[static_cast<size_t>(i)];
        return Alive(r) && (near_[static_cast<size_t>(r.v[0])] || near_[static_cast<size_t>(r.v[1])] ||
                            near_[static_cast<size_t>(r.v[2])]);
      },
      run_first_, gathered_);
  BucketLists(
      verts,
      [&](auto&& put) {
        for (const int32_t i : gathered_) {
          for (const int32_t v : tris[static_cast<size_t>(i)].v) {
            if (near_[static_cast<size_t>(v)]) put(v, i);
          }
        }
      },
      first_, list_, cursor_, run_first_);
  more_.clear();
  more_first_.assign(verts, -1);
  around_of_ = -1;
}

bool Simplifier::CollapseShortEdges() {
  const std::vector<OutTri>& tris = mesh_->tris;
  const std::vector<Vec>& pos = mesh_->verts;
  const int32_t first_new = mesh_->first_crossing;
  auto made = [&](int32_t v) { return v >= first_new; };
  bool changed = false;
  auto short_edge = [&](const OutTri& r, int k) {
    const int32_t a = r.v[k], b = r.v[(k + 1) % 3];
    return (made(a) || made(b)) &&
           Length(pos[static_cast<size_t>(a)] - pos[static_cast<size_t>(b)]) < limits_.min_edge;
  };
  const bool found = FindWanted([&](int32_t t) {
    const OutTri& r = tris[static_cast<size_t>(t)];
    return Alive(r) && LookedAt(r) && (short_edge(r, 0) || short_edge(r, 1) || short_edge(r, 2));
  });
  // Short edges the cut made.
  for (size_t i = 0; i < active_.size(); ++i) {
    if (Skipped(i, found)) continue;
    const size_t t = static_cast<size_t>(active_[i]);
    if (!Alive(tris[t]) || !LookedAt(tris[t])) continue;
    for (int k = 0; k < 3 && Alive(tris[t]); ++k) {
      const int32_t a = tris[t].v[k], b = tris[t].v[(k + 1) % 3];
      if (!made(a) && !made(b)) continue;
      const int32_t v = made(a) && (!made(b) || a > b) ? a : b;
      const int32_t u = v == a ? b : a;
      const double len = Length(pos[static_cast<size_t>(a)] - pos[static_cast<size_t>(b)]);
      if (len >= limits_.min_edge) continue;
      // An operand's own corner goes only where all that is left round it
      // is what the cut made there (a corner just through the other's
      // surface): the volume moved says so.
      if (Collapse(v, u, false) || Collapse(u, v, false)) changed = true;
    }
  }
  return changed;
}

bool Simplifier::FlipNeedles() {
  const std::vector<OutTri>& tris = mesh_->tris;
  const std::vector<Vec>& pos = mesh_->verts;
  const int32_t first_new = mesh_->first_crossing;
  auto made = [&](int32_t v) { return v >= first_new; };
  bool changed = false;
  auto needle = [&](const OutTri& r) {
    return Height(pos[static_cast<size_t>(r.v[0])], pos[static_cast<size_t>(r.v[1])], pos[static_cast<size_t>(r.v[2])]) <
           limits_.min_edge;
  };
  const bool found = FindWanted([&](int32_t t) {
    const OutTri& r = tris[static_cast<size_t>(t)];
    return Alive(r) && LookedAt(r) && needle(r);
  });
  // Needles: their longest edge flipped.
  for (size_t i = 0; i < active_.size(); ++i) {
    if (Skipped(i, found)) continue;
    const int32_t t = active_[i];
    const OutTri& r = tris[static_cast<size_t>(t)];
    if (!Alive(r) || !LookedAt(r)) continue;
    const Vec &a = pos[static_cast<size_t>(r.v[0])], &b = pos[static_cast<size_t>(r.v[1])],
              &c = pos[static_cast<size_t>(r.v[2])];
    if (!needle(r)) continue;
    const double l[3] = {Length(b - a), Length(c - b), Length(a - c)};
    // Its longest edge flipped, or where the quad across it is not
    // convex (a corner all but on that edge), the next.
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int x, int y) { return l[x] > l[y] || (l[x] == l[y] && x < y); });
    if (Flip(t, order[0]) || Flip(t, order[1])) {
      changed = true;
      continue;
    }
    // Else one of its edges collapsed, the shortest first (a corner cut
    // off just past min_edge, or a crossing with only the needle and its
    // neighbours round it), where little enough moves.
    for (int e = 2; e >= 0; --e) {
      const int j = order[e];
      const int32_t x = r.v[j], y = r.v[(j + 1) % 3];
      if ((made(x) || made(y)) && (Collapse(x, y, false) || Collapse(y, x, false))) {
        changed = true;
        break;
      }
    }
  }
  return changed;
}

bool Simplifier::RemoveFlatCrossings() {
  const size_t verts = mesh_->verts.size();
  const int32_t first_new = mesh_->first_crossing;
  bool changed = false;
  // Crossings that change nothing where they are: each one's target
  // guessed over the pool from the round's state as it is here, then
  // taken in order, each guess standing while nothing changed round the
  // crossing since (a collapse reads only the fans of the crossing and
  // of its neighbours, and marks every vertex whose fan it changes).
  // An operand's own vertex is looked at too where no triangle left round
  // it has it for a corner: the other's outline lying in a face, welded
  // to its corners, which the face kept once its own triangles had gone.
  Gather(
      static_cast<int32_t>(verts),
      [&](int32_t v) {
        return looking_[static_cast<size_t>(v)] != 0 && (v >= first_new || near_[static_cast<size_t>(v)] != 0);
      },
      run_first_, looked_);
  const int32_t looked = static_cast<int32_t>(looked_.size());
  const bool guessed = CallShared() && looked >= kGuessFrom;
  if (guessed) {
    guesses_.resize(looked_.size());
    auto guess = [&](int slot, int32_t begin, int32_t end) {
      for (int32_t i = begin; i < end; ++i) {
        Guess(looked_[static_cast<size_t>(i)], scratch_[slot], guesses_[static_cast<size_t>(i)]);
      }
    };
    ForEach(looked, Grain(looked, 64), guess);
    touched_.assign(verts, 0);
  }
  auto fresh = [&](const CrossingGuess& g, int32_t v) {
    if (g.ring_n > kGuessRing || touched_[static_cast<size_t>(v)]) return false;
    for (int32_t k = 0; k < g.ring_n; ++k) {
      if (touched_[static_cast<size_t>(g.ring[k])]) return false;
    }
    return true;
  };
  for (int32_t i = 0; i < looked; ++i) {
    const int32_t v = looked_[static_cast<size_t>(i)];
    CrossingGuess& g = guessed ? guesses_[static_cast<size_t>(i)] : now_;
    if (!guessed || !fresh(g, v)) Guess(v, scratch_[0], g);
    if (g.target >= 0 && Collapse(v, g.target, true)) changed = true;
  }
  return changed;
}

void Simplifier::KeepLive() {
  std::vector<OutTri>& tris = mesh_->tris;
  // The live triangles in their order, over the pool.
  constexpr int32_t kRun = 8192;
  const int32_t all = static_cast<int32_t>(tris.size());
  const int32_t live = CountRuns(RunsOf(all, kRun), run_first_, 0, [&](int32_t r) {
    const csg::Run items = RunOf(r, kRun, all);
    int32_t count = 0;
    for (int32_t t = items.begin; t < items.end; ++t) count += Alive(tris[static_cast<size_t>(t)]);
    return count;
  });
  live_.resize(static_cast<size_t>(live));
  WriteRuns(run_first_, [&](int32_t r, int32_t at) {
    const csg::Run items = RunOf(r, kRun, all);
    for (int32_t t = items.begin; t < items.end; ++t) {
      if (Alive(tris[static_cast<size_t>(t)])) live_[static_cast<size_t>(at++)] = tris[static_cast<size_t>(t)];
    }
  });
  tris.swap(live_);
}

void Simplifier::Rounds() {
  // Each round looks again only where the one before changed something.
  const size_t verts = mesh_->verts.size();
  for (int round = 0; round < kRounds; ++round) {
    looking_.swap(dirty_);
    dirty_.assign(verts, 0);
    const bool collapsed = CollapseShortEdges();
    const bool flipped = FlipNeedles();
    const bool removed = RemoveFlatCrossings();
    if (!collapsed && !flipped && !removed) break;
  }
}

void Simplifier::Run(Output& mesh, const SourceLook& look, const Cleanup& limits) {
  mesh_ = &mesh;
  look_ = &look;
  flip_b_ = mesh.b_turned;
  limits_ = limits;
  if (!FindActive()) return;
  WeldCoincident();
  DropTwins();
  IndexFans();
  changed_.assign(mesh.tris.size(), 0);
  changed_list_.clear();
  dirty_ = near_;
  touched_.assign(mesh.verts.size(), 0);
  Rounds();
  // The pieces handed over leave corners that change nothing where they
  // are, which more rounds remove.
  if (HandOverCoveredPieces()) Rounds();
  DropTwins();
  KeepLive();
}

}  // namespace csg
