// Lights without a draw: creation, the limit of eight, copies, freeing and
// the settings.

#include "engine/core/light.h"

#include <gtest/gtest.h>

#include <climits>

#include <vector>

#include "engine/core/pivot.h"

namespace {

// Checks the bookkeeping around lights without drawing: how creation, copying and freeing move the
// shared light_list, the no_lights count, entity_list and the root's child list together. Those
// lists are static or global, so they outlive a test. The fixture therefore demands that they are
// empty before each test and looks again afterwards, which means a test has to free whatever it
// creates, directly or through a parent.
class LightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Light::light_list.empty());
    // The count is kept apart from the list, so both are checked; a count left too high would use
    // up places under the limit of eight in later tests.
    ASSERT_EQ(Light::no_lights, 0);
    ASSERT_TRUE(root_ent->child_list.empty());
  }
  void TearDown() override {
    EXPECT_TRUE(Light::light_list.empty());
    EXPECT_EQ(Light::no_lights, 0);
    EXPECT_TRUE(root_ent->child_list.empty());
    EXPECT_TRUE(Entity::entity_list.empty());
  }
  static void FreeAll(std::vector<Light*>& lights) {
    for (Light* l : lights) l->FreeEntity();
    lights.clear();
  }
};

// A positive type gives shadow 1 and zero or a negative type gives 0, while light_type keeps the
// size without the sign: -3 becomes type 3 with shadow 0.
TEST_F(LightTest, CreateTakesTypeAndShadowFromTheSign) {
  struct {
    int type;
    int want_type, want_shadow;
  } cases[] = {{1, 1, 1},  {2, 2, 1},  {3, 3, 1}, {0, 0, 0}, {-2, 2, 0}, {-3, 3, 0},
               // The most negative type negates without overflow, to the low
               // byte of 2^31.
               {INT_MIN, 0, 0}};
  for (const auto& c : cases) {
    Light* light = Light::CreateLight(c.type, nullptr);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->light_type, c.want_type) << c.type;
    EXPECT_EQ(light->cast_shadow, c.want_shadow) << c.type;
    EXPECT_EQ(light->class_name, "Light");
    EXPECT_EQ(light->parent, nullptr);
    // A light made without a parent reports a null parent, yet it still hangs in the root's child
    // list.
    EXPECT_EQ(root_ent->child_list.back(), light);
    EXPECT_EQ(Entity::entity_list.back(), light);
    ASSERT_EQ(Light::light_list.size(), 1u);
    EXPECT_EQ(Light::light_list.front(), light);
    EXPECT_EQ(Light::no_lights, 1);
    // The defaults are in stored form: Range 0.001 is what LightRange(1000) would leave, and
    // outer_ang 45 is half of a 90 degree cone.
    const float floats[][2] = {{light->Range, 0.001f}, {light->red, 1},       {light->green, 1},
                               {light->blue, 1},       {light->inner_ang, 0}, {light->outer_ang, 45}};
    for (const auto& f : floats) EXPECT_FLOAT_EQ(f[0], f[1]);
    light->FreeEntity();
  }

  Pivot* holder = Pivot::CreatePivot(nullptr);
  holder->PositionEntity(1, 2, 3);
  Light* child = Light::CreateLight(2, holder);
  EXPECT_EQ(child->parent, holder);
  EXPECT_FLOAT_EQ(child->EntityZ(1), 3);
  holder->FreeEntity();  // takes the light with it
}

// Cone angles are stored halved, the range as its reciprocal (1 / 100 = 0.01) and colours divided
// by 255 (128 / 255 = 0.50196).
TEST_F(LightTest, SettersConvert) {
  Light* light = Light::CreateLight(3, nullptr);
  light->LightConeAngles(30, 90);
  EXPECT_FLOAT_EQ(light->inner_ang, 15);
  EXPECT_FLOAT_EQ(light->outer_ang, 45);
  light->LightRange(100);
  EXPECT_FLOAT_EQ(light->Range, 0.01f);
  light->LightColor(255, 128, 0);
  EXPECT_FLOAT_EQ(light->red, 1.0f);
  EXPECT_FLOAT_EQ(light->green, 0.5019608f);
  EXPECT_FLOAT_EQ(light->blue, 0.0f);
  light->FreeEntity();
}

TEST_F(LightTest, NoMoreThanEightLights) {
  std::vector<Light*> lights;
  for (int i = 0; i < 8; ++i) lights.push_back(Light::CreateLight(1, nullptr));
  // Stop here on a null, since the calls on these pointers below would dereference it.
  for (Light* l : lights) ASSERT_NE(l, nullptr);
  EXPECT_EQ(Light::no_lights, 8);

  // This is a copy of the vector by value, so the later comparison also notices a changed order or
  // a null entry.
  const std::vector<Light*> before = Light::light_list;
  EXPECT_EQ(Light::CreateLight(2, nullptr), nullptr);
  EXPECT_EQ(lights[0]->CopyEntity(nullptr), nullptr);
  EXPECT_EQ(Light::light_list, before);
  EXPECT_EQ(Light::no_lights, 8);
  // Neither refused call may leave a half-made entity behind.
  EXPECT_EQ(Entity::entity_list.size(), 8u);

  // Room again once one is freed.
  lights.back()->FreeEntity();
  lights.pop_back();
  Light* again = Light::CreateLight(2, nullptr);
  EXPECT_NE(again, nullptr);
  lights.push_back(again);
  FreeAll(lights);
}

TEST_F(LightTest, CopyTakesSettingsAndJoinsTheList) {
  // Type -3 gives cast_shadow 0, which differs from the 1 of a plain type 3, so the copy has to
  // take the value over to pass.
  Light* src = Light::CreateLight(-3, nullptr);
  src->LightRange(50);
  src->LightColor(0, 255, 51);
  src->LightConeAngles(20, 60);
  src->NameEntity("lamp");
  src->HideEntity();
  Light* copy = src->CopyEntity(nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Light::light_list.back(), copy);
  EXPECT_EQ(Light::no_lights, 2);
  EXPECT_EQ(copy->parent, nullptr);
  // The source is hidden, but its copy starts out shown.
  EXPECT_EQ(copy->hide, 0);
  EXPECT_EQ(copy->name, "lamp");
  EXPECT_EQ(copy->class_name, "Light");
  EXPECT_EQ(copy->light_type, 3);
  EXPECT_EQ(copy->cast_shadow, 0);
  const float floats[][2] = {{copy->Range, 0.02f}, {copy->red, 0},        {copy->green, 1},
                             {copy->blue, 0.2f},   {copy->inner_ang, 10}, {copy->outer_ang, 30}};
  for (const auto& f : floats) EXPECT_FLOAT_EQ(f[0], f[1]);
  copy->FreeEntity();
  src->FreeEntity();
}

TEST_F(LightTest, CopyOfALightWithLightChildrenStaysWithinTheLimit) {
  std::vector<Light*> lights;
  for (int i = 0; i < 6; ++i) lights.push_back(Light::CreateLight(1, nullptr));
  // A light holding two lights: copying the three would make nine.
  Light* parent = lights.back();
  Light* a = Light::CreateLight(2, parent);
  Light* b = Light::CreateLight(2, parent);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(Light::no_lights, 8);
  lights[0]->FreeEntity();
  lights.erase(lights.begin());
  lights[1]->FreeEntity();
  lights.erase(lights.begin() + 1);
  // Four of the first six lights and the two children remain, leaving two places: one for the copy
  // of the parent, one for a copied child.
  ASSERT_EQ(Light::no_lights, 6);

  Light* copy = parent->CopyEntity(nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Light::no_lights, 8);
  EXPECT_EQ(static_cast<int>(Light::light_list.size()), 8);
  EXPECT_EQ(copy->CountChildren(), 1);  // the second child found no room
  copy->FreeEntity();
  // The vector still holds this pointer after the call, so the loop below skips it to avoid
  // freeing it twice.
  parent->FreeEntity();
  for (Light* l : lights)
    if (l != parent) l->FreeEntity();
}

TEST_F(LightTest, FreeRemovesOnlyThatLight) {
  Light* l1 = Light::CreateLight(1, nullptr);
  Light* l2 = Light::CreateLight(2, nullptr);
  Light* l3 = Light::CreateLight(3, nullptr);
  l2->FreeEntity();
  // Taking out the middle light must keep the others in their order.
  EXPECT_EQ(Light::light_list, (std::vector<Light*>{l1, l3}));
  EXPECT_EQ(Light::no_lights, 2);
  EXPECT_EQ(Entity::entity_list.size(), 2u);

  // A light below a freed pivot goes with it.
  Pivot* holder = Pivot::CreatePivot(nullptr);
  Light* child = Light::CreateLight(2, holder);
  EXPECT_EQ(Light::light_list.back(), child);
  holder->FreeEntity();
  EXPECT_EQ(Light::light_list, (std::vector<Light*>{l1, l3}));
  EXPECT_EQ(Light::no_lights, 2);
  l1->FreeEntity();
  l3->FreeEntity();
}

}  // namespace
