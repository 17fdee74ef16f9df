// Picking: which entities take part, the nearest hit and the values it
// leaves, sphere, box and polygon picks, and line-of-sight tests that leave
// the last pick's values alone.
#include "engine/core/pick.h"

#include <gtest/gtest.h>

#include <list>
#include <ostream>
#include <vector>

#include "engine/core/collision.h"
#include "engine/core/collision_manager.h"
#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

constexpr float kTol = 1e-4f;

struct Vec {
  float x, y, z;
};

#define EXPECT_VEC_NEAR(a, b, tol)    \
  do {                                \
    EXPECT_NEAR((a).x, (b).x, (tol)); \
    EXPECT_NEAR((a).y, (b).y, (tol)); \
    EXPECT_NEAR((a).z, (b).z, (tol)); \
  } while (0)

Vec PickedPoint() { return Vec{PickedX(), PickedY(), PickedZ()}; }
Vec PickedNormal() { return Vec{PickedNX(), PickedNY(), PickedNZ()}; }

// A pickable sphere of radius r at (x, y, z).
Pivot* Ball(float x, float y, float z, float r = 1.0f) {
  Pivot* p = Pivot::CreatePivot(nullptr);
  p->PositionEntity(x, y, z);
  p->EntityRadius(r);
  p->EntityPickMode(1);
  return p;
}

// Adds to s a 2x2 square in the plane z = depth, centred on (0, 0), facing
// -z (toward a viewer on the near side): triangle 0 covers y > x, triangle 1
// y < x.
void AddSquare(Surface* s, float depth) {
  const int v = s->AddVertex(-1, -1, depth);
  s->AddVertex(-1, 1, depth);
  s->AddVertex(1, 1, depth);
  s->AddVertex(1, -1, depth);
  s->AddTriangle(v, v + 1, v + 2);
  s->AddTriangle(v, v + 2, v + 3);
}

// Everything a pick reports, for comparing before and after.
struct Snapshot {
  float x, y, z, nx, ny, nz, time;
  Entity* ent;
  Surface* surface;
  int triangle;
  bool operator==(const Snapshot& o) const {
    return x == o.x && y == o.y && z == o.z && nx == o.nx && ny == o.ny && nz == o.nz && time == o.time &&
           ent == o.ent && surface == o.surface && triangle == o.triangle;
  }
};

Snapshot Take() {
  return Snapshot{PickedX(),    PickedY(),      PickedZ(),       PickedNX(),      PickedNY(),
                  PickedNZ(),   PickedTime(),   PickedEntity(),  PickedSurface(), PickedTriangle()};
}

class PickTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(WorldIsEmpty()); }
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    EXPECT_TRUE(WorldIsEmpty());
    // Nothing freed may still be named by the last pick.
    EXPECT_EQ(PickedEntity(), nullptr);
    EXPECT_EQ(PickedSurface(), nullptr);
  }
  static bool WorldIsEmpty() { return root_ent->child_list.empty() && Entity::entity_list.empty() && ent_list.empty(); }
};

TEST_F(PickTest, PickModeKeepsOneEntryInPickOrder) {
  struct Case {
    const char* name;
    std::vector<int> modes;  // set in turn on the first of two entities
    bool listed;
    bool first;  // listed before the second entity
  };
  const Case cases[] = {
      {"one_then_three", {1, 3}, true, true},
      {"one_zero_one", {1, 0, 1}, true, false},
      {"back_to_zero", {2, 0}, false, false},
      {"zero_alone", {0}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pivot* a = Pivot::CreatePivot(nullptr);
    Pivot* b = Pivot::CreatePivot(nullptr);
    a->EntityPickMode(c.modes[0], 7);
    b->EntityPickMode(1);
    for (size_t i = 1; i < c.modes.size(); ++i) a->EntityPickMode(c.modes[i]);
    EXPECT_EQ(a->pick_mode, c.modes.back());
    std::list<Entity*> want;
    if (c.listed && c.first) want = {a, b};
    if (c.listed && !c.first) want = {b, a};
    if (!c.listed) want = {b};
    EXPECT_EQ(ent_list, want);
    a->FreeEntity();
    b->FreeEntity();
    EXPECT_TRUE(ent_list.empty());
  }
}

TEST_F(PickTest, TheNearerOfTwoSpheresIsPickedWhateverTheirOrder) {
  for (bool near_first : {true, false}) {
    SCOPED_TRACE(near_first ? "near first" : "far first");
    Pivot* near_ball = nullptr;
    Pivot* far_ball = nullptr;
    if (near_first) {
      near_ball = Ball(0, 0, 5);
      far_ball = Ball(0, 0, 10);
    } else {
      far_ball = Ball(0, 0, 10);
      near_ball = Ball(0, 0, 5);
    }
    EXPECT_EQ(LinePick(0, 0, 0, 0, 0, 20), near_ball);
    EXPECT_EQ(PickedEntity(), near_ball);
    EXPECT_NEAR(PickedTime(), 0.2f, kTol);
    EXPECT_VEC_NEAR(PickedPoint(), (Vec{0, 0, 4}), kTol);
    EXPECT_VEC_NEAR(PickedNormal(), (Vec{0, 0, -1}), kTol);
    EXPECT_EQ(PickedSurface(), nullptr);
    EXPECT_EQ(PickedTriangle(), 0);
    near_ball->FreeEntity();
    far_ball->FreeEntity();
  }
}

TEST_F(PickTest, AtEqualDistancesTheLaterListedEntityWins) {
  Ball(0, 0, 5);
  Pivot* second = Ball(0, 0, 5);
  EXPECT_EQ(LinePick(0, 0, 0, 0, 0, 20), second);
}

TEST_F(PickTest, AMissClearsOnlyTheEntityAndTheTime) {
  Pivot* ball = Ball(0, 0, 5);
  ASSERT_EQ(LinePick(0, 0, 0, 0, 0, 20), ball);
  const Snapshot hit = Take();

  struct Miss {
    const char* name;
    Vec from, vec;
  };
  const Miss misses[] = {
      {"beside", {5, 0, 0}, {0, 0, 20}},
      {"short", {0, 0, 0}, {0, 0, 3}},
      {"away", {0, 0, 0}, {0, 0, -20}},
      {"zero_vector", {0, 0, 0}, {0, 0, 0}},
      {"zero_vector_inside", {0, 0, 5}, {0, 0, 0}},
  };
  for (const Miss& m : misses) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(LinePick(m.from.x, m.from.y, m.from.z, m.vec.x, m.vec.y, m.vec.z), nullptr);
    Snapshot want = hit;
    want.ent = nullptr;
    want.time = 1.0f;
    EXPECT_TRUE(Take() == want);
  }
}

TEST_F(PickTest, HiddenAndUnpickableEntitiesAreNeverPicked) {
  Pivot* hidden = Ball(0, 0, 3);
  hidden->HideEntity();
  Pivot* parent = Pivot::CreatePivot(nullptr);
  Pivot* child = Ball(0, 0, 4);
  child->EntityParent(parent);
  parent->HideEntity();
  Pivot* switched_off = Ball(0, 0, 5);
  switched_off->EntityPickMode(0);
  Pivot* behind = Ball(0, 0, 10);

  EXPECT_EQ(LinePick(0, 0, 0, 0, 0, 20), behind);
  parent->ShowEntity();
  EXPECT_EQ(LinePick(0, 0, 0, 0, 0, 20), child);
}

TEST_F(PickTest, SphereAndBoxPicksMeetTheShapeAsPlaced) {
  struct Case {
    const char* name;
    int mode;
    float yaw;
    float radius;  // of the pick
    Vec point, normal;
    float time;
  };
  // The target stands at (0, 0, 10): a sphere of radius 1, or the box
  // (-2, -1, -1) to (2, 1, 1) in its own frame. The pick runs from the origin
  // 20 along z.
  const Case cases[] = {
      {"sphere_ray", 1, 0, 0, {0, 0, 9}, {0, 0, -1}, 0.45f},
      // A fat pick touches sooner; its point is on the target's surface.
      {"sphere_fat", 1, 0, 0.5f, {0, 0, 9}, {0, 0, -1}, 0.425f},
      {"box_ray", 3, 0, 0, {0, 0, 9}, {0, 0, -1}, 0.45f},
      // Turned a quarter round, the box's long side lies along z.
      {"box_turned", 3, 90, 0, {0, 0, 8}, {0, 0, -1}, 0.4f},
      {"box_fat", 3, 0, 0.5f, {0, 0, 9}, {0, 0, -1}, 0.425f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pivot* target = Pivot::CreatePivot(nullptr);
    target->PositionEntity(0, 0, 10);
    target->TurnEntity(0, c.yaw, 0);
    target->EntityBox(-2, -1, -1, 4, 2, 2);
    target->EntityPickMode(c.mode);
    EXPECT_EQ(LinePick(0, 0, 0, 0, 0, 20, c.radius), target);
    EXPECT_VEC_NEAR(PickedPoint(), c.point, 1e-3f);
    EXPECT_VEC_NEAR(PickedNormal(), c.normal, 1e-3f);
    EXPECT_NEAR(PickedTime(), c.time, kTol);
    target->FreeEntity();
  }
}

TEST_F(PickTest, APolygonPickNamesTheSurfaceAndTriangleHit) {
  // Surface 1 far behind, surface 2 in front; the mesh stands at x = 2.
  Mesh* mesh = Mesh::CreateMesh(nullptr);
  AddSquare(mesh->CreateSurface(), 20);
  AddSquare(mesh->CreateSurface(), 5);
  mesh->PositionEntity(2, 0, 0);
  mesh->EntityPickMode(2);

  struct Case {
    const char* name;
    float x, y;
    int surface, triangle;
    float z;
  };
  const Case cases[] = {
      {"front_lower", 2.5f, -0.5f, 2, 1, 5},
      {"front_upper", 1.5f, 0.5f, 2, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(LinePick(c.x, c.y, 0, 0, 0, 30), mesh);
    EXPECT_EQ(PickedSurface(), mesh->GetSurface(c.surface));
    EXPECT_EQ(PickedTriangle(), c.triangle);
    EXPECT_VEC_NEAR(PickedPoint(), (Vec{c.x, c.y, c.z}), kTol);
    EXPECT_VEC_NEAR(PickedNormal(), (Vec{0, 0, -1}), kTol);
  }

  // Seen from behind, only back faces: nothing is hit.
  EXPECT_EQ(LinePick(2.5f, -0.5f, 30, 0, 0, -30), nullptr);

  // An edit through the mesh's own operations is picked up by the next pick.
  mesh->PositionMesh(0, 0, 1);
  ASSERT_EQ(LinePick(2.5f, -0.5f, 0, 0, 0, 30), mesh);
  EXPECT_NEAR(PickedZ(), 6.0f, kTol);
}

TEST_F(PickTest, AFreeOfWhatThePickNamesIsForgottenAndNothingElse) {
  enum Freed { kPickedSurface, kOtherSurface, kMesh };
  struct Case {
    const char* name;
    Freed freed;
    bool names_mesh, names_surface;
  };
  const Case cases[] = {
      {"the surface hit, on its own", kPickedSurface, true, false},
      {"another surface of the mesh", kOtherSurface, true, true},
      {"the mesh", kMesh, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh* mesh = Mesh::CreateMesh(nullptr);
    Surface* behind = mesh->CreateSurface();
    AddSquare(behind, 20);
    Surface* hit = mesh->CreateSurface();
    AddSquare(hit, 5);
    mesh->EntityPickMode(2);
    ASSERT_EQ(LinePick(0.5f, -0.5f, 0, 0, 0, 30), mesh);
    ASSERT_EQ(PickedSurface(), hit);
    switch (c.freed) {
      case kPickedSurface: delete hit; break;
      case kOtherSurface: delete behind; break;
      case kMesh: mesh->FreeEntity(); break;
    }
    // A surface made now may take the freed one's address; the pick still
    // never met it.
    Surface* newcomer = c.freed == kMesh ? nullptr : mesh->CreateSurface();
    EXPECT_EQ(PickedEntity(), c.names_mesh ? mesh : nullptr);
    EXPECT_EQ(PickedSurface(), c.names_surface ? hit : nullptr);
    if (newcomer != nullptr) {
      EXPECT_NE(PickedSurface(), newcomer);
    }
    if (c.freed != kMesh) mesh->FreeEntity();
  }
}

TEST_F(PickTest, ASphereOrBoxPickOfAMeshNamesNoSurface) {
  // Earlier in the list and farther away: its polygon contact is the first
  // one of the pick and names its surface 2, triangle 1.
  Mesh* far_mesh = Mesh::CreateMesh(nullptr);
  AddSquare(far_mesh->CreateSurface(), 25);
  AddSquare(far_mesh->CreateSurface(), 20);
  far_mesh->EntityPickMode(2);
  for (int mode : {1, 3}) {
    SCOPED_TRACE(mode);
    Mesh* near_mesh = Mesh::CreateMesh(nullptr);
    AddSquare(near_mesh->CreateSurface(), 0);
    AddSquare(near_mesh->CreateSurface(), 0.5f);
    near_mesh->PositionEntity(0, 0, 10);
    near_mesh->EntityPickMode(mode);
    ASSERT_EQ(LinePick(0.5f, -0.5f, 0, 0, 0, 30), near_mesh);
    EXPECT_EQ(PickedSurface(), nullptr);
    EXPECT_EQ(PickedTriangle(), 0);
    near_mesh->FreeEntity();
  }
}

TEST_F(PickTest, EntityPickLooksAlongTheEntitysOwnZ) {
  Pivot* ball = Ball(10, 0, 0);
  Pivot* eye = Pivot::CreatePivot(nullptr);
  eye->TurnEntity(0, -90, 0);  // a yaw of -90 faces +x
  ASSERT_EQ(EntityPick(eye, 20), ball);
  EXPECT_NEAR(PickedTime(), 0.45f, kTol);
  EXPECT_VEC_NEAR(PickedPoint(), (Vec{9, 0, 0}), kTol);
  // The far end of the pick stays in the transform results.
  EXPECT_VEC_NEAR((Vec{tformed_x, tformed_y, tformed_z}), (Vec{20, 0, 0}), kTol);
  EXPECT_EQ(EntityPick(eye, 5), nullptr);
}

TEST_F(PickTest, EntityVisibleLeavesThePickResultsAsTheyWere) {
  Pivot* marker = Ball(0, 50, 0);
  ASSERT_EQ(LinePick(0, 40, 0, 0, 20, 0), marker);
  const Snapshot before = Take();

  Pivot* src = Pivot::CreatePivot(nullptr);
  Pivot* dest = Pivot::CreatePivot(nullptr);
  dest->PositionEntity(0, 0, 20);
  struct Case {
    const char* name;
    int blocker_mode;  // 0: no blocker
    int dest_mode;
    int visible;
  };
  const Case cases[] = {
      {"clear_and_unpickable", 0, 0, 1},
      {"blocked", 1, 0, 0},
      {"blocked_before_pickable_dest", 1, 1, 0},
      {"dest_is_first", 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pivot* blocker = c.blocker_mode != 0 ? Ball(0, 0, 10) : nullptr;
    dest->EntityPickMode(c.dest_mode);
    EXPECT_EQ(EntityVisible(src, dest), c.visible);
    EXPECT_TRUE(Take() == before);
    if (blocker != nullptr) blocker->FreeEntity();
  }
}

}  // namespace
