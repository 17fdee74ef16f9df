#pragma once
// Text hand-over between the command layers and the engine.

#include <string>

namespace api {

// The engine string of a NUL-terminated argument; a null pointer is the empty
// text rather than a crash.
inline std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace api
