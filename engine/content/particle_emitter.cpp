// Particle emitters: copies of a template entity released at an interval and
// moved, aged and freed on every world update.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "engine/content/particles.h"
#include "engine/core/freed.h"
#include "engine/core/pivot.h"
#include "engine/core/worker_pool.h"

namespace {

// Which emitter owns which particle entity, so that a free by anyone else
// finds the owner at once whatever the number of particles. Open addressing
// with linear probing: once it has grown to the particle count it stops
// allocating, which a map of nodes would do on every emission.
class ParticleOwners {
 public:
  void Insert(const Entity* key, ParticleEmitter* owner) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    size_t i = Home(key);
    while (slots_[i].key != nullptr && slots_[i].key != key) i = Next(i);
    if (slots_[i].key == nullptr) ++count_;
    slots_[i] = {key, owner};
  }

  // The owner of key; null when key is no particle.
  ParticleEmitter* Owner(const Entity* key) const {
    if (count_ == 0) return nullptr;
    for (size_t i = Home(key);; i = Next(i)) {
      if (slots_[i].key == key) return slots_[i].owner;
      if (slots_[i].key == nullptr) return nullptr;
    }
  }

  // The owner of key, taken out of the table; null when key is no particle.
  ParticleEmitter* Take(const Entity* key) {
    if (count_ == 0) return nullptr;
    size_t i = Home(key);
    while (slots_[i].key != key) {
      if (slots_[i].key == nullptr) return nullptr;
      i = Next(i);
    }
    ParticleEmitter* owner = slots_[i].owner;
    // Backward-shift deletion: later members of the probe run move up so
    // that no lookup stops early at the hole.
    size_t hole = i;
    for (size_t j = Next(i); slots_[j].key != nullptr; j = Next(j)) {
      const size_t home = Home(slots_[j].key);
      // j may fill the hole when its home does not lie cyclically in (hole, j].
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (!stays) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = {};
    --count_;
    return owner;
  }

 private:
  struct Slot {
    const Entity* key = nullptr;
    ParticleEmitter* owner = nullptr;
  };

  size_t Home(const Entity* key) const {
    const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & (slots_.size() - 1);
  }
  size_t Next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

  void Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    count_ = 0;
    for (const Slot& s : old) {
      if (s.key != nullptr) Insert(s.key, s.owner);
    }
  }

  std::vector<Slot> slots_;  // a power of two long, at most half full
  size_t count_ = 0;
};

ParticleOwners& Owners() {
  static ParticleOwners owners;
  return owners;
}

// Frees a particle of the emitter's own. Taken out of the owner table
// first, its free comes back to the emitter as nothing lost.
void FreeOwnParticle(Entity* e) {
  Owners().Take(e);
  e->FreeEntity();
}

constexpr size_t kPrefetchAhead = 16;

// The threads that share the moves of large emitters. Each particle's entity
// lies apart from the others', so a walk waits on memory for every one: more
// threads keep more of those fetches going at once.
WorkerPool& MovePool() {
  static WorkerPool pool;
  return pool;
}

// Whether the moves of this many particles are worth sharing out among the
// worker threads, and fit the walks' item numbers.
bool SharesMoves(size_t count) {
  return count >= ParticleEmitter::share_moves_from &&
         count <= static_cast<size_t>(std::numeric_limits<int32_t>::max()) && MovePool().Threads() > 1;
}

// The emitter list's next element during UpdateEmitters, moved on when that
// emitter leaves the list, so the walk survives emitters freed under it.
std::list<ParticleEmitter*>::iterator* pass_next = nullptr;

// The standard generator's range, 0 to 32767, whatever this platform's
// rand() spans: the launch spread is scaled for exactly that range.
float Rand15() {
  const int64_t r = std::rand();
  if (RAND_MAX == 32767) return static_cast<float>(r);
  return static_cast<float>(r * 32768 / (static_cast<int64_t>(RAND_MAX) + 1));
}

}  // namespace

// Particles live under the root, so they can be freed with the rest of the
// world or by the user before their emitter frees them; templates are the
// user's too.
struct EmitterFrees {
  static void OnFree(FreedKind kind, void* object) {
    if (kind != FreedKind::kEntity) return;
    const Entity* ent = static_cast<const Entity*>(object);
    for (ParticleEmitter* emitter : ParticleEmitter::emitter_list) {
      if (emitter->template_entity == ent) emitter->template_entity = nullptr;
    }
    if (ParticleEmitter* owner = Owners().Take(ent)) ++owner->lost_;
  }
};

namespace {
const FreeListener forget_particles(EmitterFrees::OnFree);
}  // namespace

ParticleEmitter* ParticleEmitter::CreateParticleEmitter(Entity* templ, Entity* parent) {
  if (parent == nullptr) parent = root_ent;
  ParticleEmitter* emitter = new ParticleEmitter();
  emitter->template_entity = templ;
  emitter->class_name = "Emitter";
  emitter->AttachNew(parent);
  emitter_list.push_back(emitter);
  return emitter;
}

void ParticleEmitter::UpdateEmitters() {
  if (UpdateEmittersShared()) return;
  std::list<ParticleEmitter*>::iterator next;
  std::list<ParticleEmitter*>::iterator* outer = pass_next;
  pass_next = &next;
  for (auto it = emitter_list.begin(); it != emitter_list.end(); it = next) {
    next = std::next(it);
    (*it)->Update();
  }
  pass_next = outer;
}

void ParticleEmitter::EmitterVector(float x, float y, float z) {
  gravity_x = x;
  gravity_y = y;
  gravity_z = z;
}

void ParticleEmitter::EmitterRate(float rate) {
  const double interval = 1.0 / static_cast<double>(rate);
  // A negative interval is kept: the counter always exceeds it, so such an
  // emitter emits on every update. A rate of 0, or one so near 0 that its
  // interval fits no int, would overflow the conversion: that emitter never
  // emits.
  constexpr double kBelow = static_cast<double>(std::numeric_limits<int32_t>::min()) - 1.0;
  constexpr double kAbove = static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0;
  if (!(interval > kBelow && interval < kAbove)) {
    emit_interval = std::numeric_limits<int32_t>::max();
    return;
  }
  emit_interval = static_cast<int32_t>(interval);
}

ParticleEmitter* ParticleEmitter::CopyEntity(Entity* new_parent) {
  if (new_parent == nullptr) new_parent = root_ent;
  ParticleEmitter* copy = new ParticleEmitter();
  copy->CopyBaseFrom(this, new_parent);
  copy->brush = brush;
  copy->template_entity = template_entity;
  copy->gravity_x = gravity_x;
  copy->gravity_y = gravity_y;
  copy->gravity_z = gravity_z;
  copy->emit_interval = emit_interval;
  copy->particle_life = particle_life;
  copy->variance = variance;
  copy->speed = speed;
  copy->particle_function = particle_function;
  emitter_list.push_back(copy);
  return copy;
}

void ParticleEmitter::FreeEntity() {
  for (auto it = emitter_list.begin(); it != emitter_list.end();) {
    if (*it != this) {
      ++it;
      continue;
    }
    if (pass_next != nullptr && *pass_next == it) ++*pass_next;
    it = emitter_list.erase(it);
  }
  DropLost();
  for (Particle& p : particles) {
    if (p.entity == nullptr) continue;
    Entity* e = p.entity;
    p.entity = nullptr;
    FreeOwnParticle(e);
  }
  particles.clear();
  Entity::FreeEntity();
  if (updating_) {
    freed_ = true;
    return;
  }
  delete this;
}

bool ParticleEmitter::Lost(const Entity* ent) const {
  // A free by anyone else took the particle out of the owner table. Its
  // address may since hold a new entity, but only another emitter's
  // particle: this one emits only after dropping what it lost.
  return Owners().Owner(ent) != this;
}

void ParticleEmitter::DropLost() {
  if (lost_ == 0) return;
  size_t kept = 0;
  for (const Particle& p : particles) {
    if (p.entity != nullptr && !Lost(p.entity)) particles[kept++] = p;
  }
  particles.resize(kept);
  lost_ = 0;
}

void ParticleEmitter::Update() {
  // Before anything new is made, so that a fresh entity at a freed one's
  // address is never taken for it.
  DropLost();
  Emit();
  updating_ = true;
  if (particle_function == nullptr) {
    MoveParticles();
  } else {
    MoveParticlesWithCallback();
  }
  updating_ = false;
  if (freed_) delete this;
}

void ParticleEmitter::Emit() {
  if (emit_counter < std::numeric_limits<int32_t>::max()) ++emit_counter;
  if (hide == 0 && emit_counter > emit_interval && template_entity != nullptr) {
    emit_counter = 0;
    Entity* e = template_entity->CopyEntity(nullptr);
    if (e != nullptr) {
      e->px = mat.grid[3][0];
      e->py = mat.grid[3][1];
      e->pz = -mat.grid[3][2];
      e->hide = 0;

      float jx = 0.0f, jy = 0.0f, jz = 0.0f;
      if (static_cast<double>(variance) > 1e-9) {
        constexpr float k = 3.0518509e-5f;  // 1 / 32767
        const float r1 = Rand15();
        const float r2 = Rand15();
        const float r3 = Rand15();
        jx = r1 * (variance * k) - variance * 0.5f;
        jy = r2 * (variance * k) - variance * 0.5f;
        jz = r3 * (variance * k) - variance * 0.5f;
      }
      // The launch vector in the emitter's own axes, through its local
      // rotation, in the z-negated form the matrices hold.
      const float in[3] = {jx, jy, -(speed + jz)};
      float out[3];
      for (int c = 0; c < 3; ++c) {
        out[c] = in[0] * rotmat.grid[0][c] + in[1] * rotmat.grid[1][c] + in[2] * rotmat.grid[2][c];
      }
      Particle p;
      p.entity = e;
      p.life = particle_life;
      p.velocity_x = out[0];
      p.velocity_y = out[1];
      p.velocity_z = -out[2];
      if (particles.empty()) {
        lives_sorted_ = true;
      } else if (p.life < particles.back().life) {
        lives_sorted_ = false;
      }
      particles.push_back(p);
      Owners().Insert(e, this);
    }
  }
}

namespace {

// Each particle is an entity of its own somewhere on the heap: the move asks
// for the two lines it writes (position, world translation) a few particles
// ahead, so their fetches overlap instead of queueing. Always inlined: GCC
// splits the early return off into a function of its own, finds that it has
// no side effects, and drops the call, prefetches and all.
__attribute__((always_inline)) inline void PrefetchMove(const Particle* particles, size_t i, size_t n,
                                                        size_t distance = kPrefetchAhead) {
  if (i + distance >= n) return;
  if (const Entity* ahead = particles[i + distance].entity) {
    __builtin_prefetch(&ahead->px, 1);
    __builtin_prefetch(&ahead->mat.grid[3][0], 1);
  }
}

}  // namespace

void ParticleEmitter::Move(Particle& p) const {
  p.velocity_x += gravity_x;
  p.velocity_y += gravity_y;
  p.velocity_z += gravity_z;
  Entity* e = p.entity;
  e->px += p.velocity_x;
  e->py += p.velocity_y;
  e->pz += p.velocity_z;
  // Only the translation of the world matrix follows; nothing else of the
  // particle's matrices is made again.
  e->mat.grid[3][0] = e->px;
  e->mat.grid[3][1] = e->py;
  e->mat.grid[3][2] = -e->pz;
  --p.life;
}

void ParticleEmitter::MoveParticles() {
  // A walk that may meet particles freed by others looks each one up: that
  // stays with the caller.
  const size_t n = particles.size();
  if (lost_ == 0 && SharesMoves(n)) {
    MoveParticlesShared();
    return;
  }
  // Without a callback the records are squeezed together as the walk goes,
  // each read and written once. A record that moves down leaves an empty
  // one behind, so every live particle is listed exactly once throughout:
  // a free made from here that reaches this emitter (one hung below a
  // particle) frees each of them once.
  Particle* const data = particles.data();
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    PrefetchMove(data, i, n);
    Particle p = data[i];
    if (p.entity == nullptr) continue;
    // Freed meanwhile by one of this walk's frees (a particle the user hung
    // below another, say).
    if (lost_ != 0 && Lost(p.entity)) {
      data[i].entity = nullptr;
      continue;
    }
    if (p.life <= 0) {
      data[i].entity = nullptr;
      FreeOwnParticle(p.entity);
      if (freed_) return;
      continue;
    }
    Move(p);
    data[kept] = p;
    if (kept != i) data[i].entity = nullptr;
    ++kept;
  }
  particles.resize(kept);
}

void ParticleEmitter::MoveParticlesWithCallback() {
  // Particles that go are cleared in place and squeezed out after the walk,
  // so that the list stays whole for a callback that frees the emitter.
  bool gone = false;
  for (size_t i = 0; i < particles.size(); ++i) {
    PrefetchMove(particles.data(), i, particles.size());
    Particle& p = particles[i];
    if (p.entity == nullptr) continue;
    if (lost_ != 0 && Lost(p.entity)) {
      p.entity = nullptr;
      gone = true;
      continue;
    }
    if (p.life <= 0) {
      Entity* e = p.entity;
      p.entity = nullptr;
      gone = true;
      FreeOwnParticle(e);
      if (freed_) return;
      continue;
    }
    particle_function(p.entity, p.life);
    if (freed_) return;
    // The callback may have freed this particle, or others.
    if (lost_ != 0 && Lost(particles[i].entity)) {
      particles[i].entity = nullptr;
      gone = true;
      continue;
    }
    Move(particles[i]);
  }
  if (gone) {
    size_t kept = 0;
    for (const Particle& p : particles) {
      if (p.entity != nullptr) particles[kept++] = p;
    }
    particles.resize(kept);
  }
}

void ParticleEmitter::MoveParticlesShared() {
  // Three steps: the threads count each chunk's survivors, which places
  // each chunk's in the new list; the threads move the survivors into it;
  // then the caller frees the ended ones in list order. No entity is freed
  // while the threads run, and the frees, which may reach anything (another
  // particle hung below one that ends, or this emitter), come from the
  // caller alone, on the old list, which stays whole until they are done.
  const size_t n = particles.size();
  const int32_t chunk = std::max<int32_t>(1, shared_move_chunk);
  const size_t chunks = (n + static_cast<size_t>(chunk) - 1) / static_cast<size_t>(chunk);
  move_chunks_.resize(chunks);
  if (moved_.size() < n) moved_.resize(n);
  struct Walk {
    const ParticleEmitter* self;
    Particle* from;
    Particle* to;
    MoveChunk* chunks;
    int32_t chunk;
  } walk{this, particles.data(), moved_.data(), move_chunks_.data(), chunk};

  MovePool().Run(
      static_cast<int32_t>(n),
      [](void* ctx, int, int32_t begin, int32_t end) {
        // A range of whole chunks: the pool hands out one at a time, or all
        // at once to the caller when it runs alone.
        const Walk& w = *static_cast<const Walk*>(ctx);
        for (int32_t first = begin; first < end; first += w.chunk) {
          MoveChunk& c = w.chunks[first / w.chunk];
          c.kept = c.ended = 0;
          for (int32_t i = first; i < std::min(end, first + w.chunk); ++i) {
            const Particle& p = w.from[i];
            if (p.entity == nullptr) continue;
            ++(p.life > 0 ? c.kept : c.ended);
          }
        }
      },
      &walk, chunk);
  int32_t at = 0;
  bool ended = false;
  for (MoveChunk& c : move_chunks_) {
    c.at = at;
    at += c.kept;
    ended = ended || c.ended != 0;
  }
  MovePool().Run(
      static_cast<int32_t>(n),
      [](void* ctx, int, int32_t begin, int32_t end) {
        const Walk& w = *static_cast<const Walk*>(ctx);
        // Survivors are contiguous in the new list across chunks, so a range
        // of several starts at its first chunk's place and runs on.
        Particle* out = w.to + w.chunks[begin / w.chunk].at;
        for (int32_t i = begin; i < end; ++i) {
          PrefetchMove(w.from, static_cast<size_t>(i), static_cast<size_t>(end));
          Particle p = w.from[i];
          if (p.entity == nullptr || p.life <= 0) continue;
          w.self->Move(p);
          *out++ = p;
        }
      },
      &walk, chunk);

  if (ended) {
    for (size_t c = 0; c < chunks; ++c) {
      if (move_chunks_[c].ended == 0) continue;
      const size_t end = std::min(n, (c + 1) * static_cast<size_t>(chunk));
      for (size_t i = c * static_cast<size_t>(chunk); i < end; ++i) {
        Particle& p = particles[i];
        if (p.entity == nullptr || p.life > 0) continue;
        Entity* e = p.entity;
        p.entity = nullptr;
        // Freed meanwhile with one that ended before it (hung below it).
        if (lost_ != 0 && Lost(e)) continue;
        FreeOwnParticle(e);
        if (freed_) return;
      }
    }
  }
  particles.swap(moved_);
  particles.resize(static_cast<size_t>(at));
  // Survivors freed with an ended particle they hung below.
  DropLost();
}

bool ParticleEmitter::JoinsSharedPass(size_t* ending) const {
  // Inside one of its own walks (a callback running the world update) its
  // list is half done.
  if (updating_ || particle_function != nullptr || lost_ != 0) return false;
  // One that is itself a particle (a copy of an emitter template) is moved
  // by its owner, and emits from where that puts it.
  if (Owners().Owner(this) != nullptr) return false;
  // The new particle, if any, outlives this update and keeps the ending
  // ones at the front.
  if (!lives_sorted_ || particle_life < 1) return false;
  if (!particles.empty() && particle_life < particles.back().life) return false;
  // The copy is made before the other emitters move and free: the template
  // must be nothing they move or free, and its copy a lone entity, not an
  // emitter that would join the pass.
  if (const Entity* t = template_entity) {
    if (!t->child_list.empty() || dynamic_cast<const ParticleEmitter*>(t) != nullptr || Owners().Owner(t) != nullptr) {
      return false;
    }
  }
  // The free of a particle with nothing below it reaches no other emitter
  // or its particles.
  size_t n = 0;
  for (; n < particles.size() && particles[n].life <= 0; ++n) {
    const Entity* e = particles[n].entity;
    if (e == nullptr || !e->child_list.empty()) return false;
  }
  *ending = n;
  return true;
}

namespace {

// The shared pass's scratch, kept from pass to pass so that a steady world
// allocates nothing: each emitter with how many of its particles end, each
// one's survivors, and the rows of the walk (below) the threads take.
struct PassEmitter {
  ParticleEmitter* emitter;
  size_t ending;
};
struct MoveRun {
  const ParticleEmitter* emitter;
  const Particle* from;
  Particle* to;     // where from[0] goes
  int32_t count;
  int32_t listed;   // place in the emitter list, to keep its order among equals
};
struct MoveRows {
  int32_t begin, end;  // rows
  int32_t emitters;    // the first this many runs reach these rows
};
struct PassScratch {
  std::vector<PassEmitter> emitters;
  std::vector<MoveRun> runs;
  std::vector<MoveRows> rows;
};
PassScratch& Scratch() {
  static PassScratch scratch;
  return scratch;
}

}  // namespace

bool ParticleEmitter::UpdateEmittersShared() {
  if (MovePool().Threads() <= 1) return false;
  PassScratch& scratch = Scratch();
  std::vector<PassEmitter>& pass = scratch.emitters;
  pass.clear();
  size_t total = 0;
  for (ParticleEmitter* e : emitter_list) {
    size_t ending = 0;
    if (!e->JoinsSharedPass(&ending)) return false;
    pass.push_back({e, ending});
    total += e->particles.size();
  }
  if (!SharesMoves(total)) return false;

  // Every emitter emits, in list order: a copy is of a template no emitter
  // touches, and takes the random numbers in the same order as ever.
  for (const PassEmitter& pe : pass) pe.emitter->Emit();

  // The survivors of all emitters, moved by the threads into each one's
  // second list. The particles that emitters made in the same update lie
  // near each other, so the walk goes across the emitters: row k is the
  // k-th survivor of each. Each page that holds particles is then visited
  // at one go rather than once per emitter. With the runs longest first,
  // the emitters a row reaches are a leading few, and rows are handed out
  // some shared_move_chunk particles at a time.
  std::vector<MoveRun>& runs = scratch.runs;
  runs.clear();
  for (const PassEmitter& pe : pass) {
    ParticleEmitter* e = pe.emitter;
    const size_t n = e->particles.size();
    if (e->moved_.size() < n) e->moved_.resize(n);
    runs.push_back({e, e->particles.data() + pe.ending, e->moved_.data(), static_cast<int32_t>(n - pe.ending),
                    static_cast<int32_t>(runs.size())});
  }
  std::sort(runs.begin(), runs.end(), [](const MoveRun& a, const MoveRun& b) {
    return a.count != b.count ? a.count > b.count : a.listed < b.listed;
  });
  std::vector<MoveRows>& rows = scratch.rows;
  rows.clear();
  const int32_t chunk = std::max<int32_t>(1, shared_move_chunk);
  for (size_t j = runs.size(); j-- > 0;) {
    const int32_t emitters = static_cast<int32_t>(j + 1);
    const int32_t from = j + 1 < runs.size() ? runs[j + 1].count : 0;
    const int32_t step = std::max<int32_t>(1, chunk / emitters);
    for (int32_t k = from; k < runs[j].count;) {
      const int32_t end = k + std::min(step, runs[j].count - k);
      rows.push_back({k, end, emitters});
      k = end;
    }
  }
  struct Walk {
    const MoveRun* runs;
    const MoveRows* rows;
  } walk{runs.data(), rows.data()};
  MovePool().Run(
      static_cast<int32_t>(rows.size()),
      [](void* ctx, int, int32_t begin, int32_t end) {
        const Walk& w = *static_cast<const Walk*>(ctx);
        for (int32_t item = begin; item < end; ++item) {
          const MoveRows& rs = w.rows[item];
          // About kPrefetchAhead particles between a prefetch and its move.
          const size_t ahead = std::max<size_t>(1, kPrefetchAhead / static_cast<size_t>(rs.emitters));
          for (int32_t k = rs.begin; k < rs.end; ++k) {
            for (int32_t r = 0; r < rs.emitters; ++r) {
              const MoveRun& run = w.runs[r];
              PrefetchMove(run.from, static_cast<size_t>(k), static_cast<size_t>(run.count), ahead);
              Particle p = run.from[k];
              if (p.entity != nullptr) run.emitter->Move(p);
              run.to[k] = p;
            }
          }
        }
      },
      &walk, 1);

  // Then each frees its ended particles, in list order, and takes the new
  // list. Such a free reaches nothing but the particle.
  for (const PassEmitter& pe : pass) {
    ParticleEmitter* e = pe.emitter;
    const size_t n = e->particles.size();
    for (size_t i = 0; i < pe.ending; ++i) {
      Entity* ent = e->particles[i].entity;
      e->particles[i].entity = nullptr;
      if (e->lost_ != 0 && e->Lost(ent)) continue;
      FreeOwnParticle(ent);
    }
    e->particles.swap(e->moved_);
    e->particles.resize(n - pe.ending);
    e->DropLost();
  }
  return true;
}
