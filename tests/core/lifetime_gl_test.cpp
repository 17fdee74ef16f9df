// Lifetimes at the engine level: every kind of object freed while others
// still point at it, in the orders that matter, and the world then updated,
// picked and drawn. The sanitizers judge most of it; the tests of single
// holders check that the pointer is gone, and what becomes of the holder.

#include "tests/support/gl_test.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "engine/content/terrain.h"
#include "engine/core/action.h"
#include "engine/core/camera.h"
#include "engine/core/collision_manager.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/shadow.h"
#include "engine/mesh/stencil.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

constexpr int kCentre = GlTest::kWidth / 2;

// A material that samples one texture unit.
const char* const kTextureVertex =
    "void main() { gl_Position = ftransform(); gl_TexCoord[0] = gl_MultiTexCoord0; }";
const char* const kTextureFragment =
    "uniform sampler2D tex; void main() { gl_FragColor = vec4(0.5) + texture2D(tex, gl_TexCoord[0].st); }";
// A material fed one vertex attribute from a surface named by UseSurface.
const char* const kFedVertex =
    "attribute vec3 offset; varying vec3 shade; "
    "void main() { shade = offset; gl_Position = ftransform(); }";
const char* const kFedFragment = "varying vec3 shade; void main() { gl_FragColor = vec4(0.5 + 0.001 * shade, 1.0); }";

bool Lists(const std::list<Entity*>& list, const Entity* e) { return std::find(list.begin(), list.end(), e) != list.end(); }

// What a case frees, one object (and whatever goes with it) per step.
enum class Free {
  kHolder,          // the pivot above the cube: cube, child and their surfaces go too
  kCube,            // a mesh with a child, a shadow, actions and collisions
  kChild,           // a mesh child drawn with the fed material
  kCubeSurface,     // the cube's surface, on its own
  kSourceSurface,   // the surface a material is fed from
  kBrush,           // a free-standing brush with the texture in a slot
  kTexture,         // in brush slots, a material's slot and the cube's brush
  kTexturesCleared, // ClearWorld(0, 0, 1): the same texture, listed
  kMaterial,        // drawn by the cube's surface and the terrain
  kFed,             // drawn by the child's surface
  kStencil,
  kMaskParent,      // the pivot a mask mesh was taken from
  kMask,            // a mask mesh, freed as an entity
  kTerrain,         // a terrain with a material and a mask mesh taken from it
  kShadow,
  kShadowVolume,    // the shadow's volume mesh, freed as an entity
  kAction,
  kBone,            // the middle one of three
  kEntitiesCleared, // ClearWorld(1, 0, 0)
};

class LifetimeTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    GraphicsInit();
    Global::width = kWidth;
    Global::height = kHeight;
    camera = Camera::CreateCamera(nullptr);
    camera->CameraViewport(0, 0, kWidth, kHeight);
    camera->CameraClsColor(0, 0, 255);
    light = Light::CreateLight(1, nullptr);
    light->TurnEntity(45, 30, 0);

    // Listed as a loaded texture would be, so ClearWorld frees it too.
    texture = Texture::CreateTexture(4, 4, 0);
    texture_name = texture->texture;
    Texture::tex_list.push_back(texture);

    material = Shader::CreateShaderMaterial("lifetime");
    material->CreateShader(kTextureVertex, kTextureFragment);
    material->ShaderTexture("tex", 0, texture);
    fed = Shader::CreateShaderMaterial("fed");
    fed->CreateShader(kFedVertex, kFedFragment);

    holder = Pivot::CreatePivot(nullptr);
    cube = Mesh::CreateCube(holder);
    cube->PositionEntity(0, 0, 5);
    cube->EntityTexture(texture);
    cube->GetSurface(1)->ShaderMat = material;
    cube->EntityPickMode(2);
    cube->EntityType(1);
    child = Mesh::CreateCube(cube);
    child->PositionEntity(1.5f, 0, 0);
    child->ScaleEntity(0.5f, 0.5f, 0.5f);
    child->GetSurface(1)->ShaderMat = fed;
    child->EntityPickMode(2);
    child->EntityType(2);
    Collisions(1, 2, 2, 1);

    // The same cube shape as the child, so the fed attribute reads no
    // further than the source's array.
    source = Mesh::CreateCube(nullptr);
    source->PositionEntity(0, 0, -50);
    fed->UseSurface("offset", source->GetSurface(1), 1);

    terrain = Terrain::CreateTerrain(16, nullptr);
    terrain->PositionEntity(-8, -4, 0);
    terrain->ShaderMat = material;
    terrain->EntityPickMode(2);

    stencil = Stencil::CreateStencil();
    mask_parent = Pivot::CreatePivot(nullptr);
    mask_parent->PositionEntity(0, 2, 0);
    mask = Mesh::CreateCube(mask_parent);
    mask->PositionEntity(0, 0, 8);
    stencil->StencilMesh(mask, 1);
    terrain_mask = Mesh::CreateCube(terrain);
    stencil->StencilMesh(terrain_mask, -1);

    shadow = ShadowObject::CreateShadow(cube, 0);

    brush = Brush::CreateBrush(255, 0, 0);
    brush->BrushTexture(texture, 0, 0);

    turn = Action::CreateAction(cube, Action::kTurnBy, nullptr, 0, 90, 0, 1);
    Action* then = Action::CreateAction(mask, Action::kMoveBy, nullptr, 0, 0, 1, 0.1f);
    turn->AppendAction(then);
    Action::CreateAction(child, Action::kTrackByDistance, cube, 2, 0, 0, 0.1f);
    Action::CreateAction(source, Action::kTrackByPoint, terrain, 0, 0, 0, 0.1f);

    skinned = Mesh::CreateCube(nullptr);
    skinned->PositionEntity(-2, 0, 6);
    Entity* parent = skinned;
    for (int i = 0; i < 3; ++i) {
      Bone* bone = skinned->CreateBone(parent);
      bone->keys->frames = 4;
      bone->keys->Resize(5);
      parent = bone;
    }
    skinned->anim_seqs_last[0] = 4;
    for (int v = 0; v < skinned->GetSurface(1)->CountVertices(); ++v) {
      skinned->SkinMesh(1, v, 1 + v % 3, 0.5f, 1 + (v + 1) % 3, 0.3f, 1 + (v + 2) % 3, 0.2f, 0, 0);
    }
    skinned->Animate(1, 1.0f, 0, 0);
  }

  void TearDown() override {
    Stencil::NoStencil();
    // A freed stencil gives its masks back to the tree, whose walk below
    // then frees them.
    if (stencil != nullptr) stencil->FreeStencil();
    if (shadow != nullptr) shadow->FreeShadow();
    if (material != nullptr) material->FreeShader();
    if (fed != nullptr) fed->FreeShader();
    if (brush != nullptr) brush->FreeBrush();
    if (texture != nullptr) texture->FreeTexture();
    glDeleteTextures(1, &texture_name);
    ClearCollisions();
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    for (int round = 0; round < 4 && !Action::action_list.empty(); ++round) {
      for (Action* a : Action::action_list) a->FreeAction();
      UpdateActions();
    }
    EXPECT_TRUE(Action::action_list.empty());
    EXPECT_TRUE(Entity::entity_list.empty());
    EXPECT_TRUE(Stencil::stencil_list.empty());
    EXPECT_TRUE(ShadowObject::shadow_list.empty());
    EXPECT_TRUE(Terrain::terrain_list.empty());
    ambient_shader = nullptr;
    camera_in_use = nullptr;
    glUseProgram(0);
    current_program = 0;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  void Apply(Free step) {
    switch (step) {
      case Free::kHolder:
        if (holder != nullptr) holder->FreeEntity();
        holder = nullptr;
        cube = child = nullptr;
        break;
      case Free::kCube:
        if (cube != nullptr) cube->FreeEntity();
        cube = child = nullptr;
        break;
      case Free::kChild:
        if (child != nullptr) child->FreeEntity();
        child = nullptr;
        break;
      case Free::kCubeSurface:
        if (cube != nullptr && cube->CountSurfaces() > 0) delete cube->GetSurface(1);
        break;
      case Free::kSourceSurface:
        if (source != nullptr && source->CountSurfaces() > 0) delete source->GetSurface(1);
        break;
      case Free::kBrush:
        if (brush != nullptr) brush->FreeBrush();
        brush = nullptr;
        break;
      case Free::kTexture:
        if (texture != nullptr) texture->FreeTexture();
        texture = nullptr;
        break;
      case Free::kTexturesCleared:
        ClearWorld(0, 0, 1);
        texture = nullptr;
        break;
      case Free::kMaterial:
        if (material != nullptr) material->FreeShader();
        material = nullptr;
        break;
      case Free::kFed:
        if (fed != nullptr) fed->FreeShader();
        fed = nullptr;
        break;
      case Free::kStencil:
        if (stencil != nullptr) stencil->FreeStencil();
        stencil = nullptr;
        break;
      case Free::kMaskParent:
        if (mask_parent != nullptr) mask_parent->FreeEntity();
        // A mask given back to it by a freed stencil goes with it.
        if (stencil == nullptr) mask = nullptr;
        mask_parent = nullptr;
        break;
      case Free::kMask:
        if (mask != nullptr) mask->FreeEntity();
        mask = nullptr;
        break;
      case Free::kTerrain:
        if (terrain != nullptr) terrain->FreeEntity();
        if (stencil == nullptr) terrain_mask = nullptr;
        terrain = nullptr;
        break;
      case Free::kShadow:
        if (shadow != nullptr) shadow->FreeShadow();
        shadow = nullptr;
        break;
      case Free::kShadowVolume:
        if (shadow != nullptr && shadow->ShadowMesh != nullptr) shadow->ShadowMesh->FreeEntity();
        break;
      case Free::kAction:
        if (turn != nullptr) turn->FreeAction();
        turn = nullptr;
        break;
      case Free::kBone:
        if (skinned != nullptr && skinned->bones.size() > 1 && skinned->bones[1] != nullptr) {
          // Its child bone goes with it; the first keeps its place.
          skinned->bones[1]->FreeEntity();
        }
        break;
      case Free::kEntitiesCleared:
        ClearWorld(1, 0, 0);
        camera = nullptr;
        light = nullptr;
        holder = nullptr;
        cube = child = nullptr;
        source = skinned = nullptr;
        terrain = nullptr;
        mask_parent = nullptr;
        // Masks held by a live stencil are out of the tree and stay.
        if (stencil == nullptr) mask = terrain_mask = nullptr;
        break;
    }
  }

  void MaskOutlivesItsParent(Free step);

  // Updates, moves the masks, picks and draws, as a program would next.
  void Exercise() {
    if (camera == nullptr) {
      camera = Camera::CreateCamera(nullptr);
      camera->CameraClsColor(0, 0, 255);
    }
    for (Mesh* m : {mask, terrain_mask}) {
      if (m == nullptr) continue;
      m->PositionEntity(0.5f, 0.5f, 8);
      m->TurnEntity(0, 10, 0);
      (void)m->EntityX(1);
    }
    for (int i = 0; i < 3; ++i) UpdateWorld(1.0f);
    if (stencil != nullptr) {
      stencil->UseStencil();
      Stencil::NoStencil();
    }
    RenderWorld();
    (void)CameraPick(camera, kCentre, kCentre);
    (void)LinePick(0, 0, -10, 0, 0, 30);
    (void)LinePick(-4, 10, 8, 0, -30, 0);
    if (cube != nullptr && cube->CountSurfaces() > 0) {
      // Something was drawn over the clear colour where the cube stands.
      EXPECT_FALSE(Near(ReadPixel(kCentre, kCentre), 0, 0, 255));
    }
  }

  Camera* camera = nullptr;
  Light* light = nullptr;
  Texture* texture = nullptr;
  GLuint texture_name = 0;
  Shader* material = nullptr;
  Shader* fed = nullptr;
  Pivot* holder = nullptr;
  Mesh* cube = nullptr;
  Mesh* child = nullptr;
  Mesh* source = nullptr;
  Terrain* terrain = nullptr;
  Stencil* stencil = nullptr;
  Pivot* mask_parent = nullptr;
  Mesh* mask = nullptr;
  Mesh* terrain_mask = nullptr;
  ShadowObject* shadow = nullptr;
  Brush* brush = nullptr;
  Action* turn = nullptr;
  Mesh* skinned = nullptr;
};

struct Order {
  const char* name;
  std::vector<Free> steps;
};

// Each order is one test run on a fresh scene. Holders first and held
// objects first both appear wherever the two differ.
const std::vector<Order>& Orders() {
  static const std::vector<Order> orders = {
      {"nothing", {}},
      {"holder pivot", {Free::kHolder}},
      {"cube with child, shadow and actions", {Free::kCube}},
      {"child mesh", {Free::kChild}},
      {"child then cube", {Free::kChild, Free::kCube}},
      {"cube surface", {Free::kCubeSurface}},
      {"cube surface then cube", {Free::kCubeSurface, Free::kCube}},
      {"fed surface", {Free::kSourceSurface}},
      {"fed surface then its material", {Free::kSourceSurface, Free::kFed}},
      {"fed material then its surface", {Free::kFed, Free::kSourceSurface}},
      {"brush", {Free::kBrush}},
      {"texture", {Free::kTexture}},
      {"texture then brush", {Free::kTexture, Free::kBrush}},
      {"brush then texture", {Free::kBrush, Free::kTexture}},
      {"texture then material", {Free::kTexture, Free::kMaterial}},
      {"material then texture", {Free::kMaterial, Free::kTexture}},
      {"textures cleared", {Free::kTexturesCleared}},
      {"material", {Free::kMaterial}},
      {"material then terrain", {Free::kMaterial, Free::kTerrain}},
      {"terrain then material", {Free::kTerrain, Free::kMaterial}},
      {"stencil", {Free::kStencil}},
      {"mask parent", {Free::kMaskParent}},
      {"mask parent then stencil", {Free::kMaskParent, Free::kStencil}},
      {"stencil then mask parent", {Free::kStencil, Free::kMaskParent}},
      {"mask then stencil", {Free::kMask, Free::kStencil}},
      {"terrain then stencil", {Free::kTerrain, Free::kStencil}},
      {"stencil then terrain", {Free::kStencil, Free::kTerrain}},
      {"shadow", {Free::kShadow}},
      {"caster then shadow", {Free::kCube, Free::kShadow}},
      {"shadow volume", {Free::kShadowVolume}},
      {"shadow volume then shadow", {Free::kShadowVolume, Free::kShadow}},
      {"action", {Free::kAction}},
      {"action then the entity it moves", {Free::kAction, Free::kCube}},
      {"bone", {Free::kBone}},
      {"bone then its mesh", {Free::kBone, Free::kEntitiesCleared}},
      {"entities cleared", {Free::kEntitiesCleared}},
      {"entities cleared then stencil and shadow", {Free::kEntitiesCleared, Free::kStencil, Free::kShadow}},
      {"entities cleared then shadow volume", {Free::kEntitiesCleared, Free::kShadowVolume, Free::kShadow}},
      {"entities and textures cleared, then material",
       {Free::kEntitiesCleared, Free::kTexturesCleared, Free::kMaterial}},
  };
  return orders;
}

class LifetimeOrderTest : public LifetimeTest, public ::testing::WithParamInterface<Order> {};

TEST_P(LifetimeOrderTest, FreesThenUpdatesPicksAndDrawsCleanly) {
  Exercise();  // every holder has been used once before anything goes
  for (Free step : GetParam().steps) {
    Apply(step);
    Exercise();
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, LifetimeOrderTest, ::testing::ValuesIn(Orders()),
                         [](const ::testing::TestParamInfo<Order>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST_F(LifetimeTest, AFreedMaterialLeavesTheTerrainAndEverySurfaceDrawingWithIt) {
  // Terrains are not in entity_list; neither is a collapsed mesh.
  Mesh* collapsed = Mesh::CollapseAnimMesh(source, nullptr);
  collapsed->GetSurface(1)->ShaderMat = material;
  material->FreeShader();
  material = nullptr;
  EXPECT_EQ(terrain->ShaderMat, nullptr);
  EXPECT_EQ(cube->GetSurface(1)->ShaderMat, nullptr);
  EXPECT_EQ(collapsed->GetSurface(1)->ShaderMat, nullptr);
  EXPECT_EQ(child->GetSurface(1)->ShaderMat, fed);
  Exercise();
  collapsed->FreeEntity();
}

TEST_F(LifetimeTest, AFreedTextureLeavesEveryMaterialSlot) {
  struct Case {
    const char* what;
    bool cleared;
  } cases[] = {{"FreeTexture", false}, {"ClearWorld(0, 0, 1)", true}};
  for (const Case& c : cases) {
    Texture* t = Texture::CreateTexture(4, 4, 0);
    Texture::tex_list.push_back(t);
    Shader* other = Shader::CreateShaderMaterial("other");
    material->ShaderTexture("tex", 1, t);
    other->ShaderTexture("tex", 3, t);
    const GLuint name = t->texture;
    if (c.cleared) {
      ClearWorld(0, 0, 1);
      texture = nullptr;  // listed too
    } else {
      t->FreeTexture();
    }
    ASSERT_NE(material->slots[1], nullptr) << c.what;
    EXPECT_EQ(material->slots[1]->tex, nullptr) << c.what;
    EXPECT_EQ(other->slots[3]->tex, nullptr) << c.what;
    // Slot 0 holds the fixture's texture, freed only by the clear.
    EXPECT_EQ(material->slots[0]->tex, c.cleared ? nullptr : texture) << c.what;
    Exercise();
    other->FreeShader();
    glDeleteTextures(1, &name);
  }
}

TEST_F(LifetimeTest, AFreedSurfaceNoLongerFeedsAMaterial) {
  Surface* fed_from = source->GetSurface(1);
  fed->UseFloat("unused", &light->Range);
  ASSERT_EQ(fed->params.size(), 2u);
  delete fed_from;
  ASSERT_EQ(fed->params.size(), 1u);
  EXPECT_EQ(fed->params[0].type, Shader::kParamFloat);
  EXPECT_EQ(source->CountSurfaces(), 0);
  Exercise();
}

// The mask under the freed pivot keeps no pointer to it: it is placed as if
// it had no parent, and the stencil's free gives it back to the root.
void LifetimeTest::MaskOutlivesItsParent(Free step) {
  Apply(step);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->parent, nullptr);
  mask->PositionEntity(1, 2, 3);
  mask->TurnEntity(0, 90, 0);
  EXPECT_FLOAT_EQ(mask->EntityX(1), 1);
  EXPECT_FLOAT_EQ(mask->EntityZ(1), 3);
  Exercise();
  stencil->FreeStencil();
  stencil = nullptr;
  EXPECT_TRUE(Lists(root_ent->child_list, mask));
}

TEST_F(LifetimeTest, AMaskMeshOutlivesThePivotItWasTakenFrom) { MaskOutlivesItsParent(Free::kMaskParent); }

TEST_F(LifetimeTest, AMaskMeshOutlivesTheWorldItWasTakenFrom) { MaskOutlivesItsParent(Free::kEntitiesCleared); }

TEST_F(LifetimeTest, FreeStencilGivesATerrainsMaskBackToTheTerrain) {
  stencil->FreeStencil();
  stencil = nullptr;
  EXPECT_EQ(terrain_mask->parent, terrain);
  EXPECT_TRUE(Lists(terrain->child_list, terrain_mask));
  EXPECT_FALSE(Lists(root_ent->child_list, terrain_mask));
  // The mask under the pivot goes back there as before.
  EXPECT_EQ(mask->parent, mask_parent);
  EXPECT_TRUE(Lists(mask_parent->child_list, mask));
  Exercise();
}

}  // namespace
