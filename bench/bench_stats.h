#pragma once
// Figures shared by the benchmarks that time rounds: the median of the
// rounds and the processor time of the calling thread.

#include <time.h>

#include <algorithm>
#include <vector>

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Processor time of the calling thread so far, in milliseconds: its own work
// and the driver's on it, whatever else the machine runs meanwhile, and
// without the time it spends waiting (for the rasteriser's threads, say).
inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}
