// Drawing octrees through the camera's pass: a block world of many nodes
// shows its blocks where they stand and nothing where they do not, ordinary
// meshes are drawn when selected, and transparent blocks go through proxies
// that last one frame.

#include "tests/support/scene_gl_test.h"

#include <algorithm>
#include <vector>

#include "engine/content/octree.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/core/pivot.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"

namespace {

class OcTreeGl : public SceneGlTest {
 protected:
  void SetUp() override {
    SceneGlTest::SetUp();
    camera->CameraRange(0.5f, 200.0f);
  }
  void TearDown() override {
    for (Mesh* b : blocks) b->FreeEntity();
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    Camera::render_list.clear();
    EXPECT_TRUE(Terrain::terrain_list.empty());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // A full-bright unit cube (-1 to 1) of one colour.
  Mesh* Block(int r, int g, int b, float alpha = 1.0f) {
    Mesh* m = Mesh::CreateCube(nullptr);
    m->EntityFX(1);
    m->EntityColor(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
    if (alpha != 1.0f) m->EntityAlpha(alpha);
    blocks.push_back(m);
    return m;
  }

  // The colour drawn at world point (x, y, z).
  std::array<int, 4> ColourAt(float x, float y, float z) {
    camera->CameraProject(x, y, z);
    return ReadPixel(static_cast<int>(Camera::ProjectedX()), kHeight - 1 - static_cast<int>(Camera::ProjectedY()));
  }

  void LookDownFrom(float x, float y, float z) {
    camera->PositionEntity(x, y, z);
    camera->RotateEntity(-90.0f, 0, 0);
  }

  std::vector<Mesh*> blocks;
};

// A 16-unit octree cut into boxes of 2 (level 3); a chequered floor of
// blocks on its lowest layer, tops at y = -6.
TEST_F(OcTreeGl, BlockWorldShowsBlocksWhereTheyStandAndNothingElsewhere) {
  OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
  Mesh* red = Block(255, 0, 0);
  int stored = 0;
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 8; ++k) {
      if ((i + k) % 2 != 0) continue;
      t->OctreeBlock(red, 3, -7.0f + 2.0f * i, -7, -7.0f + 2.0f * k, 0, 0);
      ++stored;
    }
  }
  ASSERT_EQ(stored, 32);
  LookDownFrom(0, 14, 0);
  RenderWorld();

  for (int i = 1; i < 7; ++i) {
    for (int k = 1; k < 7; ++k) {
      const float x = -7.0f + 2.0f * i, z = -7.0f + 2.0f * k;
      const bool block = (i + k) % 2 == 0;
      EXPECT_TRUE(Near(ColourAt(x, -6, z), block ? 255 : 0, 0, 0)) << i << " " << k;
    }
  }
  EXPECT_TRUE(t->proxy_list.empty()) << "opaque blocks are drawn on the spot";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // Moved and scaled with the octree.
  t->PositionEntity(100, 0, 0);
  RenderWorld();
  EXPECT_TRUE(Near(ColourAt(-7, -6, -7), 0, 0, 0));
}

TEST_F(OcTreeGl, SelectedOrdinaryMeshIsDrawnAndStaysHidden) {
  OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
  Mesh* green = Mesh::CreateCube(nullptr);
  green->EntityFX(1);
  green->EntityColor(0, 255, 0);
  green->PositionEntity(3, -6, 3);
  t->OctreeMesh(green, 2, 3, -6, 3, 0, 0);
  LookDownFrom(0, 14, 0);
  RenderWorld();
  EXPECT_TRUE(Near(ColourAt(3, -5, 3), 0, 255, 0));
  EXPECT_TRUE(Near(ColourAt(-3, -5, -3), 0, 0, 0));
  EXPECT_EQ(green->hide, 1);

  // Hidden octree: nothing of it is drawn.
  t->HideEntity();
  RenderWorld();
  EXPECT_TRUE(Near(ColourAt(3, -5, 3), 0, 0, 0));
}

TEST_F(OcTreeGl, TransparentBlockInThreeNodesDrawsThreeProxiesGoneTheNextFrame) {
  OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
  Mesh* glass = Block(0, 0, 255, 0.5f);
  const float at[3][2] = {{-5, -5}, {1, 1}, {5, -3}};
  for (const auto& p : at) t->OctreeBlock(glass, 3, p[0], -7, p[1], 0, 0);
  LookDownFrom(0, 14, 0);
  RenderWorld();

  ASSERT_EQ(t->proxy_list.size(), 3u);
  for (Mesh* p : t->proxy_list) {
    EXPECT_EQ(std::count(Camera::render_list.begin(), Camera::render_list.end(), p), 1);
  }
  for (const auto& p : at) {
    const std::array<int, 4> c = ColourAt(p[0], -6, p[1]);
    EXPECT_TRUE(Near(c, 0, 0, 128, 16)) << "half the blue over black: " << c[0] << " " << c[1] << " " << c[2];
  }
  EXPECT_TRUE(Near(ColourAt(-1, -6, 5), 0, 0, 0));

  // Looking away, the next frame makes none and frees the last ones.
  camera->RotateEntity(90.0f, 0, 0);
  RenderWorld();
  EXPECT_TRUE(t->proxy_list.empty());
  EXPECT_EQ(glass->surf_list.size(), 1u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
