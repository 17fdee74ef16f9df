// A drilled cube as a user sees it: drawn from above, looking down the
// drill's axis, the middle of the frame shows the backdrop through the
// hole, where the whole cube beside it shows the cube. A face folded over
// the hole keeps the volume and the edge pairing exact, so only the
// drawing (or the area) tells.

#include "tests/support/gl_test.h"

#include <array>

#include "engine/core/camera.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/mesh_csg.h"

namespace {

constexpr int kCentre = GlTest::kWidth / 2;

class DrilledCubeDrawn : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    GraphicsInit();
    camera = Camera::CreateCamera(nullptr);
    camera->CameraViewport(0, 0, kWidth, kHeight);
    camera->CameraClsColor(0, 0, 255);
    camera->PositionEntity(0, 5, 0);
    camera->RotateEntity(-90, 0, 0);  // looking straight down
  }
  void TearDown() override { camera->FreeEntity(); }

  // The middle pixel with m drawn full-bright red.
  std::array<int, 4> Middle(Mesh* m) {
    m->EntityColor(255, 0, 0);
    m->EntityFX(1);
    RenderWorld();
    return ReadPixel(kCentre, kCentre);
  }

  Camera* camera = nullptr;
};

TEST_F(DrilledCubeDrawn, TheHoleShowsWhatIsBehind) {
  struct Drill {
    int segments;
    float yaw;  // the drill turned about its axis
  };
  const Drill drills[] = {{16, 0}, {24, 0}, {32, 0}, {64, 0}, {4, 45}, {12, 0}, {16, 1}};
  for (const Drill& d : drills) {
    SCOPED_TRACE(testing::Message() << d.segments << " segments turned " << d.yaw);
    Mesh* cube = Mesh::CreateCube(nullptr);
    EXPECT_TRUE(Near(Middle(cube), 255, 0, 0)) << "the whole cube covers the middle";
    cube->HideEntity();
    Mesh* drill = Mesh::CreateCylinder(d.segments, 1, nullptr);
    drill->HideEntity();
    drill->RotateMesh(0, d.yaw, 0);
    drill->ScaleMesh(0.5f, 1.5f, 0.5f);
    Mesh* drilled = MeshCSG(cube, drill, CSG_SUBTRACT);
    ASSERT_NE(drilled, nullptr);
    EXPECT_TRUE(Near(Middle(drilled), 0, 0, 255)) << "the backdrop through the hole";
    drilled->FreeEntity();
    drill->FreeEntity();
    cube->FreeEntity();
  }
}

}  // namespace
