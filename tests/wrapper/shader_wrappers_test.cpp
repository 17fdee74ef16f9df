// Shader, stencil and shadow handles on the shared display reopened by
// Graphics3D at 1024x768: variables read at every draw against values sent
// once, texture handles found or made, the stencil switch, and the frees of
// all three families, each of which must reach its engine object once.

#include <algorithm>
#include <list>
#include <string>
#include <type_traits>

#include "api/commands/commands.h"
#include "api/wrapper/cmd.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_global.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_shader.h"
#include "api/wrapper/t_surface.h"
#include "api/wrapper/t_texture.h"
#include "engine/core/entity.h"
#include "engine/core/global.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/shadow.h"
#include "engine/mesh/surface.h"
#include "tests/wrapper/wrapper_gl_fixture.h"

namespace {


const char* const kVertex = "void main() { gl_Position = ftransform(); }";
// Red from a uniform, so the drawn colour shows the value the shader got.
const char* const kLevelFragment = "uniform float level; void main() { gl_FragColor = vec4(level, 0.0, 0.0, 1.0); }";

class ShaderWrappers : public WrapperGlTest {
 protected:
  void TearDown() override {
    WrapperGlTest::TearDown();
    glUseProgram(0);
  }

  // A camera looking at a cube that fills the middle of the view, the
  // cube drawn with shader.
  static TMesh* ShadedCube(TShader* shader) {
    TCamera* cam = TCamera::CreateCamera(nullptr);
    cam->CameraClsColor(0, 0, 255);
    TMesh* cube = TMesh::CreateCube(nullptr);
    cube->PositionEntity(0, 0, 5, 0);
    Cmd::ShadeEntity(cube, shader);
    return cube;
  }
  static std::array<int, 4> Middle() { return ReadPixel(kW / 2, kH / 2); }

  static TShader* LevelShader() { return TShader::CreateShader("level", kVertex, kLevelFragment); }
};

// Red of a frame for a level: level * 255, give or take the framebuffer's
// rounding.
TEST_F(ShaderWrappers, UseFloatIsReadAtEveryDrawSetFloatOnlyAtTheCall) {
  TShader* used = LevelShader();
  ASSERT_NE(used, nullptr);
  float level = 1.0f;
  EXPECT_EQ(Cmd::UseFloat(used, "level", level), 0);
  ShadedCube(used);
  TGlobal::RenderWorld();
  EXPECT_TRUE(Near(Middle(), 255, 0, 0)) << Middle()[0];
  // Changed between frames: the next draw sends the new value.
  level = 0.5f;
  TGlobal::RenderWorld();
  EXPECT_TRUE(Near(Middle(), 128, 0, 0)) << Middle()[0];
  level = 0.0f;
  TGlobal::RenderWorld();
  EXPECT_TRUE(Near(Middle(), 0, 0, 0)) << Middle()[0];
  for (TEntity* ent : TEntity::entity_list->Of<TEntity>()) ent->FreeEntity();

  // A value passed once stays what the shader has, whatever the variable
  // it came from does afterwards.
  TShader* set = LevelShader();
  float once = 0.25f;
  EXPECT_EQ(Cmd::SetFloat(set, "level", once), 0);
  once = 1.0f;
  ShadedCube(set);
  TGlobal::RenderWorld();
  EXPECT_TRUE(Near(Middle(), 64, 0, 0)) << Middle()[0];
  TGlobal::RenderWorld();
  EXPECT_TRUE(Near(Middle(), 64, 0, 0)) << Middle()[0];

  Cmd::FreeShader(used);
  Cmd::FreeShader(set);
}

TEST_F(ShaderWrappers, ShaderTextureGivesTheTexturesHandleOrANewOne) {
  TShader* shader = LevelShader();
  TTexture* texture = TTexture::CreateTexture(8, 8, 1, 1);
  Texture* engine = texture->instance;
  EXPECT_EQ(Cmd::ShaderTexture(shader, texture, "tex", 0), texture);
  // A unit outside the range takes no texture.
  EXPECT_EQ(Cmd::ShaderTexture(shader, texture, "tex", -1), nullptr);
  // Once the handle has left the map, as a freed brush's texture handles
  // may, the texture gets a new one, filed under it.
  TTexture::FreeObject(engine);
  TTexture* fresh = Cmd::ShaderTexture(shader, texture, "tex", 1);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, texture);
  EXPECT_EQ(fresh->instance, engine);
  EXPECT_EQ(TTexture::GetObject(engine), fresh);
  Cmd::FreeShader(shader);
  FreeTexture_(engine);
}

TEST_F(ShaderWrappers, FreeingTheAmbientShaderClearsBothRecordsOfIt) {
  // Through the handle, and through the flat command alone.
  for (bool through_handle : {true, false}) {
    SCOPED_TRACE(through_handle ? "handle" : "flat");
    TShader* shader = LevelShader();
    Shader* engine = shader->instance;
    EXPECT_EQ(Cmd::AmbientShader(shader), 0);
    ASSERT_EQ(TGlobal::ambient_shader, shader);
    ASSERT_EQ(ambient_shader, engine);
    if (through_handle) {
      EXPECT_EQ(Cmd::FreeShader(shader), 0);
    } else {
      FreeShader_(engine);
    }
    EXPECT_EQ(ambient_shader, nullptr);
    EXPECT_EQ(TGlobal::ambient_shader, nullptr);
    EXPECT_EQ(TShader::GetObject(engine), nullptr);
    // New surfaces start without a shader.
    TMesh* mesh = TMesh::CreateMesh(nullptr);
    EXPECT_EQ(CreateSurface_(static_cast<Mesh*>(mesh->instance), nullptr)->ShaderMat, nullptr);
    mesh->FreeEntity();
  }
}

TEST_F(ShaderWrappers, ASecondFreeOfAShaderOrStencilReachesNoEngineObject) {
  // A second engine free would be a double delete, which the sanitizer
  // reports.
  TShader* shader = LevelShader();
  Shader* engine_shader = shader->instance;
  EXPECT_EQ(shader->FreeShader(), 0);
  EXPECT_EQ(shader->instance, nullptr);
  EXPECT_EQ(TShader::GetObject(engine_shader), nullptr);
  EXPECT_EQ(shader->FreeShader(), 0);
  EXPECT_EQ(Cmd::FreeShader(shader), 0);

  TMesh* cube = TMesh::CreateCube(nullptr);
  TStencil* stencil = TStencil::CreateStencil();
  ASSERT_NE(stencil, nullptr);
  Stencil* engine_stencil = stencil->instance;
  stencil->StencilMesh(cube, 1);
  EXPECT_EQ(stencil->FreeStencil(), 0);
  EXPECT_EQ(stencil->instance, nullptr);
  EXPECT_EQ(TStencil::GetObject(engine_stencil), nullptr);
  EXPECT_EQ(Cmd::FreeStencil(stencil), 0);
  // The mesh went back to the scene with the first free.
  const std::list<Entity*>& scene = root_ent->child_list;
  EXPECT_NE(std::find(scene.begin(), scene.end(), cube->instance), scene.end());
}

TEST_F(ShaderWrappers, UseStencilOfNullSwitchesTheStencilTestOff) {
  TMesh* cube = TMesh::CreateCube(nullptr);
  TStencil* stencil = Cmd::CreateStencil();
  Cmd::StencilMesh(stencil, cube, 1);
  EXPECT_EQ(Cmd::UseStencil(stencil), 0);
  EXPECT_EQ(glIsEnabled(GL_STENCIL_TEST), GL_TRUE);
  EXPECT_EQ(Cmd::UseStencil(nullptr), 0);
  EXPECT_EQ(glIsEnabled(GL_STENCIL_TEST), GL_FALSE);
  Cmd::FreeStencil(stencil);
}

TEST_F(ShaderWrappers, FreeShadowReleasesEverythingOnceAndOnlyOnce) {
  TMesh* caster = TMesh::CreateCube(nullptr);
  const int entities = StaticListSize(12, 1);
  TShadowObject* shadow = Cmd::CreateShadow(caster, 0);
  ASSERT_NE(shadow, nullptr);
  ShadowObject* engine = shadow->instance;
  TMesh* volume = shadow->ShadowMesh;
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(shadow->Parent, caster);
  EXPECT_EQ(StaticListSize(12, 1), entities + 1);  // the volume mesh
  ASSERT_TRUE(TShadowObject::shadow_list->Contains(shadow));
  const int listed = TShadowObject::shadow_list_id;
  const int mirrored = TEntity::entity_list_id;

  EXPECT_EQ(Cmd::FreeShadow(shadow), 0);
  EXPECT_EQ(shadow->exists, 0);
  EXPECT_EQ(shadow->ShadowMesh, nullptr);
  EXPECT_EQ(TShadowObject::GetObject(engine), nullptr);
  EXPECT_FALSE(TShadowObject::shadow_list->Contains(shadow));
  EXPECT_EQ(TShadowObject::shadow_list_id, listed - 1);
  // The volume's handle is released with it, not left behind for a later
  // mesh at the same address.
  EXPECT_EQ(volume->exists, 0);
  EXPECT_FALSE(TEntity::entity_list->Contains(volume));
  EXPECT_EQ(TEntity::entity_list_id, mirrored - 1);
  EXPECT_EQ(StaticListSize(12, 1), entities);
  EXPECT_EQ(StaticListSize(46, 1), 0);

  // Again: nothing more reaches the engine or the mirrors.
  EXPECT_EQ(shadow->FreeShadow(), 0);
  EXPECT_EQ(Cmd::ResetShadow(shadow), 0);
  EXPECT_EQ(TShadowObject::shadow_list_id, listed - 1);
  EXPECT_EQ(TEntity::entity_list_id, mirrored - 1);
}

// The lowest coordinate on one axis of the volume's corners.
float VolumeMin(const ShadowObject* shadow, int axis) {
  const Surface* s = shadow->ShadowVolume;
  float low = 1e30f;
  for (int v = 0; v < s->CountVertices(); ++v) {
    const float c[3] = {s->VertexX(v), s->VertexY(v), s->VertexZ(v)};
    low = std::min(low, c[axis]);
  }
  return low;
}

TEST_F(ShaderWrappers, ResetShadowMakesAStaticVolumeBuildAgain) {
  // A cube spanning -1 to 1 at the origin. The far cap pushes every corner
  // of the faces turned from the light away from it by its own offset from
  // the light (volume length 1): a light at height 10 sends the bottom
  // corners (y -1) to -1 + (-1 - 10) = -12; a light at x 10 sends the
  // corners at x -1 to -12 on x, and y -1 to -1 + (-1 - 0) = -2.
  TMesh* caster = TMesh::CreateCube(nullptr);
  TShadowObject* shadow = TShadowObject::CreateShadow(caster, 1);
  const ShadowObject* engine = shadow->instance;
  *TShadowObject::VolumeLength = 1.0f;
  auto light_at = [](float x, float y, float z) {
    *TShadowObject::light_x = x;
    *TShadowObject::light_y = y;
    *TShadowObject::light_z = z;
  };
  light_at(0, 10, 0);
  shadow->UpdateCaster();
  EXPECT_EQ(*shadow->VCreated, 1);
  EXPECT_NEAR(VolumeMin(engine, 1), -12.0f, 1e-4f);

  // Static: the light moves, the volume stays.
  light_at(10, 0, 0);
  shadow->UpdateCaster();
  EXPECT_NEAR(VolumeMin(engine, 1), -12.0f, 1e-4f);

  Cmd::ResetShadow(shadow);
  EXPECT_EQ(*shadow->VCreated, 0);
  shadow->UpdateCaster();
  EXPECT_EQ(*shadow->VCreated, 1);
  EXPECT_NEAR(VolumeMin(engine, 0), -12.0f, 1e-4f);
  EXPECT_NEAR(VolumeMin(engine, 1), -2.0f, 1e-4f);
  shadow->FreeShadow();
}

TEST(ShaderCommands, NullReceiversGiveZeroOrNull) {
  // No engine object is reached through Null.
  EXPECT_EQ(Cmd::FreeShader(nullptr), 0);
  EXPECT_EQ(Cmd::ShaderTexture(nullptr, nullptr, "tex", 0), nullptr);
  EXPECT_EQ(Cmd::SetFloat(nullptr, "level", 1.0f), 0);
  float variable = 0.0f;
  EXPECT_EQ(Cmd::UseFloat(nullptr, "level", variable), 0);
  EXPECT_EQ(Cmd::FreeStencil(nullptr), 0);
  EXPECT_EQ(Cmd::StencilMesh(nullptr, nullptr, 1), 0);
  EXPECT_EQ(Cmd::FreeShadow(nullptr), 0);
  EXPECT_EQ(Cmd::ResetShadow(nullptr), 0);
  // A type function's global command is a function of the same signature.
  static_assert(std::is_same_v<decltype(&Cmd::UseStencil), decltype(&TStencil::UseStencil)>);
  static_assert(std::is_same_v<decltype(&Cmd::CreateStencil), decltype(&TStencil::CreateStencil)>);
  static_assert(std::is_same_v<decltype(&Cmd::CreateShadow), decltype(&TShadowObject::CreateShadow)>);
  static_assert(std::is_same_v<decltype(&Cmd::LoadShader), decltype(&TShader::LoadShader)>);
}

}  // namespace
