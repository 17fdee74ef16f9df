#pragma once
// The debug log's lines written while a capture lives, in order.

#include <string>
#include <vector>

#include "host/text.h"

class LogCapture {
 public:
  LogCapture() {
    host::SetDebugLogHook([this](const std::string& line) { lines.push_back(line); });
  }
  ~LogCapture() { host::SetDebugLogHook(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines;
};
