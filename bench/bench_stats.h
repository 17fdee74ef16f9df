#pragma once
// Figures the benches that time rounds print: the median and range of the
// rounds, the processor time of the calling thread, and the machine's load
// beside them.

#include <time.h>

#include <algorithm>
#include <chrono>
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

// Processor time of the calling thread so far, in milliseconds: its own work
// and the driver's on it, whatever else the machine runs meanwhile, and
// without the time it spends waiting (for the rasteriser's threads, say).
inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Wall and processor milliseconds of the calling thread since a Stopwatch
// was made.
struct Timed {
  double wall = 0.0, cpu = 0.0;
};
class Stopwatch {
 public:
  Stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(ThreadCpuMs()) {}
  Timed Read() const {
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_).count(),
            ThreadCpuMs() - cpu_};
  }

 private:
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

}  // namespace bench_stats
