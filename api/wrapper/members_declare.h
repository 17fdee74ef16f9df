// Declares the rows of WRAPPER_MEMBER_TABLE inside a class body; included
// once per class, so it has no include guard.

#define CMD(name, params, call) int name params;
#define QUERY(result, name, params, call) result name params;
#define ENTITY(name, params, call) TEntity* name params;
#define TCMD(name, params, call) static int name params;
#define TQUERY(result, name, params, call) static result name params;
#define TENTITY(name, params, call) static TEntity* name params;
#include WRAPPER_MEMBER_TABLE
#include "api/wrapper/members_undef.h"
