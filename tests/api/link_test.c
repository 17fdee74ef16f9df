/* Takes the address of every command and accessor of the tables, compiled as
 * C: a command the tables name but nobody defines, or defines under another
 * name, fails the link. */

#include <stdio.h>

#include "api/commands/accessors.h"
#include "api/commands/commands.h"
#include "api/commands/internal.h"

typedef void (*AnyFunction)(void);

static const AnyFunction kEvery[] = {
#define CMD(result, name, params, needs, call) (AnyFunction)name,
#define HAND(result, name, params, needs) (AnyFunction)name,
#include "api/commands/tables/flat.def"
#include "api/commands/tables/internal.def"
#undef CMD
#undef HAND
#define HAND(result, name, params) (AnyFunction)name,
#define STATIC_ENTRY(entry, result) (AnyFunction)Static##entry##Var,
#define LIST_ENTRY(element) (AnyFunction)StaticList##element,
#define ENTRY(cls, entry, result) (AnyFunction)cls##entry##Var,
#include "api/commands/fields/entries.def"
};

int main(void) {
  unsigned count = sizeof kEvery / sizeof kEvery[0];
  for (unsigned i = 0; i < count; ++i) {
    if (kEvery[i] == NULL) {
      printf("entry %u has no address\n", i);
      return 1;
    }
  }
  printf("%u commands and accessors linked\n", count);
  return 0;
}
