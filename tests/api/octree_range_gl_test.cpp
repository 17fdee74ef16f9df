// The near and far distances of OctreeMesh_ reach the octree in their
// places: a node's mesh is drawn while the eye is farther than near from
// the node's centre, and its children are visited while the eye is nearer
// than far.

#include <array>

#include "api/commands/commands.h"
#include "engine/content/octree.h"
#include "tests/support/scene_gl_test.h"

namespace {

class OctreeRangeGl : public SceneGlTest {
 protected:
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    Camera::render_list.clear();
  }

  std::array<int, 4> ColourAt(float x, float y, float z) {
    camera->CameraProject(x, y, z);
    return ReadPixel(static_cast<int>(Camera::ProjectedX()), kHeight - 1 - static_cast<int>(Camera::ProjectedY()));
  }

  static Mesh* FullBright(int r, int g, int b, float x) {
    Mesh* m = CreateCube_(nullptr);
    EntityFX_(m, 1);
    EntityColor_(m, static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
    PositionEntity_(m, x, 0, 0, false);
    return m;
  }
};

// The root (centre the origin) holds a red mesh on the left with the case's
// distances; one of its children holds a green mesh on the right, shown at
// every distance. The eye is 10 units from the root's centre.
TEST_F(OctreeRangeGl, NearShowsTheMeshAndFarVisitsTheChildren) {
  struct Case {
    const char* name;
    float near_dist, far_dist;
    bool red, green;
  } const cases[] = {
      {"near 0, far 100", 0, 100, true, true},
      {"near 20: the root's mesh waits", 20, 100, false, true},
      {"far 5: the children wait", 0, 5, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcTree* t = CreateOcTree_(8, 8, 8, nullptr);
    OctreeMesh_(t, FullBright(255, 0, 0, -3), 0, 0, 0, 0, c.near_dist, c.far_dist);
    OctreeMesh_(t, FullBright(0, 255, 0, 3), 1, 3, 0.5f, 0.5f, 0, 1000);
    PositionEntity_(camera, 0, 0, -10, false);
    RenderWorld_();
    EXPECT_TRUE(Near(ColourAt(-3, 0, -1), c.red ? 255 : 0, 0, 0));
    EXPECT_TRUE(Near(ColourAt(3, 0, -1), 0, c.green ? 255 : 0, 0));
    FreeEntity_(t);
  }
}

}  // namespace
