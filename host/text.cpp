/*
 * Converts between numbers and byte strings with the C library's formatting and parsing, and
 * writes lines to standard output or to a replaceable debug hook. That hook is the one piece of
 * state kept between calls.
 */
#include "host/text.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace host {
namespace {

// Built on first use, so code running during static initialisation still finds a constructed,
// empty hook.
std::function<void(const std::string&)>& DebugHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

std::string FloatToText(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%#.9g", static_cast<double>(value));
  return buffer;
}

std::string IntToText(int value) { return std::to_string(value); }

std::string LongToText(int64_t value) { return std::to_string(value); }

std::string AddressKey(const void* address) {
  return LongToText(static_cast<int64_t>(reinterpret_cast<intptr_t>(address)));
}

int TextToInt(const std::string& text) {
  // strtoll stops at its own limits on overflow, so even a 30-digit text reaches the clamps below
  // and gives INT_MAX.
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

float TextToFloat(const std::string& text) { return static_cast<float>(std::strtod(text.c_str(), nullptr)); }

std::string ToLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string ExtractExt(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return "";
  // "a.b/c" ends here: its last dot belongs to a directory. For "name." the search starts at the
  // text's end, which is allowed, and substr gives an empty text.
  if (path.find_first_of("/\\", dot + 1) != std::string::npos) return "";
  return path.substr(dot + 1);
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void DebugLog(const std::string& text) {
  if (DebugHook()) DebugHook()(text);
}

void SetDebugLogHook(std::function<void(const std::string&)> hook) { DebugHook() = std::move(hook); }

}  // namespace host
