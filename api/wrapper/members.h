#pragma once
// The generated command members. A member table lists one row a member:
//   CMD(name, params, call)           a command: runs call, gives Int 0;
//   QUERY(result, name, params, call) a query: gives call's value unchanged;
//   ENTITY(name, params, call)        gives the handle of the entity call
//                                     returns (Null when it has none);
//   TCMD, TQUERY, TENTITY             the same as type functions.
// A class declares its rows by defining WRAPPER_MEMBER_TABLE and including
// members_declare.h inside its body; one source file defines them with
// WRAPPER_MEMBER_CLASS and members_define.h. Calls name the receiver's
// engine object through the In() helpers below.

#include "api/wrapper/handles.h"

namespace wrapper {

// A handle argument's engine object, null for Null.
template <class H>
auto In(const H* handle) -> decltype(handle->instance) {
  return InstanceOf(handle);
}

}  // namespace wrapper
