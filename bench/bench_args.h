#pragma once
// Command-line helpers shared by the benchmarks.

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The positive number after `flag` (at least 1), or fallback when the flag
// is not given.
inline int IntArg(int argc, char** argv, const char* flag, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return std::max(1, std::atoi(argv[i + 1]));
  return fallback;
}
