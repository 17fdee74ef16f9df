// Start-up through the wrapper and the hand-over between the 3D state and
// the host's 2D layer, on the shared display (GlTest) reopened by
// Graphics3D at 1024x768.

#include <vector>

#include "api/commands/commands.h"
#include "api/commands/internal.h"
#include "api/wrapper/t_camera.h"
#include "api/wrapper/t_global.h"
#include "api/wrapper/t_hardware_info.h"
#include "api/wrapper/t_kravo2d.h"
#include "api/wrapper/t_light.h"
#include "api/wrapper/t_mesh.h"
#include "api/wrapper/t_pivot.h"
#include "api/wrapper/t_texture.h"
#include "engine/mesh/texture.h"
#include "tests/wrapper/wrapper_gl_fixture.h"

namespace {


class GraphicsGl : public WrapperGlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    glViewport(0, 0, kW, kH);
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  static int Get(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
  }
};

TEST_F(GraphicsGl, StartUpBindsTheDisplaySettings) {
  EXPECT_EQ(*TGlobal::width, 1024);
  EXPECT_EQ(*TGlobal::height, 768);
  EXPECT_EQ(*TGlobal::Mode, 2);
  EXPECT_EQ(*TGlobal::rate, 60);
  EXPECT_EQ(*TGlobal::depth, 0);
  // Mesa offers OpenGL above 1.5, so the engine keeps the hardware's answer.
  EXPECT_EQ(*TGlobal::vbo_enabled, THardwareInfo::VBOSupport);
  EXPECT_FALSE(THardwareInfo::Vendor.empty());
  EXPECT_GT(THardwareInfo::MaxLights, 0);
  ASSERT_NE(TGlobal::gfx, nullptr);
  EXPECT_EQ(TGlobal::gfx->width, 1024);
  EXPECT_EQ(TGlobal::gfx->flags & 62, 62);
  ASSERT_NE(TGlobal::root_ent, nullptr);
  EXPECT_EQ(TGlobal::root_ent->instance, StaticPivotVar(21, 15));
  EXPECT_TRUE(TGlobal::root_ent->child_list->IsEmpty());
  EXPECT_FALSE(TEntity::entity_list->Contains(TGlobal::root_ent));
  // The host's state is saved once: one attribute level, one matrix level.
  EXPECT_EQ(Get(GL_ATTRIB_STACK_DEPTH), 1);
  EXPECT_EQ(Get(GL_CLIENT_ATTRIB_STACK_DEPTH), 1);
  EXPECT_EQ(Get(GL_PROJECTION_STACK_DEPTH), 2);
}

TEST_F(GraphicsGl, ACubeIsRenderedAndReadBack) {
  TCamera* cam = TCamera::CreateObject(CreateCamera_(nullptr));
  TLight::CreateObject(CreateLight_(1, nullptr));
  TMesh* cube = TMesh::CreateObject(CreateCube_(nullptr));
  *cube->pz = 5.0f;  // written through the field, seen by the renderer
  UpdateMat_(cube->instance, false);
  EntityColor_(cube->instance, 255.0f, 0.0f, 0.0f);
  CameraClsColor_(static_cast<Camera*>(cam->instance), 0.0f, 0.0f, 255.0f);
  TGlobal::RenderWorld();
  // The cube covers the middle of the view; the clear colour the corner.
  const std::array<int, 4> middle = ReadPixel(kW / 2, kH / 2);
  EXPECT_GT(middle[0], 100);
  EXPECT_LT(middle[1], 40);
  EXPECT_LT(middle[2], 40);
  EXPECT_TRUE(Near(ReadPixel(2, 2), 0, 0, 255));
}

TEST_F(GraphicsGl, EndZel2DGivesBackThe3DState) {
  TKravo2D::BeginZel2D();
  // The host's own state: a fresh context has none of the 3D enables.
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_EQ(Get(GL_ATTRIB_STACK_DEPTH), 0);
  EXPECT_EQ(Get(GL_PROJECTION_STACK_DEPTH), 1);
  glEnable(GL_TEXTURE_2D);
  *TGlobal::blend_mode = 5;
  *TGlobal::alpha_enable = 1;
  TKravo2D::EndZel2D();
  for (GLenum cap : {GL_LIGHTING, GL_DEPTH_TEST, GL_FOG, GL_CULL_FACE, GL_SCISSOR_TEST, GL_NORMALIZE}) {
    EXPECT_TRUE(glIsEnabled(cap)) << cap;
  }
  for (GLenum array : {GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_NORMAL_ARRAY}) EXPECT_TRUE(glIsEnabled(array)) << array;
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_EQ(Get(GL_DEPTH_FUNC), GL_LEQUAL);
  GLfloat ref = 0.0f;
  glGetFloatv(GL_ALPHA_TEST_REF, &ref);
  EXPECT_FLOAT_EQ(ref, 0.5f);
  EXPECT_EQ(*TGlobal::blend_mode, 1);
  EXPECT_EQ(*TGlobal::alpha_enable, 0);
  EXPECT_EQ(*TGlobal::fx1, 0);
  EXPECT_EQ(*TGlobal::fx2, 1);
  EXPECT_EQ(Get(GL_ATTRIB_STACK_DEPTH), 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GraphicsGl, CallsOutOfTurnAreIgnored) {
  TKravo2D::EndZel2D();  // already in the 3D state
  EXPECT_EQ(Get(GL_ATTRIB_STACK_DEPTH), 1);
  TKravo2D::BeginZel2D();
  TKravo2D::BeginZel2D();
  EXPECT_EQ(Get(GL_ATTRIB_STACK_DEPTH), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));  // no underflow
  TKravo2D::EndZel2D();
  TKravo2D::EndZel2D();
  EXPECT_EQ(Get(GL_ATTRIB_STACK_DEPTH), 1);
  EXPECT_EQ(Get(GL_PROJECTION_STACK_DEPTH), 2);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GraphicsGl, EndZel2DPutsBackTheFogOfTheCameraInUse) {
  TCamera* cam = TCamera::CreateObject(CreateCamera_(nullptr));
  TGlobal::camera_in_use = cam;
  *cam->fog_range_near = 3.0f;
  *cam->fog_range_far = 30.0f;
  struct Case {
    int engine_fog;
    bool gl_fog;
  };
  for (const Case c : {Case{0, false}, Case{1, true}}) {
    *TGlobal::fog_enabled = c.engine_fog;
    TKravo2D::BeginZel2D();
    TKravo2D::EndZel2D();
    EXPECT_EQ(glIsEnabled(GL_FOG) == GL_TRUE, c.gl_fog) << c.engine_fog;
  }
  GLfloat start = 0.0f, end = 0.0f;
  glGetFloatv(GL_FOG_START, &start);
  glGetFloatv(GL_FOG_END, &end);
  EXPECT_FLOAT_EQ(start, 3.0f);
  EXPECT_FLOAT_EQ(end, 30.0f);
  *TGlobal::fog_enabled = 0;
}

TEST_F(GraphicsGl, TextDrawsOnlyInsideItsCells) {
  TKravo2D::BeginZel2D();
  glViewport(0, 0, kW, kH);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  TKravo2D::Text(20, 20, "abc");
  // Three 8x16 cells from (20, 20) to (44, 36), y from the top: GL rows
  // 768 - 36 = 732 up to 768 - 20 = 748.
  constexpr int x0 = 0, y0 = 700, w = 80, h = 68;
  std::vector<unsigned char> pixels(w * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  int inside = 0, outside = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &pixels[(y * w + x) * 4];
      const bool lit = p[0] > 128 && p[1] > 128 && p[2] > 128;
      const int gx = x0 + x, gy = y0 + y;
      const bool in_cells = gx >= 20 && gx < 44 && gy >= 732 && gy < 748;
      (in_cells ? inside : outside) += lit ? 1 : 0;
    }
  }
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 0);
  // Text leaves lighting on, blending and texturing off.
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  TKravo2D::EndZel2D();
}

TEST_F(GraphicsGl, ATextureFreedOutsideTheWrapperLeavesItsMap) {
  Texture* engine = CreateTexture_(8, 8, 1, 1);
  TTexture* tex = TTexture::CreateObject(engine);
  ASSERT_EQ(tex->exists, 1);
  FreeTexture_(engine);
  EXPECT_EQ(tex->exists, 0);
  EXPECT_EQ(TTexture::GetObject(engine), nullptr);
  EXPECT_FALSE(TTexture::tex_list->Contains(tex));
}

// Last: it opens the display afresh.
TEST_F(GraphicsGl, ASecondStartUpKeepsOneRootAndOneSavedState) {
  TPivot* root = TGlobal::root_ent;
  const size_t filters = Texture::filter_list.size();
  TGlobal::Graphics3D(kW, kH, 0, 2, 60, -1, 0);
  EXPECT_EQ(TGlobal::root_ent, root);
  // The engine's own start adds its default filter each time; the wrapper
  // adds no second catch-all filter of its own.
  EXPECT_EQ(Texture::filter_list.size(), filters + 1);
  EXPECT_EQ(TEntity::GetObject(root->instance), root);
  EXPECT_EQ(Get(GL_ATTRIB_STACK_DEPTH), 1);
  TGlobal::GraphicsInit();  // same context: nothing pushed again
  EXPECT_EQ(Get(GL_ATTRIB_STACK_DEPTH), 1);
  EXPECT_EQ(Get(GL_MODELVIEW_STACK_DEPTH), 2);
}

}  // namespace
