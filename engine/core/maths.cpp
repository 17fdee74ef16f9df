// Degree-based trigonometry.
#include "engine/core/maths.h"

#include <cmath>

// Forward functions scale degrees to radians before the standard call; inverse ones scale its
// result back, so AtanDeg(1) gives 45.
double CosDeg(double a) { return std::cos(a * kDegToRad); }
double SinDeg(double a) { return std::sin(a * kDegToRad); }
double TanDeg(double a) { return std::tan(a * kDegToRad); }
// Past -1 or 1 the result is NaN.
double AcosDeg(double x) { return std::acos(x) * kRadToDeg; }
double AsinDeg(double x) { return std::asin(x) * kRadToDeg; }
double AtanDeg(double x) { return std::atan(x) * kRadToDeg; }
double Atan2Deg(double y, double x) { return std::atan2(y, x) * kRadToDeg; }
