#pragma once
// Particles: emitters that release copies of a template entity and move them
// each world update, and the batches that draw render-mode 3 sprites as
// textured points, one batch per texture, blend and order.

#include <cstdint>
#include <list>

#include "engine/core/entity.h"
#include "engine/mesh/mesh.h"

// Called for every live particle on every update with the particle's entity
// and its remaining life; the result is ignored.
typedef int (*ParticleFunction)(void* entity, int32_t life);

class Particle {
 public:
  Entity* entity = nullptr;  // the emitted copy; owned by the emitter
  int32_t life = 0;          // updates left
  float velocity_x = 0.0f, velocity_y = 0.0f, velocity_z = 0.0f;  // world units per update
};

class ParticleEmitter : public Entity {
 public:
  int32_t emit_counter = 0;             // updates since the last emission
  std::list<Particle> particles;        // live particles, oldest first
  Entity* template_entity = nullptr;    // copied for every particle; never freed here
  int32_t emit_interval = 1;            // emits once the counter exceeds this
  int32_t particle_life = 0;            // updates a new particle lives
  float gravity_x = 0.0f, gravity_y = 0.0f, gravity_z = 0.0f;  // added to every velocity
  float variance = 0.0f;                // width of the random launch spread
  float speed = 1.0f;                   // launch speed along the local z axis
  ParticleFunction particle_function = nullptr;

  // Every emitter, in order of creation or copy.
  static std::list<ParticleEmitter*> emitter_list;

  // A new emitter of copies of templ under parent (the root when null).
  static ParticleEmitter* CreateParticleEmitter(Entity* templ, Entity* parent);

  void EmitterVector(float x, float y, float z);
  // Emits every 1/rate updates (truncated); a rate of 0 or below, or one
  // whose interval would not fit, never emits.
  void EmitterRate(float rate);
  void EmitterVariance(float v) { variance = v; }
  void EmitterParticleLife(int32_t life) { particle_life = life; }
  void EmitterParticleSpeed(float s) { speed = s; }
  void EmitterParticleFunction(ParticleFunction fn) { particle_function = fn; }

  ParticleEmitter* CopyEntity(Entity* parent) override;
  // Frees every live particle too; the template is left alone.
  void FreeEntity() override;
  // One step: maybe emit, then age, accelerate and move every particle.
  void Update() override;
};

// A mesh of coloured points, one per render-mode 3 sprite the camera walk met
// in this pass (and, with a trail, in the passes before), drawn as point
// sprites with the shared texture.
class ParticleBatch : public Mesh {
 public:
  int32_t trail = 1;  // passes a point lives; 1 or less: one pass

  // Every batch still alive, in creation order.
  static std::list<ParticleBatch*> particle_batch_list;

  // The batch keyed by ent's brush texture in slot 0, brush blend and order,
  // made (shown, under the root with no recorded parent) when none matches.
  static ParticleBatch* FindParticleBatch(const Entity* ent);

  // Leaves particle_batch_list, then frees as any mesh: a freed batch must
  // never be handed out again.
  void FreeEntity() override;
  // Draws the points of the first surface, then ages them along the trail.
  void Render() override;
};
