/*
 * Checks how an entity's local position, scale and rotmat combine with its parents into the world
 * matrix mat, and how positions, angles, scales and directions are read back from it. Most tests
 * run a table of cases: build a small tree under the shared root, apply an operation, compare with
 * numbers worked out by hand, and free the tree so the fixture finds the root empty. Directions
 * are read through Entity::TFormVector, which leaves its result in the globals tformed_x,
 * tformed_y and tformed_z. The numbers assume degrees, a z that is negated inside matrices, and a
 * yaw of 90 that turns forward to world -x.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "tests/support/entity_test_support.h"
#include "tests/support/allocation_counter.h"

// Counts heap allocations so the tests can show that the per-frame
// transform paths allocate nothing.

namespace {

// Default for positions and directions; comparisons of angles in degrees use the wider 1e-3f.
constexpr float kTol = 1e-4f;

struct Vec {
  float x, y, z;
};

void ExpectVecNear(Vec got, Vec want, const char* what, float tol = kTol) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

Vec WorldPos(const Entity* e) { return {e->EntityX(1), e->EntityY(1), e->EntityZ(1)}; }

// Direction of one of e's local axes in the world (through its world matrix).
Vec WorldDir(Entity* e, float x, float y, float z) {
  // A null destination means world space. The globals are copied at once because the next TForm
  // call overwrites them. Scale is included, so under a scaled parent the result is not of unit
  // length.
  Entity::TFormVector(x, y, z, e, nullptr);
  return {tformed_x, tformed_y, tformed_z};
}

Vec Normalised(Vec v) {
  // There is no guard for a zero vector: it would give NaN, and a comparison with EXPECT_NEAR
  // would then fail.
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / len, v.y / len, v.z / len};
}

// The world-matrix invariant, built from plain matrix products:
// Scale x rotmat x Translation(px, py, -pz) x parent's mat.
Matrix ReferenceWorld(const Entity* e) {
  // The order matters: scale first, then rotate, then translate, so that an entity's own scale and
  // rotation do not move its position. The parent's mat is used as stored, so the result is only
  // as current as that matrix.
  Matrix m;
  m.Scale(e->sx, e->sy, e->sz);
  m.Multiply2(e->rotmat);
  Matrix t;
  t.SetTranslate(e->px, e->py, -e->pz);
  m.Multiply2(t);
  if (e->parent != nullptr) m.Multiply2(e->parent->mat);
  return m;
}

// Every test builds a small tree and frees it again; the scene is shared.
class TransformTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_ent->child_list.empty()); }
  void TearDown() override {
    EXPECT_TRUE(root_ent->child_list.empty());
    EXPECT_TRUE(Entity::entity_list.empty());
  }
};

// Parent set-ups for the placement table. The child is made under the parent
// (or under the root for kNone).
enum ParentKind { kNone, kMovedTurned, kScaled2, kTurnedScaled };

// Returns null for kNone, which puts the child under the root and tells PlacementTable to free the
// child itself. Otherwise the caller must free the returned parent.
Pivot* MakeParent(ParentKind kind) {
  if (kind == kNone) return nullptr;
  Pivot* p = Pivot::CreatePivot(nullptr);
  switch (kind) {
    case kMovedTurned:
      // Under this parent local x runs along world +z and local z along world -x, so local (1, 2,
      // 3) lands at (10 - 3, 2, 1) = (7, 2, 1).
      p->PositionEntity(10.0f, 0.0f, 0.0f);
      p->RotateEntity(0.0f, 90.0f, 0.0f);
      break;
    case kScaled2:
      p->ScaleEntity(2.0f, 2.0f, 2.0f);
      break;
    case kTurnedScaled:
      // Local (1, 0, 0) becomes (0, 3, 0) through roll and scale, then (0, 8, 0) with the height
      // of 5.
      p->PositionEntity(0.0f, 5.0f, 0.0f);
      p->RotateEntity(0.0f, 0.0f, 90.0f);  // roll: local x maps to world +y
      p->ScaleEntity(3.0f, 3.0f, 3.0f);
      break;
    default:
      break;
  }
  return p;
}

struct PlaceCase {
  const char* name;
  ParentKind parent;
  // A plain function pointer, so the lambdas in the table cannot capture anything; whatever they
  // need has to come through e or be built inside them.
  void (*op)(Entity* e);
  Vec world;  // expected global position afterwards
  Vec local;  // expected px, py, pz afterwards
};

// Global rows run the parent's transform backwards. For world (1, 2, 3) under the turned parent,
// subtracting 10 gives (-9, 2, 3); local x is then world z, 3, and local z is minus world x, 9,
// hence (3, 2, 9). A global argument of 2 must give the same result as 0.
const PlaceCase kPlaceCases[] = {
    {"position under root", kNone, [](Entity* e) { e->PositionEntity(1, 2, 3, 0); }, {1, 2, 3}, {1, 2, 3}},
    {"position local under turned parent", kMovedTurned,
     [](Entity* e) { e->PositionEntity(1, 2, 3, 0); }, {7, 2, 1}, {1, 2, 3}},
    {"position global under turned parent", kMovedTurned,
     [](Entity* e) { e->PositionEntity(1, 2, 3, 1); }, {1, 2, 3}, {3, 2, 9}},
    {"position with global 2 counts as local", kMovedTurned,
     [](Entity* e) { e->PositionEntity(1, 2, 3, 2); }, {7, 2, 1}, {1, 2, 3}},
    {"position local under scaled parent", kScaled2,
     [](Entity* e) { e->PositionEntity(1, 0, 0, 0); }, {2, 0, 0}, {1, 0, 0}},
    {"position global under scaled parent", kScaled2,
     [](Entity* e) { e->PositionEntity(1, 0, 0, 1); }, {1, 0, 0}, {0.5f, 0, 0}},
    {"position global under turned scaled parent", kTurnedScaled,
     [](Entity* e) { e->PositionEntity(0, 8, 0, 1); }, {0, 8, 0}, {1, 0, 0}},
    {"move along own forward after yaw 90", kNone,
     [](Entity* e) { e->RotateEntity(0, 90, 0); e->MoveEntity(0, 0, 1); }, {-1, 0, 0}, {-1, 0, 0}},
    {"move ignores own scale", kNone,
     [](Entity* e) { e->ScaleEntity(2, 2, 2); e->MoveEntity(1, 0, 0); }, {1, 0, 0}, {1, 0, 0}},
    {"move under turned parent", kMovedTurned,
     [](Entity* e) { e->MoveEntity(0, 0, 1); }, {9, 0, 0}, {0, 0, 1}},
    {"translate ignores own rotation", kNone,
     [](Entity* e) { e->RotateEntity(0, 90, 0); e->TranslateEntity(0, 0, 1, 1); }, {0, 0, 1}, {0, 0, 1}},
    {"translate moves along parent axes", kMovedTurned,
     [](Entity* e) { e->TranslateEntity(0, 0, 2, 0); }, {8, 0, 0}, {0, 0, 2}},
    {"point and move towards the target", kNone,
     [](Entity* e) {
       Pivot* t = Pivot::CreatePivot(nullptr);
       t->PositionEntity(3, 4, 0);
       e->PointEntity(t);
       // The target at (3, 4, 0) is 5 units from the origin, so a move of 5 along the new forward
       // axis ends exactly on it.
       e->MoveEntity(0, 0, 5);
       t->FreeEntity();
     },
     {3, 4, 0}, {3, 4, 0}},
};

TEST_F(TransformTest, PlacementTable) {
  for (const PlaceCase& c : kPlaceCases) {
    // Freeing a parent frees e too, so each round ends by freeing only the top of its tree.
    Pivot* parent = MakeParent(c.parent);
    Pivot* e = Pivot::CreatePivot(parent);
    c.op(e);
    ExpectVecNear(WorldPos(e), c.world, c.name);
    ExpectVecNear({e->px, e->py, e->pz}, c.local, c.name);
    // Besides the hand-worked position this compares the full matrix, so a wrong rotation or scale
    // shows even where the position is right.
    ExpectMatrixNear(e->mat, ReferenceWorld(e), c.name);
    (parent != nullptr ? parent : e)->FreeEntity();
  }
}

TEST_F(TransformTest, PositionWritesNegatedZIntoMatrix) {
  Pivot* e = Pivot::CreatePivot(nullptr);
  e->PositionEntity(1, 2, 3, 0);
  // Row 3 of the matrix is the translation, and its z is stored negated. EntityZ turns the sign
  // back, whereas code that reads grid[3][2] directly has to do so itself.
  EXPECT_FLOAT_EQ(e->mat.grid[3][0], 1.0f);
  EXPECT_FLOAT_EQ(e->mat.grid[3][1], 2.0f);
  EXPECT_FLOAT_EQ(e->mat.grid[3][2], -3.0f);
  EXPECT_FLOAT_EQ(e->EntityZ(1), 3.0f);
  EXPECT_FLOAT_EQ(e->EntityZ(0), 3.0f);
  e->FreeEntity();
}

TEST_F(TransformTest, PlacingAParentUpdatesTheWholeSubtree) {
  Pivot* a = Pivot::CreatePivot(nullptr);
  Pivot* b = Pivot::CreatePivot(a);
  Pivot* c = Pivot::CreatePivot(b);
  b->PositionEntity(0, 1, 0);
  b->RotateEntity(20, 30, 40);
  c->PositionEntity(0, 0, 2);
  c->ScaleEntity(1, 2, 3);
  // The ancestor is changed last, after b and c were placed, so their matrices are right only if
  // each change to a is passed down. Its uneven scale above b's rotation also shears the subtree,
  // which separate position, angle and scale values could not express.
  a->PositionEntity(5, 0, 0);
  a->TurnEntity(0, 45, 0);
  a->ScaleEntity(2, 1, 1);
  // Goes from the top down, because ReferenceWorld builds on the parent's mat, which the previous
  // round has just checked.
  for (Entity* e : {static_cast<Entity*>(a), static_cast<Entity*>(b), static_cast<Entity*>(c)}) {
    ExpectMatrixNear(e->mat, ReferenceWorld(e), "subtree");
  }
  // UpdateMat's flag changes nothing.
  Matrix before = c->mat;
  c->UpdateMat(true);
  // Zero tolerance: updating again with unchanged inputs must reproduce the same values exactly.
  ExpectMatrixNear(c->mat, before, "UpdateMat(1)", 0.0f);
  c->UpdateMat(false);
  ExpectMatrixNear(c->mat, before, "UpdateMat(0)", 0.0f);
  a->FreeEntity();
}

TEST_F(TransformTest, RotateReadsBackLocalAngles) {
  // Pitch stays short of 90 either way, since at that limit yaw and roll turn about the same axis
  // and cannot be read back separately.
  const Vec angles[] = {{0, 0, 0}, {30, 0, 0}, {0, -120, 0}, {0, 0, 170}, {45, 60, -30}, {-89, 179, 10}};
  Pivot* e = Pivot::CreatePivot(nullptr);
  for (const Vec& a : angles) {
    // The same entity is reused, so this also shows that RotateEntity replaces the previous
    // rotation and does not add to it.
    e->RotateEntity(a.x, a.y, a.z, 0);
    EXPECT_NEAR(e->EntityPitch(0), a.x, 1e-3f) << a.x << " " << a.y << " " << a.z;
    EXPECT_NEAR(e->EntityYaw(0), a.y, 1e-3f) << a.x << " " << a.y << " " << a.z;
    EXPECT_NEAR(e->EntityRoll(0), a.z, 1e-3f) << a.x << " " << a.y << " " << a.z;
  }
  e->FreeEntity();
}

TEST_F(TransformTest, GlobalAnglesAccumulateThroughParents) {
  Pivot* a = Pivot::CreatePivot(nullptr);
  Pivot* b = Pivot::CreatePivot(a);
  Pivot* c = Pivot::CreatePivot(b);
  // Yaw alone is used because turns about one shared axis simply add: 10 + 20 + 30 = 60 for c in
  // the world.
  a->RotateEntity(0, 10, 0);
  b->RotateEntity(0, 20, 0);
  c->RotateEntity(0, 30, 0);
  a->ScaleEntity(4, 4, 4);  // scale never enters the angles
  EXPECT_NEAR(c->EntityYaw(1), 60.0f, 1e-3f);
  EXPECT_NEAR(c->EntityYaw(0), 30.0f, 1e-3f);
  EXPECT_NEAR(c->EntityYaw(2), 30.0f, 1e-3f);  // only 1 means global
  a->FreeEntity();
}

TEST_F(TransformTest, GlobalRotateHoldsInWorldTerms) {
  struct Case {
    const char* name;
    Vec parent_angles;
    // A single factor for all axes, because uneven scaling above a rotation would shear the
    // directions compared below.
    float parent_scale;
    Vec angles;
  };
  const Case cases[] = {
      {"yawed parent", {0, 40, 0}, 1, {10, 20, 30}},
      {"pitched, scaled parent", {25, 0, 0}, 2, {0, 90, 0}},
      {"fully turned parent", {30, -60, 15}, 1, {-20, 45, 5}},
  };
  for (const Case& c : cases) {
    Pivot* p = Pivot::CreatePivot(nullptr);
    p->RotateEntity(c.parent_angles.x, c.parent_angles.y, c.parent_angles.z);
    p->ScaleEntity(c.parent_scale, c.parent_scale, c.parent_scale);
    Pivot* e = Pivot::CreatePivot(p);
    e->RotateEntity(c.angles.x, c.angles.y, c.angles.z, 1);
    EXPECT_NEAR(e->EntityPitch(1), c.angles.x, 1e-3f) << c.name;
    EXPECT_NEAR(e->EntityYaw(1), c.angles.y, 1e-3f) << c.name;
    EXPECT_NEAR(e->EntityRoll(1), c.angles.z, 1e-3f) << c.name;
    // Same world orientation as an unparented entity given those angles.
    Pivot* free_e = Pivot::CreatePivot(nullptr);
    // Serves as the reference: under the unturned root, local angles are world angles.
    free_e->RotateEntity(c.angles.x, c.angles.y, c.angles.z);
    // Only e's direction is normalised, since only e inherits a scale. Forward and up together fix
    // an orientation completely, so this check does not depend on how angles are read back.
    ExpectVecNear(Normalised(WorldDir(e, 0, 0, 1)), WorldDir(free_e, 0, 0, 1), c.name);
    ExpectVecNear(Normalised(WorldDir(e, 0, 1, 0)), WorldDir(free_e, 0, 1, 0), c.name);
    free_e->FreeEntity();
    p->FreeEntity();
  }
}

TEST_F(TransformTest, TurnAboutOwnOrParentAxes) {
  const float c30 = std::cos(30.0f * 3.14159265f / 180.0f);
  const float s30 = std::sin(30.0f * 3.14159265f / 180.0f);
  struct Case {
    const char* name;
    Vec start;  // pitch, yaw, roll before the turn
    Vec turn;
    // 0 turns about the entity's own axes and 1 about its parent's. The parent here is the root,
    // which these tests never turn, so parent and world axes coincide.
    int global;
    Vec forward;  // world direction of the local z axis afterwards
  };
  const Vec yaw90{0, 90, 0};   // forward along -x
  const Vec pitch30{30, 0, 0};  // forward (0, sin 30, cos 30), own up (0, cos 30, -sin 30)
  // In the first two rows forward lies along world -x. Pitching about the entity's own x lifts it
  // by 30 degrees, while pitching about the parent's x spins it around its own line and changes
  // nothing. Yaw 90 on top of yaw 90 gives 180, so forward becomes (0, 0, -1).
  const Case cases[] = {
      {"pitch about own x tilts forward up", yaw90, {30, 0, 0}, 0, {-c30, s30, 0}},
      {"pitch about parent x keeps forward", yaw90, {30, 0, 0}, 1, {-1, 0, 0}},
      {"yaw adds to yaw", yaw90, {0, 90, 0}, 0, {0, 0, -1}},
      {"roll keeps forward", yaw90, {0, 0, 45}, 0, {-1, 0, 0}},
      {"no turn", yaw90, {0, 0, 0}, 0, {-1, 0, 0}},
      {"NaN is no turn", yaw90, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, 0, {-1, 0, 0}},
      // Pitched, a yaw of 90 about its own up swings forward onto its own -x,
      // world -x; about the parent's y it keeps the tilt.
      {"yaw about own up", pitch30, {0, 90, 0}, 0, {-1, 0, 0}},
      {"yaw about parent y", pitch30, {0, 90, 0}, 1, {-c30, s30, 0}},
  };
  for (const Case& c : cases) {
    Pivot* e = Pivot::CreatePivot(nullptr);
    e->RotateEntity(c.start.x, c.start.y, c.start.z);
    e->TurnEntity(c.turn.x, c.turn.y, c.turn.z, c.global);
    ExpectVecNear(WorldDir(e, 0, 0, 1), c.forward, c.name);
    e->FreeEntity();
  }

  // Turning by nothing still brings mat up to date with the local values.
  Pivot* e = Pivot::CreatePivot(nullptr);
  e->RotateEntity(10, 20, 30);
  const Matrix rot = e->rotmat;
  // Assigning the field directly updates no matrix, so the x of 4 can reach the world position
  // only through the turn that follows.
  e->px = 4.0f;
  e->TurnEntity(0, 0, 0);
  // Exact, because a turn by nothing must not add rounding error to the rotation.
  ExpectMatrixNear(e->rotmat, rot, "rotmat kept", 0.0f);
  EXPECT_FLOAT_EQ(e->EntityX(1), 4.0f);
  e->FreeEntity();
}

TEST_F(TransformTest, ScaleEntityAndScaleReadBack) {
  Pivot* a = Pivot::CreatePivot(nullptr);
  Pivot* b = Pivot::CreatePivot(a);
  Pivot* c = Pivot::CreatePivot(b);
  a->ScaleEntity(4, 1, 1);
  b->ScaleEntity(3, 1, 1);
  c->ScaleEntity(2, 5, 1);
  // The product down the chain is 4 * 3 * 2 = 24. An argument of 2 reads the local factor, as only
  // 1 means global here.
  EXPECT_FLOAT_EQ(c->EntityScaleX(1), 24.0f);
  EXPECT_FLOAT_EQ(c->EntityScaleX(2), 2.0f);
  EXPECT_FLOAT_EQ(c->EntityScaleY(1), 5.0f);
  EXPECT_FLOAT_EQ(c->EntityScaleZ(0), 1.0f);

  float gx = 0, gy = 0, gz = 0;
  b->RotateEntity(0, 30, 0);  // rotation does not change lengths
  a->ScaleEntity(2, 2, 2);
  c->MQ_GetScaleXYZ(gx, gy, gz);
  // The expected values are written as a * b * c for each axis, with a's scale now 2 throughout.
  EXPECT_NEAR(gx, 2 * 3 * 2, kTol);
  EXPECT_NEAR(gy, 2 * 1 * 5, kTol);
  EXPECT_NEAR(gz, 2 * 1 * 1, kTol);
  a->FreeEntity();
}

// ScaleEntity(6, 6, 6, global) under a parent, itself under a grandparent:
// each axis is divided by the product of that same axis's scales up the
// chain, so that the scale read back in world terms is the one given.
TEST_F(TransformTest, GlobalScaleDividesEachAxisByItsOwnChain) {
  struct Case {
    const char* name;
    Vec grandparent, parent;
    // Unlike PositionEntity, where 2 counts as local, ScaleEntity takes any non-zero value as
    // global.
    int global;
    Vec local;  // sx, sy, sz afterwards
    Vec world;  // EntityScaleX, Y, Z (1) afterwards
  };
  // With parent scales (2, 0, 4), x becomes 6 / 2 = 3 and z becomes 6 / 4 = 1.5. The y axis cannot
  // be divided and keeps 6, which reads back as 6 * 0 = 0 in the world. In the last row the chain
  // (3, 6, 2) gives 6 / 3, 6 / 6 and 6 / 2.
  const Case cases[] = {
      {"global divides by the parent chain", {1, 1, 1}, {2, 2, 2}, 1, {3, 3, 3}, {6, 6, 6}},
      {"any non-zero global counts", {1, 1, 1}, {2, 2, 2}, 5, {3, 3, 3}, {6, 6, 6}},
      {"local keeps the factor", {1, 1, 1}, {2, 2, 2}, 0, {6, 6, 6}, {12, 12, 12}},
      {"zero parent scale skips the division", {1, 1, 1}, {0, 0, 0}, 1, {6, 6, 6}, {0, 0, 0}},
      {"each axis by its own parent scale", {1, 1, 1}, {2, 3, 4}, 1, {3, 2, 1.5f}, {6, 6, 6}},
      {"a zero on one axis skips that axis only", {1, 1, 1}, {2, 0, 4}, 1, {3, 6, 1.5f}, {6, 0, 6}},
      // Products up the chain: (1.5 * 2, 2 * 3, 0.5 * 4) = (3, 6, 2).
      {"each axis by its own chain", {1.5f, 2, 0.5f}, {2, 3, 4}, 1, {2, 1, 3}, {6, 6, 6}},
  };
  for (const Case& k : cases) {
    Pivot* g = Pivot::CreatePivot(nullptr);
    g->ScaleEntity(k.grandparent.x, k.grandparent.y, k.grandparent.z);
    Pivot* p = Pivot::CreatePivot(g);
    p->ScaleEntity(k.parent.x, k.parent.y, k.parent.z);
    Pivot* e = Pivot::CreatePivot(p);
    e->ScaleEntity(6, 6, 6, k.global);
    ExpectVecNear({e->sx, e->sy, e->sz}, k.local, k.name);
    ExpectVecNear({e->EntityScaleX(1), e->EntityScaleY(1), e->EntityScaleZ(1)}, k.world, k.name);
    // Frees p and e as well, since they hang below g.
    g->FreeEntity();
  }
}

TEST_F(TransformTest, PointEntityAimsForward) {
  struct Case {
    const char* name;
    bool turned_parent;
    Vec from, target;
    float roll;
  };
  const Case cases[] = {
      {"ahead", false, {0, 0, 0}, {0, 0, 5}, 0},
      {"right", false, {0, 0, 0}, {5, 0, 0}, 0},
      {"behind and above", false, {1, 1, 1}, {1, 4, -3}, 0},
      {"under a turned parent", true, {2, 0, 0}, {-3, 2, 7}, 0},
      {"with roll", false, {0, 0, 0}, {1, 2, 3}, 40},
  };
  for (const Case& c : cases) {
    Pivot* p = Pivot::CreatePivot(nullptr);
    if (c.turned_parent) {
      p->PositionEntity(0, 3, 0);
      p->RotateEntity(20, 70, 10);
    }
    Pivot* e = Pivot::CreatePivot(p);
    // Placed globally so that the from values are world coordinates even under the turned parent,
    // and can be subtracted from the target directly.
    e->PositionEntity(c.from.x, c.from.y, c.from.z, 1);
    Pivot* t = Pivot::CreatePivot(nullptr);
    t->PositionEntity(c.target.x, c.target.y, c.target.z);
    e->PointEntity(t, c.roll);
    // For "behind and above" the difference is (0, 3, -4) with length 5, so forward must be (0,
    // 0.6, -0.8).
    const Vec want = Normalised({c.target.x - c.from.x, c.target.y - c.from.y, c.target.z - c.from.z});
    ExpectVecNear(WorldDir(e, 0, 0, 1), want, c.name);
    // Roll turns about the forward axis and leaves the direction unchanged, so it needs a check of
    // its own.
    EXPECT_NEAR(e->EntityRoll(1), c.roll, 1e-3f) << c.name;
    t->FreeEntity();
    p->FreeEntity();
  }
}

TEST_F(TransformTest, AlignToVector) {
  // Half of the 90 degree turn from z to x is 45 degrees, where both components equal the square
  // root of one half.
  const float h = std::sqrt(0.5f);
  struct Case {
    const char* name;
    Vec v;
    // 1, 2 and 3 select the local x, y and z axis; other values must leave the rotation alone.
    int axis;
    // The fraction of the turn to make, capped at 1. Without the cap, the rate of 3 in the last
    // row would turn 3 * 90 = 270 degrees and end on -y instead of +y.
    float rate;
    Vec axis_local;  // which local axis to read back
    Vec want;        // its world direction afterwards
  };
  const Case cases[] = {
      {"zero vector changes nothing", {0, 0, 0}, 3, 1, {0, 0, 1}, {0, 0, 1}},
      {"axis 4 changes nothing", {0, 1, 0}, 4, 1, {0, 0, 1}, {0, 0, 1}},
      {"axis 0 changes nothing", {0, 1, 0}, 0, 1, {0, 0, 1}, {0, 0, 1}},
      {"z onto +x", {1, 0, 0}, 3, 1, {0, 0, 1}, {1, 0, 0}},
      {"z half way to +x", {1, 0, 0}, 3, 0.5f, {0, 0, 1}, {h, 0, h}},
      {"y onto +z, unnormalised input", {0, 0, 7}, 2, 1, {0, 1, 0}, {0, 0, 1}},
      {"x onto -y", {0, -2, 0}, 1, 1, {1, 0, 0}, {0, -1, 0}},
      {"rate above 1 turns all the way", {0, 1, 0}, 3, 3, {0, 0, 1}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    Pivot* e = Pivot::CreatePivot(nullptr);
    e->PositionEntity(1, 2, 3);
    e->AlignToVector(c.v.x, c.v.y, c.v.z, c.axis, c.rate);
    ExpectVecNear(WorldDir(e, c.axis_local.x, c.axis_local.y, c.axis_local.z), c.want, c.name);
    // Aligning may change only the rotation, so the position set beforehand has to come through
    // intact.
    ExpectVecNear(WorldPos(e), {1, 2, 3}, c.name);
    e->FreeEntity();
  }
}

TEST_F(TransformTest, DistancesAndDeltas) {
  struct Case {
    const char* name;
    Vec other;
    // Signs follow the turn needed: positive yaw swings left, so something to the right needs -90,
    // and positive pitch raises forward. The mixed row lies to the right and behind, at a distance
    // of 5 and a yaw of about -143.13.
    float distance, delta_yaw, delta_pitch;
  };
  // Seen from an unturned entity at the origin.
  const Case cases[] = {
      {"straight ahead", {0, 0, 5}, 5, 0, 0},
      {"to the right", {3, 0, 0}, 3, -90, 0},
      {"to the left", {-3, 0, 0}, 3, 90, 0},
      {"ahead and above", {0, 4, 4}, std::sqrt(32.0f), 0, 45},
      {"mixed", {3, 0, -4}, 5, static_cast<float>(-std::atan2(3.0, -4.0) * 180.0 / 3.141592653589793), 0},
  };
  for (const Case& c : cases) {
    Pivot* e = Pivot::CreatePivot(nullptr);
    Pivot* p = Pivot::CreatePivot(nullptr);  // the other, placed through a parent
    // The x offset sits on the parent and y and z on the child, so results taken from o's local
    // position alone would miss x.
    p->PositionEntity(c.other.x, 0, 0);
    Pivot* o = Pivot::CreatePivot(p);
    o->PositionEntity(0, c.other.y, c.other.z);
    EXPECT_NEAR(e->EntityDistance(o), c.distance, kTol) << c.name;
    // Squaring magnifies a small error in the distance, hence the wider tolerance.
    EXPECT_NEAR(e->EntityDistanceSquared(o), c.distance * c.distance, 1e-3f) << c.name;
    EXPECT_NEAR(e->DeltaYaw(o), c.delta_yaw, 1e-3f) << c.name;
    EXPECT_NEAR(e->DeltaPitch(o), c.delta_pitch, 1e-3f) << c.name;
    // Turning by the deltas faces the other entity.
    e->TurnEntity(0, c.delta_yaw, 0);
    // Pitch follows yaw because both turn about the entity's own axes; once pitched, a yaw would
    // swing about a tilted up axis.
    e->TurnEntity(c.delta_pitch, 0, 0);
    ExpectVecNear(WorldDir(e, 0, 0, 1), Normalised(c.other), c.name);
    e->FreeEntity();
    p->FreeEntity();
  }
}

TEST_F(TransformTest, TFormBetweenSpaces) {
  Pivot* a = Pivot::CreatePivot(nullptr);
  a->PositionEntity(5, 0, 0);
  a->RotateEntity(0, 90, 0);
  Pivot* b = Pivot::CreatePivot(nullptr);
  // To go from the world into b, subtract 10 from z, undo the roll and halve. World (0, 2, 10)
  // becomes (0, 2, 0), which lies along b's x axis, and so (1, 0, 0).
  b->PositionEntity(0, 0, 10);
  b->RotateEntity(0, 0, 90);
  b->ScaleEntity(2, 2, 2);
  Pivot* scaled = Pivot::CreatePivot(nullptr);
  scaled->ScaleEntity(1, 1, 3);
  // Stands for world space as source or destination.
  Entity* none = nullptr;

  struct Case {
    const char* name;
    void (*fn)(float, float, float, Entity*, Entity*);
    Vec in;
    Entity* src;
    Entity* dest;
    Vec want;
  };
  // In "a's point into b", local (0, 0, 5) is carried 5 units along world -x from a's position and
  // reaches the world origin. Seen from b that is 10 units back, halved by b's scale to (0, 0,
  // -5). Vectors skip the translations, and normals also come out at unit length, except a zero
  // normal, which must stay zero and not become NaN.
  const Case cases[] = {
      {"point, neither space", Entity::TFormPoint, {1, 2, 3}, none, none, {1, 2, 3}},
      {"origin of a to world", Entity::TFormPoint, {0, 0, 0}, a, none, {5, 0, 0}},
      {"point of a to world", Entity::TFormPoint, {1, 0, 1}, a, none, {4, 0, 1}},
      {"world point into b", Entity::TFormPoint, {0, 2, 10}, none, b, {1, 0, 0}},
      {"a's point into b", Entity::TFormPoint, {0, 0, 5}, a, b, {0, 0, -5}},
      {"forward of a", Entity::TFormVector, {0, 0, 1}, a, none, {-1, 0, 0}},
      {"vector ignores translation", Entity::TFormVector, {0, 0, 0}, a, none, {0, 0, 0}},
      {"world vector into b", Entity::TFormVector, {0, 2, 0}, none, b, {1, 0, 0}},
      {"a's vector into b", Entity::TFormVector, {1, 0, 0}, a, b, {0, 0, 0.5f}},
      {"normal through scale", Entity::TFormNormal, {0, 0, 2}, scaled, none, {0, 0, 1}},
      {"normal into b", Entity::TFormNormal, {0, 5, 0}, none, b, {1, 0, 0}},
      {"zero normal stays zero", Entity::TFormNormal, {0, 0, 0}, scaled, none, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    c.fn(c.in.x, c.in.y, c.in.z, c.src, c.dest);
    ExpectVecNear({tformed_x, tformed_y, tformed_z}, c.want, c.name);
    // The getters must report the same values as the globals.
    ExpectVecNear({Entity::TFormedX(), Entity::TFormedY(), Entity::TFormedZ()}, c.want, c.name);
  }

  // With both spaces the point goes through src into the world, then into
  // dest: the same as the two single steps in a row.
  Entity::TFormPoint(1, 2, 3, a, nullptr);
  // The coordinates are passed by value, so the globals can be fed back in even though the call
  // overwrites them.
  Entity::TFormPoint(tformed_x, tformed_y, tformed_z, nullptr, b);
  // Saved before the combined call replaces the globals.
  const Vec two_steps{tformed_x, tformed_y, tformed_z};
  Entity::TFormPoint(1, 2, 3, a, b);
  ExpectVecNear({tformed_x, tformed_y, tformed_z}, two_steps, "combined");

  a->FreeEntity();
  b->FreeEntity();
  scaled->FreeEntity();
}

TEST_F(TransformTest, InverseMatrixUndoesWorldMatrix) {
  Pivot* a = Pivot::CreatePivot(nullptr);
  a->PositionEntity(1, -2, 3);
  a->RotateEntity(10, 20, 30);
  a->ScaleEntity(2, 3, 0.5f);
  Pivot* b = Pivot::CreatePivot(a);
  b->PositionEntity(4, 0, -1);
  b->RotateEntity(-40, 5, 60);
  b->ScaleEntity(1.5f, 1, 2);
  Matrix inv;
  b->MQ_GetInvMatrix(inv);
  // Works on a copy because Multiply2 changes the matrix it is called on. Since a's uneven scale
  // above b's rotation shears b's mat, reciprocal world scales and a reversed rotation alone would
  // not invert it.
  Matrix product = b->mat;
  product.Multiply2(inv);
  ExpectMatrixNear(product, Matrix(), "mat x inverse", 1e-4f);

  // A zero scale falls back to unit inverse scales instead of dividing by 0.
  b->ScaleEntity(0, 1, 1);
  b->MQ_GetInvMatrix(inv);
  // A matrix with a zero scale has no true inverse, so the entries are only required to be finite.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(inv.grid[r][c]));
  a->FreeEntity();
}

TEST_F(TransformTest, ApplyNewtonTransformTakesWorldPlacement) {
  Matrix m;
  m.RotateYaw(30);
  m.SetTranslate(3, 4, -5);  // world (3, 4, 5)
  // Sixteen floats in row order; the translation is at indices 12 to 14 as 3, 4, -5, with z
  // negated as in mat.
  const float* values = &m.grid[0][0];

  Pivot* e = Pivot::CreatePivot(nullptr);  // top-level pivot: parent is the root
  Pivot* p = Pivot::CreatePivot(nullptr);
  p->PositionEntity(1, 1, 1);
  p->RotateEntity(0, 90, 0);
  Pivot* child = Pivot::CreatePivot(p);
  for (Entity* ent : {static_cast<Entity*>(e), static_cast<Entity*>(child)}) {
    ent->MQ_ApplyNewtonTransform(values);
    // Exact comparison: the given matrix has to be stored as it is, not rebuilt from local values.
    ExpectMatrixNear(ent->mat, m, "mat taken as given", 0.0f);
    // Its local position puts it back at the same spot on the next update.
    ent->MQ_Update();
    // The update rebuilds mat from the local values, so the position holds only if those were
    // converted to the parent's space. For child, the offset from p is (2, 3, 4), which under yaw
    // 90 is local (4, 3, -2).
    ExpectVecNear(WorldPos(ent), {3, 4, 5}, "world position kept");
  }
  e->FreeEntity();
  p->FreeEntity();
}

TEST_F(TransformTest, PerFramePathsAllocateNothing) {
  Pivot* a = Pivot::CreatePivot(nullptr);
  Pivot* b = Pivot::CreatePivot(a);
  Pivot* c = Pivot::CreatePivot(b);
  Pivot* t = Pivot::CreatePivot(nullptr);
  t->PositionEntity(1, 2, 3);
  float x = 0, y = 0, z = 0;
  Matrix scratch;

  // Counting starts only once the tree and the target exist, because creating entities adds
  // std::list nodes and so allocates.
  allocation_counter::counting = true;
  // The result is judged by the difference from this value, so allocations counted earlier do not
  // matter.
  const long before = allocation_counter::allocations;
  a->MQ_Update();
  a->PositionEntity(1, 2, 3, 1);
  b->PositionEntity(1, 2, 3, 1);
  b->MoveEntity(0, 0, 1);
  b->TranslateEntity(1, 0, 0);
  b->ScaleEntity(2, 2, 2, 1);
  // c lies two pivots below the top, so the global forms have a real chain of parents to work
  // through.
  c->RotateEntity(10, 20, 30, 1);
  c->TurnEntity(5, 5, 5, 1);
  c->TurnEntity(5, 5, 5, 0);
  c->PointEntity(t, 0);
  c->AlignToVector(1, 1, 0, 2, 0.5f);
  c->MQ_GetInvMatrix(scratch);
  c->MQ_GetScaleXYZ(x, y, z);
  (void)c->EntityPitch(1);
  (void)c->EntityYaw(1);
  (void)c->EntityRoll(1);
  (void)c->DeltaYaw(t);
  (void)c->DeltaPitch(t);
  Entity::TFormPoint(1, 2, 3, c, b);
  Entity::TFormNormal(1, 2, 3, c, b);
  // Equality means that not one of the calls above allocated; a failure does not tell which one
  // did.
  EXPECT_EQ(allocation_counter::allocations, before);

  a->FreeEntity();
  t->FreeEntity();
}

}  // namespace
