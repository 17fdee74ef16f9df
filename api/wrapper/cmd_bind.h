#pragma once
// How a table row of the global commands reaches its member:
// Bind<&T::word>::value is the member itself when it is a type function, and
// otherwise a function taking the receiver first, then the member's
// arguments in order, that calls the member through the receiver (so an
// override runs). Cmd::word (cmd_words.h) is an inline function that
// forwards to it. A Null receiver becomes its type's stand-in (handles.h), so
// that the member refuses it exactly as it refuses a released handle: 0, Null
// or an empty text, and the flat command's one debug-log line.
//
// A row names exactly one member: one the type does not have, or a name
// the type overloads, fails to compile at the row's function (cmd_words.h),
// so no row can quietly stand for nothing.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "api/wrapper/handles.h"

namespace wrapper {

template <auto Member>
struct Bind;

// A type function: the global command is the member itself.
template <class R, class... A, R (*Member)(A...)>
struct Bind<Member> {
  static constexpr auto value = Member;
};

template <class R, class C, class... A, R (C::*Member)(A...)>
struct Bind<Member> {
  static R Call(C* self, A... args) { return (Receiver(self)->*Member)(std::forward<A>(args)...); }
  static constexpr auto value = &Call;
};

// A const member has the same global command.
template <class R, class C, class... A, R (C::*Member)(A...) const>
struct Bind<Member> {
  static R Call(const C* self, A... args) {
    return (Receiver(const_cast<C*>(self))->*Member)(std::forward<A>(args)...);
  }
  static constexpr auto value = &Call;
};

}  // namespace wrapper

// CMD_SELECT(word, T, member, otherwise): cmd_rows::word<T>::value, the
// command of the member T::member, or otherwise while T has no such member
// (or several of that name).
#define CMD_SELECT(word, T, member, otherwise)                      \
  namespace cmd_rows {                                              \
  template <class U, class = void>                                  \
  struct word {                                                     \
    static constexpr auto value = otherwise;                        \
  };                                                                \
  template <class U>                                                \
  struct word<U, std::void_t<decltype(&U::member)>> {               \
    static constexpr auto value = wrapper::Bind<&U::member>::value; \
  };                                                                \
  }
