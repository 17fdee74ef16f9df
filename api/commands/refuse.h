#pragma once
// The one check every command of both layers makes before it reaches the
// engine: the object arguments its operation cannot do without (those a row
// of the tables names in its fourth column) must not be null. A command given
// a null one writes one line to the debug log, naming itself and the
// argument, and answers 0, null or an empty text without calling anything.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "api/commands/types.h"
#include "host/text.h"

namespace api {

// Refuse{command, "(a, b)"}(a, b): true, after the log line, when a or b is
// null. The second text is the row's list of names as written, so the line
// can say which argument was missing.
struct Refuse {
  const char* command;
  const char* names;

  template <class... P>
  bool operator()(P... pointers) const {
    static_assert((std::is_pointer_v<P> && ...), "a row's required arguments are pointers");
    std::size_t index = 0;
    const bool missing = ((pointers == nullptr ? true : (++index, false)) || ...);
    if (missing) Log(index);
    return missing;
  }

 private:
  // The index-th name of the list, counting from 0.
  void Log(std::size_t index) const {
    std::string_view list(names);
    list.remove_prefix(list.find_first_not_of("( "));
    for (; index > 0; --index) list.remove_prefix(list.find(',') + 1);
    list.remove_prefix(list.find_first_not_of(' '));
    list = list.substr(0, list.find_first_of(",) "));
    host::DebugLog(std::string(command) + ": " + std::string(list) + " is null, nothing done");
  }
};

// A command refused for a value its operation cannot take: one debug-log line
// naming the command and saying why, and true.
inline bool RefuseValue(const char* command, const std::string& why) {
  host::DebugLog(std::string(command) + ": " + why + ", nothing done");
  return true;
}

// A command that would free, move, hide or copy the world's root (which
// holds every top-level entity, and which a handle can reach): one debug-log
// line naming the command, and true. False for any other entity.
inline bool RefuseRoot(const char* command, const Entity* ent) {
  if (ent == nullptr || ent != root_ent) return false;
  host::DebugLog(std::string(command) + ": ent is the world's root, nothing done");
  return true;
}

// What a refused command answers: nothing, 0, null, or for a text result the
// empty text (a caller copies a text result at once, so it must be one).
template <class R>
R Refused() {
  if constexpr (std::is_same_v<R, const char*>) {
    return "";
  } else if constexpr (!std::is_void_v<R>) {
    return R{};
  }
}

}  // namespace api

// A command's own check, made from its table row: the function
// api::needs::<command>(arguments...) is true (and has logged) when one of
// the row's required arguments is null. Hand-written commands make it first;
// so do the wrapper members that do more than forward, before they touch
// anything of their receiver.
namespace api::needs {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define CMD(result, name, params, needs, call) \
  inline bool name params { return Refuse{#name, #needs} needs; }
#define HAND(result, name, params, needs) \
  inline bool name params { return Refuse{#name, #needs} needs; }
#include "api/commands/tables/flat.def"
#include "api/commands/tables/internal.def"
#undef CMD
#undef HAND
#pragma GCC diagnostic pop
}  // namespace api::needs
