/*
 * Wraps the standard trigonometric functions for degrees: Sin, Cos and Tan scale the argument
 * before the call, the inverse functions scale the result.
 */
#include "host/maths.h"

#include <cmath>

namespace host {
namespace {

constexpr double kDegToRad = 0.017453292519943295;  // pi / 180
constexpr double kRadToDeg = 57.29577951308232;     // 180 / pi

}  // namespace

double Sin(double degrees) { return std::sin(degrees * kDegToRad); }
double Cos(double degrees) { return std::cos(degrees * kDegToRad); }
double Tan(double degrees) { return std::tan(degrees * kDegToRad); }
// For x outside -1 to 1, ASin and ACos give NaN.
double ASin(double x) { return std::asin(x) * kRadToDeg; }
double ACos(double x) { return std::acos(x) * kRadToDeg; }
double ATan(double x) { return std::atan(x) * kRadToDeg; }
double ATan2(double y, double x) { return std::atan2(y, x) * kRadToDeg; }

}  // namespace host
