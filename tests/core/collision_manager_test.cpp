// The collision passes: declaring pairs, stopping and sliding sources against
// spheres, boxes and mesh floors, moving targets that carry what they meet,
// giving up after ten contacts, and what freeing an entity leaves behind.
#include "engine/core/collision_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "engine/content/terrain.h"
#include "engine/core/collision.h"
#include "engine/core/collision_query.h"
#include "engine/core/entity.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"
#include "tests/support/empty_world.h"

namespace {

constexpr float kTol = 2e-3f;

struct Vec {
  float x, y, z;
};

// What the camera walk does for every entity it reaches: the next sweep
// starts here, and a moving target is met here by the static pass.
void MarkDrawn(Entity* e) {
  e->old_x = e->EntityX(1);
  e->old_y = e->EntityY(1);
  e->old_z = e->EntityZ(1);
  e->old_mat = e->mat;
}

// A y = 0 floor from -10 to 10 on x and z, facing up: triangle 0 covers
// x < z, triangle 1 x > z.
Mesh* MakeFloor() {
  Mesh* m = Mesh::CreateMesh(nullptr);
  Surface* s = m->CreateSurface();
  s->AddVertex(-10, 0, -10);
  s->AddVertex(-10, 0, 10);
  s->AddVertex(10, 0, 10);
  s->AddVertex(10, 0, -10);
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(0, 2, 3);
  return m;
}

// The floor tilted into the plane y = -x, facing up and towards +x (normal
// (1, 1, 0) / sqrt 2); split into triangles along x = z like the floor.
Mesh* MakeSlope() {
  Mesh* m = Mesh::CreateMesh(nullptr);
  Surface* s = m->CreateSurface();
  s->AddVertex(-10, 10, -10);
  s->AddVertex(-10, 10, 10);
  s->AddVertex(10, -10, 10);
  s->AddVertex(10, -10, -10);
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(0, 2, 3);
  return m;
}

// A wall in the plane z = 0 from -10 to 10 on x and y, facing -z: triangle
// 0 covers y > x, triangle 1 y < x.
Mesh* MakeWall() {
  Mesh* m = Mesh::CreateMesh(nullptr);
  Surface* s = m->CreateSurface();
  s->AddVertex(-10, -10, 0);
  s->AddVertex(-10, 10, 0);
  s->AddVertex(10, 10, 0);
  s->AddVertex(10, -10, 0);
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(0, 2, 3);
  return m;
}

// A curved floor whose segments (0.5 long, z from -5 to 5) each turn up by
// 7 degrees: a small sphere sliding along it meets a new plane at every
// segment.
Mesh* MakeBowl() {
  Mesh* m = Mesh::CreateMesh(nullptr);
  Surface* s = m->CreateSurface();
  float x = 0, y = 0;
  for (int k = 0; k < 14; ++k) {
    const float a = static_cast<float>(k) * 7.0f * 3.14159265f / 180.0f;
    const float nx = x + 0.5f * std::cos(a), ny = y + 0.5f * std::sin(a);
    const int v = s->AddVertex(x, y, -5);
    s->AddVertex(x, y, 5);
    s->AddVertex(nx, ny, 5);
    s->AddVertex(nx, ny, -5);
    s->AddTriangle(v, v + 1, v + 2);
    s->AddTriangle(v, v + 2, v + 3);
    x = nx;
    y = ny;
  }
  return m;
}

// A pivot of the given type, radius and position, drawn where it stands.
Pivot* MakeBody(int type, float radius, Vec at) {
  Pivot* p = Pivot::CreatePivot(nullptr);
  p->EntityRadius(radius);
  p->PositionEntity(at.x, at.y, at.z, 1);
  p->EntityType(type);
  MarkDrawn(p);
  return p;
}

Vec Position(const Entity* e) { return Vec{e->EntityX(1), e->EntityY(1), e->EntityZ(1)}; }

#define EXPECT_VEC_NEAR(a, b, tol)    \
  do {                                \
    EXPECT_NEAR((a).x, (b).x, (tol)); \
    EXPECT_NEAR((a).y, (b).y, (tol)); \
    EXPECT_NEAR((a).z, (b).z, (tol)); \
  } while (0)

using CollisionManagerTest = EmptyWorldTest;

TEST_F(CollisionManagerTest, PairsAreDeclaredOncePerTypePair) {
  Collisions(1, 2, 2, 2);
  Collisions(1, 2, 3, 1);
  ASSERT_EQ(collision_pair_list.size(), 1u);
  const CollisionPair* first = collision_pair_list.front();
  EXPECT_EQ(first->src_type, 1);
  EXPECT_EQ(first->dest_type, 2);
  EXPECT_EQ(first->method, 3);
  EXPECT_EQ(first->response, 1);

  Collisions(2, 1, 1, 2);
  ASSERT_EQ(collision_pair_list.size(), 2u);
  EXPECT_EQ(collision_pair_list.back()->src_type, 2);

  // Types that name no list are not declared.
  const int bad[][2] = {{-1, 2}, {1, -1}, {100, 2}, {2, 100}, {1000, 1000}};
  for (const auto& b : bad) Collisions(b[0], b[1], 2, 2);
  EXPECT_EQ(collision_pair_list.size(), 2u);

  ClearCollisions();
  EXPECT_TRUE(collision_pair_list.empty());
}

// Pairs a program never clears go with the list when it ends: the
// sanitizer build's leak check, which runs after the list is gone, reports
// any that do not (and so fails the run).
TEST(CollisionPairList, PairsLeftDeclaredGoWithTheListAtExit) {
  EXPECT_EXIT(
      {
        Collisions(1, 2, 2, 2);
        Collisions(3, 4, 1, 1);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(CollisionManagerTest, WithoutPairsNothingMoves) {
  Pivot* target = MakeBody(2, 1, {0, 0, 0});
  Pivot* mover = MakeBody(1, 1, {-5, 0, 0});
  mover->PositionEntity(5, 0, 0, 1);
  UpdateCollisions();
  EXPECT_VEC_NEAR(Position(mover), (Vec{5, 0, 0}), 0);
  EXPECT_EQ(mover->CountCollisions(), 0);
  EXPECT_EQ(target->CountCollisions(), 0);
}

enum class TargetKind { kSphere, kBox, kFloor, kSlope, kWall };

struct StopSlideCase {
  const char* name;
  TargetKind target;
  int method;
  int response;
  float rx, ry;
  Vec from, to;
  Vec final_pos;  // where the mover ends
  Vec contact;    // of its first record
  Vec normal;
  float time;
  int records;
};

// Sphere and box targets sit at the origin (radius 1, box -1..1); the floor
// is the y = 0 quad. Movers have radius 1 unless given otherwise.
const StopSlideCase kStopSlide[] = {
    {"sphere_stop", TargetKind::kSphere, 1, 1, 1, 1, {-5, 0, 0}, {5, 0, 0}, {-2.001f, 0, 0}, {-1, 0, 0}, {-1, 0, 0},
     0.3f, 1},
    // Head on, a slide has nowhere to go but back, so it stops too.
    {"sphere_slide_head_on", TargetKind::kSphere, 1, 2, 1, 1, {-5, 0, 0}, {5, 0, 0}, {-2.001f, 0, 0}, {-1, 0, 0},
     {-1, 0, 0}, 0.3f, 1},
    {"box_stop", TargetKind::kBox, 3, 1, 1, 1, {-5, 0, -2}, {5, 0, 2}, {-2.001f, 0, -0.8004f}, {-1, 0, -0.8f},
     {-1, 0, 0}, 0.3f, 1},
    // Slides along the x = -1 face to the end of its z motion.
    {"box_slide", TargetKind::kBox, 3, 2, 1, 1, {-5, 0, -2}, {5, 0, 2}, {-2.001f, 0, 2}, {-1, 0, -0.8f},
     {-1, 0, 0}, 0.3f, 1},
    {"floor_stop", TargetKind::kFloor, 2, 1, 1, 1, {3, 5, -1}, {3, -5, -1}, {3, 1.001f, -1}, {3, 0, -1},
     {0, 1, 0}, 0.4f, 1},
    {"floor_slide", TargetKind::kFloor, 2, 2, 1, 1, {0, 3, -2}, {4, -1, -2}, {4, 1.001f, -2}, {2, 0, -2},
     {0, 1, 0}, 0.5f, 1},
    // An ellipsoid twice as tall as wide rests with its centre 2 up.
    {"floor_ellipsoid", TargetKind::kFloor, 2, 1, 1, 2, {3, 5, -1}, {3, -5, -1}, {3, 2.002f, -1}, {3, 0, -1},
     {0, 1, 0}, 0.3f, 1},
    // An ellipsoid is (rx, ry, rx): four times as tall as wide, moved along
    // z into the wall z = 0, it stops with its centre rx = 0.5 in front of
    // it, the contact straight ahead of its centre.
    {"wall_ellipsoid_along_z", TargetKind::kWall, 2, 1, 0.5f, 2, {3, -1, -5}, {3, -1, 5}, {3, -1, -0.501f},
     {3, -1, 0}, {0, 0, -1}, 0.45f, 1},
    // The same into the box's face z = -1.
    {"box_ellipsoid_along_z", TargetKind::kBox, 3, 1, 0.5f, 2, {0.3f, 0.2f, -5}, {0.3f, 0.2f, 5},
     {0.3f, 0.2f, -1.501f}, {0.3f, 0.2f, -1}, {0, 0, -1}, 0.35f, 1},
    // Diagonally down onto the slope y = -x without sliding down it: from
    // (0, 3, 0) by (2, -4, 0). The centre is 1 from the plane when
    // (3 - 2t) / sqrt 2 = 1, t = (3 - sqrt 2) / 2 = 0.79289, at
    // (1.58579, -0.17157, 0); the contact lies 1 below along -n. The slide
    // along the plane, at 1.001 from it, may cover only the horizontal
    // distance still to travel, so the mover ends at the x it was sent to,
    // 2, with y = -2 + 1.001 sqrt 2 = -0.58437.
    {"slope_no_slide_down", TargetKind::kSlope, 2, 3, 1, 1, {0, 3, 0}, {2, -1, 0}, {2, -0.58437f, 0},
     {0.87868f, -0.87868f, 0}, {0.70711f, 0.70711f, 0}, 0.79289f, 1},
};

void PrintTo(const StopSlideCase& c, std::ostream* os) { *os << c.name; }

class StopSlide : public CollisionManagerTest, public ::testing::WithParamInterface<StopSlideCase> {};

TEST_P(StopSlide, MoverEndsWhereItsResponseTakesIt) {
  const StopSlideCase& c = GetParam();
  Entity* target = nullptr;
  if (c.target == TargetKind::kFloor || c.target == TargetKind::kSlope || c.target == TargetKind::kWall) {
    target = c.target == TargetKind::kFloor ? MakeFloor() : c.target == TargetKind::kSlope ? MakeSlope() : MakeWall();
    target->EntityType(2);
    MarkDrawn(target);
  } else {
    target = MakeBody(2, 1, {0, 0, 0});
  }
  Pivot* mover = MakeBody(1, c.rx, c.from);
  mover->EntityRadius(c.rx, c.ry);
  mover->PositionEntity(c.to.x, c.to.y, c.to.z, 1);
  Collisions(1, 2, c.method, c.response);

  UpdateCollisions();

  EXPECT_VEC_NEAR(Position(mover), c.final_pos, kTol);
  EXPECT_VEC_NEAR((Vec{mover->new_x, mover->new_y, mover->new_z}), c.final_pos, kTol);
  ASSERT_EQ(mover->CountCollisions(), c.records);
  EXPECT_VEC_NEAR((Vec{mover->CollisionX(1), mover->CollisionY(1), mover->CollisionZ(1)}), c.contact, kTol);
  EXPECT_VEC_NEAR((Vec{mover->CollisionNX(1), mover->CollisionNY(1), mover->CollisionNZ(1)}), c.normal, 1e-4f);
  EXPECT_NEAR(mover->CollisionTime(1), c.time, 1e-4f);
  EXPECT_EQ(mover->CollisionEntity(1), target);
  if (c.target == TargetKind::kFloor || c.target == TargetKind::kSlope || c.target == TargetKind::kWall) {
    Mesh* floor = static_cast<Mesh*>(target);
    EXPECT_EQ(mover->CollisionSurface(1), floor->GetSurface(1));
    EXPECT_EQ(mover->CollisionTriangle(1), 1);  // every contact lies where x > z (x > y on the wall)
  } else {
    EXPECT_EQ(mover->CollisionSurface(1), nullptr);
    EXPECT_EQ(mover->CollisionTriangle(1), 0);
  }
  // The target only took the contact; it neither moved nor recorded.
  EXPECT_EQ(target->CountCollisions(), 0);
  EXPECT_EQ(mover->EntityCollided(2), target);
  EXPECT_EQ(target->EntityCollided(1), mover);

  // Drawn where it stopped, the mover makes no further contact.
  MarkDrawn(mover);
  UpdateCollisions();
  EXPECT_EQ(mover->CountCollisions(), 0);
  EXPECT_VEC_NEAR(Position(mover), c.final_pos, kTol);
}

INSTANTIATE_TEST_SUITE_P(Targets, StopSlide, ::testing::ValuesIn(kStopSlide),
                         [](const ::testing::TestParamInfo<StopSlideCase>& info) { return info.param.name; });

// A terrain without a grid that keeps what the query it was last asked with
// says of the mover.
class QueryRecordingTerrain : public Terrain {
 public:
  int checks = 0;
  CollisionVector radii{0, 0, 0};
  float radius = 0.0f;
  float y_scale = 0.0f;
  void TreeCheck(CollisionInfo* info) override {
    ++checks;
    radii = info->radii;
    radius = info->radius;
    y_scale = info->y_scale;
    Terrain::TreeCheck(info);
  }
};

// A terrain gathers the triangles of each query from what the query says of
// the mover, how far about its sweep it reaches: the static pass's query
// describes the mover's ellipsoid, (rx, ry, rx), swept as a sphere of
// radius rx with y scaled by rx / ry.
TEST_F(CollisionManagerTest, ATerrainIsAskedWithTheMoversEllipsoid) {
  struct Case {
    const char* name;
    float rx, ry;
    CollisionVector radii;
    float y_scale;
  };
  const Case cases[] = {
      {"taller than wide", 0.5f, 2, {0.5f, 2, 0.5f}, 0.25f},
      {"wider than tall", 3, 1.5f, {3, 1.5f, 3}, 2},
      {"a sphere, no y radius given", 1, 0, {1, 1, 1}, 1},
  };
  Collisions(1, 2, kCollisionMethodPolygon, kCollisionResponseStop);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* terrain = new QueryRecordingTerrain();
    terrain->AttachNew(nullptr);
    Terrain::terrain_list.push_back(terrain);
    terrain->EntityType(2);
    Pivot* mover = MakeBody(1, 1, {0, 5, 0});
    mover->EntityRadius(c.rx, c.ry);
    mover->PositionEntity(0, -5, 0, 1);
    UpdateCollisions();
    ASSERT_EQ(terrain->checks, 1);
    EXPECT_EQ(terrain->radii.x, c.radii.x);
    EXPECT_EQ(terrain->radii.y, c.radii.y);
    EXPECT_EQ(terrain->radii.z, c.radii.z) << "the z radius is the x radius";
    EXPECT_EQ(terrain->radius, c.rx);
    EXPECT_FLOAT_EQ(terrain->y_scale, c.y_scale);
    mover->FreeEntity();
    terrain->FreeEntity();
  }
}

TEST_F(CollisionManagerTest, SlidingAcrossAFoldRecordsEachContactInOrder) {
  // A floor that folds up 45 degrees beyond x = 2: the mover lands on the
  // flat part, slides into the fold and up it.
  Mesh* floor = Mesh::CreateMesh(nullptr);
  Surface* s = floor->CreateSurface();
  s->AddVertex(-10, 0, -5);
  s->AddVertex(-10, 0, 5);
  s->AddVertex(2, 0, 5);
  s->AddVertex(2, 0, -5);
  s->AddVertex(12, 10, 5);
  s->AddVertex(12, 10, -5);
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(0, 2, 3);
  s->AddTriangle(3, 2, 4);
  s->AddTriangle(3, 4, 5);
  floor->EntityType(2);
  MarkDrawn(floor);
  Pivot* mover = MakeBody(1, 1, {-2, 2, 0});
  mover->PositionEntity(6, -2, 0, 1);
  Collisions(1, 2, 2, 2);

  UpdateCollisions();

  ASSERT_EQ(mover->CountCollisions(), 2);
  // First the flat floor, then the slope: each with its own normal, and
  // each time measured along its own sweep.
  EXPECT_VEC_NEAR((Vec{mover->CollisionNX(1), mover->CollisionNY(1), mover->CollisionNZ(1)}), (Vec{0, 1, 0}),
                  1e-4f);
  EXPECT_NEAR(mover->CollisionY(1), 0.0f, kTol);
  EXPECT_NEAR(mover->CollisionTime(1), 0.25f, 1e-4f);
  const float h = std::sqrt(0.5f);
  EXPECT_VEC_NEAR((Vec{mover->CollisionNX(2), mover->CollisionNY(2), mover->CollisionNZ(2)}), (Vec{-h, h, 0}),
                  1e-3f);
  EXPECT_GT(mover->CollisionX(2), 2.0f - kTol);
  EXPECT_GT(mover->CollisionTime(2), 0.0f);
  EXPECT_LE(mover->CollisionTime(2), 1.0f);
  EXPECT_EQ(mover->CollisionEntity(2), floor);
  EXPECT_EQ(mover->CollisionTriangle(1), 1);
  EXPECT_GE(mover->CollisionTriangle(2), 2);
  // It ends on the slope's side of the fold, clear of both planes.
  const Vec at = Position(mover);
  EXPECT_GE(at.y, 1.0f - kTol);
  EXPECT_GE((at.y - (at.x - 2)) * h, 1.0f - kTol);
}

TEST_F(CollisionManagerTest, TenContactsGiveTheMoveUp) {
  Mesh* bowl = MakeBowl();
  bowl->EntityType(2);
  MarkDrawn(bowl);
  Pivot* mover = MakeBody(1, 0.1f, {0.2f, 0.3f, 0});
  mover->PositionEntity(20, -1, 0, 1);
  Collisions(1, 2, 2, 2);

  UpdateCollisions();

  EXPECT_EQ(mover->CountCollisions(), 10);
  // Back where it was last drawn, and new_x .. new_z say so.
  EXPECT_VEC_NEAR(Position(mover), (Vec{0.2f, 0.3f, 0}), 1e-6f);
  EXPECT_VEC_NEAR((Vec{mover->new_x, mover->new_y, mover->new_z}), (Vec{0.2f, 0.3f, 0}), 1e-6f);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(mover->CollisionEntity(i), bowl) << i;
}

TEST_F(CollisionManagerTest, RecordsOfEveryPairOfThePassAreKept) {
  // Pair (1, 2) stops the mover at the type-2 sphere; pair (1, 3) then
  // sweeps it again and meets the small type-3 sphere on the way.
  Pivot* big = MakeBody(2, 1, {0, 0, 0});
  Pivot* small = MakeBody(3, 0.2f, {-3, 0, 0});
  Pivot* mover = MakeBody(1, 1, {-5, 0, 0});
  mover->PositionEntity(5, 0, 0, 1);
  Collisions(1, 2, 1, 1);
  Collisions(1, 3, 1, 1);

  UpdateCollisions();

  ASSERT_EQ(mover->CountCollisions(), 2);
  EXPECT_EQ(mover->CollisionEntity(1), big);
  EXPECT_EQ(mover->CollisionEntity(2), small);
  EXPECT_EQ(mover->EntityCollided(2), big);
  EXPECT_EQ(mover->EntityCollided(3), small);
  EXPECT_NEAR(mover->EntityX(1), -4.201f, kTol);

  // The next pass starts afresh: the records of the last one are gone.
  MarkDrawn(mover);
  UpdateCollisions();
  EXPECT_EQ(mover->CountCollisions(), 0);
  EXPECT_EQ(mover->EntityCollided(2), nullptr);
}

TEST_F(CollisionManagerTest, HiddenEntitiesAndTheSourceItselfAreNeverTouched) {
  enum Hide { kNone, kSource, kTarget, kTargetParent };
  struct Case {
    const char* name;
    Hide hide;
    bool with_target;  // false: the mover alone, in a pair of its own type
  };
  const Case cases[] = {
      {"hidden_source", kSource, true},
      {"hidden_target", kTarget, true},
      {"target_under_hidden_parent", kTargetParent, true},
      {"self", kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pivot* holder = Pivot::CreatePivot(nullptr);
    if (c.with_target) {
      Pivot* target = MakeBody(2, 1, {0, 0, 0});
      target->EntityParent(holder);
      if (c.hide == kTarget) target->HideEntity();
    }
    if (c.hide == kTargetParent) holder->HideEntity();
    Pivot* mover = MakeBody(1, 1, {-5, 0, 0});
    // A record left from an earlier pass: a hidden source loses it all the same.
    mover->collisions.push_back(new CollisionRecord());
    mover->no_collisions = 1;
    mover->PositionEntity(5, 0, 0, 1);
    if (c.hide == kSource) mover->HideEntity();
    Collisions(1, c.with_target ? 2 : 1, 1, 1);

    UpdateCollisions();

    EXPECT_EQ(mover->CountCollisions(), 0);
    EXPECT_TRUE(mover->collisions.empty());
    EXPECT_VEC_NEAR(Position(mover), (Vec{5, 0, 0}), 0);
    ClearCollisions();
    mover->FreeEntity();
    holder->FreeEntity();
  }
}

TEST_F(CollisionManagerTest, AnEntityThatDidNotMoveMakesNoContact) {
  MakeBody(2, 1, {0, 0, 0});
  Pivot* mover = MakeBody(1, 1, {-1.5f, 0, 0});  // overlapping, but still
  Collisions(1, 2, 1, 2);
  UpdateCollisions();
  EXPECT_EQ(mover->CountCollisions(), 0);
  EXPECT_VEC_NEAR(Position(mover), (Vec{-1.5f, 0, 0}), 0);
}

struct CarryCase {
  const char* name;
  float scale;      // of the platform, on every axis
  float mover_y;    // where the mover stands, world space
  Vec final_pos;    // where it ends
  Vec normal;       // recorded: a unit vector square to the platform's face
  float time;
};

// A floor that rose from y = 0 to y = 1 since it was last drawn, under a
// mover of radius 1 that stood still above it.
const CarryCase kCarry[] = {
    {"unscaled", 1, 1.5f, {3, 2.001f, -1}, {0, 1, 0}, 0.5f},
    // In the platform's frame the mover's radius is halved.
    {"scaled_by_2", 2, 1.8f, {3, 2.002f, -1}, {0, 1, 0}, 0.8f},
};

void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.name; }

class Carry : public CollisionManagerTest, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(Carry, AMovingFloorLiftsWhatStandsOnIt) {
  const CarryCase& c = GetParam();
  Mesh* platform = MakeFloor();
  platform->ScaleEntity(c.scale, c.scale, c.scale);
  platform->EntityType(-2);
  EXPECT_EQ(platform->dynamic, 1);
  MarkDrawn(platform);
  platform->PositionEntity(0, 1, 0);
  Pivot* mover = MakeBody(1, 1, {3, c.mover_y, -1});
  Collisions(1, 2, 2, 1);
  const size_t entities = Entity::entity_list.size();
  const size_t top_level = root_ent->child_list.size();

  UpdateCollisions();

  EXPECT_VEC_NEAR(Position(mover), c.final_pos, kTol);
  EXPECT_VEC_NEAR((Vec{mover->new_x, mover->new_y, mover->new_z}), c.final_pos, kTol);
  ASSERT_EQ(mover->CountCollisions(), 1);
  EXPECT_EQ(mover->CollisionEntity(1), platform);
  EXPECT_EQ(mover->CollisionSurface(1), platform->GetSurface(1));
  EXPECT_EQ(mover->CollisionTriangle(1), 1);
  EXPECT_VEC_NEAR((Vec{mover->CollisionX(1), mover->CollisionY(1), mover->CollisionZ(1)}), (Vec{3, 1, -1}), kTol);
  EXPECT_VEC_NEAR((Vec{mover->CollisionNX(1), mover->CollisionNY(1), mover->CollisionNZ(1)}), c.normal, 1e-4f);
  EXPECT_NEAR(mover->CollisionTime(1), c.time, 1e-3f);
  EXPECT_EQ(platform->EntityCollided(1), mover);
  // The frame changes need no helper entities.
  EXPECT_EQ(Entity::entity_list.size(), entities);
  EXPECT_EQ(root_ent->child_list.size(), top_level);
}

INSTANTIATE_TEST_SUITE_P(Platforms, Carry, ::testing::ValuesIn(kCarry),
                         [](const ::testing::TestParamInfo<CarryCase>& info) { return info.param.name; });

// A moving ramp scaled unevenly: the recorded normal is square to the face
// as it stands in the world, and of unit length. The slope y = -x stretched
// by 2 along x is the plane y = -x / 2, normal (1, 2, 0) / sqrt 5 =
// (0.44721, 0.89443, 0). The ramp rises 0.5 into a rider resting 1.5 above
// its centre (1.5 / sqrt 1.25 = 1.342 from the face; 0.894 after the rise).
TEST_F(CollisionManagerTest, AMovingRampScaledUnevenlyRecordsItsTrueNormal) {
  Mesh* ramp = MakeSlope();
  ramp->ScaleEntity(2, 1, 1);
  ramp->EntityType(-2);
  MarkDrawn(ramp);
  ramp->PositionEntity(0, 0.5f, 0);
  Pivot* rider = MakeBody(1, 1, {0, 1.5f, 0});
  Collisions(1, 2, 2, 1);
  UpdateCollisions();
  ASSERT_EQ(rider->CountCollisions(), 1);
  EXPECT_VEC_NEAR((Vec{rider->CollisionNX(1), rider->CollisionNY(1), rider->CollisionNZ(1)}),
                  (Vec{0.44721f, 0.89443f, 0}), 1e-4f);
}

TEST_F(CollisionManagerTest, AMovingTargetIsMetWhereItWasLastDrawn) {
  // The platform moved far away sideways since it was drawn; a mover falling
  // onto its old place still lands there in the static pass.
  Mesh* platform = MakeFloor();
  platform->EntityType(-2);
  MarkDrawn(platform);
  platform->PositionEntity(50, 0, 0);
  Pivot* mover = MakeBody(1, 1, {3, 5, -1});
  mover->PositionEntity(3, -5, -1, 1);
  Collisions(1, 2, 2, 1);

  UpdateStaticCollisions();
  EXPECT_VEC_NEAR(Position(mover), (Vec{3, 1.001f, -1}), kTol);
  ASSERT_EQ(mover->CountCollisions(), 1);
  EXPECT_EQ(mover->CollisionEntity(1), platform);

  // Relative to the platform the mover went sideways and never down into
  // it: the dynamic pass adds nothing and moves nothing.
  UpdateDynamicCollisions();
  EXPECT_EQ(mover->CountCollisions(), 1);
  EXPECT_VEC_NEAR(Position(mover), (Vec{3, 1.001f, -1}), kTol);
}

// A copy has never been drawn: its first sweep starts where it stands. A
// mover of radius 0.5 copied at x = 10, beside a box wall spanning x 4..6,
// stays at 10 with no contact (swept from the origin it would stop at
// 4 - 0.5 - 0.001 = 3.499).
TEST_F(CollisionManagerTest, ACopySweepsFromWhereItStands) {
  Pivot* wall = MakeBody(2, 1, {5, 0, 0});
  Pivot* original = MakeBody(1, 0.5f, {10, 0, 0});
  Entity* copy = original->CopyEntity(nullptr);
  Collisions(1, 2, 3, 1);
  UpdateCollisions();
  for (Entity* e : {static_cast<Entity*>(original), copy}) {
    EXPECT_VEC_NEAR(Position(e), (Vec{10, 0, 0}), 0);
    EXPECT_EQ(e->CountCollisions(), 0);
  }
  EXPECT_EQ(wall->CountCollisions(), 0);
}

// A moving target is met where it stood when last drawn; typed (or reset)
// before any render, that is where it stands then, not the origin. A floor
// at x = 100 (spanning x 90..110) is nowhere under a ball falling at x = 0,
// which therefore falls the whole way to y = -5.
TEST_F(CollisionManagerTest, AMovingTargetTypedBeforeItsFirstRenderStandsWhereItIs) {
  for (bool reset : {false, true}) {
    Mesh* floor = MakeFloor();
    if (reset) {
      floor->EntityType(-2);
      floor->PositionEntity(100, 0, 0);
      floor->ResetEntity();
    } else {
      floor->PositionEntity(100, 0, 0);
      floor->EntityType(-2);
    }
    Pivot* ball = MakeBody(1, 1, {0, 5, 0});
    ball->PositionEntity(0, -5, 0, 1);
    Collisions(1, 2, 2, 1);
    UpdateCollisions();
    SCOPED_TRACE(reset ? "reset" : "typed");
    EXPECT_VEC_NEAR(Position(ball), (Vec{0, -5, 0}), 0);
    EXPECT_EQ(ball->CountCollisions(), 0);
    ClearCollisions();
    ball->FreeEntity();
    floor->FreeEntity();
  }
}

TEST_F(CollisionManagerTest, ATurningPlatformCarriesItsRiderAlongItsOwnFrame) {
  Mesh* platform = MakeFloor();
  platform->EntityType(-2);
  MarkDrawn(platform);
  // Since it was drawn the platform rose 0.5 and turned a quarter round,
  // into a rider of radius 1 that stood 1.2 above it.
  platform->PositionEntity(0, 0.5f, 0);
  platform->TurnEntity(0, 90, 0);
  Pivot* rider = MakeBody(1, 1, {4, 1.2f, 0});
  Collisions(1, 2, 2, 1);

  // In the platform's frame the rider went from where it stood at the last
  // draw, (4, 1.2, 0), to where it stands now: 0.5 lower and, the frame
  // having turned left by 90 degrees (local +x is world +z, local +z world
  // -x), at local (0, 0.7, -4). It stops 1.001 above the floor, at
  // u = (1.001 - 1.2) / (0.7 - 1.2) = 0.398 of the way: local
  // (4 - 4u, 1.001, -4u) = (2.408, 1.001, -1.592), which is world
  // (1.592, 1.501, 2.408).
  const Vec expect{1.592f, 1.501f, 2.408f};

  UpdateCollisions();

  ASSERT_EQ(rider->CountCollisions(), 1);
  EXPECT_VEC_NEAR(Position(rider), expect, kTol);
  EXPECT_NEAR(rider->EntityY(1), 1.501f, kTol);
  // Turned along with the platform part of the way round.
  EXPECT_GT(std::fabs(rider->EntityZ(1)), 1.0f);
  EXPECT_NEAR(rider->CollisionNY(1), 1.0f, 1e-4f);
}

TEST_F(CollisionManagerTest, FreeingATargetLeavesNoReferenceBehind) {
  Mesh* floor = MakeFloor();
  floor->EntityType(2);
  floor->EntityPickMode(2);
  MarkDrawn(floor);
  Pivot* mover = MakeBody(1, 1, {3, 5, -1});
  mover->PositionEntity(3, -5, -1, 1);
  Collisions(1, 2, 2, 1);
  UpdateCollisions();
  ASSERT_EQ(mover->CollisionEntity(1), floor);
  ASSERT_EQ(LinePick(3, 5, -1, 0, -10, 0), floor);
  ASSERT_EQ(PickedSurface(), floor->GetSurface(1));

  floor->FreeEntity();

  // The contact happened and still counts, but names nothing freed.
  EXPECT_EQ(mover->CountCollisions(), 1);
  EXPECT_EQ(mover->CollisionEntity(1), nullptr);
  EXPECT_EQ(mover->CollisionSurface(1), nullptr);
  EXPECT_EQ(mover->EntityCollided(2), nullptr);
  EXPECT_EQ(PickedEntity(), nullptr);
  EXPECT_EQ(PickedSurface(), nullptr);
  EXPECT_TRUE(collision_type_lists[2].empty());
  EXPECT_TRUE(ent_list.empty());
  // The pair's target list is empty now; the pass runs and drops the record.
  MarkDrawn(mover);
  UpdateCollisions();
  EXPECT_EQ(mover->CountCollisions(), 0);
}

TEST_F(CollisionManagerTest, RefreshClearAndMovedHelpers) {
  Pivot* mover = MakeBody(1, 1, {1, 2, 3});
  Collisions(1, 2, 1, 1);
  EXPECT_EQ(EntityMoved(mover), 0);
  mover->PositionEntity(4, 2, 3, 1);
  EXPECT_EQ(EntityMoved(mover), 1);

  // Only sources with records are placed back at new_x .. new_z.
  EXPECT_FALSE(RefreshCollisionPositions(1));
  mover->collisions.push_back(new CollisionRecord());
  mover->no_collisions = 1;
  mover->new_x = 7;
  mover->new_y = 8;
  mover->new_z = 9;
  EXPECT_TRUE(RefreshCollisionPositions(1));
  EXPECT_VEC_NEAR(Position(mover), (Vec{7, 8, 9}), 0);
  EXPECT_VEC_NEAR((Vec{mover->old_x, mover->old_y, mover->old_z}), (Vec{4, 2, 3}), 0);

  ClearCollisionRecords();
  EXPECT_EQ(mover->CountCollisions(), 0);
  EXPECT_TRUE(mover->collisions.empty());
}

}  // namespace

namespace {

// A rolling floor of 100 x 100 unit quads, y = 1.5 sin(0.21 x) cos(0.17 z)
// at its vertices (slopes up to about 0.3), facing up.
float RollingHeight(float x, float z) { return 1.5f * std::sin(x * 0.21f) * std::cos(z * 0.17f); }
constexpr int kRollQuads = 100;
constexpr float kRollHalf = 50.0f;

Mesh* MakeRollingFloor() {
  Mesh* m = Mesh::CreateMesh(nullptr);
  Surface* s = m->CreateSurface();
  for (int r = 0; r <= kRollQuads; ++r)
    for (int c = 0; c <= kRollQuads; ++c) {
      const float x = -kRollHalf + static_cast<float>(c), z = -kRollHalf + static_cast<float>(r);
      s->AddVertex(x, RollingHeight(x, z), z);
    }
  const int w = kRollQuads + 1;
  for (int r = 0; r < kRollQuads; ++r)
    for (int c = 0; c < kRollQuads; ++c) {
      const int v = r * w + c;
      s->AddTriangle(v, v + w, v + w + 1);
      s->AddTriangle(v, v + w + 1, v + 1);
    }
  return m;
}

// The floor's own height under (x, z): on the triangle of its quad that
// holds the point, as the mesh has it.
float FloorUnder(float x, float z) {
  const float fx = x + kRollHalf, fz = z + kRollHalf;
  const float c = std::floor(fx), r = std::floor(fz);
  const float u = fx - c, v = fz - r;
  const float x0 = c - kRollHalf, z0 = r - kRollHalf;
  const float h00 = RollingHeight(x0, z0), h01 = RollingHeight(x0 + 1, z0);
  const float h10 = RollingHeight(x0, z0 + 1), h11 = RollingHeight(x0 + 1, z0 + 1);
  // The quad's diagonal runs from (x0, z0) to (x0 + 1, z0 + 1).
  return v >= u ? h00 + u * (h11 - h10) + v * (h10 - h00) : h00 + u * (h01 - h00) + v * (h11 - h01);
}

}  // namespace

// Ellipsoids put just above a rolling floor (0.01 under the centre, which
// on a slope leaves the ellipsoid overlapping the slope a little) and pushed
// forward and down every pass must never sink into it: a start inside the
// floor, moving further in, is a contact, not a reason to ignore the floor.
TEST_F(CollisionManagerTest, EllipsoidsPushedOntoARollingFloorNeverSinkIntoIt) {
  Mesh* floor = MakeRollingFloor();
  floor->EntityType(2);
  MarkDrawn(floor);
  Collisions(1, 2, kCollisionMethodPolygon, kCollisionResponseSlide);
  struct Mover {
    Pivot* p;
    float dx, dz;
  };
  std::vector<Mover> movers;
  for (int i = 0; i < 100; ++i) {
    const float a = static_cast<float>(i) * 2.39996f;
    const float r = 30.0f * std::sqrt((static_cast<float>(i) + 0.5f) / 100.0f);
    const float x = r * std::cos(a), z = r * std::sin(a);
    Pivot* p = Pivot::CreatePivot(nullptr);
    p->EntityRadius(0.5f, 1.0f);
    p->EntityType(1);
    p->PositionEntity(x, RollingHeight(x, z) + 1.0f + 0.01f, z, 1);
    MarkDrawn(p);
    movers.push_back({p, 0.25f * std::cos(a * 3.0f), 0.25f * std::sin(a * 3.0f)});
  }
  float deepest = 0.0f;
  for (int pass = 0; pass < 12; ++pass) {
    for (Mover& m : movers) {
      MarkDrawn(m.p);
      m.p->TranslateEntity(m.dx, -0.3f, m.dz, 1);
    }
    UpdateCollisions();
    for (const Mover& m : movers) {
      const Vec at = Position(m.p);
      // An ellipsoid resting on a plane of any slope has its centre at
      // least its y radius above the plane's point below it.
      const float below = at.y - 1.0f - FloorUnder(at.x, at.z);
      deepest = std::min(deepest, below);
      EXPECT_GT(below, -0.005f) << "pass " << pass << " at " << at.x << ", " << at.z;
    }
  }
  RecordProperty("deepest", std::to_string(deepest));
  ClearCollisions();
}
