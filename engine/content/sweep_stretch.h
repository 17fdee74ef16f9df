#pragma once
// The stretch a collision sweep covers, for the terrain's and the
// geosphere's collision splits: each refines its surface as the drawing
// split would for an eye at the point of the stretch nearest to the part
// being refined.

#include <algorithm>

// The squared distance from p to the nearest point of the stretch that
// starts at s and runs along d (the whole of d, not a direction).
inline double Distance2ToStretch(const float p[3], const double s[3], const double d[3]) {
  const double o[3] = {p[0] - s[0], p[1] - s[1], p[2] - s[2]};
  const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  double u = 0.0;
  if (len2 > 0.0) u = std::clamp((o[0] * d[0] + o[1] * d[1] + o[2] * d[2]) / len2, 0.0, 1.0);
  const double ex = o[0] - u * d[0], ey = o[1] - u * d[1], ez = o[2] - u * d[2];
  return ex * ex + ey * ey + ez * ez;
}
