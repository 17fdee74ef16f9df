// The command layers: the conventions every command follows (null parents,
// null results, text hand-over, virtual operations reached through the
// object) and the commands that do more than forward to one operation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/commands/accessors.h"
#include "api/commands/commands.h"
#include "api/commands/internal.h"
#include "engine/core/action.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/shadow.h"

namespace {

bool ListedUnder(const Entity* holder, const Entity* ent) {
  for (const Entity* child : holder->child_list) {
    if (child == ent) return true;
  }
  return false;
}

// --- conventions ------------------------------------------------------------

struct CreateCase {
  const char* name;
  std::function<Entity*(Entity*)> create;
};

// Every create command takes its parent last; null lists the new entity under
// the root, and a parent holds it as a child.
TEST(CommandConventions, CreateCommandsTakeAParentOrNull) {
  Mesh* source = CreateCube_(nullptr);
  const CreateCase cases[] = {
      {"CreatePivot_", [](Entity* p) { return CreatePivot_(p); }},
      {"CreateCamera_", [](Entity* p) { return CreateCamera_(p); }},
      {"CreateLight_", [](Entity* p) { return CreateLight_(2, p); }},
      {"CreateMesh_", [](Entity* p) { return CreateMesh_(p); }},
      {"CreateCube_", [](Entity* p) { return CreateCube_(p); }},
      {"CreateQuad_", [](Entity* p) { return CreateQuad_(p); }},
      {"CreatePlane_", [](Entity* p) { return CreatePlane_(4, p); }},
      {"CreateSphere_", [](Entity* p) { return CreateSphere_(8, p); }},
      {"CreateCylinder_", [](Entity* p) { return CreateCylinder_(8, true, p); }},
      {"CreateCone_", [](Entity* p) { return CreateCone_(8, false, p); }},
      {"CreateSprite_", [](Entity* p) { return CreateSprite_(p); }},
      {"CreateTerrain_", [](Entity* p) { return CreateTerrain_(8, p); }},
      {"CreateGeosphere_", [](Entity* p) { return CreateGeosphere_(8, p); }},
      {"CreateOcTree_", [](Entity* p) { return CreateOcTree_(4, 4, 4, p); }},
      {"CreateBlob_", [](Entity* p) { return CreateBlob_(nullptr, 1, p); }},
      {"CreateParticleEmitter_", [](Entity* p) { return CreateParticleEmitter_(nullptr, p); }},
      {"CreateVoxelSprite_", [](Entity* p) { return CreateVoxelSprite_(2, p); }},
      {"CopyEntity_", [source](Entity* p) { return CopyEntity_(source, p); }},
      {"CopyMesh_", [source](Entity* p) { return CopyMesh_(source, p); }},
  };
  Pivot* parent = CreatePivot_(nullptr);
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Entity* loose = c.create(nullptr);
    ASSERT_NE(loose, nullptr);
    EXPECT_TRUE(ListedUnder(root_ent, loose));
    // Only a pivot records the root as its parent; the others record none.
    EXPECT_TRUE(GetParent_(loose) == nullptr || GetParent_(loose) == root_ent);
    Entity* held = c.create(parent);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(GetParent_(held), parent);
    EXPECT_EQ(GetChild_(parent, CountChildren_(parent)), held);
    FreeEntity_(loose);
  }
  FreeEntity_(parent);
  FreeEntity_(source);
}

// What finds nothing answers null (or 0), passed on unchanged.
TEST(CommandConventions, NothingFoundIsNull) {
  Pivot* pivot = CreatePivot_(nullptr);
  Mesh* mesh = CreateCube_(nullptr);
  Brush* brush = CreateBrush_(255, 255, 255);
  struct Case {
    const char* name;
    std::function<const void*()> find;
  } cases[] = {
      {"GetChild_", [&] { return GetChild_(pivot, 1); }},
      {"FindChild_", [&] { return FindChild_(pivot, "nobody"); }},
      {"GetSurface_ 0", [&] { return GetSurface_(mesh, 0); }},
      {"GetSurface_ 2", [&] { return GetSurface_(mesh, 2); }},
      {"GetParent_", [&] { return GetParent_(mesh); }},
      {"CollisionEntity_", [&] { return CollisionEntity_(mesh, 1); }},
      {"CollisionSurface_", [&] { return CollisionSurface_(mesh, 1); }},
      {"EntityCollided_", [&] { return EntityCollided_(mesh, 1); }},
      {"GetBrushTexture_", [&] { return GetBrushTexture_(brush, 0); }},
      {"CreateSphere_ 2", [&] { return CreateSphere_(2, nullptr); }},
      {"CreateCylinder_ 101", [&] { return CreateCylinder_(101, true, nullptr); }},
      {"LinePick_", [&] { return LinePick_(0, 0, -10, 0, 0, 20, 0); }},  // nothing is pickable
      {"PickedEntity_", [&] { return PickedEntity_(); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.find(), nullptr) << c.name;
  FreeBrush_(brush);
  FreeEntity_(mesh);
  FreeEntity_(pivot);
}

TEST(CommandConventions, TextsAreCopiedAndNullIsEmpty) {
  Pivot* parent = CreatePivot_(nullptr);
  Pivot* child = CreatePivot_(parent);
  Pivot* unnamed = CreatePivot_(parent);

  // The command copies the bytes: the caller's buffer may change afterwards.
  char buffer[] = "a name longer than fifteen bytes";
  NameEntity_(child, buffer);
  std::memset(buffer, 'x', sizeof buffer - 1);
  EXPECT_STREQ(EntityName_(child), "a name longer than fifteen bytes");
  EXPECT_EQ(FindChild_(parent, "a name longer than fifteen bytes"), child);

  // A text result is the layer's own copy, kept until the same command runs
  // again; the other text commands keep theirs apart.
  const char* name = EntityName_(child);
  NameEntity_(child, "renamed");
  EXPECT_STREQ(name, "a name longer than fifteen bytes");
  EXPECT_STREQ(EntityClass_(child), "Pivot");
  EXPECT_STREQ(name, "a name longer than fifteen bytes");
  EXPECT_STREQ(EntityName_(child), "renamed");

  // Null is the empty text.
  NameEntity_(child, nullptr);
  EXPECT_STREQ(EntityName_(child), "");
  EXPECT_EQ(FindChild_(parent, nullptr), child);  // the first child with an empty name
  NameEntity_(child, "named");
  EXPECT_EQ(FindChild_(parent, nullptr), unnamed);
  FreeEntity_(parent);
}

// Virtual operations run the object's own class's version.
template <class Base>
class Counting : public Base {
 public:
  int updates = 0;
  int renders = 0;
  void Update() override { ++updates; }
  void Render() override { ++renders; }
};

class CountingTerrain : public Terrain {
 public:
  int terrain_updates = 0;
  void UpdateTerrain() override { ++terrain_updates; }
};

TEST(CommandConventions, VirtualOperationsDispatchThroughTheObject) {
  auto* camera = new Counting<Camera>();
  auto* light = new Counting<Light>();
  auto* mesh = new Counting<Mesh>();
  auto* terrain = new CountingTerrain();
  for (Entity* ent : std::initializer_list<Entity*>{camera, light, mesh, terrain}) ent->AttachNew(nullptr);
  CameraUpdate_(camera);
  CameraRender_(camera);
  CameraRender_(camera);
  LightUpdate_(light);
  MeshRender_(mesh);
  UpdateTerrain_(terrain);
  EXPECT_EQ(camera->updates, 1);
  EXPECT_EQ(camera->renders, 2);
  EXPECT_EQ(light->updates, 1);
  EXPECT_EQ(mesh->renders, 1);
  EXPECT_EQ(terrain->terrain_updates, 1);
  // The classes' own FreeEntity runs: each unlinks and deletes its object.
  const std::size_t before = Entity::entity_list.size();
  for (Entity* ent : std::initializer_list<Entity*>{camera, light, mesh, terrain}) FreeEntity_(ent);
  EXPECT_EQ(Entity::entity_list.size(), before - 4);
}

TEST(CommandConventions, CopyAndFreeKeepTheClass) {
  Pivot* pivot = CreatePivot_(nullptr);
  Mesh* cube = CreateCube_(pivot);
  Camera* camera = CreateCamera_(nullptr);
  Light* light = CreateLight_(3, nullptr);
  Sprite* sprite = CreateSprite_(nullptr);
  struct Case {
    Entity* source;
    const char* class_name;
    std::function<bool(Entity*)> is_class;
  } cases[] = {
      {pivot, "Pivot", [](Entity* e) { return dynamic_cast<Pivot*>(e) != nullptr; }},
      {camera, "Camera", [](Entity* e) { return dynamic_cast<Camera*>(e) != nullptr; }},
      {light, "Light", [](Entity* e) { return dynamic_cast<Light*>(e) != nullptr; }},
      {cube, "Mesh", [](Entity* e) { return dynamic_cast<Mesh*>(e) != nullptr; }},
      {sprite, "Sprite", [](Entity* e) { return dynamic_cast<Sprite*>(e) != nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.class_name);
    Entity* copy = CopyEntity_(c.source, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(c.is_class(copy));
    EXPECT_STREQ(EntityClass_(copy), c.class_name);
    EXPECT_EQ(CountChildren_(copy), CountChildren_(c.source));
    FreeEntity_(copy);
  }
  // Freeing the pivot frees the cube below it: the registry loses both.
  const std::size_t before = Entity::entity_list.size();
  FreeEntity_(pivot);
  EXPECT_EQ(Entity::entity_list.size(), before - 2);
  FreeEntity_(camera);
  FreeEntity_(light);
  FreeEntity_(sprite);
}

// --- entity rows ----------------------------------------------------------------

// The appearance commands change the entity itself, never its children.
TEST(EntityCommands, AppearanceLeavesChildrenAlone) {
  Texture* texture = new Texture();
  struct Case {
    const char* name;
    std::function<void(Entity*)> apply;
    std::function<bool(const Brush&, int order)> changed;
  } cases[] = {
      // 51 / 255 = 0.2, 102 / 255 = 0.4.
      {"EntityColor_", [](Entity* e) { EntityColor_(e, 51, 102, 255); },
       [](const Brush& b, int) { return std::fabs(b.red - 0.2f) < 1e-6f && std::fabs(b.green - 0.4f) < 1e-6f; }},
      {"EntityAlpha_", [](Entity* e) { EntityAlpha_(e, 0.5f); }, [](const Brush& b, int) { return b.alpha == 0.5f; }},
      {"EntityShininess_", [](Entity* e) { EntityShininess_(e, 0.75f); },
       [](const Brush& b, int) { return b.shine == 0.75f; }},
      {"EntityBlend_", [](Entity* e) { EntityBlend_(e, 3); }, [](const Brush& b, int) { return b.blend == 3; }},
      {"EntityFX_", [](Entity* e) { EntityFX_(e, 4); }, [](const Brush& b, int) { return b.fx == 4; }},
      {"EntityOrder_", [](Entity* e) { EntityOrder_(e, 5); }, [](const Brush&, int order) { return order == 5; }},
      {"EntityTexture_", [texture](Entity* e) { EntityTexture_(e, texture, 0, 2); },
       [texture](const Brush& b, int) { return b.tex[2] == texture; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh* parent = CreateCube_(nullptr);
    Mesh* child = CreateCube_(parent);
    c.apply(parent);
    EXPECT_TRUE(c.changed(parent->brush, parent->order));
    EXPECT_FALSE(c.changed(child->brush, child->order));
    FreeEntity_(parent);
  }
  texture->FreeTexture();
}

TEST(EntityCommands, FieldRows) {
  Mesh* mesh = CreateCube_(nullptr);
  // The radius is stored negated and survives a bounds update.
  MeshCullRadius_(mesh, 5);
  EXPECT_EQ(mesh->cull_radius, -5.0f);
  mesh->reset_bounds = 1;
  GetBounds_(mesh);
  EXPECT_EQ(mesh->cull_radius, -5.0f);

  struct AnimCase {
    int mode, trans, animating;
  } anim_cases[] = {{0, 0, 0}, {1, 0, 1}, {3, 0, 1}, {0, 4, 1}, {2, 1, 1}};
  for (const AnimCase& c : anim_cases) {
    mesh->anim_mode = c.mode;
    mesh->anim_trans = c.trans;
    EXPECT_EQ(Animating_(mesh), c.animating) << c.mode << " " << c.trans;
  }
  mesh->anim_seq = 4;
  EXPECT_EQ(AnimSeq_(mesh), 4);

  PositionEntity_(mesh, 1, 2, 3, false);
  EXPECT_EQ(GetMatElement_(mesh, 3, 0), 0.0f);
  EXPECT_EQ(GetMatElement_(mesh, 0, 0), 0.0f);
  FreeEntity_(mesh);
}

TEST(EntityCommands, PointerArgumentsReachTheOperation) {
  // parent: a (with child c), b. Depth first: a, c, b.
  Pivot* parent = CreatePivot_(nullptr);
  Pivot* a = CreatePivot_(parent);
  Pivot* c = CreatePivot_(a);
  Pivot* b = CreatePivot_(parent);
  int counter = 0;
  EXPECT_EQ(GetChildFromAll_(parent, 2, &counter, nullptr), c);
  EXPECT_GE(counter, 2);  // counted through the caller's int
  counter = 0;
  EXPECT_EQ(GetChildFromAll_(parent, 3, &counter, nullptr), b);
  counter = 0;
  EXPECT_EQ(GetChildFromAll_(parent, 1, &counter, a), c);

  ScaleEntity_(a, 2, 3, 4, false);
  float x = 0, y = 0, z = 0;
  MQ_GetScaleXYZ_(c, &x, &y, &z);
  EXPECT_FLOAT_EQ(x, 2);
  EXPECT_FLOAT_EQ(y, 3);
  EXPECT_FLOAT_EQ(z, 4);

  // Null spaces are world space: the point comes back as it went in.
  TFormPoint_(1, 2, 3, nullptr, nullptr);
  EXPECT_FLOAT_EQ(TFormedX_(), 1);
  EXPECT_FLOAT_EQ(TFormedY_(), 2);
  EXPECT_FLOAT_EQ(TFormedZ_(), 3);
  FreeEntity_(parent);
}

// --- action rows ------------------------------------------------------------------

// Each action command supplies its kind and the arguments it does not take.
TEST(ActionCommands, KindsAndSuppliedArguments) {
  Pivot* ent = CreatePivot_(nullptr);
  Pivot* target = CreatePivot_(nullptr);
  // Global position (1, 2, 3): the newtonian action starts from it.
  PositionEntity_(ent, 1, 2, 3, true);
  struct Case {
    const char* name;
    std::function<Action*()> create;
    int kind;
    Entity* target;
    float a, b, c, rate;
  } cases[] = {
      {"ActMoveBy_", [&] { return ActMoveBy_(ent, 1, 2, 3, 0.5f); }, 1, nullptr, 1, 2, 3, 0.5f},
      {"ActTurnBy_", [&] { return ActTurnBy_(ent, 10, 20, 30, 0.25f); }, 2, nullptr, 10, 20, 30, 0.25f},
      {"ActVector_", [&] { return ActVector_(ent, 4, 5, 6); }, 3, nullptr, 4, 5, 6, 0},
      {"ActMoveTo_", [&] { return ActMoveTo_(ent, 7, 8, 9, 0.1f); }, 4, nullptr, 7, 8, 9, 0.1f},
      {"ActTurnTo_", [&] { return ActTurnTo_(ent, 40, 50, 60, 0.2f); }, 5, nullptr, 40, 50, 60, 0.2f},
      {"ActScaleTo_", [&] { return ActScaleTo_(ent, 2, 3, 4, 0.3f); }, 6, nullptr, 2, 3, 4, 0.3f},
      {"ActFadeTo_", [&] { return ActFadeTo_(ent, 0.5f, 0.01f); }, 7, nullptr, 0.5f, 0, 0, 0.01f},
      {"ActTintTo_", [&] { return ActTintTo_(ent, 255, 128, 0, 0.4f); }, 8, nullptr, 255, 128, 0, 0.4f},
      {"ActTrackByPoint_", [&] { return ActTrackByPoint_(ent, target, 1, 0, -1, 0.6f); }, 9, target, 1, 0, -1,
       0.6f},
      {"ActTrackByDistance_", [&] { return ActTrackByDistance_(ent, target, 5, 0.7f); }, 10, target, 5, 0, 0,
       0.7f},
      {"ActNewtonian_", [&] { return ActNewtonian_(ent, 0.9f); }, 11, nullptr, 1, 2, 3, 0.9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Action* action = c.create();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->act, c.kind);
    EXPECT_EQ(action->ent, ent);
    EXPECT_EQ(action->target, c.target);
    EXPECT_FLOAT_EQ(action->a, c.a);
    EXPECT_FLOAT_EQ(action->b, c.b);
    EXPECT_FLOAT_EQ(action->c, c.c);
    EXPECT_FLOAT_EQ(action->rate, c.rate);
    EXPECT_EQ(Action::action_list.back(), action);
    FreeAction_(action);
  }
  // Freed actions go at the next world update.
  UpdateWorld_(1);
  EXPECT_TRUE(Action::action_list.empty());
  FreeEntity_(ent);
  FreeEntity_(target);
}

// --- animation rows ------------------------------------------------------------------

TEST(AnimationCommands, CopyAnimationKeysOwnsItsArrays) {
  AnimationKeys empty;
  AnimationKeys* empty_copy = CopyAnimationKeys_(&empty);
  EXPECT_EQ(empty_copy->frames, 0);
  EXPECT_EQ(empty_copy->Entries(), 0u);
  delete empty_copy;

  AnimationKeys keys;
  keys.frames = 2;
  keys.Resize(3);
  keys.flags[1] = AnimationKeys::kPosition;
  keys.px[1] = 4;
  keys.qz[2] = 0.5f;
  AnimationKeys* copy = CopyAnimationKeys_(&keys);
  EXPECT_EQ(copy->frames, 2);
  EXPECT_EQ(copy->Entries(), 3u);
  EXPECT_EQ(copy->flags[1], AnimationKeys::kPosition);
  EXPECT_EQ(copy->px[1], 4);
  EXPECT_EQ(copy->qz[2], 0.5f);
  EXPECT_NE(copy->px.data(), keys.px.data());
  copy->px[1] = 9;
  keys.qz[2] = 1;
  EXPECT_EQ(keys.px[1], 4);
  EXPECT_EQ(copy->qz[2], 0.5f);
  delete copy;
}

// The bone list argument is a bones vector handed over by address.
TEST(AnimationCommands, CopyBonesListAppendsToTheGivenVector) {
  Mesh* mesh = CreateCube_(nullptr);
  std::vector<Bone*> list;
  CopyBonesList_(mesh, &list);
  EXPECT_TRUE(list.empty());  // no bones: the list is left as it was
  Bone* first = CreateBone_(mesh, mesh);
  Bone* second = CreateBone_(mesh, first);
  CopyBonesList_(mesh, &list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], first);
  EXPECT_EQ(list[1], second);
  // Into a mesh's own vector, through the address the accessor layer gives.
  Mesh* other = CreateMesh_(nullptr);
  CopyBonesList_(first, MeshBonesVar(other, 4));
  ASSERT_EQ(other->bones.size(), 1u);
  EXPECT_EQ(other->bones[0], second);
  other->bones.clear();  // the bone is the first mesh's
  FreeEntity_(other);
  FreeEntity_(mesh);
}

// --- shadow rows ------------------------------------------------------------------

TEST(ShadowCommands, FieldAndArgumentRows) {
  ShadowObject shadow;
  shadow.VCreated = 1;
  ResetShadow_(&shadow);
  EXPECT_EQ(shadow.VCreated, 0);

  // Whole numbers reach the engine: 255 / 255 = 1, 128.9 -> 128 and
  // 128 / 255 = 0.50196081.
  const float saved[4] = {ShadowObject::ShadowRed, ShadowObject::ShadowGreen, ShadowObject::ShadowBlue,
                          ShadowObject::ShadowAlpha};
  ShadowColor_(255, 0, 51, 128.9f);
  EXPECT_FLOAT_EQ(ShadowObject::ShadowRed, 1.0f);
  EXPECT_FLOAT_EQ(ShadowObject::ShadowGreen, 0.0f);
  EXPECT_FLOAT_EQ(ShadowObject::ShadowBlue, 0.2f);
  EXPECT_FLOAT_EQ(ShadowObject::ShadowAlpha, 0.50196081f);
  // Values no int can hold stop at the range's ends (not a number at 0),
  // rather than converting out of range.
  ShadowColor_(1e20f, -1e20f, std::nanf(""), 2147483648.0f);
  EXPECT_FLOAT_EQ(ShadowObject::ShadowRed, static_cast<float>(INT32_MAX / 255.0));
  EXPECT_FLOAT_EQ(ShadowObject::ShadowGreen, static_cast<float>(INT32_MIN / 255.0));
  EXPECT_FLOAT_EQ(ShadowObject::ShadowBlue, 0.0f);
  EXPECT_FLOAT_EQ(ShadowObject::ShadowAlpha, static_cast<float>(INT32_MAX / 255.0));
  ShadowObject::ShadowRed = saved[0];
  ShadowObject::ShadowGreen = saved[1];
  ShadowObject::ShadowBlue = saved[2];
  ShadowObject::ShadowAlpha = saved[3];

  FreeStencil_(nullptr);  // nothing to free
}

#ifdef __SANITIZE_ADDRESS__
// The sanitizer build reports a float converted to an int that cannot hold
// it, as the conversion above did before it stopped at the range's ends.
TEST(ShadowCommands, TheSanitizerBuildReportsOutOfRangeConversions) {
  EXPECT_DEATH(
      {
        volatile float big = 1e20f;
        volatile int whole = static_cast<int>(big);
        (void)whole;
      },
      "outside the range of representable values");
}
#endif

// --- camera rows ------------------------------------------------------------------

TEST(CameraCommands, ViewQueriesTakeTheCameraWhereTheyName) {
  Camera* camera = CreateCamera_(nullptr);
  CameraViewport_(camera, 0, 0, 640, 480);
  Mesh* ahead = CreateCube_(nullptr);
  PositionEntity_(ahead, 0, 0, 10, false);
  Mesh* behind = CreateCube_(nullptr);
  PositionEntity_(behind, 0, 0, -10, false);
  // The camera comes second in EntityInView_ and first in EntityInFrustum_.
  EXPECT_GT(EntityInView_(ahead, camera), 0.0f);
  EXPECT_EQ(EntityInView_(behind, camera), 0.0f);
  EXPECT_GT(EntityInFrustum_(camera, ahead), 0.0f);
  EXPECT_EQ(EntityInFrustum_(camera, behind), 0.0f);

  // A point straight ahead lands on the viewport's centre.
  CameraProject_(camera, 0, 0, 10);
  EXPECT_NEAR(ProjectedX_(), 320, 0.01);
  EXPECT_NEAR(ProjectedY_(), 240, 0.01);
  EXPECT_EQ(ProjectedZ_(), Camera::projected_z);
  FreeEntity_(ahead);
  FreeEntity_(behind);
  FreeEntity_(camera);
}

// The camera's rows of several numbers hand them on in the order they take
// them: each argument reaches its own field, read straight from the camera.
TEST(CameraCommands, SettingsReachTheirFieldsInArgumentOrder) {
  struct Case {
    const char* name;
    std::function<void(Camera*)> set;
    std::function<std::vector<float>(const Camera*)> read;
    std::vector<float> want;
  };
  const Case cases[] = {
      {"CameraFogRange_ (near, far)", [](Camera* c) { CameraFogRange_(c, 3, 30); },
       [](const Camera* c) { return std::vector<float>{c->fog_range_near, c->fog_range_far}; }, {3, 30}},
      {"CameraRange_ (near, far)", [](Camera* c) { CameraRange_(c, 0.5f, 700); },
       [](const Camera* c) { return std::vector<float>{c->range_near, c->range_far}; }, {0.5f, 700}},
      {"CameraFogColor_ (red, green, blue)", [](Camera* c) { CameraFogColor_(c, 51, 102, 153); },
       [](const Camera* c) { return std::vector<float>{c->fog_r, c->fog_g, c->fog_b}; }, {0.2f, 0.4f, 0.6f}},
      {"CameraClsColor_ (red, green, blue)", [](Camera* c) { CameraClsColor_(c, 153, 51, 102); },
       [](const Camera* c) { return std::vector<float>{c->cls_r, c->cls_g, c->cls_b}; }, {0.6f, 0.2f, 0.4f}},
      {"CameraClsMode_ (colour, depth)", [](Camera* c) { CameraClsMode_(c, 0, 1); },
       [](const Camera* c) {
         return std::vector<float>{static_cast<float>(c->cls_color), static_cast<float>(c->cls_zbuffer)};
       },
       {0, 1}},
      {"CameraViewport_ (x, y, width, height)", [](Camera* c) { CameraViewport_(c, 1, 2, 300, 200); },
       [](const Camera* c) {
         return std::vector<float>{static_cast<float>(c->vx), static_cast<float>(c->vy), static_cast<float>(c->vwidth),
                                   static_cast<float>(c->vheight)};
       },
       {1, 2, 300, 200}},
  };
  for (const Case& c : cases) {
    Camera* camera = CreateCamera_(nullptr);
    c.set(camera);
    const std::vector<float> got = c.read(camera);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6f) << c.name << ", argument " << i + 1;
    FreeEntity_(camera);
  }
}

// --- vector angles ------------------------------------------------------------------

TEST(VectorCommands, PitchAndYaw) {
  // pitch = -(atan2(sqrt(x^2 + z^2), y) - 90), 0 within 0.0001; yaw = atan2(-x, z).
  struct Case {
    float x, y, z, pitch, yaw;
  } cases[] = {
      {0, 1, 0, 90, 0},           // straight up: -(0 - 90)
      {0, -1, 0, -90, 0},         // straight down: -(180 - 90)
      {1, 0, 0, 0, -90},          // level: -(90 - 90)
      {-1, 0, 0, 0, 90},
      {0, 0, 1, 0, 0},
      {0, 5, 1, 78.690068f, 0},   // -(atan2(1, 5) = 11.309932 - 90)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.z));
    EXPECT_NEAR(VectorPitch_(c.x, c.y, c.z), c.pitch, 1e-4);
    EXPECT_NEAR(VectorYaw_(c.x, c.y, c.z), c.yaw, 1e-4);
  }
  EXPECT_EQ(VectorPitch_(1, 0, 0), 0.0f);
}

// --- matrix rows --------------------------------------------------------------------

TEST(MatrixCommands, ArgumentOrderAndResults) {
  Matrix m;
  Matrix out;
  // The rigid inverse of a translation by (1, 2, 3) moves back; m comes back.
  MatrixSetTranslate_(&m, 1, 2, 3);
  EXPECT_EQ(MatrixGetInverse_(&m, &out), &m);
  EXPECT_FLOAT_EQ(out.grid[3][0], -1);
  EXPECT_FLOAT_EQ(out.grid[3][1], -2);
  EXPECT_FLOAT_EQ(out.grid[3][2], -3);

  // Bit 0 of w makes a point: the translation (z stored negated) counts.
  // (1, 1, 1) -> engine (1, 1, -1) + (1, 2, 3) = (2, 3, 2) -> user (2, 3, -2).
  struct Case {
    int w;
    float x, y, z;
  } cases[] = {{1, 2, 3, -2}, {3, 2, 3, -2}, {0, 1, 1, 1}, {2, 1, 1, 1}};
  for (const Case& c : cases) {
    float x = 1, y = 1, z = 1;
    MatrixTransformVec_(&m, &x, &y, &z, c.w);
    EXPECT_FLOAT_EQ(x, c.x) << c.w;
    EXPECT_FLOAT_EQ(y, c.y) << c.w;
    EXPECT_FLOAT_EQ(z, c.z) << c.w;
  }

  // The quaternion comes w first: (w 0, x 0, y 1, z 0) is a half turn about
  // y, which keeps y and reverses x and z.
  MatrixFromQuaternion_(&m, 0, 0, 1, 0);
  EXPECT_FLOAT_EQ(m.grid[0][0], -1);
  EXPECT_FLOAT_EQ(m.grid[1][1], 1);
  EXPECT_FLOAT_EQ(m.grid[2][2], -1);
  EXPECT_FLOAT_EQ(m.grid[3][0], 0);  // translation cleared
  MatrixLoadIdentity_(&m);
  float w = 0, x = 9, y = 9, z = 9;
  MatrixToQuat_(&m, &w, &x, &y, &z);
  EXPECT_FLOAT_EQ(w, 1);
  EXPECT_FLOAT_EQ(x, 0);
  EXPECT_FLOAT_EQ(y, 0);
  EXPECT_FLOAT_EQ(z, 0);

  // Half of 180 degrees about y: w = cos 90 = 0, y = sin 90 = 1.
  float qx = 9, qy = 9, qz = 9, qw = 9;
  AxisAngleToQuat_(180, 0, 1, 0, &qx, &qy, &qz, &qw);
  EXPECT_NEAR(qw, 0, 1e-6);
  EXPECT_FLOAT_EQ(qy, 1);
  EXPECT_FLOAT_EQ(qx, 0);

  Matrix* copy = MatrixCopy_(&m);
  EXPECT_NE(copy, &m);
  EXPECT_EQ(std::memcmp(copy->grid, m.grid, sizeof m.grid), 0);
  delete copy;
}

// --- mesh and surface rows ------------------------------------------------------------

TEST(SurfaceCommands, FreeSurfaceLeavesEveryMesh) {
  Mesh* mesh = CreateCube_(nullptr);
  Surface* cube = GetSurface_(mesh, 1);
  Surface* far = CreateSurface_(mesh, nullptr);
  AddVertex_(far, 5, 0, 0, 0, 0, 0);
  AddVertex_(far, 5, 1, 0, 0, 0, 0);
  AddVertex_(far, 5, 0, 1, 0, 0, 0);
  AddTriangle_(far, 0, 1, 2);
  // The cube spans -1 to 1, the far surface sits at x = 5: width 6.
  EXPECT_FLOAT_EQ(MeshWidth_(mesh), 6);
  FreeSurface_(far);
  EXPECT_EQ(CountSurfaces_(mesh), 1);
  EXPECT_EQ(GetSurface_(mesh, 1), cube);
  EXPECT_EQ(GetSurface_(mesh, 2), nullptr);
  EXPECT_FLOAT_EQ(MeshWidth_(mesh), 2);  // the bounds forget the freed surface
  // A surface in no mesh frees just as well.
  FreeSurface_(CopySurface_(cube));
  FreeEntity_(mesh);  // frees the cube surface once, and only it
  EXPECT_EQ(FindSurface_(nullptr, nullptr), nullptr);
}

TEST(SurfaceCommands, TriangleCornersAreSixteenBit) {
  Mesh* mesh = CreateMesh_(nullptr);
  Surface* surf = CreateSurface_(mesh, nullptr);
  for (int i = 0; i < 3; ++i) AddVertex_(surf, static_cast<float>(i), 0, 0, 0, 0, 0);
  // 65536 + k arrives as k.
  EXPECT_EQ(AddTriangle_(surf, static_cast<uint16_t>(65536), static_cast<uint16_t>(65537),
                         static_cast<uint16_t>(65538)),
            1);
  EXPECT_EQ(TriangleVertex_(surf, 0, 0), 0);
  EXPECT_EQ(TriangleVertex_(surf, 0, 1), 1);
  EXPECT_EQ(TriangleVertex_(surf, 0, 2), 2);
  FreeEntity_(mesh);
}

// --- brush and texture rows -------------------------------------------------------------

TEST(BrushCommands, GlColourAndBlendFactors) {
  Brush* brush = CreateBrush_(255, 255, 255);
  EXPECT_EQ(BrushGLColor_(brush, 0.5f, 0.25f, 1.0f, 0.75f), brush);
  EXPECT_EQ(brush->red, 0.5f);
  EXPECT_EQ(brush->green, 0.25f);
  EXPECT_EQ(brush->blue, 1.0f);
  EXPECT_EQ(brush->alpha, 0.75f);
  BrushGLBlendFunc_(brush, 0x0302, 0x0303);  // GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA
  EXPECT_EQ(brush->blend, 6);
  EXPECT_EQ(brush->blend_src, 0x0302);
  EXPECT_EQ(brush->blend_dst, 0x0303);
  FreeBrush_(brush);
}

TEST(TextureCommands, CustomEnvironmentList) {
  Texture* texture = new Texture();
  TextureGLTexEnv_(texture, 10, 11, 12);
  TextureGLTexEnv_(texture, 20, 21, 22);
  TextureGLTexEnv_(texture, 30, 31, 32);
  EXPECT_EQ(texture->tex_env_count, 3);
  EXPECT_EQ(texture->blend, 6);
  EXPECT_EQ(texture->tex_env_param[2], 32);
  // Target 0 starts the list afresh with (0, pname, param).
  TextureGLTexEnv_(texture, 0, 41, 42);
  EXPECT_EQ(texture->tex_env_count, 1);
  EXPECT_EQ(texture->tex_env_target[0], 0);
  EXPECT_EQ(texture->tex_env_pname[0], 41);
  EXPECT_EQ(texture->tex_env_param[0], 42);
  // The list holds twelve entries; later ones are dropped, the first twelve
  // and the arrays after them stay as they were.
  for (int i = 1; i < 20; ++i) TextureGLTexEnv_(texture, 100 + i, 200 + i, 300 + i);
  EXPECT_EQ(texture->tex_env_count, 12);
  EXPECT_EQ(texture->tex_env_target[11], 111);
  EXPECT_EQ(texture->tex_env_pname[0], 41);
  EXPECT_EQ(texture->tex_env_param[0], 42);
  texture->FreeTexture();
}

TEST(TextureCommands, FieldRows) {
  Texture* texture = new Texture();
  texture->file = "bricks/wall.png";
  texture->width = 64;
  texture->height = 32;
  texture->flags = 9;
  const float u_scale = texture->u_scale;
  TextureFlags_(texture, 4);
  EXPECT_EQ(texture->flags, 4);
  EXPECT_EQ(texture->u_scale, u_scale);
  EXPECT_EQ(TextureWidth_(texture), 64);
  EXPECT_EQ(TextureHeight_(texture), 32);
  SetCubeFace_(texture, 5);
  SetCubeMode_(texture, 2);
  EXPECT_EQ(texture->cube_face, 5);
  EXPECT_EQ(texture->cube_mode, 2);
  const char* name = TextureName_(texture);
  texture->file = "other.png";
  EXPECT_STREQ(name, "bricks/wall.png");  // kept until the next TextureName_
  EXPECT_STREQ(TextureName_(texture), "other.png");
  texture->FreeTexture();
}

// --- shader material rows -------------------------------------------------------------------

TEST(ShaderCommands, WhereAShaderIsStored) {
  int storage[2] = {0, 0};
  Shader* shader = reinterpret_cast<Shader*>(&storage[0]);
  Shader* other = reinterpret_cast<Shader*>(&storage[1]);

  Mesh* mesh = CreateCube_(nullptr);
  Surface* second = CreateSurface_(mesh, nullptr);
  ShadeMesh_(mesh, shader);
  EXPECT_EQ(GetSurface_(mesh, 1)->ShaderMat, shader);
  EXPECT_EQ(second->ShaderMat, shader);
  ShadeSurface_(second, other);
  EXPECT_EQ(second->ShaderMat, other);
  EXPECT_EQ(GetSurface_(mesh, 1)->ShaderMat, shader);
  Mesh* empty = CreateMesh_(nullptr);
  ShadeMesh_(empty, shader);  // no surfaces: nothing to do

  // ShadeEntity_: a sprite is a mesh, a terrain keeps its own; pivots,
  // cameras and null are left alone.
  Sprite* sprite = CreateSprite_(nullptr);
  ShadeEntity_(sprite, shader);
  EXPECT_EQ(GetSurface_(sprite, 1)->ShaderMat, shader);
  Terrain* terrain = new Terrain();
  terrain->AttachNew(nullptr);
  ShadeEntity_(terrain, other);
  EXPECT_EQ(terrain->ShaderMat, other);
  Pivot* pivot = CreatePivot_(nullptr);
  Camera* camera = CreateCamera_(nullptr);
  ShadeEntity_(pivot, shader);
  ShadeEntity_(camera, shader);
  ShadeEntity_(nullptr, shader);

  // The ambient shader is what new surfaces start with.
  AmbientShader_(shader);
  Surface* fresh = CreateSurface_(empty, nullptr);
  EXPECT_EQ(fresh->ShaderMat, shader);
  EXPECT_EQ(second->ShaderMat, other);  // existing surfaces keep theirs
  AmbientShader_(nullptr);
  EXPECT_EQ(CreateSurface_(empty, nullptr)->ShaderMat, nullptr);

  for (Entity* ent : std::initializer_list<Entity*>{mesh, empty, sprite, terrain, pivot, camera}) {
    FreeEntity_(ent);
  }
}

}  // namespace
