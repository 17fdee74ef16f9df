// Every pointer field of the entity, camera, light, mesh, sprite, terrain,
// surface, texture and brush handles aims at the engine member of its name
// (a held field at what the member holds), and every object field is the
// handle of the engine object the member names. A field bound through a
// neighbouring id shows as another address.

#include <string>
#include <type_traits>
#include <vector>

#include "api/commands/internal.h"
#include "api/wrapper/t_brush.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_light.h"
#include "api/wrapper/t_matrix.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_shader.h"
#include "api/wrapper/t_surface.h"
#include "api/wrapper/t_terrain.h"
#include "api/wrapper/t_texture.h"
#include "engine/content/terrain.h"
#include "engine/core/camera.h"
#include "engine/core/light.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"
#include "tests/support/gl_test.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace {

class FieldBindingsTest : public GlTest {
 protected:
  static void SetUpTestSuite() {
    InitWrapperModule();
    if (TGlobal::root_ent == nullptr) TGlobal::InitGlobals();
  }
  void TearDown() override {
    for (TEntity* ent : TEntity::entity_list->Of<TEntity>()) ent->FreeEntity();
  }
};

// Where a field must point for this engine member: the member itself, or
// what the member holds (the first element of an array or vector, the
// characters of a text, the target of a pointer).
template <class T>
const void* Where(const T& member) {
  if constexpr (std::is_array_v<T>) {
    return &member[0];
  } else if constexpr (std::is_pointer_v<T>) {
    return member;
  } else {
    return &member;
  }
}
const void* Where(const std::string& member) { return member.c_str(); }
template <class T>
const void* Where(const std::vector<T>& member) {
  return member.data();
}

template <class F, class M>
void ExpectAt(const char* name, const F* field, const M& member) {
  EXPECT_EQ(static_cast<const void*>(field), Where(member)) << name;
}

// One check per row of a type's field table: `handle` and `engine` in scope.
#define EXPECT_FIELD(type, field, accessor, id) ExpectAt(#field, handle->field, engine->field);

TEST_F(FieldBindingsTest, EntityAndCameraFields) {
  Camera* engine = CreateCamera_(nullptr);
  TCamera* handle = TCamera::CreateObject(engine);
  // Values that differ per member, so that the engine's own arrays are
  // filled before the fields are compared.
  engine->anim_seqs_first = {3, 4};
  engine->anim_seqs_last = {5, 6};
  handle->InitFields();
  TENTITY_FIELDS(EXPECT_FIELD)
  TCAMERA_FIELDS(EXPECT_FIELD)
  EXPECT_EQ(handle->mat, TMatrix::GetObject(&engine->mat));
  EXPECT_EQ(handle->rotmat, TMatrix::GetObject(&engine->rotmat));
  EXPECT_EQ(handle->old_mat, TMatrix::GetObject(&engine->old_mat));
  EXPECT_NE(handle->mat, handle->rotmat);
  EXPECT_EQ(handle->brush, TBrush::GetObject(&engine->brush));
  EXPECT_EQ(handle->parent, TEntity::GetObject(engine->parent));
}

TEST_F(FieldBindingsTest, LightFields) {
  Light* engine = CreateLight_(2, nullptr);
  TLight* handle = TLight::CreateObject(engine);
  TLIGHT_FIELDS(EXPECT_FIELD)
}

TEST_F(FieldBindingsTest, MeshSpriteAndSurfaceFields) {
  {
    Mesh* engine = CreateCube_(nullptr);
    TMesh* handle = TMesh::CreateObject(engine);
    TMESH_FIELDS(EXPECT_FIELD)
    EXPECT_EQ(handle->mat_sp, TMatrix::GetObject(&engine->mat_sp));
  }
  {
    Sprite* engine = CreateSprite_(nullptr);
    TSprite* handle = TSprite::CreateObject(engine);
    TSPRITE_FIELDS(EXPECT_FIELD)
  }
  Mesh* mesh = CreateCube_(nullptr);
  TShader* shader = TShader::CreateObject(CreateShader_("plain", "", ""));
  Surface* engine = GetSurface_(mesh, 1);
  ShadeSurface_(engine, shader->instance);
  engine->vert_bone1_no.assign(engine->vert_coords.size() / 3, 1);
  engine->vert_bone2_no.assign(engine->vert_coords.size() / 3, 2);
  engine->vert_bone3_no.assign(engine->vert_coords.size() / 3, 3);
  engine->vert_bone4_no.assign(engine->vert_coords.size() / 3, 4);
  engine->vert_weight1.assign(engine->vert_coords.size() / 3, 0.1f);
  engine->vert_weight2.assign(engine->vert_coords.size() / 3, 0.2f);
  engine->vert_weight3.assign(engine->vert_coords.size() / 3, 0.3f);
  engine->vert_weight4.assign(engine->vert_coords.size() / 3, 0.4f);
  TSurface* handle = TSurface::CreateObject(engine);
  TSURFACE_FIELDS(EXPECT_FIELD)
  EXPECT_EQ(handle->brush, TBrush::GetObject(engine->brush));
  EXPECT_EQ(handle->ShaderMat, shader);
  TMesh::CreateObject(mesh);
  shader->FreeShader();
}

TEST_F(FieldBindingsTest, TerrainFields) {
  Terrain* engine = Terrain::CreateTerrain(4, nullptr);
  engine->size = 4.0f;
  engine->vsize = 5.0f;
  engine->level2dzsize[0] = 6.0f;
  TShader* shader = TShader::CreateObject(CreateShader_("plain", "", ""));
  engine->ShaderMat = shader->instance;
  TCamera* eye = TCamera::CreateObject(CreateCamera_(nullptr));
  engine->eyepoint = static_cast<Camera*>(eye->instance);
  TTerrain* handle = TTerrain::CreateObject(engine);
  TTERRAIN_FIELDS(EXPECT_FIELD)
  // Read through the fields, each gives its own member's value.
  EXPECT_FLOAT_EQ(*handle->size, 4.0f);
  EXPECT_FLOAT_EQ(*handle->vsize, 5.0f);
  EXPECT_FLOAT_EQ(handle->level2dzsize[0], 6.0f);
  EXPECT_EQ(handle->eyepoint, eye);
  EXPECT_EQ(handle->ShaderMat, shader);
  EXPECT_TRUE(TTerrain::terrain_list->Contains(handle));
  engine->ShaderMat = nullptr;
  shader->FreeShader();
}

TEST_F(FieldBindingsTest, TextureAndBrushFields) {
  Texture* tex = CreateTexture_(4, 2, 1, 1);
  {
    Texture* engine = tex;
    TTexture* handle = TTexture::CreateObject(engine);
    TTEXTURE_FIELDS(EXPECT_FIELD)
    EXPECT_EQ(*handle->width, 4);
    EXPECT_EQ(*handle->height, 2);
  }
  Brush* engine = CreateBrush_(255, 0, 0);
  BrushTexture_(engine, tex, 0, 3);
  TBrush* handle = TBrush::CreateObject(engine);
  TBRUSH_FIELDS(EXPECT_FIELD)
  for (int i = 0; i < TBrush::kTextures; ++i) {
    EXPECT_EQ(handle->tex[i], i == 3 ? TTexture::GetObject(tex) : nullptr) << "slot " << i;
  }
  handle->FreeBrush();
  FreeTexture_(tex);
}

#undef EXPECT_FIELD

}  // namespace
