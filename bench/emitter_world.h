#pragma once
// A world of one emitter's particles, for the benches that time how they
// are freed.

#include <cstdint>

#include "engine/content/particles.h"
#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"

// A particle callback that frees the particle it is given.
inline int FreeSelf(void* ent, int32_t) {
  static_cast<Entity*>(ent)->FreeEntity();
  return 0;
}

// An emitter (hidden) that has made `count` particles, copies of a hidden
// pivot that live as long as the world, one each world update.
inline ParticleEmitter* EmitterWithParticles(int count) {
  Pivot* templ = Pivot::CreatePivot(nullptr);
  templ->HideEntity();
  ParticleEmitter* e = ParticleEmitter::CreateParticleEmitter(templ, nullptr);
  e->EmitterRate(2);
  e->EmitterParticleLife(1 << 30);
  for (int i = 0; i < count; ++i) UpdateWorld(1.0f);
  e->HideEntity();
  return e;
}
