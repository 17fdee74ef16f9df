#pragma once
// Member tables: most wrapper members hand their receiver and arguments to
// one flat command. Each such member is one row of its type's table
// (api/wrapper/tables/*.def), included once inside the class through
// declare_members.h and once in the type's members file through
// define_members.h:
//
//   DO(name, params, call)          method, a command: runs call, returns 0
//   ASK(type, name, params, call)   method, a query: returns call's result
//   NEW(type, name, params, call)   method: a new handle of type for the
//                                   engine object call returns (Null for none)
//   FIND(type, name, params, call)  method: the handle the family already has
//                                   for call's engine object (Null for none)
//   TDO, TASK, TNEW, TFIND          the same as type functions (no receiver)
//
// In a call, SELF is the receiver's engine object (each members file defines
// it) and In(h) a handle argument's, null for Null.

#include "api/wrapper/handles.h"

namespace wrapper {
// A handle argument's engine object, or null for Null.
template <class H>
auto In(const H* handle) -> decltype(handle->instance) {
  return InstanceOf(handle);
}
// The same taken as the engine class E (a mesh handle's entity as a Mesh).
template <class E, class H>
E* InAs(const H* handle) {
  return static_cast<E*>(InstanceOf(handle));
}
}  // namespace wrapper
