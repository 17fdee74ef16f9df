// Defines the rows of WRAPPER_MEMBER_TABLE as members of
// WRAPPER_MEMBER_CLASS; included once per table, so it has no include guard.

#define CMD(name, params, call) \
  int WRAPPER_MEMBER_CLASS::name params {  \
    call;                                  \
    return 0;                              \
  }
#define QUERY(result, name, params, call) \
  result WRAPPER_MEMBER_CLASS::name params { return call; }
#define ENTITY(name, params, call) \
  TEntity* WRAPPER_MEMBER_CLASS::name params { return TEntity::GetObject(call); }
#define TCMD CMD
#define TQUERY QUERY
#define TENTITY ENTITY
#include WRAPPER_MEMBER_TABLE
#include "api/wrapper/members_undef.h"
#undef WRAPPER_MEMBER_CLASS
