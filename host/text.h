#pragma once
// The host's text values and their conversions. A text is a byte string, one
// byte per character; the flat layer receives it NUL-terminated through
// c_str(). Texts read from files are UTF-8 (see LoadText).

#include <cstdint>
#include <functional>
#include <string>

namespace host {

// Numbers to text: a float in the printf form "%#.9g" (nine significant
// digits, point and trailing zeros kept: 1 gives "1.00000000"), integers in
// decimal.
std::string FloatToText(float value);
std::string IntToText(int value);
std::string LongToText(int64_t value);
// The key under which an object's address is filed: the address taken as a
// signed 64-bit integer, in decimal.
std::string AddressKey(const void* address);

// Text to numbers: leading blanks and a sign are taken, then digits (and for
// a float a fraction and exponent) up to the first other character; 0 when
// no number starts the text. An integer beyond the int range gives its limit.
int TextToInt(const std::string& text);
float TextToFloat(const std::string& text);

// Letters A-Z made lower case; every other byte unchanged.
std::string ToLower(std::string text);

// The text after the last "." of a file name; empty when there is no "." or
// when a "/" or "\" follows the last ".".
std::string ExtractExt(const std::string& path);

// Writes the text and a line end to standard output, and flushes it.
void Print(const std::string& text);

// The debug log: lines written here are discarded, unless a capture hook is
// set (tests set one to see the lines). An empty hook discards again.
void DebugLog(const std::string& text);
void SetDebugLogHook(std::function<void(const std::string&)> hook);

}  // namespace host
