/* Takes the address of every command and accessor of the tables, compiled as
 * C: a command the tables name but nobody defines, or defines under another
 * name, fails the link. Then installs a C function as a particle callback and
 * sees the engine call it through a world update. */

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

static int particle_calls = 0;
static void* last_particle = NULL;

static int CountParticle(void* entity, int32_t life) {
  (void)life;
  ++particle_calls;
  last_particle = entity;
  return 0;
}

/* 0 when the callback saw the particles the emitter made. */
static int CallbackIsCalled(void) {
  Pivot* templ = CreatePivot_(NULL);
  ParticleEmitter* emitter = CreateParticleEmitter_(templ, NULL);
  int i;
  EmitterRate_(emitter, 1);
  EmitterParticleLife_(emitter, 10);
  EmitterParticleFunction_(emitter, CountParticle);
  for (i = 0; i < 4; ++i) UpdateWorld_(1);
  if (particle_calls == 0 || last_particle == NULL || last_particle == templ) {
    printf("the particle callback was not called with a particle (%d calls)\n", particle_calls);
    return 1;
  }
  FreeEntity_(emitter);
  FreeEntity_(templ);
  printf("the particle callback was called %d times\n", particle_calls);
  return 0;
}

int main(void) {
  unsigned count = sizeof kEvery / sizeof kEvery[0];
  for (unsigned i = 0; i < count; ++i) {
    if (kEvery[i] == NULL) {
      printf("entry %u has no address\n", i);
      return 1;
    }
  }
  printf("%u commands and accessors linked\n", count);
  return CallbackIsCalled();
}
