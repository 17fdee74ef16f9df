// The GL lights that a pass of light updates leaves behind, read back with
// glGetLightfv.

#include "tests/support/gl_test.h"

#include <vector>

#include "engine/core/camera.h"
#include "engine/core/light.h"
#include "engine/core/pivot.h"

namespace {

// Everything one GL light holds that the engine programs.
struct GlLight {
  bool enabled;
  float position[4], spot_direction[3], ambient[4], diffuse[4], specular[4];
  float cutoff, exponent, constant, linear, quadratic;
};

GlLight Read(int index) {
  const GLenum l = static_cast<GLenum>(GL_LIGHT0 + index);
  GlLight out{};
  out.enabled = glIsEnabled(l) == GL_TRUE;
  glGetLightfv(l, GL_POSITION, out.position);
  glGetLightfv(l, GL_SPOT_DIRECTION, out.spot_direction);
  glGetLightfv(l, GL_AMBIENT, out.ambient);
  glGetLightfv(l, GL_DIFFUSE, out.diffuse);
  glGetLightfv(l, GL_SPECULAR, out.specular);
  glGetLightfv(l, GL_SPOT_CUTOFF, &out.cutoff);
  glGetLightfv(l, GL_SPOT_EXPONENT, &out.exponent);
  glGetLightfv(l, GL_CONSTANT_ATTENUATION, &out.constant);
  glGetLightfv(l, GL_LINEAR_ATTENUATION, &out.linear);
  glGetLightfv(l, GL_QUADRATIC_ATTENUATION, &out.quadratic);
  return out;
}

void ExpectVec(const float* got, std::initializer_list<float> want, const char* what) {
  int i = 0;
  for (float w : want) {
    EXPECT_NEAR(got[i], w, 1e-4f) << what << "[" << i << "]";
    ++i;
  }
}

// What a light of each type must leave in its GL light, whatever the GL light
// held before.
void ExpectProgrammed(int index, const Light* light) {
  SCOPED_TRACE(testing::Message() << "GL_LIGHT" << index);
  const GlLight g = Read(index);
  const bool positional = light->light_type > 1;
  const bool spot = light->light_type == 3;
  EXPECT_TRUE(g.enabled);
  ExpectVec(g.diffuse, {light->red, light->green, light->blue, 1}, "diffuse");
  ExpectVec(g.specular, {1, 1, 1, 1}, "specular");
  ExpectVec(g.ambient, {0, 0, 0, 1}, "ambient");
  EXPECT_FLOAT_EQ(g.cutoff, spot ? light->outer_ang : 180.0f);
  EXPECT_FLOAT_EQ(g.exponent, spot ? 10.0f : 0.0f);
  EXPECT_FLOAT_EQ(g.constant, positional ? 0.0f : 1.0f);
  EXPECT_FLOAT_EQ(g.linear, positional ? light->Range : 0.0f);
  EXPECT_FLOAT_EQ(g.quadratic, 0.0f);
}

// The lights' share of a camera pass.
void LightPass() {
  for (Light* l : Light::light_list) l->Update();
}

class LightGl : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    ASSERT_TRUE(Light::light_list.empty());
    ASSERT_TRUE(root_ent->child_list.empty());
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override {
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(Light::light_list.empty());
    EXPECT_TRUE(root_ent->child_list.empty());
  }
};

TEST_F(LightGl, EachLightProgramsItsOwnGlLightInListOrder) {
  Light* sun = Light::CreateLight(1, nullptr);
  sun->LightColor(255, 0, 0);
  Light* bulb = Light::CreateLight(2, nullptr);
  bulb->LightColor(0, 255, 0);
  bulb->LightRange(50);
  Light* spot = Light::CreateLight(3, nullptr);
  spot->LightColor(0, 0, 255);
  spot->LightConeAngles(30, 90);
  Light* dark = Light::CreateLight(0, nullptr);  // type 0 acts as directional

  // Stale state from someone else must not survive the pass.
  for (int i = 0; i < 8; ++i) {
    glEnable(static_cast<GLenum>(GL_LIGHT0 + i));
    glLightf(static_cast<GLenum>(GL_LIGHT0 + i), GL_SPOT_CUTOFF, 12.0f);
  }
  for (int pass = 0; pass < 2; ++pass) {
    LightPass();
    const Light* in_order[] = {sun, bulb, spot, dark};
    for (int i = 0; i < 4; ++i) ExpectProgrammed(i, in_order[i]);
    for (int i = 4; i < 8; ++i) EXPECT_FALSE(Read(i).enabled) << "GL_LIGHT" << i;
  }
  EXPECT_FLOAT_EQ(Read(2).cutoff, 45.0f);
  EXPECT_EQ(Light::light_no, 4);
  for (Light* l : {sun, bulb, spot, dark}) l->FreeEntity();
}

TEST_F(LightGl, PositionFollowsTheWorldMatrixAndTheModelview) {
  Pivot* holder = Pivot::CreatePivot(nullptr);
  holder->PositionEntity(1, 2, 3);
  Light* bulb = Light::CreateLight(2, holder);
  bulb->PositionEntity(0, 0, 1);
  Light* sun = Light::CreateLight(1, nullptr);

  LightPass();
  ExpectVec(Read(0).position, {1, 2, -4, 1}, "point at (1, 2, 4)");
  ExpectVec(Read(1).position, {0, 0, 1, 0}, "unturned sun");

  // A turned sun shines along its own forward axis: GL holds the direction
  // towards the light, in GL's z-negated terms.
  sun->RotateEntity(90, 0, 0);
  sun->TurnEntity(0, 30, 0);
  LightPass();
  // Pitched by 90 the sun's forward axis points up, +y (the pitch makes row
  // 2 of its matrix the old row 1, negated); the turn of 30 about its own
  // vertical then swings that axis 30 degrees towards its own -x, world -x:
  // forward (-sin 30, cos 30, 0) = (-0.5, 0.866, 0). GL holds the direction
  // towards the light, (0.5, -0.866, 0), with z negated (0 stays 0).
  ExpectVec(Read(1).position, {0.5f, -0.8660254f, 0, 0}, "turned sun");

  // Positions are stored in eye space: through the camera's modelview.
  Camera* cam = Camera::CreateCamera(nullptr);
  cam->PositionEntity(1, 2, -6);
  cam->Update();
  LightPass();
  ExpectVec(Read(0).position, {0, 0, -10, 1}, "point ten units ahead of the camera");
  cam->FreeEntity();
  sun->FreeEntity();
  holder->FreeEntity();
}

TEST_F(LightGl, ReusedGlLightsKeepNothingOfTheirFormerLight) {
  Light* spot = Light::CreateLight(3, nullptr);
  spot->LightConeAngles(10, 40);
  spot->LightRange(20);
  Light* bulb = Light::CreateLight(2, nullptr);
  Light* sun = Light::CreateLight(1, nullptr);
  LightPass();
  ExpectProgrammed(0, spot);

  // The spot goes: the bulb takes GL_LIGHT0, the sun GL_LIGHT1.
  spot->FreeEntity();
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(Read(i).enabled) << "off until the next pass: " << i;
  LightPass();
  ExpectProgrammed(0, bulb);
  ExpectProgrammed(1, sun);
  EXPECT_FALSE(Read(2).enabled);

  // A light added after a pass comes last, not wherever the numbering stood.
  Light* late = Light::CreateLight(3, nullptr);
  late->LightConeAngles(0, 20);
  LightPass();
  ExpectProgrammed(0, bulb);
  ExpectProgrammed(1, sun);
  ExpectProgrammed(2, late);

  for (Light* l : {bulb, sun, late}) l->FreeEntity();
}

TEST_F(LightGl, HiddenLightIsOffButKeepsItsPlace) {
  Pivot* hidden_holder = Pivot::CreatePivot(nullptr);
  Light* under_hidden = Light::CreateLight(2, hidden_holder);
  Light* hidden = Light::CreateLight(1, nullptr);
  Light* shown = Light::CreateLight(1, nullptr);
  hidden_holder->HideEntity();
  hidden->HideEntity();
  LightPass();
  // Only a light's own hide counts.
  ExpectProgrammed(0, under_hidden);
  EXPECT_FALSE(Read(1).enabled);
  ExpectProgrammed(2, shown);

  hidden->ShowEntity();
  LightPass();
  ExpectProgrammed(1, hidden);
  for (Light* l : {hidden, shown}) l->FreeEntity();
  hidden_holder->FreeEntity();
}

TEST_F(LightGl, OutOfRangeSettingsCauseNoGlError) {
  struct {
    float cone, range;
    float want_cutoff, want_linear;
  } cases[] = {
      {240, -10, 90, 0},  // half-angle 120 and a negative range
      {-30, 5, 0, 0.2f},
      {60, 100, 30, 0.01f},
  };
  Light* spot = Light::CreateLight(3, nullptr);
  for (const auto& c : cases) {
    spot->LightConeAngles(0, c.cone);
    spot->LightRange(c.range);
    LightPass();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.cone;
    const GlLight g = Read(0);
    EXPECT_FLOAT_EQ(g.cutoff, c.want_cutoff) << c.cone;
    EXPECT_FLOAT_EQ(g.linear, c.want_linear) << c.range;
  }
  spot->FreeEntity();
}

}  // namespace
