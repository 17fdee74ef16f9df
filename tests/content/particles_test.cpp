// Particle emitters over world updates: emission timing, life and the
// callback, launch velocity and spread, gravity, copies, and particles or
// templates freed behind the emitter's back. The batch settings that need no
// drawing. CPU only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engine/content/particles.h"
#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/sprite.h"
#include "tests/support/empty_world.h"

namespace {

class ParticlesTest : public EmptyWorldTest {
 protected:
  void TearDown() override {
    EmptyWorldTest::TearDown();
    EXPECT_TRUE(ParticleEmitter::emitter_list.empty());
    EXPECT_TRUE(ParticleBatch::particle_batch_list.empty());
    seen.clear();
    free_in_callback = nullptr;
  }

  // A hidden pivot as template and an emitter of it at the origin.
  static ParticleEmitter* Emitter(Entity* parent = nullptr) {
    Pivot* templ = Pivot::CreatePivot(nullptr);
    templ->HideEntity();
    return ParticleEmitter::CreateParticleEmitter(templ, parent);
  }

  static bool Listed(const Entity* e) {
    return std::find(Entity::entity_list.begin(), Entity::entity_list.end(), e) != Entity::entity_list.end();
  }

  // What the callback saw, and what it frees when asked to.
  static std::vector<std::pair<void*, int>> seen;
  static Entity* free_in_callback;
  static int Record(void* ent, int32_t life) {
    seen.emplace_back(ent, life);
    return 0;
  }
  static int FreeChosen(void* /*ent*/, int32_t /*life*/) {
    if (Entity* e = free_in_callback) {
      free_in_callback = nullptr;
      e->FreeEntity();
    }
    return 0;
  }
  static int RecordAndFree(void* ent, int32_t life) {
    seen.emplace_back(ent, life);
    static_cast<Entity*>(ent)->FreeEntity();
    return 0;
  }
  static int FreeSelf(void* ent, int32_t /*life*/) {
    static_cast<Entity*>(ent)->FreeEntity();
    return 0;
  }
  static int ClearTheWorld(void* /*ent*/, int32_t /*life*/) {
    ClearWorld(1, 1, 1);
    return 0;
  }
};

std::vector<std::pair<void*, int>> ParticlesTest::seen;
Entity* ParticlesTest::free_in_callback = nullptr;

// The tests that free from inside the move run once with the caller's own
// walk and once with the walk shared out among threads, two particles to a
// chunk so that even a few particles span several.
enum class Walk { kCallers, kShared };
void PrintTo(Walk walk, std::ostream* os) { *os << (walk == Walk::kShared ? "shared" : "caller's"); }

// Sets the emitters' walk for as long as it lives.
class UseWalk {
 public:
  explicit UseWalk(Walk walk, int32_t chunk = 2) {
    ParticleEmitter::share_moves_from = walk == Walk::kShared ? 1 : std::numeric_limits<size_t>::max();
    ParticleEmitter::shared_move_chunk = chunk;
  }
  ~UseWalk() {
    ParticleEmitter::share_moves_from = from_;
    ParticleEmitter::shared_move_chunk = chunk_;
  }
  UseWalk(const UseWalk&) = delete;
  UseWalk& operator=(const UseWalk&) = delete;

 private:
  size_t from_ = ParticleEmitter::share_moves_from;
  int32_t chunk_ = ParticleEmitter::shared_move_chunk;
};

class ParticleWalksTest : public ParticlesTest, public ::testing::WithParamInterface<Walk> {
 private:
  UseWalk walk_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(BothWalks, ParticleWalksTest, ::testing::Values(Walk::kCallers, Walk::kShared),
                         [](const ::testing::TestParamInfo<Walk>& info) {
                           return info.param == Walk::kShared ? std::string("Shared") : std::string("Callers");
                         });

TEST_F(ParticlesTest, EmissionFollowsTheRate) {
  struct Case {
    bool set_rate;
    float rate;
    int32_t interval;
    std::vector<size_t> counts;  // live particles after updates 1, 2, ...
  };
  constexpr int32_t kNever = std::numeric_limits<int32_t>::max();
  const Case cases[] = {
      {false, 0.0f, 1, {0, 1, 1, 2, 2, 3}},  // default interval 1: every second update
      {true, 0.5f, 2, {0, 0, 1, 1, 1, 2}},   // interval 2: every third
      {true, 0.4f, 2, {0, 0, 1, 1, 1, 2}},   // 1 / 0.4 = 2.5, truncated
      {true, 0.25f, 4, {0, 0, 0, 0, 1, 1}},  // interval 4: every fifth
      {true, 1.5f, 0, {1, 2, 3, 4, 5, 6}},
      {true, 3.0f, 0, {1, 2, 3, 4, 5, 6}},   // any rate above 1: every update
      {true, 1.0f, 1, {0, 1, 1, 2, 2, 3}},
      // A negative interval is always exceeded: every update.
      {true, -3.0f, 0, {1, 2, 3, 4, 5, 6}},
      {true, -0.5f, -2, {1, 2, 3, 4, 5, 6}},
      {true, -1.0f, -1, {1, 2, 3, 4, 5, 6}},
      // An interval no int holds: never.
      {true, 0.0f, kNever, {0, 0, 0, 0, 0, 0}},
      {true, -0.0f, kNever, {0, 0, 0, 0, 0, 0}},
      {true, 1e-20f, kNever, {0, 0, 0, 0, 0, 0}},
      {true, -1e-20f, kNever, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ParticleEmitter* e = Emitter();
    e->EmitterParticleLife(100);
    if (c.set_rate) e->EmitterRate(c.rate);
    EXPECT_EQ(e->emit_interval, c.interval) << "rate " << c.rate;
    std::vector<size_t> counts;
    for (size_t i = 0; i < c.counts.size(); ++i) {
      UpdateWorld(1.0f);
      counts.push_back(e->particles.size());
    }
    EXPECT_EQ(counts, c.counts) << "rate " << c.rate;
    ClearWorld(1, 1, 1);
  }
}

TEST_F(ParticlesTest, LifeCountsDownThroughTheCallbackAndEnds) {
  ParticleEmitter* e = Emitter();
  e->EmitterRate(3);
  e->EmitterParticleLife(3);
  e->EmitterParticleFunction(Record);
  UpdateWorld(1.0f);
  ASSERT_EQ(e->particles.size(), 1u);
  Entity* p = e->particles.front().entity;
  EXPECT_EQ(p->hide, 0) << "particles show though the template is hidden";
  e->HideEntity();  // no more emission, but the particle keeps ageing
  UpdateWorld(1.0f);
  UpdateWorld(1.0f);
  EXPECT_TRUE(Listed(p));
  UpdateWorld(1.0f);
  const std::vector<std::pair<void*, int>> want = {{p, 3}, {p, 2}, {p, 1}};
  EXPECT_EQ(seen, want);
  EXPECT_TRUE(e->particles.empty());
  EXPECT_FALSE(Listed(p)) << "freed on the fourth update";
}

TEST_F(ParticlesTest, DefaultLifeIsFreedInTheUpdateThatMadeIt) {
  ParticleEmitter* e = Emitter();
  e->EmitterParticleFunction(Record);
  const size_t entities = Entity::entity_list.size();
  UpdateWorld(1.0f);
  UpdateWorld(1.0f);  // emits
  EXPECT_TRUE(e->particles.empty());
  EXPECT_EQ(Entity::entity_list.size(), entities);
  EXPECT_TRUE(seen.empty()) << "a particle of life 0 is never handed to the callback";
}

TEST_F(ParticlesTest, LaunchAlongTheEmittersOwnTurnedZAxis) {
  struct Case {
    float parent_yaw;
    float pitch, yaw, roll;
  };
  const Case cases[] = {
      {0, 0, 0, 0}, {0, 0, 90, 0}, {0, 30, 0, 0}, {0, 20, -45, 60},
      {90, 0, 0, 0},  // the parent's turn does not count
  };
  for (const Case& c : cases) {
    Pivot* parent = Pivot::CreatePivot(nullptr);
    parent->RotateEntity(0, c.parent_yaw, 0);
    parent->PositionEntity(1, 2, 3);
    ParticleEmitter* e = Emitter(parent);
    e->RotateEntity(c.pitch, c.yaw, c.roll);
    e->EmitterRate(3);
    e->EmitterParticleLife(5);
    e->EmitterParticleSpeed(2);

    // What the emitter's own rotation makes of its local z, unparented.
    Pivot* probe = Pivot::CreatePivot(nullptr);
    probe->RotateEntity(c.pitch, c.yaw, c.roll);
    Entity::TFormVector(0, 0, 2, probe, nullptr);

    srand(11);
    const int next = rand();
    srand(11);
    UpdateWorld(1.0f);
    EXPECT_EQ(rand(), next) << "variance 0 draws nothing from rand";
    ASSERT_EQ(e->particles.size(), 1u);
    const Particle& p = e->particles.front();
    EXPECT_NEAR(p.velocity_x, tformed_x, 1e-5f);
    EXPECT_NEAR(p.velocity_y, tformed_y, 1e-5f);
    EXPECT_NEAR(p.velocity_z, tformed_z, 1e-5f);
    // Launched from the emitter's world position, and moved once already.
    EXPECT_NEAR(p.entity->px, e->EntityX(1) + tformed_x, 1e-4f);
    EXPECT_NEAR(p.entity->py, e->EntityY(1) + tformed_y, 1e-4f);
    EXPECT_NEAR(p.entity->pz, e->EntityZ(1) + tformed_z, 1e-4f);
    EXPECT_NEAR(p.entity->EntityZ(1), p.entity->pz, 1e-4f) << "the world matrix follows";
    ClearWorld(1, 1, 1);
  }
}

TEST_F(ParticlesTest, SpreadStaysWithinHalfTheVarianceEachWay) {
  ParticleEmitter* e = Emitter();
  e->EmitterRate(3);
  e->EmitterParticleLife(1000);
  e->EmitterParticleSpeed(0);
  e->EmitterVariance(1);
  srand(3);
  for (int i = 0; i < 300; ++i) UpdateWorld(1.0f);
  ASSERT_EQ(e->particles.size(), 300u);
  float lo = 1.0f, hi = -1.0f;
  for (const Particle& p : e->particles) {
    for (float v : {p.velocity_x, p.velocity_y, p.velocity_z}) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  EXPECT_GE(lo, -0.5f);
  EXPECT_LE(hi, 0.5f);
  EXPECT_LT(lo, -0.4f) << "spread over the whole width";
  EXPECT_GT(hi, 0.4f);
}

// The three random numbers of a launch go to x, y and z in the order they
// are drawn, one each.
TEST_F(ParticlesTest, EachAxisOfTheSpreadTakesItsOwnRandomNumber) {
  struct Case {
    unsigned seed;
    float variance;
    float speed;
  };
  const Case cases[] = {{5, 1.0f, 0.0f}, {77, 0.3f, 2.0f}, {1234, 8.0f, -1.0f}};
  // rand() scaled to the 0 .. 32767 the spread is made for.
  const auto rand15 = [] { return static_cast<float>(static_cast<int64_t>(rand()) * 32768 / (int64_t{RAND_MAX} + 1)); };
  for (const Case& c : cases) {
    ParticleEmitter* e = Emitter();
    e->EmitterRate(3);
    e->EmitterParticleLife(5);
    e->EmitterVariance(c.variance);
    e->EmitterParticleSpeed(c.speed);
    srand(c.seed);
    float want[3];
    for (float& w : want) w = rand15() * (c.variance * 3.0518509e-5f) - c.variance * 0.5f;
    ASSERT_NE(want[0], want[1]);
    ASSERT_NE(want[1], want[2]);
    srand(c.seed);
    UpdateWorld(1.0f);
    ASSERT_EQ(e->particles.size(), 1u);
    const Particle& p = e->particles.front();
    EXPECT_FLOAT_EQ(p.velocity_x, want[0]) << "seed " << c.seed;
    EXPECT_FLOAT_EQ(p.velocity_y, want[1]) << "seed " << c.seed;
    EXPECT_FLOAT_EQ(p.velocity_z, c.speed + want[2]) << "seed " << c.seed;
    ClearWorld(1, 1, 1);
  }
}

// Thousands of particles freed by others in one go, in the ways that can
// happen: each is dropped once, the callback meets each live one once, and a
// second emitter in the same pass keeps its own.
TEST_F(ParticlesTest, ManyParticlesFreedByOthersAreEachDroppedOnce) {
  enum How { kCallbackFreesEach, kUserFreesEveryOther, kClearWorldEmitterLast, kFreeEmitterAfterUserFrees };
  constexpr size_t kCount = 1500;
  for (How how : {kCallbackFreesEach, kUserFreesEveryOther, kClearWorldEmitterLast, kFreeEmitterAfterUserFrees}) {
    SCOPED_TRACE(how);
    ParticleEmitter* e = Emitter();
    ParticleEmitter* other = Emitter();
    for (ParticleEmitter* m : {e, other}) {
      m->EmitterRate(3);
      m->EmitterParticleLife(100000);
    }
    for (size_t i = 0; i < kCount; ++i) UpdateWorld(1.0f);
    ASSERT_EQ(e->particles.size(), kCount);
    std::vector<Entity*> mine, others;
    for (const Particle& p : e->particles) mine.push_back(p.entity);
    for (const Particle& p : other->particles) others.push_back(p.entity);
    const size_t entities = Entity::entity_list.size();
    // Nothing new from here on, so the callbacks see just these.
    e->HideEntity();
    other->HideEntity();

    switch (how) {
      case kCallbackFreesEach: {
        e->EmitterParticleFunction(RecordAndFree);
        UpdateWorld(1.0f);
        ASSERT_EQ(seen.size(), kCount);
        for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(seen[i].first, mine[i]);
        seen.clear();
        EXPECT_TRUE(e->particles.empty());
        EXPECT_EQ(Entity::entity_list.size(), entities - kCount);
        e->EmitterParticleFunction(Record);
        UpdateWorld(1.0f);
        EXPECT_TRUE(seen.empty()) << "nothing freed is handed on";
        break;
      }
      case kUserFreesEveryOther: {
        for (size_t i = 0; i < kCount; i += 2) mine[i]->FreeEntity();
        e->EmitterParticleFunction(Record);
        UpdateWorld(1.0f);
        std::vector<std::pair<void*, int>> want;
        for (size_t i = 1; i < kCount; i += 2) want.emplace_back(mine[i], static_cast<int>(100000 - (kCount - i)));
        EXPECT_EQ(seen, want) << "each one left, once, oldest first";
        ASSERT_EQ(e->particles.size(), kCount / 2);
        break;
      }
      case kClearWorldEmitterLast:
        // Moved behind its particles in the root's list: they go first.
        e->EntityParent(nullptr);
        ASSERT_EQ(root_ent->child_list.back(), e);
        ClearWorld(1, 1, 1);
        EXPECT_TRUE(ParticleEmitter::emitter_list.empty());
        EXPECT_TRUE(Entity::entity_list.empty());
        continue;
      case kFreeEmitterAfterUserFrees:
        for (size_t i = 0; i < kCount; i += 3) mine[i]->FreeEntity();
        e->FreeEntity();
        EXPECT_EQ(Entity::entity_list.size(), entities - kCount - 1);
        break;
    }
    ASSERT_EQ(other->particles.size(), others.size());
    for (size_t i = 0; i < others.size(); ++i) ASSERT_EQ(other->particles[i].entity, others[i]);
    ClearWorld(1, 1, 1);
    seen.clear();
  }
}

TEST_P(ParticleWalksTest, GravityAccumulatesEveryUpdate) {
  ParticleEmitter* e = Emitter();
  e->EmitterRate(3);
  e->EmitterParticleLife(10);
  e->EmitterParticleSpeed(0);
  e->EmitterVector(0, -0.01f, 0.02f);
  UpdateWorld(1.0f);
  Entity* p = e->particles.front().entity;
  e->HideEntity();
  UpdateWorld(1.0f);
  UpdateWorld(1.0f);
  // Velocities -0.01, -0.02, -0.03 in y: the path bends ever more.
  EXPECT_NEAR(e->particles.front().velocity_y, -0.03f, 1e-6f);
  EXPECT_NEAR(p->py, -0.06f, 1e-6f);
  EXPECT_NEAR(p->pz, 0.12f, 1e-6f);
  EXPECT_NEAR(p->EntityY(1), -0.06f, 1e-6f);
}

// The shared walks against the caller's over the same updates, every
// particle's record and entity to the bit. Each case sets its emitters up and
// changes them as the updates go; the emitters are looked up in the list
// each time, since some are freed on the way. Emitters that emit in step
// with lives that never fall take the pass that shares every emitter's moves
// at once; the rest must fall back to the pass emitter by emitter wherever
// one emitter's update reaches another's.
TEST_F(ParticlesTest, TheSharedWalksMoveAndEndAsTheCallersDoes) {
  using Step = void (*)(int update, const std::vector<ParticleEmitter*>& emitters);
  struct Case {
    const char* name;
    int emitters;
    Step step;  // before each update, with the emitters still listed
  };
  const Case cases[] = {
      {"lives that differ, and a particle below one that ends", 2,
       [](int update, const std::vector<ParticleEmitter*>& es) {
         // Younger particles end before older ones.
         es[0]->EmitterParticleLife(update % 3 == 0 ? 50 : 8 + update % 11);
         es[1]->EmitterParticleLife(update % 5 == 0 ? 3 : 30);
         if (update == 40) {
           ASSERT_GT(es[0]->particles.size(), 10u);
           es[0]->particles[7].entity->EntityParent(es[0]->particles[0].entity);
         }
       }},
      {"emitters in step, of different sizes, one hidden a while", 3,
       [](int update, const std::vector<ParticleEmitter*>& es) {
         if (update == 0) {
           es[0]->EmitterParticleLife(40);
           es[1]->EmitterParticleLife(25);
           es[1]->EmitterRate(0.5f);
           es[2]->EmitterParticleLife(60);
         }
         if (update == 20) es[2]->HideEntity();
         if (update == 30) es[2]->ShowEntity();
       }},
      {"a template that is another emitter's particle", 2,
       [](int update, const std::vector<ParticleEmitter*>& es) {
         if (update == 0) {
           for (ParticleEmitter* e : es) e->EmitterParticleLife(30);
         }
         if (update == 25) es[1]->template_entity = es[0]->particles.back().entity;
       }},
      {"an emitter below a particle that ends", 3,
       [](int update, const std::vector<ParticleEmitter*>& es) {
         if (update == 0) {
           for (ParticleEmitter* e : es) e->EmitterParticleLife(30);
         }
         if (update == 25) es[1]->EntityParent(es[0]->particles.front().entity);
       }},
      {"a callback for a while", 2,
       [](int update, const std::vector<ParticleEmitter*>& es) {
         if (update == 0) {
           for (ParticleEmitter* e : es) e->EmitterParticleLife(30);
         }
         if (update == 20) es[0]->EmitterParticleFunction(Record);
         if (update == 30) es[0]->EmitterParticleFunction(nullptr);
       }},
      {"emitters that are particles of another", 2,
       [](int update, const std::vector<ParticleEmitter*>& es) {
         // For a few updates the first emits copies of the second, which
         // emit particles of their own wherever the first moves them.
         if (update == 0) {
           for (ParticleEmitter* e : es) e->EmitterParticleLife(30);
           es[0]->template_entity = es[1];
         }
         if (update == 4) es[0]->template_entity = es[1]->template_entity;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<float>> runs;
    for (const auto& [walk, chunk] : {std::pair{Walk::kCallers, 3}, {Walk::kShared, 3}, {Walk::kShared, 64}}) {
      UseWalk use(walk, chunk);
      std::srand(7);
      for (int i = 0; i < c.emitters; ++i) {
        ParticleEmitter* e = Emitter();
        e->EmitterRate(3);
        e->EmitterVariance(0.5f);
        e->EmitterVector(0.001f * static_cast<float>(i + 1), -0.002f, 0.0005f);
        e->TurnEntity(10.0f * static_cast<float>(i), 70.0f * static_cast<float>(i), 0);
      }
      std::vector<float> trace;
      for (int update = 0; update < 90; ++update) {
        c.step(update, {ParticleEmitter::emitter_list.begin(), ParticleEmitter::emitter_list.end()});
        UpdateWorld(1.0f);
        trace.push_back(static_cast<float>(Entity::entity_list.size()));
        for (const ParticleEmitter* e : ParticleEmitter::emitter_list) {
          trace.push_back(static_cast<float>(e->particles.size()));
          for (const Particle& p : e->particles) {
            const Entity* x = p.entity;
            trace.insert(trace.end(), {static_cast<float>(p.life), p.velocity_x, p.velocity_y, p.velocity_z, x->px,
                                       x->py, x->pz, x->mat.grid[3][0], x->mat.grid[3][1], x->mat.grid[3][2]});
          }
        }
      }
      runs.push_back(trace);
      ClearWorld(1, 1, 1);
      seen.clear();
    }
    for (size_t r = 1; r < runs.size(); ++r) {
      ASSERT_EQ(runs[0].size(), runs[r].size()) << "walk " << r;
      EXPECT_TRUE(runs[0] == runs[r]) << "walk " << r << " parts from the caller's";
    }
  }
}

TEST_F(ParticlesTest, CopyKeepsTheSettingsWithoutParticles) {
  ParticleEmitter* e = Emitter();
  e->EmitterRate(3);
  e->EmitterParticleLife(7);
  e->EmitterParticleSpeed(0.5f);
  e->EmitterVariance(0.25f);
  e->EmitterVector(1, 2, 3);
  e->EmitterParticleFunction(Record);
  UpdateWorld(1.0f);
  ParticleEmitter* c = e->CopyEntity(nullptr);
  EXPECT_EQ(c->class_name, "Emitter");
  EXPECT_EQ(c->template_entity, e->template_entity);
  EXPECT_EQ(c->emit_interval, 0);
  EXPECT_EQ(c->particle_life, 7);
  EXPECT_EQ(c->speed, 0.5f);
  EXPECT_EQ(c->variance, 0.25f);
  EXPECT_EQ(c->gravity_z, 3.0f);
  EXPECT_EQ(c->particle_function, &Record);
  EXPECT_TRUE(c->particles.empty());
  EXPECT_EQ(c->emit_counter, 0);
  EXPECT_EQ(ParticleEmitter::emitter_list.back(), c);
}

// Every way a particle or template can go before the emitter notices: the
// emitter must neither free it again nor touch it, under the sanitizers.
TEST_P(ParticleWalksTest, ParticlesAndTemplatesFreedElsewhere) {
  enum Step { kFreeParticle, kFreeTemplate, kFreeEmitter, kClearWorld, kCallbackFreesOne, kCallbackFreesAll,
              kCallbackFreesEmitter, kCallbackClearsWorld, kEmitterBelowItsParticle, kParticleBelowAnother };
  const std::vector<std::vector<Step>> orders = {
      {kFreeParticle},
      {kFreeTemplate},
      {kFreeEmitter},
      {kClearWorld},
      {kFreeParticle, kFreeTemplate, kFreeEmitter},
      {kFreeTemplate, kFreeParticle, kClearWorld},
      {kCallbackFreesOne},
      {kCallbackFreesAll},
      {kCallbackFreesEmitter},
      // ClearWorld from the walk, with this emitter listed after its
      // particles: they go first, halfway through its list, then the
      // emitter, whose walk must end there.
      {kCallbackClearsWorld},
      {kFreeTemplate, kCallbackFreesAll},
      // Frees that the emitter's own walk makes reach it: the particle that
      // ends takes the emitter, or another particle, with it.
      {kEmitterBelowItsParticle},
      {kParticleBelowAnother},
      {kParticleBelowAnother, kFreeEmitter},
  };
  for (const auto& order : orders) {
    ParticleEmitter* e = Emitter();
    ParticleEmitter* other = Emitter();  // sharing the update pass
    e->EmitterRate(3);
    e->EmitterParticleLife(50);
    other->EmitterRate(3);
    other->EmitterParticleLife(50);
    for (int i = 0; i < 4; ++i) UpdateWorld(1.0f);
    bool emitter_alive = true;
    for (Step step : order) {
      const size_t before = emitter_alive ? e->particles.size() : 0;
      switch (step) {
        case kFreeParticle: {
          Entity* p = e->particles[1].entity;
          p->FreeEntity();
          UpdateWorld(1.0f);
          EXPECT_EQ(e->particles.size(), before - 1 + (e->template_entity != nullptr ? 1 : 0));
          for (const Particle& q : e->particles) EXPECT_NE(q.entity, nullptr);
          break;
        }
        case kFreeTemplate:
          e->template_entity->FreeEntity();
          EXPECT_EQ(e->template_entity, nullptr);
          UpdateWorld(1.0f);
          EXPECT_EQ(e->particles.size(), before) << "no emission without a template";
          break;
        case kFreeEmitter:
          e->FreeEntity();
          emitter_alive = false;
          UpdateWorld(1.0f);
          break;
        case kClearWorld:
          ClearWorld(1, 1, 1);
          emitter_alive = false;
          other = nullptr;
          UpdateWorld(1.0f);
          break;
        case kCallbackFreesOne:
          free_in_callback = e->particles.back().entity;
          e->EmitterParticleFunction(FreeChosen);
          UpdateWorld(1.0f);
          e->EmitterParticleFunction(nullptr);
          EXPECT_EQ(e->particles.size(), before);  // one new, one gone
          break;
        case kCallbackFreesAll:
          e->EmitterParticleFunction(FreeSelf);
          UpdateWorld(1.0f);
          UpdateWorld(1.0f);
          EXPECT_TRUE(e->particles.empty());
          e->EmitterParticleFunction(nullptr);
          break;
        case kCallbackFreesEmitter:
          free_in_callback = e;
          e->EmitterParticleFunction(FreeChosen);
          UpdateWorld(1.0f);
          emitter_alive = false;
          break;
        case kCallbackClearsWorld:
          e->EntityParent(nullptr);  // listed after its particles: they go first
          e->EmitterParticleFunction(ClearTheWorld);
          UpdateWorld(1.0f);
          emitter_alive = false;
          other = nullptr;
          EXPECT_TRUE(ParticleEmitter::emitter_list.empty());
          EXPECT_TRUE(Entity::entity_list.empty());
          break;
        case kEmitterBelowItsParticle:
          e->EntityParent(e->particles.front().entity);
          for (int i = 0; i < 50; ++i) UpdateWorld(1.0f);
          emitter_alive = false;
          break;
        case kParticleBelowAnother: {
          Entity* older = e->particles.front().entity;
          Entity* younger = e->particles[2].entity;
          younger->EntityParent(older);
          // Nothing new from this emitter, so its list names only these;
          // the other emitter's new particles may take freed addresses.
          e->HideEntity();
          const auto holds = [e](const Entity* x) {
            return std::any_of(e->particles.begin(), e->particles.end(),
                               [x](const Particle& q) { return q.entity == x; });
          };
          for (int i = 0; i < 50 && holds(older); ++i) UpdateWorld(1.0f);
          ASSERT_FALSE(holds(older));
          EXPECT_FALSE(holds(younger)) << "freed with the one it hung below";
          for (const Particle& q : e->particles) EXPECT_TRUE(Listed(q.entity));
          e->ShowEntity();
          break;
        }
      }
      if (!emitter_alive) {
        EXPECT_EQ(std::count(ParticleEmitter::emitter_list.begin(), ParticleEmitter::emitter_list.end(), e), 0);
        if (other != nullptr) {
          EXPECT_FALSE(other->particles.empty()) << "the other emitter went on";
        }
      }
    }
    UpdateWorld(1.0f);
    ClearWorld(1, 1, 1);
  }
}

// Two particles ending in the same update with a live one between them, and
// the emitter hung below the second: its free, made from the emitter's own
// walk, meets every particle still listed exactly once.
TEST_P(ParticleWalksTest, AnEmitterFreedByItsOwnWalkFreesEachParticleOnce) {
  for (bool callback : {false, true}) {
    SCOPED_TRACE(callback ? "with a callback" : "without");
    ParticleEmitter* e = Emitter();
    e->EmitterRate(3);
    if (callback) e->EmitterParticleFunction(Record);
    const int32_t lives[3] = {3, 100, 1};  // the first and the last end in update 4
    for (int32_t life : lives) {
      e->EmitterParticleLife(life);
      UpdateWorld(1.0f);
    }
    ASSERT_EQ(e->particles.size(), 3u);
    Entity* survivor = e->particles[1].entity;
    e->EmitterParticleLife(100);
    e->EntityParent(e->particles[2].entity);
    const size_t entities = Entity::entity_list.size();
    UpdateWorld(1.0f);
    EXPECT_TRUE(ParticleEmitter::emitter_list.empty());
    EXPECT_FALSE(Listed(survivor));
    // The three particles, the one made in this update and the emitter.
    EXPECT_EQ(Entity::entity_list.size(), entities - 4);
    ClearWorld(1, 1, 1);
    seen.clear();
  }
}

TEST_F(ParticlesTest, BatchSettingsGoToTheBatchOfTheAppearance) {
  Sprite* a = Sprite::CreateSprite(nullptr);
  Sprite* b = Sprite::CreateSprite(nullptr);
  Sprite* c = Sprite::CreateSprite(nullptr);
  c->order = 1;  // differs only in order

  ParticleBatch::ParticleColor(a, 255, 0, 51, -1);
  ASSERT_EQ(ParticleBatch::particle_batch_list.size(), 1u);
  ParticleBatch* batch = ParticleBatch::particle_batch_list.front();
  EXPECT_FLOAT_EQ(batch->brush.red, 3.0f);
  EXPECT_FLOAT_EQ(batch->brush.green, 2.0f);
  EXPECT_FLOAT_EQ(batch->brush.blue, 2.2f);
  EXPECT_FLOAT_EQ(batch->brush.alpha, 1.0f);
  ParticleBatch::ParticleTrail(b, 6);
  ParticleBatch::ParticleVector(b, 0, 0.5f, -1);
  EXPECT_EQ(ParticleBatch::particle_batch_list.size(), 1u) << "same appearance, same batch";
  EXPECT_EQ(batch->trail, 6);
  EXPECT_EQ(batch->py, 0.5f);
  EXPECT_EQ(batch->pz, -1.0f);

  ParticleBatch::ParticleTrail(c, 2);
  ASSERT_EQ(ParticleBatch::particle_batch_list.size(), 2u);
  ParticleBatch* ordered = ParticleBatch::particle_batch_list.back();
  EXPECT_EQ(ordered->trail, 2);
  EXPECT_EQ(ordered->order, 1);
  EXPECT_EQ(batch->trail, 6);
  EXPECT_EQ(ordered->brush.red, 1.0f) << "a new batch: a change of -1 per trail";
  EXPECT_EQ(ordered->parent, nullptr);
  EXPECT_EQ(root_ent->child_list.back(), ordered);

  batch->FreeEntity();
  EXPECT_EQ(ParticleBatch::particle_batch_list.size(), 1u);
  // A fresh batch (perhaps at the freed one's address), not the freed one's settings.
  ParticleBatch* again = ParticleBatch::FindParticleBatch(a);
  EXPECT_EQ(again->trail, 1) << "a freed batch is never handed out";
  EXPECT_EQ(ParticleBatch::particle_batch_list.size(), 2u);
}

}  // namespace
