// RenderWorld: cameras drawn highest order first, hidden ones skipped, and a
// full scene drawn without a GL error.

#include "tests/support/gl_test.h"
#include "tests/support/allocation_counter.h"

#include <vector>

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/light.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

// Counts the engine's allocations while a test asks for it: every container
// and object the engine makes goes through operator new.
using allocation_counter::allocations;
using allocation_counter::counting;

constexpr int kCentre = GlTest::kWidth / 2;

class WorldRenderTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    GraphicsInit();
    Global::width = kWidth;
    Global::height = kHeight;
    // Start from a known backdrop: black.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
  }

  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    EXPECT_TRUE(Camera::cam_list.empty());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // A full-window camera that clears to one colour.
  static Camera* ClearingCamera(int r, int g, int b, int order) {
    Camera* c = Camera::CreateCamera(nullptr);
    c->CameraClsColor(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
    c->EntityOrder(order);
    return c;
  }
};

}  // namespace

TEST_F(WorldRenderTest, CompareCameraOrderPutsHigherOrdersFirst) {
  Camera* a = ClearingCamera(0, 0, 0, 5);
  Camera* b = ClearingCamera(0, 0, 0, 0);
  EXPECT_TRUE(CompareCameraOrder(a, b));
  EXPECT_FALSE(CompareCameraOrder(b, a));
  EXPECT_FALSE(CompareCameraOrder(a, a)) << "equal orders are not before each other";
}

// Every camera clears the whole window: the one drawn last shows.
TEST_F(WorldRenderTest, CamerasAreDrawnHighestOrderFirst) {
  struct Case {
    const char* name;
    int red_order, green_order;
    int r, g, b;
  } cases[] = {
      {"green has the higher order, red comes last", 0, 5, 255, 0, 0},
      {"red has the higher order, green comes last", 5, 0, 0, 255, 0},
      {"equal orders keep creation order", 3, 3, 0, 255, 0},
  };
  for (const Case& c : cases) {
    Camera* red = ClearingCamera(255, 0, 0, c.red_order);
    Camera* green = ClearingCamera(0, 255, 0, c.green_order);
    RenderWorld();
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), c.r, c.g, c.b)) << c.name;
    EXPECT_EQ(camera_in_use, Camera::cam_list.back()) << c.name;
    red->FreeEntity();
    green->FreeEntity();
  }
}

TEST_F(WorldRenderTest, SortedOrderStaysInTheList) {
  Camera* low = ClearingCamera(0, 0, 0, 1);
  Camera* high = ClearingCamera(0, 0, 0, 9);
  Camera* mid = ClearingCamera(0, 0, 0, 4);
  RenderWorld();
  EXPECT_EQ(Camera::cam_list, (std::list<Camera*>{high, mid, low}));
  // An order changed later counts from the next call on.
  low->EntityOrder(20);
  RenderWorld();
  EXPECT_EQ(Camera::cam_list, (std::list<Camera*>{low, high, mid}));
}

TEST_F(WorldRenderTest, HiddenCamerasAreSkippedButStillInUse) {
  struct Case {
    const char* name;
    bool under_pivot;
  } cases[] = {{"hidden camera", false}, {"camera under a hidden pivot", true}};
  for (const Case& c : cases) {
    Camera* shown = ClearingCamera(0, 0, 255, 5);
    Pivot* holder = Pivot::CreatePivot(nullptr);
    Camera* hidden = Camera::CreateCamera(c.under_pivot ? holder : nullptr);
    hidden->CameraClsColor(255, 255, 255);
    if (c.under_pivot) {
      holder->HideEntity();
    } else {
      hidden->HideEntity();
    }
    RenderWorld();
    EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 0, 255)) << c.name << ": its clear never ran";
    EXPECT_EQ(camera_in_use, hidden) << c.name << ": the last camera, hidden or not";
    shown->FreeEntity();
    holder->FreeEntity();
    if (!c.under_pivot) hidden->FreeEntity();
  }
}

TEST_F(WorldRenderTest, NoCamerasDrawNothing) {
  Mesh* cube = Mesh::CreateCube(nullptr);
  cube->PositionEntity(0, 0, 5);
  camera_in_use = nullptr;
  RenderWorld();
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 0, 0, 0));
  EXPECT_EQ(camera_in_use, nullptr);
}

// Two viewports side by side, each its own camera and view of one scene.
TEST_F(WorldRenderTest, EachCameraDrawsItsOwnViewport) {
  Camera* left = Camera::CreateCamera(nullptr);
  left->CameraViewport(0, 0, kWidth / 2, kHeight);
  left->CameraClsColor(0, 0, 128);
  Camera* right = Camera::CreateCamera(nullptr);
  right->CameraViewport(kWidth / 2, 0, kWidth / 2, kHeight);
  right->CameraClsColor(0, 128, 0);
  right->PositionEntity(0, 0, 20);  // past the cube: sees nothing of it

  Mesh* cube = Mesh::CreateCube(nullptr);
  cube->PositionEntity(0, 0, 5);
  cube->EntityFX(1);
  cube->EntityColor(255, 0, 0);

  RenderWorld();
  EXPECT_TRUE(Near(ReadPixel(kWidth / 4, kCentre), 255, 0, 0));
  EXPECT_TRUE(Near(ReadPixel(3, 3), 0, 0, 128));
  EXPECT_TRUE(Near(ReadPixel(3 * kWidth / 4, kCentre), 0, 128, 0));
}

// Everything the pass knows how to draw, twice over, with fog and a light:
// no GL error may come of it.
TEST_F(WorldRenderTest, FullSceneLeavesNoGlError) {
  Camera* cam = Camera::CreateCamera(nullptr);
  cam->CameraFogMode(1);
  cam->CameraFogRange(1, 50);
  Camera* second = Camera::CreateCamera(nullptr);
  second->CameraViewport(0, 0, 64, 64);
  second->CameraClsMode(0, 1);
  second->EntityOrder(-1);
  Light::CreateLight(2, nullptr)->PositionEntity(0, 5, 0);

  Texture* tex = Texture::CreateTexture(2, 2, Texture::kFlagColour);
  const unsigned char px[16] = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255};
  glBindTexture(GL_TEXTURE_2D, tex->texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  tex->flags = Texture::kFlagColour | Texture::kFlagMasked;

  const int fxs[] = {0, 1, 2, 4, 8, 16, 32, 1 | 2 | 8};
  const int blends[] = {0, 1, 2, 3, 4, 6};
  for (int i = 0; i < 24; ++i) {
    Mesh* m = (i % 2) ? Mesh::CreateCube(nullptr) : Mesh::CreateSphere(8, nullptr);
    m->PositionEntity(static_cast<float>(i % 6) - 2.5f, static_cast<float>(i / 6) - 1.5f, 8);
    m->EntityFX(fxs[i % 8]);
    m->EntityBlend(blends[i % 6]);
    m->brush.blend_src = GL_ONE;
    m->brush.blend_dst = GL_ONE;
    if (i % 3 == 0) m->EntityTexture(tex);
    if (i % 4 == 0) m->EntityAlpha(0.5f);
    if (i % 5 == 0) m->EntityOrder(i % 2 ? 1 : -1);
  }
  for (int mode : {0, 1, 2, 3}) {
    Sprite* s = Sprite::CreateSprite(nullptr);
    s->SpriteRenderMode(mode);
    s->PositionEntity(static_cast<float>(mode) - 1.5f, 0, 4);
    if (mode == 2) s->EntityTexture(tex);
  }
  Sprite* untextured = Sprite::CreateSprite(nullptr);
  untextured->SpriteRenderMode(2);
  untextured->PositionEntity(0, 1, 4);

  for (int frame = 0; frame < 2; ++frame) {
    RenderWorld();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "frame " << frame;
  }
  // Drawn, not just free of errors. At x = -0.9, z = 4 (pixel 128 - 0.9 / 4
  // * 128 = 99 of the 90-degree view) the untextured white sprites of modes
  // 0 and 1 overlap, dimmed a little by the linear fog (46 / 49 of full).
  EXPECT_TRUE(Near(ReadPixel(99, kCentre), 255, 255, 255, 24));
  // The 6 x 4 grid of meshes 1 apart at z = 8 spans x -3.5 to 3.5 and y -2.5
  // to 2.5 there: 7 / 8 * 128 = 112 by 80 pixels, 13.7% of the view. More
  // than a tenth of the pixels must differ from the black clear colour.
  std::vector<unsigned char> frame(static_cast<size_t>(kWidth) * kHeight * 4);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
  int drawn = 0;
  for (size_t i = 0; i < frame.size(); i += 4) {
    if (frame[i] > 16 || frame[i + 1] > 16 || frame[i + 2] > 16) ++drawn;
  }
  EXPECT_GT(drawn, kWidth * kHeight / 10);

  GLuint name = tex->texture;
  glDeleteTextures(1, &name);
  tex->FreeTexture();
}

// Once a scene has been drawn, drawing it again makes nothing new: the
// render list, sprite batches and particle points reuse their storage.
TEST_F(WorldRenderTest, SteadySceneDrawsWithoutAllocating) {
  Camera::CreateCamera(nullptr);
  Light::CreateLight(1, nullptr);
  for (int i = 0; i < 40; ++i) {
    Mesh* m = Mesh::CreateCube(nullptr);
    m->PositionEntity(static_cast<float>(i % 8) - 4.0f, static_cast<float>(i / 8) - 2.0f, 10);
    if (i % 3 == 0) m->EntityAlpha(0.5f);
    if (i % 7 == 0) m->EntityOrder(i % 2 ? 1 : -1);
  }
  for (int mode : {1, 2, 2, 3, 3}) {
    Sprite* s = Sprite::CreateSprite(nullptr);
    s->SpriteRenderMode(mode);
    s->PositionEntity(0, 0, 6);
  }
  for (int frame = 0; frame < 3; ++frame) RenderWorld();
  // The scene is really drawn: the white full-bright sprites at the centre,
  // and the lit cube at (-3, -2, 10), whose front face (z = 9) covers pixels
  // x 71 to 99 and y 85 to 114 of the 90-degree view.
  EXPECT_TRUE(Near(ReadPixel(kCentre, kCentre), 255, 255, 255));
  EXPECT_FALSE(Near(ReadPixel(85, 100), 0, 0, 0, 16));

  allocations = 0;
  counting = true;
  for (int frame = 0; frame < 5; ++frame) RenderWorld();
  counting = false;
  EXPECT_EQ(allocations, 0);
}
