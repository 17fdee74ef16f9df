#pragma once
// Figures the terrain, geosphere and octree benches print: the median and
// range of the rounds, and the machine's load beside them.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench_stats {

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t k = v.size() / 2;
  return v.size() % 2 == 1 ? v[k] : 0.5 * (v[k - 1] + v[k]);
}

// "lowest-highest" with the given decimals.
inline std::string Range(const std::vector<double>& v, int decimals = 2) {
  if (v.empty()) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f-%.*f", decimals, *std::min_element(v.begin(), v.end()), decimals,
                *std::max_element(v.begin(), v.end()));
  return text;
}

// The load average over 1, 5 and 15 minutes, as uptime prints it.
inline std::string LoadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 1) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

}  // namespace bench_stats
