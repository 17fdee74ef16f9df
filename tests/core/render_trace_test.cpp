// One frame of RenderWorld as GL sees it: the order of the draws and the
// state each draw meets, read back from GL at the moment of drawing. The
// scene mixes what the pass treats differently (an ordered mesh, opaque
// meshes, a textured one, flat and unculled drawing, transparent meshes at
// three distances, an additive one with shine), and two frames in a row must
// give the same trace, so state carried over from the first frame changes
// nothing in the second.

#include "tests/support/gl_test.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/world.h"
#include "engine/mesh/draw_state.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

// What one draw met.
struct DrawState {
  const Mesh* mesh = nullptr;
  bool blend = false;
  GLint blend_src = 0, blend_dst = 0;
  bool depth_test = false;
  bool depth_mask = false;
  bool cull = false;
  GLint shade = 0;
  bool normal_array = false, colour_array = false, colour_material = false;
  bool texture_2d = false, tex_coord_array = false, alpha_test = false;
  GLfloat diffuse[4] = {}, ambient[4] = {}, specular = 0, shininess = 0;
  GLfloat model_ambient[4] = {};
  GLfloat model_z = 0;  // translation z of the modelview matrix
  // The modelview is, to the bit, what glMultMatrixf of the mesh's matrix
  // over the camera's view makes.
  bool modelview_as_multiplied = false;
  bool buffers_of_surface = false;  // positions, normals and corners bound from the surface's buffers
};

std::vector<DrawState>* trace = nullptr;
const float* view = nullptr;  // the camera's modelview, for the draws' matrices

bool On(GLenum cap) { return glIsEnabled(cap) == GL_TRUE; }

void Watch(const Mesh* mesh, const Surface* s) {
  DrawState d;
  d.mesh = mesh;
  d.blend = On(GL_BLEND);
  glGetIntegerv(GL_BLEND_SRC_RGB, &d.blend_src);
  glGetIntegerv(GL_BLEND_DST_RGB, &d.blend_dst);
  d.depth_test = On(GL_DEPTH_TEST);
  GLboolean mask = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  d.depth_mask = mask == GL_TRUE;
  d.cull = On(GL_CULL_FACE);
  glGetIntegerv(GL_SHADE_MODEL, &d.shade);
  d.normal_array = On(GL_NORMAL_ARRAY);
  d.colour_array = On(GL_COLOR_ARRAY);
  d.colour_material = On(GL_COLOR_MATERIAL);
  // Unit 0, then the units back as the draw has them.
  GLint unit = 0, client_unit = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &client_unit);
  glActiveTexture(GL_TEXTURE0);
  glClientActiveTexture(GL_TEXTURE0);
  d.texture_2d = On(GL_TEXTURE_2D);
  d.tex_coord_array = On(GL_TEXTURE_COORD_ARRAY);
  glActiveTexture(static_cast<GLenum>(unit));
  glClientActiveTexture(static_cast<GLenum>(client_unit));
  d.alpha_test = On(GL_ALPHA_TEST);
  glGetMaterialfv(GL_FRONT, GL_DIFFUSE, d.diffuse);
  glGetMaterialfv(GL_FRONT, GL_AMBIENT, d.ambient);
  GLfloat specular[4];
  glGetMaterialfv(GL_FRONT, GL_SPECULAR, specular);
  d.specular = specular[0];
  glGetMaterialfv(GL_FRONT, GL_SHININESS, &d.shininess);
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, d.model_ambient);
  GLfloat mv[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, mv);
  d.model_z = mv[14];
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadMatrixf(view);
  glMultMatrixf(&mesh->mat.grid[0][0]);
  GLfloat multiplied[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, multiplied);
  glPopMatrix();
  glMatrixMode(static_cast<GLenum>(mode));
  d.modelview_as_multiplied = std::memcmp(mv, multiplied, sizeof mv) == 0;
  GLint coords = 0, normals = 0, corners = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BUFFER_BINDING, &coords);
  glGetIntegerv(GL_NORMAL_ARRAY_BUFFER_BINDING, &normals);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &corners);
  d.buffers_of_surface = coords == s->vbo_id[Surface::kSlotCoords] && corners == s->vbo_id[Surface::kSlotTris] &&
                         (!d.normal_array || normals == s->vbo_id[Surface::kSlotNormals]);
  trace->push_back(d);
}

// The state expected of one draw, written out by hand.
struct Expected {
  const char* name;
  const Mesh* mesh;
  float z;  // distance straight ahead
  bool blend;
  GLint blend_dst;  // with GL_SRC_ALPHA as the source factor
  bool depth_test, depth_mask, cull;
  GLint shade;
  bool normal_array, texture_2d;
  GLfloat r, g, b, a;   // material colour
  GLfloat lit;          // light-model ambient grey: 0.5, or 1 when full-bright
  GLfloat specular;
};

class RenderTraceTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    GraphicsInit();
    // Caches as at start-up, whatever earlier tests left.
    Global::alpha_enable = Global::blend_mode = Global::fx1 = Global::fx2 = -1;
    camera = Camera::CreateCamera(nullptr);
    camera->CameraViewport(0, 0, kWidth, kHeight);
  }

  void TearDown() override {
    draw_watch = nullptr;
    trace = nullptr;
    view = nullptr;
    for (Entity* e : owned) e->FreeEntity();
    camera->FreeEntity();
    if (texture != nullptr) {
      GLuint name = texture->texture;
      glDeleteTextures(1, &name);
      texture->FreeTexture();
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  Mesh* Cube(float z, int r, int g, int b) {
    Mesh* m = Mesh::CreateCube(nullptr);
    m->PositionEntity(0, 0, z);
    m->EntityColor(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
    owned.push_back(m);
    return m;
  }

  Camera* camera = nullptr;
  Texture* texture = nullptr;
  std::vector<Entity*> owned;
};

TEST_F(RenderTraceTest, OneFrameDrawsInListOrderWithEachMeshsState) {
  // In creation order; distances from the camera at the origin are z.
  Mesh* a = Cube(10, 255, 0, 0);          // opaque
  Mesh* b = Cube(12, 0, 255, 0);          // opaque, flat, unculled
  b->EntityFX(4 | 16);
  Mesh* c = Cube(8, 0, 0, 255);           // transparent, near
  c->EntityAlpha(0.5f);
  Mesh* d = Cube(20, 255, 255, 255);      // transparent, far
  d->EntityAlpha(0.5f);
  Mesh* e = Cube(15, 255, 255, 0);        // order 1, full-bright
  e->EntityOrder(1);
  e->EntityFX(1);
  Mesh* f = Cube(14, 255, 255, 255);      // additive, between the two transparent ones
  f->EntityBlend(3);
  f->EntityShininess(0.5f);
  Mesh* g = Cube(30, 255, 255, 255);      // opaque, textured
  texture = Texture::CreateTexture(2, 2, Texture::kFlagColour);
  g->EntityTexture(texture);

  // Ordered meshes first, then opaque ones newest first, then the blended
  // ones far to near. An ordered mesh is drawn without the depth test and
  // without writing depth; blended ones without writing depth.
  const Expected expected[] = {
      {"e", e, 15, false, GL_ONE_MINUS_SRC_ALPHA, false, false, true, GL_SMOOTH, false, false, 1, 1, 0, 1, 1, 0},
      {"g", g, 30, false, GL_ONE_MINUS_SRC_ALPHA, true, true, true, GL_SMOOTH, true, true, 1, 1, 1, 1, 0.5f, 0},
      {"b", b, 12, false, GL_ONE_MINUS_SRC_ALPHA, true, true, false, GL_FLAT, true, false, 0, 1, 0, 1, 0.5f, 0},
      {"a", a, 10, false, GL_ONE_MINUS_SRC_ALPHA, true, true, true, GL_SMOOTH, true, false, 1, 0, 0, 1, 0.5f, 0},
      {"d", d, 20, true, GL_ONE_MINUS_SRC_ALPHA, true, false, true, GL_SMOOTH, true, false, 1, 1, 1, 0.5f, 0.5f, 0},
      {"f", f, 14, true, GL_ONE, true, false, true, GL_SMOOTH, true, false, 1, 1, 1, 1, 0.5f, 0.5f},
      {"c", c, 8, true, GL_ONE_MINUS_SRC_ALPHA, true, false, true, GL_SMOOTH, true, false, 0, 0, 1, 0.5f, 0.5f, 0},
  };
  constexpr size_t kDraws = sizeof(expected) / sizeof(expected[0]);

  std::vector<DrawState> seen;
  trace = &seen;
  view = camera->mod_mat;
  draw_watch = Watch;
  for (int frame = 1; frame <= 2; ++frame) {
    seen.clear();
    RenderWorld();
    ASSERT_EQ(seen.size(), kDraws) << "frame " << frame;
    // Whatever the draws did to it, the pass leaves the camera's view.
    GLfloat mv[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    EXPECT_EQ(std::memcmp(mv, camera->mod_mat, sizeof mv), 0) << "frame " << frame;
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1) << "frame " << frame;
    for (size_t i = 0; i < kDraws; ++i) {
      const Expected& x = expected[i];
      const DrawState& s = seen[i];
      SCOPED_TRACE(testing::Message() << "frame " << frame << ", draw " << i + 1 << ", expected mesh " << x.name);
      EXPECT_EQ(s.mesh, x.mesh);
      EXPECT_FLOAT_EQ(s.model_z, -x.z) << "drawn under its own matrix";
      EXPECT_TRUE(s.modelview_as_multiplied);
      EXPECT_EQ(s.blend, x.blend);
      if (x.blend) {
        EXPECT_EQ(s.blend_src, GL_SRC_ALPHA);
        EXPECT_EQ(s.blend_dst, x.blend_dst);
      }
      EXPECT_EQ(s.depth_test, x.depth_test);
      EXPECT_EQ(s.depth_mask, x.depth_mask);
      EXPECT_EQ(s.cull, x.cull);
      EXPECT_EQ(s.shade, x.shade);
      EXPECT_EQ(s.normal_array, x.normal_array);
      EXPECT_FALSE(s.colour_array);
      EXPECT_FALSE(s.colour_material);
      EXPECT_EQ(s.texture_2d, x.texture_2d);
      EXPECT_EQ(s.tex_coord_array, x.texture_2d);
      EXPECT_FALSE(s.alpha_test);
      const GLfloat colour[4] = {x.r, x.g, x.b, x.a};
      for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(s.diffuse[k], colour[k]) << "diffuse " << k;
        EXPECT_FLOAT_EQ(s.ambient[k], colour[k]) << "ambient " << k;
      }
      EXPECT_FLOAT_EQ(s.specular, x.specular);
      EXPECT_FLOAT_EQ(s.shininess, 100.0f);
      for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(s.model_ambient[k], x.lit) << "light-model ambient " << k;
      EXPECT_FLOAT_EQ(s.model_ambient[3], 1.0f);
      EXPECT_TRUE(s.buffers_of_surface);
    }
  }
}

}  // namespace

namespace {

// Depth writes come back on lazily between the blended draws of a pass; the
// pass must still leave them on for whatever draws after it (the shadow
// pass, the next camera, 2D), and a mesh drawn on its own outside a pass
// turns them back on itself.
TEST_F(RenderTraceTest, BlendedDrawsLastLeaveDepthWritesOn) {
  Mesh* opaque = Cube(10, 255, 0, 0);
  Mesh* near = Cube(8, 0, 0, 255);
  near->EntityAlpha(0.5f);
  Mesh* far = Cube(20, 255, 255, 255);
  far->EntityAlpha(0.5f);

  // The first frame makes the buffers; the second draws as every later one.
  for (int frame = 1; frame <= 2; ++frame) RenderWorld();
  GLboolean mask = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  EXPECT_EQ(mask, GL_TRUE) << "after a pass ending in blended draws";

  far->Render();
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  EXPECT_EQ(mask, GL_TRUE) << "after a blended mesh drawn outside a pass";
  (void)opaque;
}

}  // namespace

namespace {

// The pass loads each recorded draw's modelview as the view times the
// mesh's matrix instead of multiplying it in GL; the product must be the
// one GL makes, float for float, or the draws would land a rounding off
// where they did. Turned, scaled and projective matrices, so that every
// element is a sum of inexact products.
TEST_F(RenderTraceTest, ModelMatricesAreMultipliedAsGLMultipliesThem) {
  Mesh* turned = Mesh::CreateMesh(nullptr);
  owned.push_back(turned);
  turned->PositionEntity(1.25f, -3.5f, 17.0f);
  turned->RotateEntity(33.3f, -71.9f, 12.7f);
  turned->ScaleEntity(0.3f, 2.7f, -1.9f);
  camera->PositionEntity(-4.1f, 2.2f, -9.6f);
  camera->RotateEntity(11.0f, 23.0f, -5.0f);
  camera->Update();
  const float projective[16] = {0.91f, -0.37f, 0.13f, 0.0021f, 0.29f, 1.7f,  -0.61f, -0.0033f,
                                -0.47f, 0.53f, 2.3f,  0.47f,   7.1f,  -3.3f, 0.9f,   1.13f};
  struct Case {
    const char* name;
    const float* a;
    const float* b;
  } cases[] = {
      {"view times a turned mesh", camera->mod_mat, &turned->mat.grid[0][0]},
      {"a turned mesh times the view", &turned->mat.grid[0][0], camera->mod_mat},
      {"projective times turned", projective, &turned->mat.grid[0][0]},
      {"view times projective", camera->mod_mat, projective},
  };
  for (const Case& c : cases) {
    float gl[16];
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadMatrixf(c.a);
    glMultMatrixf(c.b);
    glGetFloatv(GL_MODELVIEW_MATRIX, gl);
    glPopMatrix();
    float ours[16];
    MultiplyAsGL(c.a, c.b, ours);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ours[i], gl[i]) << c.name << ", element " << i;
  }
}

}  // namespace
