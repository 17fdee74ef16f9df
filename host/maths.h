#pragma once
// The host's degree-based maths, in double precision: every angle given or
// returned is in degrees.

namespace host {

double Sin(double degrees);
double Cos(double degrees);
double Tan(double degrees);
double ASin(double x);
double ACos(double x);
double ATan(double x);
// The angle of the point (x, y): atan2 with the numerator first.
double ATan2(double y, double x);

}  // namespace host
