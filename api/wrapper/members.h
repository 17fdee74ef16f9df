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
// it) and In(h) a handle argument's; both are null for Null and for a
// released handle (handles.h), which the flat command then refuses.

#include "api/wrapper/handles.h"
