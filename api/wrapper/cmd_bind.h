#pragma once
// How a table row of the global commands becomes Cmd::word: Bind<&T::word>
// is the member's own function when the member is a type function (one body
// serves both names), and otherwise a function taking the receiver first,
// then the member's arguments in order, that calls the member through the
// receiver (so an override runs). A Null receiver becomes its type's
// stand-in (handles.h), so that the member refuses it exactly as it refuses a
// released handle: 0, Null or an empty text, and the flat command's one
// debug-log line.
//
// A row names exactly one member: one the type does not have, or a name
// the type overloads, fails to compile at the row (CMD_ROW below), so no
// row can quietly stand for nothing.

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

// CMD_SELECT(word, T, member, otherwise): Cmd::word for the member
// T::member, or otherwise while T has no such member (or several of that
// name).
#define CMD_SELECT(word, T, member, otherwise)                                           \
  namespace cmd_rows {                                                                   \
  template <class U, class = void>                                                       \
  struct word {                                                                          \
    static constexpr auto value = otherwise;                                             \
  };                                                                                     \
  template <class U>                                                                     \
  struct word<U, std::void_t<decltype(&U::member)>> {                                    \
    static constexpr auto value = wrapper::Bind<&U::member>::value;                      \
  };                                                                                     \
  }                                                                                      \
  inline constexpr auto word = cmd_rows::word<T>::value;
// A row of the member table: the command of T::member, which must name one
// member.
#define CMD_ROW(word, T, member) inline constexpr auto word = wrapper::Bind<&T::member>::value;
