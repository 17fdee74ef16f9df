// Declares the members of the table named by MEMBER_TABLE; included inside a
// class, so it has no include guard.

#define DO(name, params, call) int name params;
#define ASK(type, name, params, call) type name params;
#define NEW(type, name, params, call) type* name params;
#define TDO(name, params, call) static int name params;
#define TASK(type, name, params, call) static type name params;
#define TNEW(type, name, params, call) static type* name params;
#define FIND(type, name, params, call) type* name params;
#define TFIND(type, name, params, call) static type* name params;
#include MEMBER_TABLE
#include "api/wrapper/undef_members.h"
