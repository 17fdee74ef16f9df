#pragma once
#include "api/commands/cxx17.h"
// The accessor layer: addresses of engine members and statics by number, so
// that callers can bind to engine memory without knowing class layouts.
//
// (class id, variable id) gives the address of a static; (object, variable
// id) the address of a member, or the pointer that the member holds (a
// vector's or text's first element, or another object). Ids are numbered per
// class from 1 in declaration order and listed in api/commands/fields/*.def;
// any id an entry does not serve gives null. List entries give a list's size
// and its element at a cursor, adding 1 to the cursor.

#include "api/commands/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STATIC_ENTRY(entry, result) result Static##entry##Var(int class_id, int var_id);
#define LIST_ENTRY(element) element* StaticList##element(int class_id, int list_id, int* cursor);
#define ENTRY(cls, entry, result) result cls##entry##Var(cls* obj, int var_id);
#define HAND(result, name, params) result name params;
#include "api/commands/fields/entries.def"
#undef STATIC_ENTRY
#undef LIST_ENTRY
#undef ENTRY
#undef HAND

#ifdef __cplusplus
}
#endif
