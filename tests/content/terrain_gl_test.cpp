// Drawing terrains: what a camera looking at one shows, face culling and the
// depth state of ordered terrains, texture layers and GLSL materials.

#include "tests/support/scene_gl_test.h"

#include <vector>

#include "engine/content/terrain.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/texture.h"

namespace {

constexpr int kCentre = GlTest::kWidth / 2;

class TerrainGl : public SceneGlTest {
 protected:
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    EXPECT_TRUE(Terrain::terrain_list.empty());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // A flat, full-bright 64 terrain of one colour, its grid from x 0 to 64
  // and z 0 to -64.
  static Terrain* Flat(int r, int g, int b) {
    Terrain* t = Terrain::CreateTerrain(64, nullptr);
    t->UpdateNormals();
    t->EntityFX(1);
    t->EntityColor(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
    return t;
  }

  // Puts the camera at (x, y, z) looking straight down or up (the engine's
  // positive pitch turns the view up).
  void Look(float x, float y, float z, bool down) {
    camera->PositionEntity(x, y, z);
    camera->RotateEntity(down ? -90.0f : 90.0f, 0, 0);
    Entity::TFormVector(0, 0, 1, camera, nullptr);
    ASSERT_NEAR(tformed_y, down ? -1.0f : 1.0f, 1e-4f) << "the camera looks the way asked";
  }

};

TEST_F(TerrainGl, TerrainShowsItsColourWhereItLies) {
  Flat(255, 0, 0);
  // Above the grid's x = 0 edge: the right half of the view sees the
  // terrain, the left half (x < 0) sees nothing.
  Look(0, 30, -32, true);
  RenderWorld();
  EXPECT_TRUE(Near(ReadPixel(kCentre + 40, kCentre), 255, 0, 0));
  EXPECT_TRUE(Near(ReadPixel(kCentre - 40, kCentre), 0, 0, 0));
  EXPECT_GT(Terrain::triangleindex, 2);
  // Full-bright draws without normals; the cache says so.
  EXPECT_EQ(glIsEnabled(GL_NORMAL_ARRAY), GL_FALSE);
  EXPECT_EQ(Global::fx1, 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TerrainGl, BackFacesShowOnlyWithFx16) {
  struct Case {
    const char* name;
    bool from_above;
    int fx;
    bool seen;
  };
  const Case cases[] = {
      {"from above", true, 1, true},
      {"from below, culled", false, 1, false},
      {"from below, both faces", false, 1 | 16, true},
  };
  Terrain* t = Flat(0, 255, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t->EntityFX(c.fx);
    Look(32, c.from_above ? 30.0f : -30.0f, -32, c.from_above);
    RenderWorld();
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, c.seen ? 255 : 0, 0));
    EXPECT_EQ(glIsEnabled(GL_CULL_FACE), (c.fx & 16) ? GL_FALSE : GL_TRUE);
  }
}

TEST_F(TerrainGl, OrderedTerrainWritesNoDepthAndLeavesDepthWritesOn) {
  // A blue cube under the terrain, seen from above: the terrain, drawn
  // first, hides it through the depth buffer unless it wrote no depth.
  Terrain* t = Flat(255, 0, 0);
  Mesh* cube = Mesh::CreateCube(nullptr);
  cube->PositionEntity(32, -10, -32);
  cube->ScaleEntity(5, 5, 5);
  cube->EntityFX(1);
  cube->EntityColor(0, 0, 255);
  Look(32, 30, -32, true);
  struct Case {
    int order;
    int r, b;
  };
  const Case cases[] = {{0, 255, 0}, {1, 0, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    t->EntityOrder(c.order);
    RenderWorld();
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), c.r, 0, c.b));
    GLboolean writes = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
    EXPECT_EQ(writes, GL_TRUE) << "the next frame's depth clear needs it";
  }
}

TEST_F(TerrainGl, TextureLayersModulateAndFilterLinearly) {
  Terrain* t = Flat(255, 255, 255);
  Texture* tex = Texture::CreateTexture(4, 4, 1);
  tex->flags = Texture::kFlagColour;  // no mipmaps: the default filter would add flag 8
  std::vector<unsigned char> px(4 * 4 * 4, 0);
  for (size_t i = 0; i < px.size(); i += 4) px[i + 1] = px[i + 3] = 255;
  glBindTexture(GL_TEXTURE_2D, tex->texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  t->EntityTexture(tex);
  Look(32, 30, -32, true);

  struct Case {
    int blend;
    GLint env;
  };
  // 2 and the custom mode 6 modulate (a terrain has no custom list).
  const Case cases[] = {{2, GL_MODULATE}, {6, GL_MODULATE}, {0, GL_REPLACE}, {3, GL_ADD}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blend);
    tex->blend = c.blend;
    RenderWorld();
    // White brush over a green texture: green whether modulated or
    // replaced; added, white plus green saturates to white.
    const int rb = c.env == GL_ADD ? 255 : 0;
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), rb, 255, rb));
    GLint env = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
    EXPECT_EQ(env, c.env);
  }

  // Without flag 8 the texture is minified linearly, never by nearest.
  GLint min_filter = 0;
  glBindTexture(GL_TEXTURE_2D, tex->texture);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
  EXPECT_EQ(min_filter, GL_LINEAR);
  // The layer's unit is put back: no texture and no coordinate array.
  EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), GL_FALSE);
  EXPECT_EQ(glIsEnabled(GL_TEXTURE_COORD_ARRAY), GL_FALSE);
  tex->FreeTexture();
}

// A GLSL material replaces the red brush colour with its own. The second
// case takes its positions from the split's vertex array (attribute kind 1):
// were the attribute not fed from the terrain's vertices, nothing would be
// drawn and the pixel would stay black.
TEST_F(TerrainGl, GlslMaterialDrawsTheTerrain) {
  struct Case {
    const char* name;
    const char* vertex;
    const char* fragment;
    bool position_attribute;
    int r, g, b;
  } cases[] = {
      {"fixed transform", "void main() { gl_Position = ftransform(); }",
       "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }", false, 0, 255, 0},
      {"position attribute",
       "attribute vec3 pos; void main() { gl_Position = gl_ModelViewProjectionMatrix * vec4(pos, 1.0); }",
       "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }", true, 0, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terrain* t = Flat(255, 0, 0);
    Shader* shader = Shader::CreateShaderMaterial(c.name);
    shader->CreateShader(c.vertex, c.fragment);
    if (c.position_attribute) shader->UseSurface("pos", nullptr, 1);
    t->ShaderMat = shader;
    Look(32, 30, -32, true);
    RenderWorld();
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), c.r, c.g, c.b));
    // The material is switched off after the draw: back to fixed function.
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);
    t->FreeEntity();
    shader->FreeShader();
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
