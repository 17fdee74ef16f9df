// Picking through a camera: the ray through a window pixel finds what the
// camera drew at that pixel.

#include "tests/support/gl_test.h"

#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"

namespace {

class PickGl : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    GraphicsInit();
    Global::width = kWidth;
    Global::height = kHeight;
  }
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    EXPECT_TRUE(Camera::cam_list.empty());
    EXPECT_TRUE(ent_list.empty());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
};

TEST_F(PickGl, CameraPickFindsWhatCoversThePixel) {
  struct Case {
    const char* name;
    int vx, vy, vw, vh;  // the camera's viewport
  };
  // The whole window, and the right half of it (the ray must follow the
  // viewport, not the window).
  const Case cases[] = {
      {"full_window", 0, 0, kWidth, kHeight},
      {"right_half", kWidth / 2, 0, kWidth / 2, kHeight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Camera* cam = Camera::CreateCamera(nullptr);
    cam->CameraViewport(c.vx, c.vy, c.vw, c.vh);
    cam->CameraClsColor(0, 0, 0);
    cam->PositionEntity(3, 0, -2);
    Mesh* cube = Mesh::CreateCube(nullptr);
    cube->PositionEntity(3, 0, 5);
    cube->EntityFX(1);
    cube->EntityColor(255, 0, 0);
    cube->EntityPickMode(2);
    Mesh* beside = Mesh::CreateCube(nullptr);
    beside->PositionEntity(6, 3, 5);
    beside->EntityFX(1);
    beside->EntityColor(0, 255, 0);
    beside->EntityPickMode(2);

    RenderWorld();

    const int cx = c.vx + c.vw / 2;
    const int cy = c.vy + c.vh / 2;
    ASSERT_TRUE(Near(ReadPixel(cx, cy), 255, 0, 0));
    EXPECT_EQ(CameraPick(cam, static_cast<float>(cx), static_cast<float>(cy)), cube);
    // The ray from the camera through the centre meets the cube's near face.
    EXPECT_NEAR(PickedZ(), 4.0f, 1e-3f);
    EXPECT_NEAR(PickedX(), 3.0f, 1e-2f);
    EXPECT_NEAR(PickedNZ(), -1.0f, 1e-4f);
    EXPECT_NE(PickedSurface(), nullptr);
    EXPECT_EQ(cam->project_enabled, 1);

    // Where the centre of the second cube's near face was drawn (projected
    // from the viewport's top-left corner, y downwards).
    cam->CameraProject(6, 3, 4);
    const int gx = c.vx + static_cast<int>(Camera::ProjectedX());
    const int gy = c.vy + c.vh - static_cast<int>(Camera::ProjectedY());
    ASSERT_TRUE(Near(ReadPixel(gx, gy), 0, 255, 0));
    EXPECT_EQ(CameraPick(cam, static_cast<float>(gx), static_cast<float>(gy)), beside);

    // A pixel of bare background picks nothing.
    const int bx = c.vx + 2;
    const int by = c.vy + 2;
    ASSERT_TRUE(Near(ReadPixel(bx, by), 0, 0, 0));
    EXPECT_EQ(CameraPick(cam, static_cast<float>(bx), static_cast<float>(by)), nullptr);

    cam->FreeEntity();
    cube->FreeEntity();
    beside->FreeEntity();
  }
}

}  // namespace
