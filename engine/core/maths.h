// Degree-based trigonometry. Every angle the engine takes or
// returns is in degrees; these are the only conversions. Double in, double out.
#pragma once

// Degrees to radians (pi/180) and radians to degrees (180/pi), as the engine
// fixes them.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

double CosDeg(double a);
double SinDeg(double a);
double TanDeg(double a);
double AcosDeg(double x);
double AsinDeg(double x);
double AtanDeg(double x);
// atan2(y, x) in degrees: the first argument is the numerator.
double Atan2Deg(double y, double x);
