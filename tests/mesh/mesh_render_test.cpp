// Mesh drawing, judged by what reaches the frame buffer: material colours,
// blend modes, texture layers, culling, drawing order without depth test,
// buffer objects that follow the arrays, and the GL state left behind.

#include "tests/support/gl_test.h"

#include <cstdint>
#include <vector>

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/world.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

constexpr int kCentre = GlTest::kWidth / 2;

// 0-1 colour to the 0-255 read-back scale.
int Byte(float c) { return static_cast<int>(c * 255.0f + 0.5f); }

class MeshRenderTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    GraphicsInit();
    camera = Camera::CreateCamera(nullptr);
    camera->CameraViewport(0, 0, kWidth, kHeight);
    // Clear to a known backdrop that the blend cases mix with.
    camera->CameraClsColor(51, 102, 153);
  }

  void TearDown() override {
    for (Entity* e : owned) e->FreeEntity();
    camera->FreeEntity();
    for (Texture* t : textures) {
      GLuint name = t->texture;
      glDeleteTextures(1, &name);
      t->FreeTexture();
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // A full-bright cube straight ahead of the camera, covering the centre.
  Mesh* Cube(float z = 5.0f) {
    Mesh* m = Mesh::CreateCube(nullptr);
    m->PositionEntity(0, 0, z);
    m->EntityFX(1);
    owned.push_back(m);
    return m;
  }

  // A flat 2x2 texture of one colour, without mipmaps.
  Texture* Solid(int r, int g, int b) {
    Texture* t = Texture::CreateTexture(2, 2, Texture::kFlagColour);
    t->flags = Texture::kFlagColour;
    uint8_t px[4 * 4];
    for (int i = 0; i < 4; ++i) {
      px[4 * i] = uint8_t(r);
      px[4 * i + 1] = uint8_t(g);
      px[4 * i + 2] = uint8_t(b);
      px[4 * i + 3] = 255;
    }
    glBindTexture(GL_TEXTURE_2D, t->texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    textures.push_back(t);
    return t;
  }

  // Sets up the view (clearing it) and draws the meshes in the order given,
  // deciding their blending first as the camera pass would.
  void Draw(std::initializer_list<Mesh*> meshes) {
    camera->Update();
    for (Mesh* m : meshes) {
      m->Alpha();
      m->Render();
    }
  }

  Camera* camera = nullptr;
  std::vector<Entity*> owned;
  std::vector<Texture*> textures;
};

GLint GetInt(GLenum name) {
  GLint v = 0;
  glGetIntegerv(name, &v);
  return v;
}

GLboolean GetBool(GLenum name) {
  GLboolean v = GL_FALSE;
  glGetBooleanv(name, &v);
  return v;
}

}  // namespace

TEST_F(MeshRenderTest, MaterialIsEntityColourTimesSurfaceColour) {
  struct Case {
    float entity[3], surface[3];
  } cases[] = {
      {{1, 0, 0}, {1, 1, 1}},
      {{1, 0.5f, 1}, {1, 1, 0}},
      {{0.5f, 1, 1}, {0.5f, 0.5f, 1}},
  };
  for (const Case& c : cases) {
    Mesh* m = Cube();
    m->brush.red = c.entity[0];
    m->brush.green = c.entity[1];
    m->brush.blue = c.entity[2];
    Brush* b = m->GetSurface(1)->brush;
    b->red = c.surface[0];
    b->green = c.surface[1];
    b->blue = c.surface[2];
    Draw({m});
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), Byte(c.entity[0] * c.surface[0]),
                     Byte(c.entity[1] * c.surface[1]), Byte(c.entity[2] * c.surface[2])))
        << c.entity[0] << " " << c.entity[1] << " " << c.entity[2];
    m->FreeEntity();
    owned.pop_back();
  }
}

TEST_F(MeshRenderTest, UnlitMeshTakesTheAmbientColour) {
  Mesh* m = Cube();
  m->EntityFX(0);
  m->EntityColor(255, 255, 0);
  AmbientLight(128, 128, 128);
  Draw({m});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 128, 128, 0));
  AmbientLight(255, 255, 255);
  Draw({m});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 255, 0));
}

// The backdrop is (0.2, 0.4, 0.6); the mesh is (1, 0.5, 0).
TEST_F(MeshRenderTest, BlendModesMixWithWhatIsBehind) {
  struct Case {
    const char* name;
    int entity_blend, surface_blend;
    float alpha;
    int32_t src, dst;  // custom factors for blend 6
    int r, g, b;
  } cases[] = {
      {"opaque", 0, 0, 1.0f, 0, 0, 255, 128, 0},
      {"alpha half", 1, 0, 0.5f, 0, 0, 153, 115, 77},
      {"default mode is alpha", 0, 0, 0.5f, 0, 0, 153, 115, 77},
      {"multiply", 2, 0, 1.0f, 0, 0, 51, 51, 0},
      {"add", 3, 0, 1.0f, 0, 0, 255, 230, 153},
      {"surface add under entity 0", 0, 3, 1.0f, 0, 0, 255, 230, 153},
      {"entity multiply overrides surface add", 2, 3, 1.0f, 0, 0, 51, 51, 0},
      {"custom factors", 6, 0, 1.0f, GL_ONE_MINUS_DST_COLOR, GL_ZERO, 204, 77, 0},
  };
  for (const Case& c : cases) {
    Mesh* m = Cube();
    m->brush.red = 1.0f;
    m->brush.green = 0.5f;
    m->brush.blue = 0.0f;
    m->brush.alpha = c.alpha;
    m->brush.blend = c.entity_blend;
    m->brush.blend_src = c.src;
    m->brush.blend_dst = c.dst;
    // Custom blending is only drawn blended when something asks for it.
    if (c.entity_blend == 6) m->brush.fx |= 32;
    m->GetSurface(1)->brush->blend = c.surface_blend;
    Draw({m});
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), c.r, c.g, c.b)) << c.name;
    EXPECT_EQ(GetBool(GL_DEPTH_WRITEMASK), GL_TRUE) << c.name << ": depth writes restored";
    m->FreeEntity();
    owned.pop_back();
  }
}

TEST_F(MeshRenderTest, BlendModeFourKeepsThePreviousFunction) {
  Mesh* add = Cube();
  add->EntityBlend(3);
  Mesh* keep = Cube(6.0f);
  keep->brush.blend = 4;
  keep->brush.fx |= 32;
  Draw({add, keep});
  EXPECT_EQ(GetInt(GL_BLEND_SRC), GL_SRC_ALPHA);
  EXPECT_EQ(GetInt(GL_BLEND_DST), GL_ONE);
}

TEST_F(MeshRenderTest, OrderedMeshIgnoresTheDepthBuffer) {
  Mesh* near_red = Cube(4.0f);
  near_red->EntityColor(255, 0, 0);
  Mesh* far_green = Cube(8.0f);
  far_green->EntityColor(0, 255, 0);

  Draw({near_red, far_green});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0)) << "depth-tested: the near cube wins";

  far_green->EntityOrder(1);
  Draw({near_red, far_green});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 255, 0)) << "ordered: drawn over whatever is there";
  EXPECT_EQ(GetBool(GL_DEPTH_WRITEMASK), GL_TRUE);
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));

  // A mesh without order turns the depth test back on.
  Draw({near_red});
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
}

TEST_F(MeshRenderTest, OrderedMeshWithoutSurfacesRestoresDepthWrites) {
  Mesh* empty = Mesh::CreateMesh(nullptr);
  owned.push_back(empty);
  empty->EntityOrder(2);
  Draw({empty});
  EXPECT_EQ(GetBool(GL_DEPTH_WRITEMASK), GL_TRUE);
}

TEST_F(MeshRenderTest, BackFacesShowOnlyWithoutCulling) {
  struct Case {
    int fx;
    bool visible;
  } cases[] = {{1, false}, {1 | 16, true}};
  for (const Case& c : cases) {
    Mesh* m = Mesh::CreateQuad(nullptr);
    owned.push_back(m);
    m->PositionEntity(0, 0, 5);
    m->FlipMesh();  // the quad now faces away from the camera
    m->EntityFX(c.fx);
    m->EntityColor(255, 0, 0);
    Draw({m});
    EXPECT_EQ(Near(ReadPixel(kCentre, kCentre), 255, 0, 0), c.visible) << "fx " << c.fx;
    m->FreeEntity();
    owned.pop_back();
  }
}

TEST_F(MeshRenderTest, EntityTextureWinsOverSurfaceTexture) {
  Texture* blue = Solid(0, 0, 255);
  Texture* green = Solid(0, 255, 0);
  struct Case {
    const char* name;
    Texture* entity;
    Texture* surface;
    int r, g, b;
  } cases[] = {
      {"surface only", nullptr, green, 0, 255, 0},
      {"entity only", blue, nullptr, 0, 0, 255},
      {"both", blue, green, 0, 0, 255},
  };
  for (const Case& c : cases) {
    Mesh* m = Cube();
    if (c.entity != nullptr) m->brush.BrushTexture(c.entity, 0, 0);
    if (c.surface != nullptr) m->GetSurface(1)->brush->BrushTexture(c.surface, 0, 0);
    Draw({m});
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), c.r, c.g, c.b)) << c.name;
    m->FreeEntity();
    owned.pop_back();
  }
  // The layer is switched off again after the draw.
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

// A cube-map layer is bound and set up as a cube map: no GL error on the
// draw, and the 2D texture the unit held keeps its own filter and wrap.
TEST_F(MeshRenderTest, CubeMapLayerLeavesTheUnitsTwoDTextureAlone) {
  Texture* plain = Solid(0, 0, 255);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, plain->texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);

  // A red cube map of 1 x 1 faces.
  Texture* sky = Texture::CreateTexture(1, 1, Texture::kFlagCubeMap);
  sky->flags = Texture::kFlagCubeMap;
  textures.push_back(sky);
  const uint8_t red[4] = {255, 0, 0, 255};
  glBindTexture(GL_TEXTURE_CUBE_MAP, sky->texture);
  for (int face = 0; face < 6; ++face) {
    glTexImage2D(static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GL_RGBA, 1, 1, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, red);
  }
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  Mesh* m = Cube();
  m->brush.BrushTexture(sky, 0, 0);
  Draw({m});
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));

  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, plain->texture);
  GLint min_filter = 0, wrap_s = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap_s);
  EXPECT_EQ(min_filter, GL_NEAREST);
  EXPECT_EQ(wrap_s, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Freeing a texture empties every brush slot that held it (entity, surface
// and free-standing brushes alike): the next render draws without it, and
// nothing reads the freed record.
TEST_F(MeshRenderTest, AFreedTextureIsDrawnByNobody) {
  Texture* green = Solid(0, 255, 0);
  Texture* kept = green->Copy();
  Mesh* m = Cube();
  m->brush.BrushTexture(green, 0, 0);
  m->GetSurface(1)->brush->BrushTexture(green, 0, 1);
  Brush* loose = Brush::CreateBrush(255, 255, 255);
  loose->BrushTexture(green, 0, 2);
  loose->BrushTexture(kept, 0, 3);
  Draw({m});
  ASSERT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 255, 0));

  const GLuint name = green->texture;
  textures.erase(textures.begin());
  green->FreeTexture();
  EXPECT_EQ(m->brush.tex[0], nullptr);
  EXPECT_EQ(m->brush.cache_frame[0], 0);
  EXPECT_EQ(m->GetSurface(1)->brush->tex[1], nullptr);
  EXPECT_EQ(loose->tex[2], nullptr);
  EXPECT_EQ(loose->tex[3], kept);  // the copy is another record

  // The full-bright white cube, untextured.
  Draw({m});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 255, 255));
  loose->FreeBrush();
  kept->FreeTexture();
  glDeleteTextures(1, &name);
}

TEST_F(MeshRenderTest, TextureBlendDecidesHowTheTextureMeetsTheColour) {
  Texture* grey = Solid(128, 128, 128);
  struct Case {
    int blend;
    int r, g, b;
  } cases[] = {
      {0, 128, 128, 128},  // replace
      {2, 128, 0, 0},      // modulate with the red material
      {3, 255, 128, 128},  // add
      {5, 255, 0, 0},      // modulate, doubled
  };
  for (const Case& c : cases) {
    grey->blend = c.blend;
    Mesh* m = Cube();
    m->EntityColor(255, 0, 0);
    m->EntityTexture(grey);
    Draw({m});
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), c.r, c.g, c.b)) << "blend " << c.blend;
    m->FreeEntity();
    owned.pop_back();
  }
}

TEST_F(MeshRenderTest, CustomTextureEnvironmentNeverReadsPastItsEntries) {
  Texture* grey = Solid(128, 128, 128);
  grey->blend = 6;
  for (int j = 0; j < Texture::kMaxTexEnv; ++j) {
    grey->tex_env_target[j] = GL_TEXTURE_ENV;
    grey->tex_env_pname[j] = GL_TEXTURE_ENV_MODE;
    grey->tex_env_param[j] = GL_REPLACE;
  }
  grey->tex_env_count = 1000;  // far more than the record holds
  Mesh* m = Cube();
  m->EntityColor(255, 0, 0);
  m->EntityTexture(grey);
  Draw({m});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 128, 128, 128));
}

TEST_F(MeshRenderTest, VertexColoursShowWithFxTwo) {
  Mesh* m = Cube();
  m->GetSurface(1)->SurfaceColor(0, 0, 255, 1);
  Draw({m});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 255, 255)) << "fx 1 alone ignores vertex colours";
  m->EntityFX(1 | 2);
  Draw({m});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 0, 255));
}

// Both paths draw the same thing; only the buffer objects differ.
TEST_F(MeshRenderTest, ClientArraysAndBuffersDrawAlike) {
  Mesh* m = Cube();
  m->EntityColor(255, 0, 0);
  Surface* s = m->GetSurface(1);
  const int saved = vbo_min_tris;

  vbo_min_tris = 0;
  Draw({m});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));
  EXPECT_NE(s->vbo_id[0], 0);

  vbo_min_tris = 1000;  // more triangles than the cube has: client arrays
  Draw({m});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));
  EXPECT_EQ(s->vbo_id[0], 0) << "buffers released once drawn from client arrays";

  vbo_min_tris = 0;
  Draw({m});
  EXPECT_NE(s->vbo_id[0], 0) << "new buffers once it qualifies again";
  EXPECT_EQ(s->PendingVBO(), 0);
  vbo_min_tris = saved;
}

// Vertices added after the first upload mark no dirty bit; the draw must
// still see their normals and colours, not buffers that stopped short.
TEST_F(MeshRenderTest, VerticesAddedAfterUploadReachTheBuffers) {
  Mesh* m = Mesh::CreateMesh(nullptr);
  owned.push_back(m);
  m->PositionEntity(0, 0, 5);
  m->EntityFX(1 | 2);
  Surface* s = m->CreateSurface();
  // A quad left of centre.
  s->AddVertex(-2, -1, 0);
  s->AddVertex(-2, 1, 0);
  s->AddVertex(-1, 1, 0);
  s->AddVertex(-1, -1, 0);
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(0, 2, 3);
  for (int v = 0; v < 4; ++v) s->VertexColor(v, 255, 0, 0, 1);
  Draw({m});
  ASSERT_NE(s->vbo_id[0], 0);
  EXPECT_TRUE(Near(ReadPixel(kCentre / 2 + 20, kCentre), 255, 0, 0));

  // A second quad over the centre, green. AddVertex marks nothing, so only
  // the size check can bring the colour buffer up to date.
  for (float x : {-0.5f, 0.5f}) {
    s->AddVertex(x, -1, 0);
    s->AddVertex(x, 1, 0);
  }
  for (int v = 4; v < 8; ++v) {
    s->vert_col[static_cast<size_t>(v) * 4 + 0] = 0.0f;
    s->vert_col[static_cast<size_t>(v) * 4 + 1] = 1.0f;
    s->vert_col[static_cast<size_t>(v) * 4 + 2] = 0.0f;
  }
  s->AddTriangle(4, 5, 7);
  s->AddTriangle(4, 7, 6);
  s->reset_vbo = 0;  // as if nothing had said so
  Draw({m});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 255, 0));
  EXPECT_EQ(s->PendingVBO(), 0);
}

TEST_F(MeshRenderTest, SpriteIsDrawnUnderItsBillboardMatrix) {
  Sprite* sprite = Sprite::CreateSprite(nullptr);
  owned.push_back(sprite);
  sprite->PositionEntity(0, 0, 5);
  sprite->EntityColor(255, 0, 0);
  // mat_sp moved to the left: that is where it must appear.
  sprite->mat_sp = sprite->mat;
  sprite->mat_sp.grid[3][0] = -3.0f;

  Draw({sprite});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 51, 102, 153)) << "nothing at the world position";
  const int left = kCentre - static_cast<int>(3.0f / 5.0f * kCentre);
  EXPECT_TRUE(Near(ReadPixel(left, kCentre), 255, 0, 0));

  // A plain mesh with the same mat_sp ignores it.
  Mesh* plain = Cube(5.0f);
  plain->mat_sp = sprite->mat_sp;
  plain->EntityColor(0, 255, 0);
  Draw({plain});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 255, 0));
}

// A mesh with fewer anim surfaces than surfaces: the first surface is drawn
// from its anim copy, the second from its own positions.
TEST_F(MeshRenderTest, AnimatedPositionsComeFromTheAnimSurfaces) {
  Mesh* m = Cube();
  m->EntityColor(255, 0, 0);
  Surface* own = m->GetSurface(1);
  Surface* extra = m->CreateSurface();
  // A quad right of centre, on the cube's front plane.
  extra->AddVertex(2, -0.5f, -1);
  extra->AddVertex(2, 0.5f, -1);
  extra->AddVertex(3, 0.5f, -1);
  extra->AddVertex(3, -0.5f, -1);
  extra->AddTriangle(0, 1, 2);
  extra->AddTriangle(0, 2, 3);

  Surface* a = new Surface();
  a->vert_coords = own->vert_coords;
  a->no_verts = own->no_verts;
  for (size_t i = 0; i < a->vert_coords.size(); i += 3) a->vert_coords[i] -= 3.0f;
  m->anim_surf_list.push_back(a);
  m->anim = 1;
  m->anim_render = 1;

  const int left = kCentre - static_cast<int>(3.0f / 4.0f * kCentre);
  const int right = kCentre + static_cast<int>(2.5f / 4.0f * kCentre);
  Draw({m});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 51, 102, 153)) << "moved away from the centre";
  EXPECT_TRUE(Near(ReadPixel(left, kCentre), 255, 0, 0));
  EXPECT_TRUE(Near(ReadPixel(right, kCentre), 255, 0, 0)) << "no anim surface: own positions";

  m->anim_render = 0;
  Draw({m});
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0)) << "own positions again";
}

TEST_F(MeshRenderTest, StateLeftForTheNextDraw) {
  Mesh* m = Cube();
  m->brush.shine = 0.5f;
  m->GetSurface(1)->brush->shine = 0.5f;
  Draw({m});
  GLfloat specular[4] = {0, 0, 0, 0};
  glGetMaterialfv(GL_FRONT, GL_SPECULAR, specular);
  EXPECT_FLOAT_EQ(specular[0], 0.25f) << "both shines: their product";

  m->brush.shine = 0.0f;
  Draw({m});
  glGetMaterialfv(GL_FRONT, GL_SPECULAR, specular);
  EXPECT_FLOAT_EQ(specular[0], 0.5f) << "one shine: that one";

  // fx 8 lifts fog for the surface only.
  camera->CameraFogMode(1);
  m->EntityFX(1 | 8);
  Draw({m});
  EXPECT_EQ(fog_enabled, 1);
  EXPECT_TRUE(glIsEnabled(GL_FOG));
  camera->CameraFogMode(0);
  camera->Update();
}
