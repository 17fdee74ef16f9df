// Defines the members of the table named by MEMBER_TABLE as members of the
// class MEMBER_OF; no include guard, one inclusion per table.

#define DO(name, params, call) \
  int MEMBER_OF::name params { \
    call;                      \
    return 0;                  \
  }
#define ASK(type, name, params, call) \
  type MEMBER_OF::name params { return call; }
#define NEW(type, name, params, call) \
  type* MEMBER_OF::name params { return type::CreateObject(call); }
#define FIND(type, name, params, call) \
  type* MEMBER_OF::name params { return type::GetObject(call); }
#define TDO DO
#define TASK ASK
#define TNEW NEW
#define TFIND FIND
#include MEMBER_TABLE
#include "api/wrapper/undef_members.h"
