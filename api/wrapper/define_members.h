// Defines the members of the table named by MEMBER_TABLE as members of the
// class MEMBER_OF; no include guard, one inclusion per table.
//
// In a method the name `instance` is the receiver's engine object only while
// the handle is live: a released handle (or the stand-in of Null, cmd_bind.h)
// hands the flat command a null object, which that command refuses with its
// one debug-log line.

#define WRAPPER_RECEIVER [[maybe_unused]] const auto instance = wrapper::In(this);
#define DO(name, params, call) \
  int MEMBER_OF::name params { \
    WRAPPER_RECEIVER           \
    call;                      \
    return 0;                  \
  }
#define ASK(type, name, params, call) \
  type MEMBER_OF::name params {       \
    WRAPPER_RECEIVER                  \
    return call;                      \
  }
#define NEW(type, name, params, call) \
  type* MEMBER_OF::name params {      \
    WRAPPER_RECEIVER                  \
    return type::CreateObject(call);  \
  }
#define FIND(type, name, params, call) \
  type* MEMBER_OF::name params {       \
    WRAPPER_RECEIVER                   \
    return type::GetObject(call);      \
  }
#define TDO(name, params, call) \
  int MEMBER_OF::name params {  \
    call;                       \
    return 0;                   \
  }
#define TASK(type, name, params, call) \
  type MEMBER_OF::name params { return call; }
#define TNEW(type, name, params, call) \
  type* MEMBER_OF::name params { return type::CreateObject(call); }
#define TFIND(type, name, params, call) \
  type* MEMBER_OF::name params { return type::GetObject(call); }
#include MEMBER_TABLE
#include "api/wrapper/undef_members.h"
#undef WRAPPER_RECEIVER
