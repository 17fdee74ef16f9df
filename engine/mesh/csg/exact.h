#pragma once
// Signs of the boolean's geometric tests, exact for any double inputs.
//
// Every decision of the boolean (which side of a plane a corner lies,
// which side of another's edge an edge passes) is the sign of a small
// polynomial in the corners' coordinates. Rounded arithmetic can give two
// tests of one configuration contradicting answers; exact signs cannot, so
// the cuts of both operands always fit together. Each test first works in
// doubles with a bound on their rounding and only where the sign is within
// that bound redoes the sum exactly (expansions: sums of doubles that do
// not overlap, as robust geometric libraries keep them).

#include <cmath>
#include <cstdint>

namespace csg {

struct Vec;

// Which way the moved side takes the infinitely small step along its
// vertices' normals that the tests below decide by: out (it grows) or in
// (it shrinks).
enum class StepWay : int8_t { kShrink = -1, kGrow = 1 };
// The step's sign, by which the terms of its odd orders are multiplied.
inline double StepSign(StepWay way) { return way == StepWay::kShrink ? -1.0 : 1.0; }

namespace exact {

// An exact sum of doubles, the smallest first (no two overlap). Its
// capacity covers every polynomial the tests below form; past it the sum
// is marked inexact.
class Expansion {
 public:
  static constexpr int kCapacity = 640;
  Expansion() = default;
  explicit Expansion(double a) {
    if (a != 0.0) t_[n_++] = a;
  }
  // a - b, exactly.
  static Expansion Difference(double a, double b);
  Expansion operator+(const Expansion& o) const;
  Expansion operator-(const Expansion& o) const;
  Expansion operator*(const Expansion& o) const;
  Expansion operator-() const;
  // -1, 0 or 1.
  int Sign() const { return n_ == 0 ? 0 : (t_[n_ - 1] > 0.0 ? 1 : -1); }

 private:
  // The exact value x + y of a rounded result x and its error y.
  static Expansion OfTwo(double x, double y);
  double t_[kCapacity];
  int n_ = 0;
};

// Sign of (b - a) x (c - a) . (d - a): positive when d lies on the side of
// the plane through a, b, c that its normal (b - a) x (c - a) points to.
int Orient3D(const Vec& a, const Vec& b, const Vec& c, const Vec& d);
// Sign of (b - a) x (c - a) in the plane of two coordinates (x, y).
int Orient2D(double ax, double ay, double bx, double by, double cx, double cy);

// The rounding bounds of the filters (from the unit roundoff 2^-53).
constexpr double kEps = 1.1102230246251565e-16;
constexpr double kOrient3DBound = (7.0 + 56.0 * kEps) * kEps;
constexpr double kOrient2DBound = (3.0 + 16.0 * kEps) * kEps;

// det[u, v, w] = u . (v x w) of rounded differences, in doubles: its sign
// where the rounding bound proves it, else 2.
inline int Det3Fast(double ux, double uy, double uz, double vx, double vy, double vz, double wx, double wy, double wz) {
  const double a = vy * wz, b = vz * wy, c = vz * wx, d = vx * wz, e = vx * wy, f = vy * wx;
  const double det = ux * (a - b) + uy * (c - d) + uz * (e - f);
  const double permanent = std::fabs(ux) * (std::fabs(a) + std::fabs(b)) +
                           std::fabs(uy) * (std::fabs(c) + std::fabs(d)) +
                           std::fabs(uz) * (std::fabs(e) + std::fabs(f));
  const double bound = kOrient3DBound * permanent;
  if (det > bound) return 1;
  if (-det > bound) return -1;
  return 2;
}

// The tests the boolean decides by, on one configuration: the moved side
// (whichever operand the driver moves) taken by an infinitely small step
// along its vertices' normals (out where `way` is kGrow, in where it is
// kShrink), then by steps smaller still along x, then y, then z; the still
// side stays. Any two solids are so in general position (no corner on the
// other's plane, no edge meeting another's edge), so every test has a
// sign, and one solid's face lying on the other's counts as just outside
// it (the moved side grown) or just inside (shrunk). Each test is the sign
// of the lowest order of the step that does not vanish, worked out
// exactly. The moved corners come with their normals.

// Side of the still triangle (g0, g1, g2) that the moved corner p lies on:
// the sign of (g1 - g0) x (g2 - g0) . (p - g0). Where `order` is given it
// receives the order of the step that decided: 0 for the corners as they
// stand, 1 for the step along the normals, kTieOrder for the steps along
// the axes (which do not depend on p, so two corners tied up to there lie
// on one side).
int SideOfStill(const Vec& g0, const Vec& g1, const Vec& g2, const Vec& p, const Vec& np, StepWay way,
                int* order = nullptr);
// Side of the moved triangle (t0, t1, t2) that the still corner p lies on;
// `order` as for SideOfStill, 2 for the square of the step along the
// normals (the moved triangle turns as its corners move apart).
int SideOfMoved(const Vec& t0, const Vec& t1, const Vec& t2, const Vec& n0, const Vec& n1, const Vec& n2, const Vec& p,
                StepWay way, int* order = nullptr);
// The order SideOfStill and SideOfMoved give where no power of the step
// along the normals decides, and a corner lying in the plane to every order.
constexpr int kTieOrder = 3;
// Sign of (e1 - e0) x (f0 - e0) . (f1 - e0) for the moved edge e and the
// still edge f: which way f passes round e.
int EdgeAroundEdge(const Vec& e0, const Vec& e1, const Vec& n0, const Vec& n1, const Vec& f0, const Vec& f1,
                   StepWay way);
// In the plane of y and z: the side of the still edge (p, q) that the moved
// corner r lies on, the sign of (q - p) x (r - p); and of the moved edge
// (p, q) that the still corner r lies on.
int SideOfStillEdgeYZ(const Vec& p, const Vec& q, const Vec& r, const Vec& nr, StepWay way);
int SideOfMovedEdgeYZ(const Vec& p, const Vec& q, const Vec& np, const Vec& nq, const Vec& r, StepWay way);
// Sign of the x part of the moved triangle's normal (t1 - t0) x (t2 - t0).
int NormalXOfMoved(const Vec& t0, const Vec& t1, const Vec& t2, const Vec& n0, const Vec& n1, const Vec& n2,
                   StepWay way);

}  // namespace exact
}  // namespace csg
