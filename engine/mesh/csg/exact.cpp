// Exact sums and products of doubles (error-free transformations: the
// rounding error of each sum and product is itself a double, kept as a
// further term). This file is compiled without contraction of a * b + c
// into one fused step, which would lose the errors the terms keep.

#include "engine/mesh/csg/exact.h"

#include <algorithm>
#include <type_traits>

#include "engine/mesh/csg/vec.h"

namespace csg::exact {
namespace {

// 2^27 + 1: splits a double into two halves of 26 bits whose products are
// exact.
constexpr double kSplitter = 134217729.0;

inline void TwoSum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bv = x - a, av = x - bv;
  y = (a - av) + (b - bv);
}

inline void FastTwoSum(double a, double b, double& x, double& y) {  // |a| >= |b|
  x = a + b;
  y = b - (x - a);
}

inline void TwoDiff(double a, double b, double& x, double& y) {
  x = a - b;
  const double bv = a - x, av = x + bv;
  y = (a - av) + (bv - b);
}

inline void Split(double a, double& hi, double& lo) {
  const double c = kSplitter * a;
  hi = c - (c - a);
  lo = a - hi;
}

inline void TwoProduct(double a, double b, double& x, double& y) {
  x = a * b;
  double ahi, alo, bhi, blo;
  Split(a, ahi, alo);
  Split(b, bhi, blo);
  const double err1 = x - ahi * bhi, err2 = err1 - alo * bhi, err3 = err2 - ahi * blo;
  y = alo * blo - err3;
}

// h := e + f (both nonoverlapping, smallest first), zeros left out. h may
// not be e or f. Gives h's length; at most cap terms are written.
int Sum(const double* e, int en, const double* f, int fn, double* h, int cap) {
  int i = 0, j = 0, k = 0;
  if (en == 0 || fn == 0) {
    const double* src = en == 0 ? f : e;
    const int n = std::min(en == 0 ? fn : en, cap);
    std::copy(src, src + n, h);
    return n;
  }
  // Terms are merged in order of magnitude.
  auto next = [&](double& q) {
    if (j >= fn || (i < en && (std::fabs(e[i]) < std::fabs(f[j])))) {
      q = e[i++];
    } else {
      q = f[j++];
    }
  };
  double q, now, hh, qnew;
  next(q);
  while (i < en || j < fn) {
    next(now);
    TwoSum(q, now, qnew, hh);
    q = qnew;
    if (hh != 0.0 && k < cap) h[k++] = hh;
  }
  if (q != 0.0 && k < cap) h[k++] = q;
  return k;
}

// h := e * b, zeros left out.
int Scale(const double* e, int en, double b, double* h, int cap) {
  if (en == 0 || b == 0.0) return 0;
  int k = 0;
  double q, hh;
  TwoProduct(e[0], b, q, hh);
  if (hh != 0.0 && k < cap) h[k++] = hh;
  for (int i = 1; i < en; ++i) {
    double p1, p0, sum;
    TwoProduct(e[i], b, p1, p0);
    TwoSum(q, p0, sum, hh);
    if (hh != 0.0 && k < cap) h[k++] = hh;
    FastTwoSum(p1, sum, q, hh);
    if (hh != 0.0 && k < cap) h[k++] = hh;
  }
  if (q != 0.0 && k < cap) h[k++] = q;
  return k;
}

// e's terms summed into as few as carry its value (in place; nonzero
// terms, smallest first, stay so).
int Compress(double* e, int n) {
  if (n <= 1) return n;
  double q = e[n - 1], big, small;
  int bottom = n - 1;
  for (int i = n - 2; i >= 0; --i) {
    FastTwoSum(q, e[i], big, small);
    if (small != 0.0) {
      e[bottom--] = big;
      q = small;
    } else {
      q = big;
    }
  }
  int top = 0;
  for (int i = bottom + 1; i < n; ++i) {
    FastTwoSum(e[i], q, big, small);
    if (small != 0.0) e[top++] = small;
    q = big;
  }
  if (q != 0.0) e[top++] = q;
  return top;
}

// a - b as at most two terms, smallest first; gives the count.
int DiffTerms(double a, double b, double* h) {
  double x, y;
  TwoDiff(a, b, x, y);
  int n = 0;
  if (y != 0.0) h[n++] = y;
  if (x != 0.0) h[n++] = x;
  return n;
}

// e * f for expansions of at most two terms each: at most eight.
int MulTerms(const double* e, int en, const double* f, int fn, double* h) {
  if (en == 0 || fn == 0) return 0;
  double s1[4], s2[4];
  const int n1 = Scale(e, en, f[0], s1, 4);
  const int n2 = fn > 1 ? Scale(e, en, f[1], s2, 4) : 0;
  return Sum(s1, n1, s2, n2, h, 8);
}

}  // namespace

Expansion Expansion::OfTwo(double x, double y) {
  Expansion r;
  if (y != 0.0) r.t_[r.n_++] = y;
  if (x != 0.0) r.t_[r.n_++] = x;
  return r;
}

Expansion Expansion::Difference(double a, double b) {
  double x, y;
  TwoDiff(a, b, x, y);
  return OfTwo(x, y);
}

Expansion Expansion::operator+(const Expansion& o) const {
  Expansion r;
  r.n_ = Compress(r.t_, Sum(t_, n_, o.t_, o.n_, r.t_, kCapacity));
  return r;
}

Expansion Expansion::operator-() const {
  Expansion r;
  r.n_ = n_;
  for (int i = 0; i < n_; ++i) r.t_[i] = -t_[i];
  return r;
}

Expansion Expansion::operator-(const Expansion& o) const { return *this + (-o); }

Expansion Expansion::operator*(const Expansion& o) const {
  Expansion r;
  if (n_ == 0 || o.n_ == 0) return r;
  // The longer one scaled by each term of the shorter, the partial
  // products summed.
  const Expansion& big = n_ >= o.n_ ? *this : o;
  const Expansion& small = n_ >= o.n_ ? o : *this;
  Expansion part, acc;
  for (int i = 0; i < small.n_; ++i) {
    part.n_ = Scale(big.t_, big.n_, small.t_[i], part.t_, kCapacity);
    r.n_ = Compress(r.t_, Sum(acc.t_, acc.n_, part.t_, part.n_, r.t_, kCapacity));
    if (i + 1 < small.n_) {
      acc.n_ = r.n_;
      std::copy(r.t_, r.t_ + r.n_, acc.t_);
    }
  }
  return r;
}

int Orient3D(const Vec& a, const Vec& b, const Vec& c, const Vec& d) {
  const int fast =
      Det3Fast(b.x - a.x, b.y - a.y, b.z - a.z, c.x - a.x, c.y - a.y, c.z - a.z, d.x - a.x, d.y - a.y, d.z - a.z);
  if (fast != 2) return fast;
  const double pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pc[3] = {c.x, c.y, c.z}, pd[3] = {d.x, d.y, d.z};
  // Every term of the determinant takes one coordinate of each axis: where
  // the four differ in none along one axis (faces of a cube, in its
  // planes), it is 0.
  for (int k = 0; k < 3; ++k) {
    if (pb[k] == pa[k] && pc[k] == pa[k] && pd[k] == pa[k]) return 0;
  }
  // Exactly, on arrays sized for each step: the differences have two
  // terms, the 2x2 minors 16, the whole at most 192.
  double u[3][2], v[3][2], w[3][2];
  int un[3], vn[3], wn[3];
  for (int k = 0; k < 3; ++k) {
    un[k] = DiffTerms(pb[k], pa[k], u[k]);
    vn[k] = DiffTerms(pc[k], pa[k], v[k]);
    wn[k] = DiffTerms(pd[k], pa[k], w[k]);
  }
  double minor[3][16], part[3][64], sum[128], det[192];
  int mn[3], pn[3];
  for (int k = 0; k < 3; ++k) {
    // u[k] times (v[k+1] w[k+2] - v[k+2] w[k+1]).
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    double p1[8], p2[8];
    const int n1 = MulTerms(v[i], vn[i], w[j], wn[j], p1), n2 = MulTerms(v[j], vn[j], w[i], wn[i], p2);
    for (int t = 0; t < n2; ++t) p2[t] = -p2[t];
    mn[k] = Sum(p1, n1, p2, n2, minor[k], 16);
    double s1[32], s2[32];
    const int m1 = un[k] > 0 ? Scale(minor[k], mn[k], u[k][0], s1, 32) : 0;
    const int m2 = un[k] > 1 ? Scale(minor[k], mn[k], u[k][1], s2, 32) : 0;
    pn[k] = Sum(s1, m1, s2, m2, part[k], 64);
  }
  const int sn = Sum(part[0], pn[0], part[1], pn[1], sum, 128);
  const int dn = Sum(sum, sn, part[2], pn[2], det, 192);
  return dn == 0 ? 0 : (det[dn - 1] > 0.0 ? 1 : -1);
}

int Orient2D(double ax, double ay, double bx, double by, double cx, double cy) {
  const double l = (bx - ax) * (cy - ay), r = (by - ay) * (cx - ax);
  const double det = l - r;
  const double bound = kOrient2DBound * (std::fabs(l) + std::fabs(r));
  if (det > bound) return 1;
  if (-det > bound) return -1;
  const Expansion e = Expansion::Difference(bx, ax) * Expansion::Difference(cy, ay) -
                      Expansion::Difference(by, ay) * Expansion::Difference(cx, ax);
  return e.Sign();
}

}  // namespace csg::exact

namespace csg::exact {
namespace {

// A double and the sum of its terms' magnitudes (the polynomial with every
// input made positive and every minus a plus), worked out alongside. Each
// operation rounds the value by at most a unit of that sum's last place,
// so a value farther from 0 than a unit per operation deep has its sign:
// a test not all but cancelled is decided in doubles, at the cost of one
// more sum per operation. The tests' polynomials are at most about ten
// operations deep; the bound allows for three times that. Sums so small
// that their products may have lost digits below the doubles' range (0
// among them) are left to the exact sum.
struct Magnitude {
  double v = 0.0, m = 0.0;
  static constexpr double kBound = 32.0 * kEps;
  static constexpr double kSmall = 1e-250;
  Magnitude() = default;
  explicit Magnitude(double a) : v(a), m(std::fabs(a)) {}
  Magnitude(double value, double magnitude) : v(value), m(magnitude) {}
  static Magnitude Difference(double a, double b) {
    const double d = a - b;
    return {d, std::fabs(d)};
  }
  Magnitude operator+(const Magnitude& o) const { return {v + o.v, m + o.m}; }
  Magnitude operator-(const Magnitude& o) const { return {v - o.v, m + o.m}; }
  Magnitude operator*(const Magnitude& o) const { return {v * o.v, m * o.m}; }
  Magnitude operator-() const { return {-v, m}; }
  // -1 or 1 where the bound proves it, else 2.
  int Sign() const {
    if (!(m >= kSmall)) return 2;
    const double bound = kBound * m;
    if (v > bound) return 1;
    if (-v > bound) return -1;
    return 2;
  }
};

template <class T>
struct V3 {
  T x, y, z;
};

template <class T>
V3<T> Diff(const Vec& a, const Vec& b) {
  return {T::Difference(a.x, b.x), T::Difference(a.y, b.y), T::Difference(a.z, b.z)};
}
template <class T>
V3<T> Of(const Vec& a) {
  return {T(a.x), T(a.y), T(a.z)};
}
template <class T>
V3<T> Cross(const V3<T>& a, const V3<T>& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
template <class T>
T Dot(const V3<T>& a, const V3<T>& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
template <class T>
V3<T> Add(const V3<T>& a, const V3<T>& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
// det[a, b, c] = a . (b x c).
template <class T>
T Det(const V3<T>& a, const V3<T>& b, const V3<T>& c) {
  return Dot(a, Cross(b, c));
}
template <class T>
const T& Axis(const V3<T>& v, int k) {
  return k == 0 ? v.x : k == 1 ? v.y : v.z;
}

int Signed(int sign, StepWay way) { return way == StepWay::kShrink ? -sign : sign; }
int Sign(double x) { return (x > 0.0) - (x < 0.0); }

// The sign of f's polynomial, in doubles where their bound proves it, else
// exactly. f is called with a null pointer of the number type to use.
template <class F>
int SignOf(const F& f) {
  const int fast = f(static_cast<const Magnitude*>(nullptr)).Sign();
  if (fast != 2) return fast;
  return f(static_cast<const Expansion*>(nullptr)).Sign();
}

}  // namespace

int SideOfStill(const Vec& g0, const Vec& g1, const Vec& g2, const Vec& p, const Vec& np, StepWay way, int* order) {
  int unused = 0;
  int& at = order != nullptr ? *order : unused;
  at = 0;
  const int c0 = Orient3D(g0, g1, g2, p);
  if (c0 != 0) return c0;
  at = 1;
  auto normal = [&](auto* tag) {
    using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;
    return Cross(Diff<T>(g1, g0), Diff<T>(g2, g0));
  };
  const int c1 = Signed(SignOf([&](auto* tag) {
                          using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;
                          return Dot(normal(tag), Of<T>(np));
                        }),
                        way);
  if (c1 != 0) return c1;
  at = kTieOrder;
  for (int k = 0; k < 3; ++k) {
    if (const int c = SignOf([&](auto* tag) { return Axis(normal(tag), k); })) return c;
  }
  return 0;
}

int SideOfMoved(const Vec& t0, const Vec& t1, const Vec& t2, const Vec& n0, const Vec& n1, const Vec& n2, const Vec& p,
                StepWay way, int* order) {
  int unused = 0;
  int& at = order != nullptr ? *order : unused;
  at = 0;
  const int c0 = Orient3D(t0, t1, t2, p);
  if (c0 != 0) return c0;
  at = 1;
#define CSG_TERMS                                                                                 \
  using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;                            \
  const V3<T> u = Diff<T>(t1, t0), w = Diff<T>(t2, t0), r = Diff<T>(p, t0), d1 = Diff<T>(n1, n0), \
              d2 = Diff<T>(n2, n0), m0 = Of<T>(n0);                                               \
  (void)u, (void)w, (void)r, (void)d1, (void)d2, (void)m0
  const int c1 = Signed(SignOf([&](auto* tag) {
                          CSG_TERMS;
                          return Det(d1, w, r) + Det(u, d2, r) - Det(u, w, m0);
                        }),
                        way);
  if (c1 != 0) return c1;
  at = 2;
  const int c2 = SignOf([&](auto* tag) {
    CSG_TERMS;
    return Det(d1, d2, r) - Det(d1, w, m0) - Det(u, d2, m0);
  });
  if (c2 != 0) return c2;
  at = kTieOrder;
  const int c3 = -Signed(SignOf([&](auto* tag) {
                           CSG_TERMS;
                           return Det(d1, d2, m0);
                         }),
                         way);
  if (c3 != 0) return c3;
  for (int k = 0; k < 3; ++k) {
    if (const int c = -SignOf([&](auto* tag) {
          CSG_TERMS;
          return Axis(Cross(u, w), k);
        }))
      return c;
    if (const int c = -Signed(SignOf([&](auto* tag) {
                                CSG_TERMS;
                                return Axis(Add(Cross(d1, w), Cross(u, d2)), k);
                              }),
                              way))
      return c;
    if (const int c = -SignOf([&](auto* tag) {
          CSG_TERMS;
          return Axis(Cross(d1, d2), k);
        }))
      return c;
  }
#undef CSG_TERMS
  return 0;
}

int EdgeAroundEdge(const Vec& e0, const Vec& e1, const Vec& n0, const Vec& n1, const Vec& f0, const Vec& f1,
                   StepWay way) {
  const int c0 = Orient3D(e0, e1, f0, f1);
  if (c0 != 0) return c0;
#define CSG_TERMS                                                                                                  \
  using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;                                             \
  const V3<T> u = Diff<T>(e1, e0), r0 = Diff<T>(f0, e0), v = Diff<T>(f1, f0), d = Diff<T>(n1, n0), m0 = Of<T>(n0); \
  (void)u, (void)r0, (void)v, (void)d, (void)m0
  const int c1 = Signed(SignOf([&](auto* tag) {
                          CSG_TERMS;
                          return Det(d, r0, v) - Det(u, m0, v);
                        }),
                        way);
  if (c1 != 0) return c1;
  const int c2 = -SignOf([&](auto* tag) {
    CSG_TERMS;
    return Det(d, m0, v);
  });
  if (c2 != 0) return c2;
  for (int k = 0; k < 3; ++k) {
    if (const int c = SignOf([&](auto* tag) {
          CSG_TERMS;
          return Axis(Cross(u, v), k);
        }))
      return c;
    if (const int c = Signed(SignOf([&](auto* tag) {
                               CSG_TERMS;
                               return Axis(Cross(d, v), k);
                             }),
                             way))
      return c;
  }
#undef CSG_TERMS
  return 0;
}

int SideOfStillEdgeYZ(const Vec& p, const Vec& q, const Vec& r, const Vec& nr, StepWay way) {
  const int c0 = Orient2D(p.y, p.z, q.y, q.z, r.y, r.z);
  if (c0 != 0) return c0;
  const int c1 = Signed(SignOf([&](auto* tag) {
                          using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;
                          return T::Difference(q.y, p.y) * T(nr.z) - T::Difference(q.z, p.z) * T(nr.y);
                        }),
                        way);
  if (c1 != 0) return c1;
  // Differences of two doubles: their rounded sign is exact.
  if (const int c = -Sign(q.z - p.z)) return c;
  return Sign(q.y - p.y);
}

int SideOfMovedEdgeYZ(const Vec& p, const Vec& q, const Vec& np, const Vec& nq, const Vec& r, StepWay way) {
  const int c0 = Orient2D(p.y, p.z, q.y, q.z, r.y, r.z);
  if (c0 != 0) return c0;
#define CSG_TERMS                                                                                                   \
  using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;                                              \
  const T dy = T::Difference(q.y, p.y), dz = T::Difference(q.z, p.z), ry = T::Difference(r.y, p.y),                 \
          rz = T::Difference(r.z, p.z), ddy = T::Difference(nq.y, np.y), ddz = T::Difference(nq.z, np.z), my(np.y), \
          mz(np.z);                                                                                                 \
  (void)dy, (void)dz, (void)ry, (void)rz, (void)ddy, (void)ddz, (void)my, (void)mz
  const int c1 = Signed(SignOf([&](auto* tag) {
                          CSG_TERMS;
                          return ddy * rz - dy * mz - ddz * ry + dz * my;
                        }),
                        way);
  if (c1 != 0) return c1;
  const int c2 = SignOf([&](auto* tag) {
    CSG_TERMS;
    return ddz * my - ddy * mz;
  });
#undef CSG_TERMS
  if (c2 != 0) return c2;
  if (const int c = Sign(q.z - p.z)) return c;
  if (const int c = Signed(Sign(nq.z - np.z), way)) return c;
  if (const int c = -Sign(q.y - p.y)) return c;
  return -Signed(Sign(nq.y - np.y), way);
}

int NormalXOfMoved(const Vec& t0, const Vec& t1, const Vec& t2, const Vec& n0, const Vec& n1, const Vec& n2,
                   StepWay way) {
  const int c0 = Orient2D(t0.y, t0.z, t1.y, t1.z, t2.y, t2.z);
  if (c0 != 0) return c0;
#define CSG_TERMS                                                                                   \
  using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;                              \
  const V3<T> u = Diff<T>(t1, t0), w = Diff<T>(t2, t0), d1 = Diff<T>(n1, n0), d2 = Diff<T>(n2, n0); \
  (void)u, (void)w, (void)d1, (void)d2
  const int c1 = Signed(SignOf([&](auto* tag) {
                          CSG_TERMS;
                          return Add(Cross(d1, w), Cross(u, d2)).x;
                        }),
                        way);
  if (c1 != 0) return c1;
  return SignOf([&](auto* tag) {
    CSG_TERMS;
    return Cross(d1, d2).x;
  });
#undef CSG_TERMS
}

}  // namespace csg::exact
