/*
 * Sets up and ends the process, and tells the time from a steady clock, which changes to the
 * system time do not move, or from a test function.
 */
#include "host/runtime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/files.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Start() {
  static const Clock::time_point start = Clock::now();
  return start;
}

std::function<int()>& TestClock() {
  static std::function<int()> clock;
  return clock;
}

}  // namespace

void InitRuntime() {
  static bool started = false;
  if (started) return;
  started = true;
  // Called only to fix the zero point that Millisecs subtracts.
  Start();
  ChangeDir(AppDir());
}

void End(int code) {
  std::fflush(stdout);
  std::exit(code);
}

int Millisecs() {
  if (TestClock()) return TestClock()();
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start()).count());
}

void SetTestClock(std::function<int()> clock) { TestClock() = std::move(clock); }

}  // namespace host
