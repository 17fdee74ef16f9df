#pragma once
// Particles: emitters that release copies of a template entity and move them
// each world update, and the batches that draw render-mode 3 sprites as
// textured points, one batch per texture, blend and order.

#include <cstdint>
#include <list>
#include <vector>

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
  std::vector<Particle> particles;      // live particles, oldest first
  Entity* template_entity = nullptr;    // copied for every particle; never freed here
  int32_t emit_interval = 1;            // emits once the counter exceeds this
  int32_t particle_life = 0;            // updates a new particle lives
  float gravity_x = 0.0f, gravity_y = 0.0f, gravity_z = 0.0f;  // added to every velocity
  float variance = 0.0f;                // width of the random launch spread
  float speed = 1.0f;                   // launch speed along the local z axis
  ParticleFunction particle_function = nullptr;

  // Every emitter, in order of creation or copy.
  static std::list<ParticleEmitter*> emitter_list;

  // An emitter with at least share_moves_from particles and no callback
  // shares its moves out among worker threads, shared_move_chunk particles
  // at a time; the result is the same as the caller's own walk. Below that
  // count waking the threads costs more than it saves. When the emitters'
  // particles number share_moves_from in all and no emitter can reach
  // another within the pass, the moves of all of them are shared out at
  // once.
  static size_t share_moves_from;
  static int32_t shared_move_chunk;

  // A new emitter of copies of templ under parent (the root when null).
  static ParticleEmitter* CreateParticleEmitter(Entity* templ, Entity* parent);
  // The world update's first step: every emitter's Update in list order. An
  // emitter freed meanwhile (by a particle callback, say) is passed over.
  static void UpdateEmitters();

  void EmitterVector(float x, float y, float z);
  // emit_interval = 1/rate, truncated: a rate above 1 or below 0 emits on
  // every update. A rate of 0, or one whose interval would not fit, never
  // emits.
  void EmitterRate(float rate);
  void EmitterVariance(float v) { variance = v; }
  void EmitterParticleLife(int32_t life) { particle_life = life; }
  void EmitterParticleSpeed(float s) { speed = s; }
  void EmitterParticleFunction(ParticleFunction fn) { particle_function = fn; }

  ParticleEmitter* CopyEntity(Entity* parent) override;
  // Frees every live particle too; the template is left alone.
  void FreeEntity() override;
  // One step: maybe emit, then age, accelerate and move every particle.
  // Particles freed by anyone else since (ClearWorld, the user, a callback)
  // are dropped unseen, and a freed template stops the emission.
  void Update() override;

 private:
  friend struct EmitterFrees;
  // The pass of UpdateEmitters with the moves of every emitter shared out
  // among worker threads at once. Returns false, having done nothing, when
  // that could come out otherwise than the pass emitter by emitter.
  static bool UpdateEmittersShared();
  // Whether this emitter may join that pass: in it every emitter emits,
  // then all move, then each frees its ended particles, so nothing that one
  // emitter does may reach another. Sets *ending to the number of
  // particles at the front that end in this update.
  bool JoinsSharedPass(size_t* ending) const;
  // Update's emission: counts the update, and copies the template when due.
  void Emit();
  // The walk of Update over the live particles: age, accelerate, move, and
  // free those whose life is over; the second also calls the callback.
  void MoveParticles();
  void MoveParticlesWithCallback();
  // MoveParticles on the worker threads: the survivors moved into moved_,
  // then the ended freed in order by the caller.
  void MoveParticlesShared();
  // One particle's step: gravity into its velocity, the velocity into its
  // entity's position and world translation, one update less to live.
  void Move(Particle& p) const;
  // Drops the particles whose entities were freed by others.
  void DropLost();
  // Whether ent, one of the particles, was freed by others.
  bool Lost(const Entity* ent) const;

  // Particle entities freed by others since the last look: while it is 0 no
  // particle needs looking up.
  size_t lost_ = 0;
  // Whether no particle has less life left than one emitted before it, so
  // that those ending in an update are a run at the front of the list.
  // Moves and removals keep that; only an emission with a shorter life than
  // the last breaks it, until the list is next empty.
  bool lives_sorted_ = true;
  // The shared walk's scratch: the list it builds, and per chunk of
  // particles how many survive, where they go and how many ended.
  struct MoveChunk {
    int32_t kept = 0, at = 0, ended = 0;
  };
  std::vector<Particle> moved_;
  std::vector<MoveChunk> move_chunks_;
  // Set while Update runs, so that a free from inside it (a callback freeing
  // the emitter) leaves the memory to Update to release.
  bool updating_ = false;
  bool freed_ = false;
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

  // Settings of the batch of ent's appearance, made when there is none; they
  // apply to every sprite of that appearance.
  // Colour change per trail, r, g, b in 0-255 and a in 0-1; kept as 2 + the
  // change (in 0-1 units) in the batch's brush colour.
  static void ParticleColor(const Entity* ent, float r, float g, float b, float a);
  // Passes a point lives; 1 or less: one pass.
  static void ParticleTrail(const Entity* ent, int32_t trail);
  // Drift added to every stored point after each draw (stored form, z
  // negated); kept in the batch's position fields.
  static void ParticleVector(const Entity* ent, float x, float y, float z);

  // Leaves particle_batch_list, then frees as any mesh: a freed batch must
  // never be handed out again.
  void FreeEntity() override;
  // Draws the points of the first surface, then ages them along the trail.
  void Render() override;
};
