#pragma once
// Points and boxes in double precision, as every stage of the boolean
// computes with them.

#include <algorithm>
#include <limits>

namespace csg {

struct Vec {
  double x = 0.0, y = 0.0, z = 0.0;
};
inline Vec operator+(const Vec& a, const Vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec operator*(const Vec& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec Cross(const Vec& a, const Vec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline bool operator==(const Vec& a, const Vec& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

struct AABB {
  Vec lo, hi;
};

// The inside-out box: growing it by anything gives that thing's box.
inline AABB EmptyBox() {
  const double inf = std::numeric_limits<double>::infinity();
  return {Vec{inf, inf, inf}, Vec{-inf, -inf, -inf}};
}

// A box holding no point (inside out on some axis, or NaN).
inline bool IsEmpty(const AABB& b) { return !(b.lo.x <= b.hi.x && b.lo.y <= b.hi.y && b.lo.z <= b.hi.z); }

// What a and b have in common, empty if they do not overlap.
inline AABB Clip(const AABB& a, const AABB& b) {
  return {Vec{std::max(a.lo.x, b.lo.x), std::max(a.lo.y, b.lo.y), std::max(a.lo.z, b.lo.z)},
          Vec{std::min(a.hi.x, b.hi.x), std::min(a.hi.y, b.hi.y), std::min(a.hi.z, b.hi.z)}};
}

// Touching boxes overlap.
inline bool Overlaps(const AABB& a, const AABB& b) {
  return a.lo.x <= b.hi.x && b.lo.x <= a.hi.x && a.lo.y <= b.hi.y && b.lo.y <= a.hi.y && a.lo.z <= b.hi.z &&
         b.lo.z <= a.hi.z;
}

// The box grown to hold p, and to hold box b (min and max taken with the
// box's own value first).
inline void Grow(AABB& box, const Vec& p) {
  box.lo = {std::min(box.lo.x, p.x), std::min(box.lo.y, p.y), std::min(box.lo.z, p.z)};
  box.hi = {std::max(box.hi.x, p.x), std::max(box.hi.y, p.y), std::max(box.hi.z, p.z)};
}
inline void Grow(AABB& box, const AABB& b) {
  box.lo = {std::min(box.lo.x, b.lo.x), std::min(box.lo.y, b.lo.y), std::min(box.lo.z, b.lo.z)};
  box.hi = {std::max(box.hi.x, b.hi.x), std::max(box.hi.y, b.hi.y), std::max(box.hi.z, b.hi.z)};
}

}  // namespace csg
