#pragma once
// The host runtime's start, end and clock.

#include <functional>

namespace host {

// Starts the runtime once (later calls do nothing): the clock starts and the
// current directory becomes the program's own directory.
void InitRuntime();

// Ends the program with the exit code.
[[noreturn]] void End(int code = 0);

// Milliseconds since the clock started (the first call of InitRuntime or of
// Millisecs). A test clock, when set, answers instead; an empty one restores
// the real clock.
int Millisecs();
void SetTestClock(std::function<int()> clock);

}  // namespace host
