#include "engine/mesh/csg/triangulate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/mesh/csg/exact.h"

namespace csg {
namespace {

int Orient(const P2& a, const P2& b, const P2& c) { return exact::Orient2D(a.x, a.y, b.x, b.y, c.x, c.y); }

double Cross(const P2& a, const P2& b, const P2& c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

bool Same(const P2& a, const P2& b) { return a.x == b.x && a.y == b.y; }

// Whether m lies in the corner of the region at p, between the edge to
// next (on its right) and the edge from prev, turning counter-clockwise.
bool InCorner(const P2& prev, const P2& p, const P2& next, const P2& m) {
  if (Orient(prev, p, next) >= 0) return Orient(p, next, m) >= 0 && Orient(prev, p, m) >= 0;
  return Orient(p, next, m) >= 0 || Orient(prev, p, m) >= 0;
}

}  // namespace

int32_t Triangulator::Add(int32_t point) {
  nodes_.push_back({point, -1, -1, false});
  return static_cast<int32_t>(nodes_.size()) - 1;
}

double Triangulator::Area(int32_t start) const {
  const std::vector<P2>& p = *points_;
  double a = 0.0;
  int32_t v = start;
  do {
    const P2& x = p[static_cast<size_t>(nodes_[static_cast<size_t>(v)].point)];
    const P2& y = p[static_cast<size_t>(nodes_[static_cast<size_t>(nodes_[static_cast<size_t>(v)].next)].point)];
    a += x.x * y.y - x.y * y.x;
    v = nodes_[static_cast<size_t>(v)].next;
  } while (v != start);
  return a * 0.5;
}

bool Triangulator::Reflex(int32_t v) const {
  const std::vector<P2>& p = *points_;
  const Node& n = nodes_[static_cast<size_t>(v)];
  return Orient(p[static_cast<size_t>(nodes_[static_cast<size_t>(n.prev)].point)], p[static_cast<size_t>(n.point)],
                p[static_cast<size_t>(nodes_[static_cast<size_t>(n.next)].point)]) <= 0;
}

void Triangulator::Bridge(int32_t outer, int32_t hole) {
  const std::vector<P2>& p = *points_;
  auto at = [&](int32_t v) -> const P2& { return p[static_cast<size_t>(nodes_[static_cast<size_t>(v)].point)]; };
  // The hole's corner farthest along +x, and the nearest edge of the outer
  // loop a ray from it along +x meets.
  int32_t m = hole;
  for (int32_t v = nodes_[static_cast<size_t>(hole)].next; v != hole; v = nodes_[static_cast<size_t>(v)].next) {
    if (at(v).x > at(m).x || (at(v).x == at(m).x && at(v).y < at(m).y)) m = v;
  }
  const P2 M = at(m);
  double best_x = std::numeric_limits<double>::infinity();
  int32_t hit = -1;
  int32_t v = outer;
  do {
    const int32_t w = nodes_[static_cast<size_t>(v)].next;
    const P2 &a = at(v), &b = at(w);
    if ((a.y <= M.y && b.y >= M.y) || (a.y >= M.y && b.y <= M.y)) {
      double x;
      if (a.y == b.y) {
        x = std::min(a.x, b.x);
      } else {
        x = a.x + (M.y - a.y) * (b.x - a.x) / (b.y - a.y);
      }
      if (x >= M.x && x < best_x) {
        best_x = x;
        // The end farther along +x sees m, unless a nearer corner blocks it.
        hit = a.x > b.x ? v : w;
        if (x == a.x && a.y == M.y) hit = v;
        if (x == b.x && b.y == M.y) hit = w;
      }
    }
    v = w;
  } while (v != outer);
  if (hit >= 0) {
    // Corners of the outer loop inside the triangle m, the hit, its end
    // block the view: the one nearest the ray's direction is seen.
    const P2 I{best_x, M.y}, H = at(hit);
    double best_tan = std::numeric_limits<double>::infinity(), best_d = best_tan;
    const bool up = H.y >= M.y;
    v = outer;
    do {
      const P2& q = at(v);
      if (v != hit && q.x >= M.x && nodes_[static_cast<size_t>(v)].reflex && !Same(q, H) &&
          Orient(M, I, q) * (up ? 1 : -1) >= 0 && Orient(I, H, q) * (up ? 1 : -1) >= 0 &&
          Orient(H, M, q) * (up ? 1 : -1) >= 0) {
        const double tan = std::fabs(q.y - M.y) / std::max(q.x - M.x, 1e-300);
        const double d = (q.x - M.x) * (q.x - M.x) + (q.y - M.y) * (q.y - M.y);
        if (tan < best_tan || (tan == best_tan && d < best_d)) {
          best_tan = tan;
          best_d = d;
          hit = v;
        }
      }
      v = nodes_[static_cast<size_t>(v)].next;
    } while (v != outer);
  } else {
    // No edge on the ray (a hole that only rounding puts outside): the
    // nearest corner.
    double best_d = std::numeric_limits<double>::infinity();
    v = outer;
    do {
      const P2& q = at(v);
      const double d = (q.x - M.x) * (q.x - M.x) + (q.y - M.y) * (q.y - M.y);
      if (d < best_d) {
        best_d = d;
        hit = v;
      }
      v = nodes_[static_cast<size_t>(v)].next;
    } while (v != outer);
  }
  // Of the outer loop's nodes at the chosen point (bridges made before
  // repeat it), the one whose corner m lies in.
  {
    const int32_t point = nodes_[static_cast<size_t>(hit)].point;
    v = outer;
    do {
      const Node& n = nodes_[static_cast<size_t>(v)];
      if (n.point == point && InCorner(at(n.prev), at(v), at(n.next), M)) {
        hit = v;
        break;
      }
      v = n.next;
    } while (v != outer);
  }
  Link(hit, m);
}

void Triangulator::Link(int32_t hit, int32_t m) {
  // ... hit -> m -> (round the hole) -> m' -> hit' -> ...
  const int32_t m2 = Add(nodes_[static_cast<size_t>(m)].point);
  const int32_t h2 = Add(nodes_[static_cast<size_t>(hit)].point);
  const int32_t hn = nodes_[static_cast<size_t>(hit)].next, mp = nodes_[static_cast<size_t>(m)].prev;
  nodes_[static_cast<size_t>(hit)].next = m;
  nodes_[static_cast<size_t>(m)].prev = hit;
  nodes_[static_cast<size_t>(mp)].next = m2;
  nodes_[static_cast<size_t>(m2)].prev = mp;
  nodes_[static_cast<size_t>(m2)].next = h2;
  nodes_[static_cast<size_t>(h2)].prev = m2;
  nodes_[static_cast<size_t>(h2)].next = hn;
  nodes_[static_cast<size_t>(hn)].prev = h2;
  for (int32_t x : {hit, m, m2, h2, hn, mp}) nodes_[static_cast<size_t>(x)].reflex = Reflex(x);
}

// A hole with a corner at the place of one of the outline's (two crossings
// that came out at one point) touches the outline there. A bridge from
// elsewhere would leave the place on the loop twice with corners that
// overlap; bridged at the place, each of its two corners keeps one side of
// the hole. False where the hole touches nothing.
bool Triangulator::Join(int32_t outer, int32_t hole) {
  const std::vector<P2>& p = *points_;
  auto at = [&](int32_t v) -> const P2& { return p[static_cast<size_t>(nodes_[static_cast<size_t>(v)].point)]; };
  auto next = [&](int32_t v) { return nodes_[static_cast<size_t>(v)].next; };
  auto prev = [&](int32_t v) { return nodes_[static_cast<size_t>(v)].prev; };
  int32_t h = hole;
  do {
    if (twin_[static_cast<size_t>(nodes_[static_cast<size_t>(h)].point)]) {
      // The hole's edge leaving the point must lie in the outline's corner
      // there (each corner by its nearest neighbours elsewhere: repeated
      // points have no direction).
      int32_t w = next(h);
      while (w != h && Same(at(w), at(h))) w = next(w);
      if (w == h) return false;
      int32_t v = outer;
      do {
        if (Same(at(v), at(h))) {
          int32_t a = prev(v), b = next(v);
          while (a != v && Same(at(a), at(v))) a = prev(a);
          while (b != v && Same(at(b), at(v))) b = next(b);
          if (a != v && b != v && InCorner(at(a), at(v), at(b), at(w))) {
            // A bridge of no length: at each of its ends a corner with no
            // area, which Clip cuts off as an ear.
            Link(v, h);
            return true;
          }
        }
        v = next(v);
      } while (v != outer);
    }
    h = next(h);
  } while (h != hole);
  return false;
}

bool Triangulator::Bare(int32_t v) const {
  const std::vector<P2>& p = *points_;
  const Node& n = nodes_[static_cast<size_t>(v)];
  const P2& a = p[static_cast<size_t>(nodes_[static_cast<size_t>(n.prev)].point)];
  const P2& b = p[static_cast<size_t>(n.point)];
  const P2& c = p[static_cast<size_t>(nodes_[static_cast<size_t>(n.next)].point)];
  // A corner at the place of the one before or after it (two crossings
  // that came out at one point, as where a cut passes through an edge of
  // the source triangle), or the tip of a spike of no width (the outline
  // going out along a line and back along it, as where the kept part of a
  // face lying on the other's face narrows to nothing). The spike's width
  // is how far the end of its shorter side lies off the line of the
  // longer: rounding leaves a spike of one cut's crossings a hair off its
  // line, thinner than points taken for one.
  if (Same(a, b) || Same(b, c)) return true;
  const double ux = b.x - a.x, uy = b.y - a.y, wx = c.x - b.x, wy = c.y - b.y;
  if (ux * wx + uy * wy >= 0.0) return false;
  const int turn = Orient(a, b, c);
  if (turn == 0) return true;
  const double cross = std::fabs(ux * wy - uy * wx);
  return cross <= thin_ * std::sqrt(std::max(ux * ux + uy * uy, wx * wx + wy * wy));
}

bool Triangulator::IsEar(int32_t v) const {
  const std::vector<P2>& p = *points_;
  const Node& n = nodes_[static_cast<size_t>(v)];
  const P2& a = p[static_cast<size_t>(nodes_[static_cast<size_t>(n.prev)].point)];
  const P2& b = p[static_cast<size_t>(n.point)];
  const P2& c = p[static_cast<size_t>(nodes_[static_cast<size_t>(n.next)].point)];
  if (Bare(v)) return true;
  if (Orient(a, b, c) <= 0) return false;
  const double lx = std::min({a.x, b.x, c.x}), hx = std::max({a.x, b.x, c.x});
  const double ly = std::min({a.y, b.y, c.y}), hy = std::max({a.y, b.y, c.y});
  for (int32_t r : reflex_) {
    const Node& rn = nodes_[static_cast<size_t>(r)];
    if (!rn.reflex || r == v || r == n.prev || r == n.next || rn.next < 0) continue;
    const P2& q = p[static_cast<size_t>(rn.point)];
    if (q.x < lx || q.x > hx || q.y < ly || q.y > hy) continue;
    if (Same(q, a) || Same(q, b) || Same(q, c)) continue;
    if (Orient(a, b, q) >= 0 && Orient(b, c, q) >= 0 && Orient(c, a, q) >= 0) return false;
  }
  return true;
}

void Triangulator::Clip(int32_t start, std::vector<std::array<int32_t, 3>>& out) {
  const std::vector<P2>& p = *points_;
  int32_t count = 0;
  reflex_.clear();
  int32_t v = start;
  do {
    nodes_[static_cast<size_t>(v)].reflex = Reflex(v);
    if (nodes_[static_cast<size_t>(v)].reflex) reflex_.push_back(v);
    ++count;
    v = nodes_[static_cast<size_t>(v)].next;
  } while (v != start);
  auto emit = [&](int32_t x) {
    const Node& n = nodes_[static_cast<size_t>(x)];
    out.push_back({nodes_[static_cast<size_t>(n.prev)].point, n.point, nodes_[static_cast<size_t>(n.next)].point});
  };
  auto remove = [&](int32_t x) {
    Node& n = nodes_[static_cast<size_t>(x)];
    nodes_[static_cast<size_t>(n.prev)].next = n.next;
    nodes_[static_cast<size_t>(n.next)].prev = n.prev;
    const int32_t a = n.prev, b = n.next;
    n.next = n.prev = -1;
    n.reflex = false;
    for (int32_t y : {a, b}) {
      const bool was = nodes_[static_cast<size_t>(y)].reflex;
      nodes_[static_cast<size_t>(y)].reflex = Reflex(y);
      if (!was && nodes_[static_cast<size_t>(y)].reflex) reflex_.push_back(y);
    }
    --count;
    return b;
  };
  // Corners that cover nothing go first, each cut off with a triangle of
  // no area (or a hair's): their turn is (about) zero, so no ear test
  // takes them, and left in they let an ear reach across them (a spike's two sides are one line:
  // the ear beside it covers the spike's other side too) or, with no ear
  // left, sent the loop to the last resort below, which cut a corner
  // across a hole or folded a triangle back over the face.
  bare_.clear();
  for (int32_t x = start;;) {
    bare_.push_back(x);
    x = nodes_[static_cast<size_t>(x)].next;
    if (x == start) break;
  }
  while (!bare_.empty() && count > 3) {
    const int32_t x = bare_.back();
    bare_.pop_back();
    if (nodes_[static_cast<size_t>(x)].next < 0 || !Bare(x)) continue;
    const int32_t before = nodes_[static_cast<size_t>(x)].prev;
    emit(x);
    v = remove(x);
    bare_.push_back(before);
    bare_.push_back(v);
  }
  int32_t stall = 0;
  while (count > 3) {
    if (IsEar(v)) {
      emit(v);
      v = remove(v);
      stall = 0;
      continue;
    }
    v = nodes_[static_cast<size_t>(v)].next;
    if (++stall < count) continue;
    // No ear: the loop is twisted or has no area here (rounding of
    // crossings that lie together). Clip the corner that turns most
    // counter-clockwise, so that every edge is still used once.
    int32_t best = v;
    double best_turn = -std::numeric_limits<double>::infinity();
    int32_t w = v;
    do {
      const Node& n = nodes_[static_cast<size_t>(w)];
      const double turn =
          Cross(p[static_cast<size_t>(nodes_[static_cast<size_t>(n.prev)].point)], p[static_cast<size_t>(n.point)],
                p[static_cast<size_t>(nodes_[static_cast<size_t>(n.next)].point)]);
      if (turn > best_turn) {
        best_turn = turn;
        best = w;
      }
      w = n.next;
    } while (w != v);
    emit(best);
    v = remove(best);
    stall = 0;
  }
  emit(v);
}

void Triangulator::Run(const std::vector<P2>& points, const std::vector<int32_t>& loops,
                       const std::vector<int32_t>& first, double thin, std::vector<std::array<int32_t, 3>>& out) {
  points_ = &points;
  thin_ = thin;
  nodes_.clear();
  const size_t n_loops = first.size() - 1;
  std::vector<int32_t>& start = start_;
  std::vector<double>& area = area_;
  start.assign(n_loops, -1);
  area.assign(n_loops, 0.0);
  for (size_t i = 0; i < n_loops; ++i) {
    const int32_t f = first[i], l = first[i + 1];
    if (l - f < 3) continue;
    const int32_t s = static_cast<int32_t>(nodes_.size());
    for (int32_t k = f; k < l; ++k) Add(loops[static_cast<size_t>(k)]);
    const int32_t n = l - f;
    for (int32_t k = 0; k < n; ++k) {
      nodes_[static_cast<size_t>(s + k)].next = s + (k + 1) % n;
      nodes_[static_cast<size_t>(s + k)].prev = s + (k + n - 1) % n;
    }
    start[i] = s;
    area[i] = Area(s);
  }
  // Points at another's place exactly, where a hole may touch the outline
  // round it.
  bool any_hole = false;
  for (size_t i = 0; i < n_loops; ++i) any_hole = any_hole || (start[i] >= 0 && area[i] < 0.0);
  twin_.assign(points.size(), 0);
  if (any_hole) {
    by_place_.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i) by_place_[i] = static_cast<int32_t>(i);
    std::sort(by_place_.begin(), by_place_.end(), [&](int32_t i, int32_t j) {
      const P2 &a = points[static_cast<size_t>(i)], &b = points[static_cast<size_t>(j)];
      return a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && i < j)));
    });
    for (size_t i = 1; i < by_place_.size(); ++i) {
      const int32_t a = by_place_[i - 1], b = by_place_[i];
      if (Same(points[static_cast<size_t>(a)], points[static_cast<size_t>(b)])) {
        twin_[static_cast<size_t>(a)] = twin_[static_cast<size_t>(b)] = 1;
      }
    }
    // A point on two loops (a hole's corner that the outline passes
    // through) is at another's place too.
    seen_.assign(points.size(), 0);
    for (const Node& n : nodes_) {
      if (seen_[static_cast<size_t>(n.point)]++) twin_[static_cast<size_t>(n.point)] = 1;
    }
  }
  // Each hole to the smallest outer loop around it.
  std::vector<int32_t>& owner = owner_;
  owner.assign(n_loops, -1);
  auto inside = [&](const P2& q, size_t loop) {
    bool in = false;
    int32_t v = start[loop];
    do {
      const P2& a = points[static_cast<size_t>(nodes_[static_cast<size_t>(v)].point)];
      const P2& b = points[static_cast<size_t>(nodes_[static_cast<size_t>(nodes_[static_cast<size_t>(v)].next)].point)];
      if ((a.y > q.y) != (b.y > q.y) && q.x < a.x + (q.y - a.y) * (b.x - a.x) / (b.y - a.y)) in = !in;
      v = nodes_[static_cast<size_t>(v)].next;
    } while (v != start[loop]);
    return in;
  };
  std::vector<std::pair<double, size_t>>& holes = holes_;
  holes.clear();
  for (size_t h = 0; h < n_loops; ++h) {
    if (start[h] < 0 || area[h] >= 0.0) continue;
    int32_t m = start[h];
    for (int32_t v = nodes_[static_cast<size_t>(m)].next; v != start[h]; v = nodes_[static_cast<size_t>(v)].next) {
      if (points[static_cast<size_t>(nodes_[static_cast<size_t>(v)].point)].x >
          points[static_cast<size_t>(nodes_[static_cast<size_t>(m)].point)].x) {
        m = v;
      }
    }
    // Which loop is round the hole is asked of a corner it does not share
    // with another loop, where it has one.
    int32_t probe = m;
    if (twin_[static_cast<size_t>(nodes_[static_cast<size_t>(m)].point)]) {
      int32_t v = start[h];
      do {
        if (!twin_[static_cast<size_t>(nodes_[static_cast<size_t>(v)].point)]) {
          probe = v;
          break;
        }
        v = nodes_[static_cast<size_t>(v)].next;
      } while (v != start[h]);
    }
    const P2& q = points[static_cast<size_t>(nodes_[static_cast<size_t>(m)].point)];
    const P2& in_q = points[static_cast<size_t>(nodes_[static_cast<size_t>(probe)].point)];
    double best = std::numeric_limits<double>::infinity();
    for (size_t o = 0; o < n_loops; ++o) {
      if (start[o] < 0 || area[o] <= 0.0 || area[o] >= best) continue;
      if (inside(in_q, o)) {
        best = area[o];
        owner[h] = static_cast<int32_t>(o);
      }
    }
    holes.push_back({q.x, h});
  }
  std::sort(holes.begin(), holes.end(), [](const auto& x, const auto& y) {
    return x.first > y.first || (x.first == y.first && x.second < y.second);
  });
  for (size_t o = 0; o < n_loops; ++o) {
    if (start[o] < 0 || (area[o] < 0.0 && owner[o] >= 0)) continue;
    if (area[o] > 0.0) {
      for (const auto& [x, h] : holes) {
        if (owner[h] == static_cast<int32_t>(o)) {
          int32_t v = start[o];
          do {
            nodes_[static_cast<size_t>(v)].reflex = Reflex(v);
            v = nodes_[static_cast<size_t>(v)].next;
          } while (v != start[o]);
          // A hole touching the outline is joined to it where it touches;
          // any other goes by a bridge.
          if (!Join(start[o], start[h])) Bridge(start[o], start[h]);
        }
      }
    }
    Clip(start[o], out);
  }
}

}  // namespace csg
