// Drawing fluids: what a camera looking at one shows, which faces it culls,
// the depth state of ordered fluids, texture layers and GLSL materials, and
// freeing blobs and fluids between frames.

#include "tests/support/scene_gl_test.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/content/fluid.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/shader.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

constexpr int kCentre = GlTest::kWidth / 2;

class FluidGl : public SceneGlTest {
 protected:
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // A full-bright fluid of one colour with one blob of charge 1 (a sphere of
  // radius about 1.41) at (x, y, z).
  static Fluid* Ball(int r, int g, int b, float x, float y, float z, Blob** blob = nullptr) {
    Fluid* fluid = Fluid::CreateFluid();
    fluid->EntityFX(1);
    fluid->EntityColor(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
    Blob* made = Blob::CreateBlob(fluid, 1.0f, nullptr);
    made->PositionEntity(x, y, z);
    if (blob != nullptr) *blob = made;
    return fluid;
  }

};

TEST_F(FluidGl, AFluidShowsItsColourWhereItLies) {
  Fluid* fluid = Ball(255, 0, 0, 0, 0, 6);
  RenderWorld();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));
  EXPECT_TRUE(Near(ReadPixel(4, 4), 0, 0, 0)) << "nothing beside the sphere";
  EXPECT_GT(fluid->surf_list.front()->no_verts, 0);
  // Full-bright draws without normals, and never with vertex colours; the
  // caches say what GL holds.
  EXPECT_EQ(glIsEnabled(GL_NORMAL_ARRAY), GL_FALSE);
  EXPECT_EQ(Global::fx1, 1);
  EXPECT_EQ(glIsEnabled(GL_COLOR_ARRAY), GL_FALSE);
  EXPECT_EQ(Global::fx2, 0);
  EXPECT_EQ(Global::blend_mode, fluid->brush.blend);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // Lit, it takes the blob field's normals: still drawn, the normal array on.
  fluid->EntityFX(0);
  RenderWorld();
  EXPECT_FALSE(Near(ReadPixel(kCentre, kCentre), 0, 0, 0, 2));
  EXPECT_EQ(glIsEnabled(GL_NORMAL_ARRAY), GL_TRUE);
  EXPECT_EQ(Global::fx1, 0);
}

TEST_F(FluidGl, InsideTheSphereOnlyFx16ShowsItsBackFaces) {
  struct Case {
    int fx;
    bool seen;
  } cases[] = {{1, false}, {1 | 16, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fx);
    // The eye inside: every face the camera sees is a back face.
    Fluid* fluid = Ball(255, 0, 0, 0, 0, 0.5f);
    fluid->EntityFX(c.fx);
    RenderWorld();
    EXPECT_EQ(Near(ReadPixel(kCentre, kCentre), 255, 0, 0), c.seen);
    fluid->FreeEntity();
  }
}

TEST_F(FluidGl, OrderedFluidIgnoresDepthAndLeavesDepthWritesOn) {
  // A green cube between the camera and the fluid.
  Mesh* cube = Mesh::CreateCube(nullptr);
  cube->EntityFX(1);
  cube->EntityColor(0, 255, 0);
  cube->PositionEntity(0, 0, 3);
  cube->ScaleEntity(0.5f, 0.5f, 0.5f);
  Fluid* fluid = Ball(255, 0, 0, 0, 0, 8);
  struct Case {
    int order;
    int r, g;
  } cases[] = {{0, 0, 255}, {-1, 255, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    fluid->EntityOrder(c.order);
    RenderWorld();
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), c.r, c.g, 0));
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_TRUE);
  }
}

TEST_F(FluidGl, TextureLayersLeaveNoGeneratedCoordinatesBehind) {
  Fluid* fluid = Ball(255, 255, 255, 0, 0, 6);
  Texture* tex = Texture::CreateTexture(4, 4, 1);
  tex->flags = Texture::kFlagColour;
  std::vector<unsigned char> px(4 * 4 * 4, 0);
  for (size_t i = 0; i < px.size(); i += 4) px[i + 2] = px[i + 3] = 255;
  glBindTexture(GL_TEXTURE_2D, tex->texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  fluid->EntityTexture(tex);
  RenderWorld();
  // White brush over a blue texture, its coordinates from the object planes.
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 0, 255));
  // A textured mesh drawn next must read its own coordinates.
  glActiveTexture(GL_TEXTURE0);
  EXPECT_EQ(glIsEnabled(GL_TEXTURE_GEN_S), GL_FALSE);
  EXPECT_EQ(glIsEnabled(GL_TEXTURE_GEN_T), GL_FALSE);
  EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), GL_FALSE);
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  fluid->FreeEntity();
  tex->FreeTexture();
}

TEST_F(FluidGl, GlslMaterialDrawsTheFluid) {
  Fluid* fluid = Ball(255, 0, 0, 0, 0, 6);
  Shader* shader = Shader::CreateShaderMaterial("green");
  shader->CreateShader(
      "attribute vec2 uv; varying vec2 t; void main() { t = uv; gl_Position = ftransform(); }",
      "varying vec2 t; void main() { gl_FragColor = vec4(t.x, 1.0, 0.0, 1.0); }");
  // Texture coordinates the surface does not make: read as zeros, never
  // past the end of an array.
  shader->UseSurface("uv", nullptr, 2);
  fluid->surf_list.front()->ShaderMat = shader;
  RenderWorld();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 255, 0));
  GLint program = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(program, 0);
  shader->FreeShader();
  EXPECT_EQ(fluid->surf_list.front()->ShaderMat, nullptr) << "a freed material leaves the surface";
  RenderWorld();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));
}

// A field function may free the fluid it belongs to, or the whole world, in
// the middle of its extraction: the fluid leaves the scene at once (with its
// children), draws nothing, and nothing of it is touched after its memory
// goes.
Fluid* victim = nullptr;
long calls_left = -1;  // the free comes when this reaches 0
bool clear_world = false;
std::vector<std::array<float, 3>> calls_seen;
float FreesItsFluid(float x, float y, float z) {
  calls_seen.push_back({x, y, z});
  if (calls_left >= 0 && calls_left-- == 0) {
    if (clear_world) {
      ClearWorld(1, 1, 1);
    } else {
      victim->FreeEntity();
    }
  }
  return 2.0f - (x * x + y * y + (z - 6) * (z - 6));
}

TEST_F(FluidGl, AFieldFunctionThatFreesItsFluidEndsTheExtraction) {
  // Where the calls fall in a whole extraction: the first, one deep in the
  // octree, and the second of a smooth normal's six (x + 1, then x - 1).
  Fluid* probe = Fluid::CreateFluid();
  probe->FluidFunction(FreesItsFluid);
  probe->FluidThreshold(0.0f);
  calls_seen.clear();
  RenderWorld();
  probe->FreeEntity();
  long in_normal = -1;
  for (size_t i = 0; i + 1 < calls_seen.size() && in_normal < 0; ++i) {
    const auto& a = calls_seen[i];
    const auto& b = calls_seen[i + 1];
    if (b[0] == a[0] - 2.0f && b[1] == a[1] && b[2] == a[2]) in_normal = static_cast<long>(i + 1);
  }
  ASSERT_GT(in_normal, 0);
  const long deep = static_cast<long>(calls_seen.size() / 2);

  struct Case {
    const char* what;
    long call;   // field calls before the free
    bool clear;  // ClearWorld rather than the fluid's own free
  } cases[] = {
      {"the first call", 0, false},
      {"deep in the octree", deep, false},
      {"inside a normal", in_normal, false},
      {"ClearWorld, first call", 0, true},
      {"ClearWorld, inside a normal", in_normal, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (camera == nullptr) camera = Camera::CreateCamera(nullptr);
    Fluid* fluid = Fluid::CreateFluid();
    fluid->FluidFunction(FreesItsFluid);
    fluid->FluidThreshold(0.0f);
    Blob* child = Blob::CreateBlob(fluid, 1.0f, fluid);
    Pivot* other = Pivot::CreatePivot(nullptr);
    victim = fluid;
    calls_left = c.call;
    clear_world = c.clear;
    calls_seen.clear();
    // ClearWorld frees the camera whose pass is running too.
    RenderWorld();
    EXPECT_LT(calls_left, 0) << "the free happened";
    EXPECT_EQ(calls_seen.size(), static_cast<size_t>(c.call) + 1) << "no call after the free";
    EXPECT_EQ(std::count(Entity::entity_list.begin(), Entity::entity_list.end(), fluid), 0);
    EXPECT_EQ(std::count(Entity::entity_list.begin(), Entity::entity_list.end(), child), 0) << "its child went too";
    EXPECT_EQ(std::count(root_ent->child_list.begin(), root_ent->child_list.end(), fluid), 0);
    EXPECT_EQ(std::count(Entity::entity_list.begin(), Entity::entity_list.end(), other), c.clear ? 0 : 1);
    if (c.clear) camera = nullptr;
    calls_left = -1;
    RenderWorld();  // the next frame finds nothing of it
    while (!root_ent->child_list.empty() && root_ent->child_list.back() != camera) {
      root_ent->child_list.back()->FreeEntity();
    }
  }
  clear_world = false;
}

TEST_F(FluidGl, FreeingBlobsAndFluidsInAnyOrderBetweenFrames) {
  enum Step { kFreeBlob, kFreeCopy, kFreeFluid, kCopyFluid };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"blobs first", {kFreeBlob, kFreeCopy, kFreeFluid}},
      {"fluid first", {kFreeFluid, kFreeCopy, kFreeBlob}},
      {"between", {kFreeCopy, kCopyFluid, kFreeFluid, kFreeBlob}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blob* blob = nullptr;
    Fluid* fluid = Ball(255, 0, 0, -1, 0, 6, &blob);
    Blob* copy = blob->CopyEntity(nullptr);
    copy->PositionEntity(1, 0, 6);
    RenderWorld();
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0));
    for (Step step : c.steps) {
      switch (step) {
        case kFreeBlob:
          blob->FreeEntity();
          break;
        case kFreeCopy:
          copy->FreeEntity();
          break;
        case kFreeFluid:
          fluid->FreeEntity();
          break;
        case kCopyFluid:
          // The copy is a plain mesh of the last extraction, drawn as one.
          fluid->CopyEntity(nullptr);
          break;
      }
      RenderWorld();
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    while (!root_ent->child_list.empty() && root_ent->child_list.back() != camera) {
      root_ent->child_list.back()->FreeEntity();
    }
  }
}

// A field function that asks for another camera render while the pass that
// called it is drawing: the request is refused with one line, and the outer
// pass draws everything it listed (the nested render would otherwise refill
// the pass the outer draw is walking).
enum class Nested { kRenderWorld, kCameraToTex, kDepthBufferToTex, kCameraRender };
Nested nested = Nested::kRenderWorld;
bool nested_asked = false;
Camera* nested_camera = nullptr;
Texture* nested_texture = nullptr;
float RendersFromItsField(float x, float y, float z) {
  if (!nested_asked) {
    nested_asked = true;
    switch (nested) {
      case Nested::kRenderWorld: RenderWorld(); break;
      case Nested::kCameraToTex: nested_texture->CameraToTex(nested_camera); break;
      case Nested::kDepthBufferToTex: nested_texture->DepthBufferToTex(nested_camera); break;
      case Nested::kCameraRender: nested_camera->Render(); break;
    }
  }
  return 2.0f - (x * x + y * y + (z - 6) * (z - 6));
}

TEST_F(FluidGl, ARenderAskedForFromAFieldFunctionIsRefused) {
  struct Case {
    const char* what;
    Nested nested;
    const char* word;
  } cases[] = {
      {"RenderWorld", Nested::kRenderWorld, "RenderWorld:"},
      {"CameraToTex", Nested::kCameraToTex, "CameraToTex:"},
      {"DepthBufferToTex", Nested::kDepthBufferToTex, "DepthBufferToTex:"},
      {"a camera's own pass", Nested::kCameraRender, "CameraRender:"},
  };
  // Beside the fluid, drawn from the pass's own records.
  Mesh* cube = Mesh::CreateCube(nullptr);
  cube->EntityFX(1);
  cube->EntityColor(0, 255, 0);
  cube->PositionEntity(-3, 0, 8);
  Texture* tex = Texture::CreateTexture(64, 64, 1);
  Camera* other = Camera::CreateCamera(nullptr);
  other->HideEntity();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fluid* fluid = Fluid::CreateFluid();
    fluid->EntityFX(1);
    fluid->EntityColor(255, 0, 0);
    fluid->FluidFunction(RendersFromItsField);
    fluid->FluidThreshold(0.0f);
    nested = c.nested;
    nested_asked = false;
    nested_camera = c.nested == Nested::kCameraRender ? camera : other;
    nested_texture = tex;
    testing::internal::CaptureStderr();
    RenderWorld();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(nested_asked);
    EXPECT_NE(said.find(std::string(c.word) + " called while a camera pass is drawing"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 0, 0)) << "the fluid";
    EXPECT_TRUE(Near(ReadPixel(75, kCentre), 0, 255, 0)) << "the cube";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    fluid->FreeEntity();
  }
  other->FreeEntity();
  cube->FreeEntity();
  tex->FreeTexture();
}

}  // namespace
