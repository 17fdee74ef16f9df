// Global commands: the conventions every generated command shares (Null in,
// type functions as one body, the receiver's own override), the commands
// that reach the flat layer, the actions, and the box and point helpers.

#include <type_traits>

#include "api/commands/internal.h"
#include "api/wrapper/cmd.h"
#include "engine/core/action.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace {

using CmdTest = WrapperTest;

TMesh* NewCube() { return TMesh::CreateObject(CreateCube_(nullptr)); }

// Every word is a function. A type function's global command takes the type
// function's arguments; a method's takes the receiver first.
static_assert(std::is_same_v<decltype(&Cmd::Graphics3D), decltype(&TGlobal::Graphics3D)>);
static_assert(std::is_same_v<decltype(&Cmd::ClearWorld), decltype(&TGlobal::ClearWorld)>);
static_assert(std::is_same_v<decltype(&Cmd::BeginZel2D), decltype(&TKravo2D::BeginZel2D)>);
static_assert(std::is_same_v<decltype(&Cmd::Text), decltype(&TKravo2D::Text)>);
static_assert(std::is_same_v<decltype(&Cmd::FreeEntity), int (*)(TEntity*)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateTexture), TTexture* (*)(int, int, int, int)>);

TEST_F(CmdTest, NullReceiversGiveZeroOrNull) {
  // Generated from members: no call is made through a Null receiver.
  EXPECT_EQ(Cmd::FreeEntity(nullptr), 0);
  EXPECT_EQ(Cmd::CopyEntity(nullptr, nullptr), nullptr);
  // Rows that reach the flat layer guard the handles they need.
  EXPECT_EQ(Cmd::Animating(nullptr), 0);
  EXPECT_EQ(Cmd::AnimSeq(nullptr), 0);
  EXPECT_EQ(Cmd::MeshCullRadius(nullptr, 2.0f), 0);
  EXPECT_EQ(Cmd::TextureWidth(nullptr), 0);
  EXPECT_EQ(Cmd::TextureHeight(nullptr), 0);
  EXPECT_EQ(Cmd::SetCubeFace(nullptr, 1), 0);
  EXPECT_EQ(Cmd::ShadeEntity(nullptr, nullptr), 0);
  EXPECT_EQ(Cmd::SlerpMatrix(nullptr, nullptr, 0.5f), 0);
  EXPECT_EQ(Cmd::BrushGLColor(nullptr, 1, 1, 1, 1), 0);
  EXPECT_EQ(Cmd::ResetShadow(nullptr), 0);
  EXPECT_EQ(Cmd::SurfaceListPushBack(nullptr, nullptr, 1), 0);
  EXPECT_EQ(Cmd::ActFadeTo(nullptr, 0.5f, 0.01f), nullptr);
  EXPECT_EQ(Cmd::ActTrackByDistance(NewCube(), nullptr, 2.0f, 0.1f), nullptr);
}

TEST_F(CmdTest, AMethodRunsTheReceiversOwnOverride) {
  // FreeEntity through a TEntity pointer releases the mesh's own mirrors too.
  TMesh* cube = NewCube();
  TEntity* as_entity = cube;
  EXPECT_EQ(Cmd::FreeEntity(as_entity), 0);
  EXPECT_EQ(cube->exists, 0);
  EXPECT_EQ(TEntity::GetObject(reinterpret_cast<Entity*>(cube->instance)), nullptr);
}

TEST_F(CmdTest, FlatRowsHandOnTheEngineObjects) {
  TMesh* cube = NewCube();
  // A point one unit along the cube's x, the cube at x 2: world x 3.
  PositionEntity_(cube->instance, 2.0f, 0.0f, 0.0f, false);
  EXPECT_EQ(Cmd::TFormPoint(1.0f, 0.0f, 0.0f, cube, nullptr), 0);
  EXPECT_FLOAT_EQ(Cmd::TFormedX(), 3.0f);
  EXPECT_FLOAT_EQ(Cmd::TFormedY(), 0.0f);
  // A new texture and brush each come with a handle of their type.
  TTexture* texture = Cmd::CreateTexture(32, 16, 1, 1);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(Cmd::TextureWidth(texture), 32);
  EXPECT_EQ(Cmd::TextureHeight(texture), 16);
  TBrush* brush = Cmd::CreateBrush(255, 0, 0);
  ASSERT_NE(brush, nullptr);
  EXPECT_FLOAT_EQ(brush->instance->red, 1.0f);
  FreeTexture_(texture->instance);
  FreeBrush_(brush->instance);
}

TEST_F(CmdTest, AmbientShaderOfNullTurnsTheDefaultShaderOff) {
  EXPECT_EQ(Cmd::AmbientShader(nullptr), 0);
  EXPECT_EQ(TGlobal::ambient_shader, nullptr);
}

TEST_F(CmdTest, EachActionCommandMakesANewHandleOfItsKind) {
  TMesh* cube = NewCube();
  TMesh* target = NewCube();
  struct Case {
    const char* name;
    TAction* action;
    int kind;
  };
  const Case cases[] = {
      {"ActMoveBy", Cmd::ActMoveBy(cube, 1, 2, 3, 0.1f), 1},
      {"ActTurnBy", Cmd::ActTurnBy(cube, 10, 20, 30, 0.1f), 2},
      {"ActVector", Cmd::ActVector(cube, 1, 0, 0), 3},
      {"ActMoveTo", Cmd::ActMoveTo(cube, 1, 2, 3, 0.1f), 4},
      {"ActTurnTo", Cmd::ActTurnTo(cube, 10, 20, 30, 0.1f), 5},
      {"ActScaleTo", Cmd::ActScaleTo(cube, 2, 2, 2, 0.1f), 6},
      {"ActFadeTo", Cmd::ActFadeTo(cube, 0.5f, 0.01f), 7},
      {"ActTintTo", Cmd::ActTintTo(cube, 255, 0, 0, 0.1f), 8},
      {"ActTrackByPoint", Cmd::ActTrackByPoint(cube, target, 0, 0, 1, 0.1f), 9},
      {"ActTrackByDistance", Cmd::ActTrackByDistance(cube, target, 2, 0.1f), 10},
      {"ActNewtonian", Cmd::ActNewtonian(cube, 0.5f), 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.action, nullptr);
    EXPECT_EQ(c.action->instance->act, c.kind);
    EXPECT_EQ(c.action->instance->ent, cube->instance);
    EXPECT_EQ(TAction::GetObject(c.action->instance), c.action);
  }
  // A second call: a second engine action and a second handle.
  TAction* again = Cmd::ActFadeTo(cube, 0.5f, 0.01f);
  EXPECT_NE(again, cases[6].action);
  EXPECT_NE(again->instance, cases[6].action->instance);
  // Freed actions leave the engine's list at its next update.
  for (const Case& c : cases) FreeAction_(c.action->instance);
  FreeAction_(again->instance);
  UpdateWorld_(1.0f);
}

TEST(CmdHelpers, SphereBoxOverlap) {
  // Box (-1,-1,-1)-(1,1,1); d is the squared distance from the centre to the
  // box, compared with r squared.
  struct Case {
    float x, y, z, r;
    int expected;
  } cases[] = {
      {0, 0, 3, 2.0f, 1},    // d = 2^2 = 4, r^2 = 4
      {0, 0, 3, 1.9f, 0},    // r^2 = 3.61 < 4
      {0, 0, -3, 2.0f, 1},   // the same below the box
      {3, 3, 0, 2.8f, 0},    // d = 4 + 4 = 8, r^2 = 7.84
      {3, 3, 0, 2.9f, 1},    // r^2 = 8.41
      {0.5f, 0, 0, 0, 1},    // a centre inside the box
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z << " r " << c.r);
    EXPECT_EQ(Cmd::SphereBoxOverlap(-1, -1, -1, 1, 1, 1, c.x, c.y, c.z, c.r), c.expected);
  }
}

TEST(CmdHelpers, BoxesOverlap) {
  struct Case {
    float min2[3], max2[3];
    int expected;
  } cases[] = {
      {{1, 0, 0}, {2, 1, 1}, 1},          // touching faces overlap
      {{1.1f, 0, 0}, {2, 1, 1}, 0},       // a gap in x
      {{-2, 0, 0}, {-0.1f, 1, 1}, 0},     // wholly below in x
      {{0, 1.5f, 0}, {1, 2, 1}, 0},       // a gap in y
      {{0, 0, -3}, {1, 1, -0.5f}, 0},     // a gap in z
      {{0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}, 1},  // inside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min2[0] << "," << c.min2[1] << "," << c.min2[2]);
    EXPECT_EQ(Cmd::BoxesOverlap(0, 0, 0, 1, 1, 1, c.min2[0], c.min2[1], c.min2[2], c.max2[0], c.max2[1], c.max2[2]),
              c.expected);
  }
}

TEST(CmdHelpers, MinMaxOfPoints) {
  struct Bounds {
    float lo[3], hi[3];
  };
  auto two = [](float x1, float y1, float z1, float x2, float y2, float z2) {
    Bounds b{};
    Cmd::MinMaxOfTwoPoints(x1, y1, z1, x2, y2, z2, b.lo[0], b.lo[1], b.lo[2], b.hi[0], b.hi[1], b.hi[2]);
    return b;
  };
  auto three = [](float x1, float y1, float z1, float x2, float y2, float z2, float x3, float y3, float z3) {
    Bounds b{};
    Cmd::MinMaxOfThreePoints(x1, y1, z1, x2, y2, z2, x3, y3, z3, b.lo[0], b.lo[1], b.lo[2], b.hi[0], b.hi[1],
                             b.hi[2]);
    return b;
  };
  struct Case {
    const char* name;
    Bounds got, expected;
  } cases[] = {
      {"two points", two(3, 1, 2, 1, 5, 2), {{1, 1, 2}, {3, 5, 2}}},
      {"two negative", two(-1, -5, 0, -2, -4, 0), {{-2, -5, 0}, {-1, -4, 0}}},
      {"three points", three(1, 9, -3, 4, 2, 0, -2, 5, 7), {{-2, 2, -3}, {4, 9, 7}}},
      // Beyond +-1e6 the bounds still follow the points.
      {"three far points", three(2e6f, -3e6f, 5e6f, 3e6f, -2e6f, 4e6f, 4e6f, -4e6f, 6e6f),
       {{2e6f, -4e6f, 4e6f}, {4e6f, -2e6f, 6e6f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_FLOAT_EQ(c.got.lo[axis], c.expected.lo[axis]) << "axis " << axis;
      EXPECT_FLOAT_EQ(c.got.hi[axis], c.expected.hi[axis]) << "axis " << axis;
    }
  }
}

TEST(CmdHelpers, VectorYawFacesAlongTheVector) {
  // atan2(-x, z) in degrees: (1, 0, 0) turns to -90, (0, 0, 1) to 0, y unused.
  EXPECT_FLOAT_EQ(Cmd::VectorYaw(1, 0, 0), -90.0f);
  EXPECT_FLOAT_EQ(Cmd::VectorYaw(0, 0, 1), 0.0f);
  // atan2(-1, -1): the quarter between -90 and -180.
  EXPECT_FLOAT_EQ(Cmd::VectorYaw(1, 7, -1), -135.0f);
}

}  // namespace
