// Octrees without drawing: the boxes and where a mesh is stored, selection by
// distance and by the camera's planes, proxies of transparent blocks, the
// collision tree a sweep gathers, copying, and frees in any order.
//
// Opaque blocks draw at once during selection and need a GL context; they
// are covered by octree_gl_test. Here selection runs with ordinary meshes and
// transparent blocks only, outside a camera pass, so what it lists lands in
// render_list directly.

#include "engine/content/octree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/camera.h"
#include "engine/core/collision_manager.h"
#include "engine/core/collision_query.h"
#include "engine/core/collision_tree.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

class OcTreeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Camera::render_list.clear();
    ClearCollisions();
    // Blocks are out of every child list: whoever made them frees them.
    for (Mesh* b : blocks) b->FreeEntity();
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    EXPECT_TRUE(Terrain::terrain_list.empty());
  }

  // A cube from -1 to 1: filling a node's box exactly when drawn into it.
  Mesh* Block(float alpha = 1.0f) {
    Mesh* b = Mesh::CreateCube(nullptr);
    if (alpha != 1.0f) b->EntityAlpha(alpha);
    blocks.push_back(b);
    return b;
  }
  // A block freed by the test itself.
  void FreeBlock(Mesh* b) {
    blocks.erase(std::remove(blocks.begin(), blocks.end(), b), blocks.end());
    b->FreeEntity();
  }

  // A camera at (x, y, z) whose planes pass everything, so that only
  // distances select.
  static Camera* Eye(float x, float y, float z) {
    Camera* cam = Camera::CreateCamera(nullptr);
    cam->PositionEntity(x, y, z);
    for (float* plane : cam->frustum) plane[0] = plane[1] = plane[2] = 0.0f, plane[3] = 1.0f;
    return cam;
  }

  static bool Listed(const Mesh* m) {
    const auto& l = Camera::render_list;
    return std::find(l.begin(), l.end(), m) != l.end();
  }

  // One selection pass for cam, starting from an empty render_list.
  static void Select(OcTree* t, Camera* cam) {
    Camera::render_list.clear();
    t->eyepoint = cam;
    t->UpdateTerrain();
  }

  // The tree a query from `from` to `to` gathers, with a mover of radius r.
  static const MeshCollider& Gather(OcTree* t, const float from[3], const float to[3], float r = 0.5f) {
    CollisionInfo* info = NewCollisionInfo(to[0], to[1], to[2], from[0], from[1], from[2], r, r, r);
    t->TreeCheck(info);
    DeleteCollisionInfo(info);
    return *t->col_tree;
  }

  // The node at depth `level` holding the point, or null.
  static const OcTreeNode* NodeAt(const OcTreeNode* n, int level, float x, float y, float z) {
    while (n != nullptr && n->Contains(x, y, z)) {
      if (level-- == 0) return n;
      if (!n->HasChildren()) return nullptr;
      const OcTreeNode* next = nullptr;
      for (const OcTreeNode* c : n->child) {
        if (c->Contains(x, y, z)) next = c;
      }
      n = next;
    }
    return nullptr;
  }

  std::vector<Mesh*> blocks;
};

TEST_F(OcTreeTest, CreatedEmptyAndListedAsTerrain) {
  OcTree* t = OcTree::CreateOcTree(8, 4, 2, nullptr);
  EXPECT_EQ(t->root.hx, 8.0f);
  EXPECT_EQ(t->root.hy, 4.0f);
  EXPECT_EQ(t->root.hz, 2.0f);
  EXPECT_EQ(t->root.far_sq, 1000000.0f);
  EXPECT_FALSE(t->root.HasChildren());
  EXPECT_EQ(t->root.mesh, nullptr);
  EXPECT_NE(t->col_tree, nullptr);
  EXPECT_EQ(t->class_name, "");
  EXPECT_EQ(std::count(Terrain::terrain_list.begin(), Terrain::terrain_list.end(), t), 1);
  EXPECT_EQ(std::count(Entity::entity_list.begin(), Entity::entity_list.end(), t), 0);
}

TEST_F(OcTreeTest, BoxesAreHalfOpenAndChildrenIndexedByUpperHalves) {
  OcTreeNode n;
  n.cx = 1, n.cy = 2, n.cz = 3, n.hx = 1, n.hy = 1, n.hz = 1;
  struct Case {
    float x, y, z;
    bool inside;
  } const cases[] = {
      {0, 1, 2, true},    // every lower face
      {2, 2, 3, false},   // the upper x face
      {1, 3, 3, false},   // the upper y face
      {1, 2, 4, false},   // the upper z face
      {1.999f, 2.999f, 3.999f, true},
      {-0.001f, 2, 3, false},
  };
  for (const Case& c : cases) EXPECT_EQ(n.Contains(c.x, c.y, c.z), c.inside) << c.x << " " << c.y << " " << c.z;

  OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
  t->OctreeBlock(nullptr, 1, 1, 1, 1, 0, 0);
  ASSERT_TRUE(t->root.HasChildren());
  for (int k = 0; k < 8; ++k) {
    const OcTreeNode* c = t->root.child[k];
    EXPECT_EQ(c->cx, (k & 1) ? 4.0f : -4.0f) << k;
    EXPECT_EQ(c->cy, (k & 2) ? 4.0f : -4.0f) << k;
    EXPECT_EQ(c->cz, (k & 4) ? 4.0f : -4.0f) << k;
    EXPECT_EQ(c->hx, 4.0f);
    EXPECT_FALSE(c->HasChildren());
  }
  // The point lies in child 7 only: it got the distances, the others keep
  // the defaults.
  EXPECT_EQ(t->root.child[7]->far_sq, 0.0f);
  EXPECT_EQ(t->root.child[0]->far_sq, 1000000.0f);
}

TEST_F(OcTreeTest, OrdinaryMeshStoredAtItsLevelHiddenUnderTheOctree) {
  struct Case {
    const char* name;
    int level;
    float x, y, z;
    int depth_found;  // -1: no node holds it
  } const cases[] = {
      {"level 0 is the root", 0, 3, 3, 3, 0},
      {"a negative level means the root", -5, 3, 3, 3, 0},
      {"level 3", 3, 3, 3, 3, 3},
      {"on the root's lower face", 2, -8, -8, -8, 2},
      {"on the root's upper face: outside", 2, 8, 0, 0, -1},
      {"far outside", 1, 100, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
    Pivot* holder = Pivot::CreatePivot(nullptr);
    Mesh* m = Mesh::CreateCube(holder);
    m->PositionEntity(5, 6, 7);
    t->PositionEntity(1, 0, 0);
    t->OctreeMesh(m, c.level, c.x, c.y, c.z, 2, 3);
    EXPECT_EQ(m->parent, t) << "reparented even when no node holds it";
    EXPECT_EQ(m->hide, 1);
    EXPECT_NEAR(m->EntityX(1), 5.0f, 1e-5f) << "keeps its world placement";
    if (c.depth_found >= 0) {
      const OcTreeNode* n = NodeAt(&t->root, c.depth_found, c.x, c.y, c.z);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(n->mesh, m);
      EXPECT_EQ(n->block, 0);
      EXPECT_EQ(n->near_sq, 4.0f);
      EXPECT_EQ(n->far_sq, 9.0f);
    } else {
      EXPECT_EQ(t->root.mesh, nullptr);
    }
    t->FreeEntity();  // frees m too: it is a child
    holder->FreeEntity();
  }
}

TEST_F(OcTreeTest, NullOrdinaryMeshIgnoredNullBlockClearsTheNode) {
  OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
  t->OctreeMesh(nullptr, 2, 1, 1, 1, 1, 1);
  EXPECT_FALSE(t->root.HasChildren());
  Mesh* b = Block();
  t->OctreeBlock(b, 1, 1, 1, 1, 0, 5);
  t->OctreeBlock(nullptr, 1, 1, 1, 1, 2, 3);
  const OcTreeNode* n = t->root.child[7];
  EXPECT_EQ(n->mesh, nullptr);
  EXPECT_EQ(n->near_sq, 4.0f);
  EXPECT_EQ(n->far_sq, 9.0f);
}

TEST_F(OcTreeTest, BlockLeavesItsChildListAndItsParentsFreeLeavesNoParent) {
  Pivot* holder = Pivot::CreatePivot(nullptr);
  Mesh* b = Mesh::CreateCube(holder);
  Mesh* loose = Block();  // listed under the root
  OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
  t->OctreeBlock(b, 1, 1, 1, 1, 0, 0);
  t->OctreeBlock(loose, 1, -1, -1, -1, 0, 0);
  EXPECT_TRUE(holder->child_list.empty());
  EXPECT_EQ(std::count(root_ent->child_list.begin(), root_ent->child_list.end(), loose), 0);
  EXPECT_EQ(b->parent, holder) << "the parent pointer stays while the parent lives";
  EXPECT_EQ(b->hide, 0);

  holder->FreeEntity();  // does not reach b: b is in none of its lists
  EXPECT_EQ(b->parent, nullptr);
  b->EntityX(1);  // reads no freed parent
  b->FreeEntity();
  EXPECT_EQ(t->root.child[7]->mesh, nullptr) << "a freed block leaves its node";
  EXPECT_EQ(t->root.child[0]->mesh, loose);
}

TEST_F(OcTreeTest, SecondMeshReplacesTheFirstWhichStaysHiddenOrDetached) {
  OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
  Mesh* first = Mesh::CreateCube(nullptr);
  Mesh* second = Mesh::CreateCube(nullptr);
  t->OctreeMesh(first, 1, 1, 1, 1, 0, 0);
  t->OctreeMesh(second, 1, 2, 2, 2, 0, 0);
  EXPECT_EQ(t->root.child[7]->mesh, second);
  EXPECT_EQ(first->hide, 1);
  EXPECT_EQ(first->parent, t);

  Mesh* b1 = Block();
  Mesh* b2 = Block();
  t->OctreeBlock(b1, 1, -1, -1, -1, 0, 0);
  t->OctreeBlock(b2, 1, -1, -1, -1, 0, 0);
  EXPECT_EQ(t->root.child[0]->mesh, b2);
  EXPECT_EQ(std::count(root_ent->child_list.begin(), root_ent->child_list.end(), b1), 0);
  // The replaced mesh is no longer held: freeing it touches no node.
  FreeBlock(b1);
  EXPECT_EQ(t->root.child[0]->mesh, b2);
}

// A root holding a coarse mesh shown from farther than 10, whose children
// are visited from nearer than 10; child 7 (centre (4, 4, 4)) holds a fine
// mesh shown at every distance.
TEST_F(OcTreeTest, NearAndFarSelectForAnEyeMovingThroughTheTree) {
  OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
  Mesh* coarse = Mesh::CreateCube(nullptr);
  Mesh* fine = Mesh::CreateCube(nullptr);
  t->OctreeMesh(coarse, 0, 0, 0, 0, 10, 10);
  t->OctreeMesh(fine, 1, 4, 4, 4, 0, 1000);
  struct Case {
    const char* name;
    float eye[3];
    bool coarse_shown, fine_shown;
  } const cases[] = {
      {"far away: the coarse mesh only", {0, 0, -50}, true, false},
      {"just outside the far distance", {0, 0, -10.01f}, true, false},
      {"inside: the fine mesh only", {0, 0, -9}, false, true},
      {"at the fine node's centre: not shown", {4, 4, 4}, false, false},
      {"beside the fine node's centre", {4, 4, 4.5f}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Camera* cam = Eye(c.eye[0], c.eye[1], c.eye[2]);
    Select(t, cam);
    EXPECT_EQ(Listed(coarse), c.coarse_shown);
    EXPECT_EQ(Listed(fine), c.fine_shown);
    EXPECT_EQ(coarse->hide, 1) << "listed meshes stay out of the ordinary walk";
    EXPECT_EQ(fine->hide, 1);
    cam->FreeEntity();
  }
}

TEST_F(OcTreeTest, SubtreesBeyondTheFarDistanceAreNotVisited) {
  struct Case {
    const char* name;
    float root_far;  // < 0: the root never got a mesh (far 1000)
    float eye_z;
    bool shown;
  } const cases[] = {
      {"default far, 999 away", -1, -999, true},
      {"default far, 1001 away", -1, -1001, false},
      {"far 0 never visits the children", 0, -1, false},
      {"far 5, 4 away", 5, -4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
    if (c.root_far >= 0) t->OctreeBlock(nullptr, 0, 0, 0, 0, 0, c.root_far);
    Mesh* m = Mesh::CreateCube(nullptr);
    t->OctreeMesh(m, 1, 1, 1, 1, 0, 0);
    // The fine node's centre is (4, 4, 4): the eye is measured from the
    // root's, so put it on the z axis.
    Camera* cam = Eye(0, 0, c.eye_z);
    Select(t, cam);
    EXPECT_EQ(Listed(m), c.shown);
    cam->FreeEntity();
    t->FreeEntity();
  }
}

TEST_F(OcTreeTest, NodesOutsideTheCameraViewAreSkippedWithTheirSubtree) {
  // A camera at the origin looks along +z with its own planes.
  Camera* cam = Camera::CreateCamera(nullptr);
  OcTree* t = OcTree::CreateOcTree(64, 64, 64, nullptr);
  Mesh* ahead = Mesh::CreateCube(nullptr);
  Mesh* behind = Mesh::CreateCube(nullptr);
  Mesh* below_behind = Mesh::CreateCube(nullptr);
  t->OctreeMesh(ahead, 3, 4, 4, 40, 0, 1000);
  t->OctreeMesh(behind, 3, 4, 4, -40, 0, 1000);
  t->OctreeMesh(below_behind, 5, 1, 1, -50, 0, 1000);
  Select(t, cam);
  EXPECT_TRUE(Listed(ahead));
  EXPECT_FALSE(Listed(behind));
  EXPECT_FALSE(Listed(below_behind));

  // Moved with the octree: the planes are met in world space.
  t->PositionEntity(0, 0, 80);
  Select(t, cam);
  EXPECT_TRUE(Listed(behind)) << "now at z 40 in the world";
}

TEST_F(OcTreeTest, TransparentBlockInThreeNodesGivesThreeProxiesGoneTheNextFrame) {
  OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
  Mesh* glass = Block(0.5f);
  const float at[3][3] = {{1, 1, 1}, {-1, 1, 1}, {1, -1, -1}};
  for (const auto& p : at) t->OctreeBlock(glass, 1, p[0], p[1], p[2], 0, 0);
  Camera* cam = Eye(0, 0, -30);
  Select(t, cam);

  ASSERT_EQ(t->proxy_list.size(), 3u);
  std::vector<float> orders;
  for (Mesh* p : t->proxy_list) {
    EXPECT_TRUE(Listed(p));
    EXPECT_EQ(p->parent, nullptr);
    EXPECT_EQ(p->surf_list, glass->surf_list) << "shares the block's surfaces";
    EXPECT_EQ(p->brush.alpha, 0.5f);
    EXPECT_NEAR(p->alpha_order, cam->EntityDistanceSquared(p), 1e-3f);
    orders.push_back(p->alpha_order);
    // Drawn into its node: (c, -c) carried by the octree's identity matrix.
    EXPECT_EQ(p->mat.grid[0][0], 4.0f);
  }
  EXPECT_NE(orders[0], orders[2]) << "each sorted by its own distance";
  EXPECT_EQ(std::count(Entity::entity_list.begin(), Entity::entity_list.end(), t->proxy_list.front()), 0);

  // The next frame, looking from where the planes pass nothing: the old
  // proxies are freed (and out of render_list), the block's surfaces live on.
  const std::vector<Mesh*> old(t->proxy_list.begin(), t->proxy_list.end());
  for (float* plane : cam->frustum) plane[3] = -1e9f;
  t->UpdateTerrain();
  EXPECT_TRUE(t->proxy_list.empty());
  for (Mesh* p : old) EXPECT_FALSE(Listed(p));
  ASSERT_EQ(glass->surf_list.size(), 1u);
  EXPECT_EQ(glass->surf_list.front()->CountTriangles(), 12);
}

TEST_F(OcTreeTest, FreesInAnyOrderLeaveNothingDangling) {
  enum Step { kFreeOctree, kFreeBlock, kFreeCamera, kFreeMesh, kSelect, kQuery };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"block, then a frame and a query", {kFreeBlock, kSelect, kQuery}},
      {"camera, then a frame", {kFreeCamera, kSelect}},
      {"mesh, then a frame and a query", {kFreeMesh, kSelect, kQuery}},
      {"octree with proxies listed", {kFreeOctree}},
      {"octree then block then camera", {kFreeOctree, kFreeBlock, kFreeCamera}},
      {"camera, block, mesh, octree", {kFreeCamera, kFreeBlock, kFreeMesh, kFreeOctree}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
    Mesh* glass = Block(0.5f);
    Mesh* m = Mesh::CreateCube(nullptr);
    t->OctreeBlock(glass, 1, 1, 1, 1, 0, 0);
    t->OctreeBlock(glass, 1, -1, -1, -1, 0, 0);
    t->OctreeMesh(m, 1, 1, -1, 1, 0, 0);
    Camera* cam = Eye(0, 0, -30);
    Select(t, cam);
    ASSERT_EQ(t->proxy_list.size(), 2u);
    ASSERT_TRUE(Listed(m));
    // A query along the octree's diagonal makes m visible and collectable.
    const float from[3] = {-8, -8, -8}, to[3] = {8, 8, 8};
    Gather(t, from, to);
    ASSERT_EQ(t->col_mesh_list.size(), 1u);

    for (Step s : c.steps) {
      switch (s) {
        case kFreeOctree:
          // m, a child, goes with the octree; a pass would have moved on
          // from it, as from any freed mesh.
          if (m != nullptr) Camera::render_list.remove(m);
          t->FreeEntity();
          t = nullptr;
          m = nullptr;
          EXPECT_EQ(Camera::render_list.size(), 0u) << "no proxy is left listed";
          break;
        case kFreeBlock:
          FreeBlock(glass);
          glass = nullptr;
          if (t != nullptr) {
            for (Mesh* p : t->proxy_list) EXPECT_TRUE(p->surf_list.empty());
          }
          break;
        case kFreeCamera:
          cam->FreeEntity();
          cam = nullptr;
          if (t != nullptr) {
            EXPECT_EQ(t->eyepoint, nullptr);
          }
          break;
        case kFreeMesh:
          if (m != nullptr) {
            Camera::render_list.remove(m);
            m->FreeEntity();
            m = nullptr;
            EXPECT_TRUE(t->col_mesh_list.empty());
          }
          break;
        case kSelect:
          if (t != nullptr) {
            Camera::render_list.clear();
            t->UpdateTerrain();
            EXPECT_EQ(t->proxy_list.size(), glass != nullptr && cam != nullptr ? 2u : 0u);
          }
          break;
        case kQuery:
          if (t != nullptr) Gather(t, from, to);
          break;
      }
    }
    Camera::render_list.clear();
    if (t != nullptr) t->FreeEntity();
    if (glass != nullptr) FreeBlock(glass);
    if (cam != nullptr) cam->FreeEntity();
  }
}

TEST_F(OcTreeTest, CopyKeepsBlocksAndEmptiesOrdinaryNodes) {
  OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
  Mesh* b = Block();
  Mesh* m = Mesh::CreateCube(nullptr);
  t->OctreeBlock(b, 2, 1, 1, 1, 0, 7);
  t->OctreeMesh(m, 1, -1, -1, -1, 3, 4);
  t->EntityColor(10, 20, 30);

  OcTree* copy = t->CopyEntity(nullptr);
  EXPECT_EQ(std::count(Entity::entity_list.begin(), Entity::entity_list.end(), copy), 1);
  EXPECT_EQ(std::count(Terrain::terrain_list.begin(), Terrain::terrain_list.end(), copy), 1);
  ASSERT_TRUE(copy->root.HasChildren());
  const OcTreeNode* cb = NodeAt(&copy->root, 2, 1, 1, 1);
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->mesh, b);
  EXPECT_EQ(cb->far_sq, 49.0f);
  const OcTreeNode* cm = copy->root.child[0];
  EXPECT_EQ(cm->mesh, nullptr);
  EXPECT_EQ(cm->near_sq, 9.0f);
  EXPECT_EQ(copy->CountChildren(), 1) << "the ordinary mesh's copy is a child no node names";
  EXPECT_NE(copy->col_tree, t->col_tree);
  EXPECT_NE(copy->root.child[0], t->root.child[0]);

  // The source's nodes go; the copy keeps the shared block until it is freed.
  t->FreeEntity();
  EXPECT_EQ(NodeAt(&copy->root, 2, 1, 1, 1)->mesh, b);
  FreeBlock(b);
  EXPECT_EQ(NodeAt(&copy->root, 2, 1, 1, 1)->mesh, nullptr);
}

TEST_F(OcTreeTest, SweepGathersTheBlocksAlongItsLine) {
  // A row of 8 floor blocks (level 3: boxes of 2) along x at y -7, z -7, and
  // one block on a node shown only from afar (near 5): not solid.
  OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
  Mesh* b = Block();
  for (int i = 0; i < 8; ++i) t->OctreeBlock(b, 3, -7.0f + 2.0f * i, -7, -7, 0, 0);
  t->OctreeBlock(b, 3, 7, 7, 7, 5, 0);
  struct Case {
    const char* name;
    float from[3], to[3];
    size_t min_tris, max_tris;
  } const cases[] = {
      {"zero length", {-7, -5, -7}, {-7, -5, -7}, 0, 0},
      {"down onto the first block", {-7, -3, -7}, {-7, -6, -7}, 12, 24},
      {"along the whole row, just over it", {-8, -5.7f, -7}, {8, -5.7f, -7}, 96, 96},
      {"along the row out of reach above it", {-8, -5, -7}, {8, -5, -7}, 0, 0},
      {"beside the row", {-8, 5, 5}, {8, 5, 5}, 0, 0},
      {"toward the row but ending far before it", {30, -7, -7}, {20, -7, -7}, 0, 0},
      {"away from the row, starting clear of it", {9.5f, -7, -7}, {20, -7, -7}, 0, 0},
      {"away from the row, starting inside the last block's sphere", {8.5f, -7, -7}, {20, -7, -7}, 12, 12},
      {"through the far-only block", {7, 7, 0}, {7, 7, 14}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshCollider& tree = Gather(t, c.from, c.to);
    EXPECT_GE(tree.triangles.size(), c.min_tris);
    EXPECT_LE(tree.triangles.size(), c.max_tris);
  }

  // Each gathered block lies in its node's box, z as the user gives it.
  const float from[3] = {-7, -3, -7}, to[3] = {-7, -6, -7};
  const MeshCollider& tree = Gather(t, from, to);
  ASSERT_FALSE(tree.vertices.empty());
  for (const CollisionVector& v : tree.vertices) {
    EXPECT_GE(v.y, -8.0f);
    EXPECT_LE(v.y, -6.0f);
  }
  EXPECT_NEAR(tree.vertices.front().z, -7.0f + b->GetSurface(1)->VertexZ(0), 1e-5f);
}

TEST_F(OcTreeTest, OrdinaryMeshesAlongTheSweepCollideAsEntitiesUntilTheNextQuery) {
  OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
  Mesh* near_line = Mesh::CreateCube(nullptr);
  Mesh* off_line = Mesh::CreateCube(nullptr);
  Mesh* far_only = Mesh::CreateCube(nullptr);
  t->OctreeMesh(near_line, 3, -7, -7, -7, 0, 0);
  t->OctreeMesh(off_line, 3, 7, 7, 7, 0, 0);
  t->OctreeMesh(far_only, 3, -5, -7, -7, 4, 0);
  const float from[3] = {-8, -7, -7}, to[3] = {-4, -7, -7};
  const MeshCollider& tree = Gather(t, from, to);
  EXPECT_TRUE(tree.triangles.empty()) << "ordinary meshes give no triangles";
  EXPECT_EQ(near_line->hide, 0);
  EXPECT_EQ(off_line->hide, 1);
  EXPECT_EQ(far_only->hide, 1);
  ASSERT_EQ(t->col_mesh_list.size(), 1u);

  const float still[3] = {-7, -7, -7};
  Gather(t, still, still);
  EXPECT_EQ(near_line->hide, 1) << "hidden again by the next query";
  EXPECT_TRUE(t->col_mesh_list.empty()) << "a zero-length sweep makes nothing visible";
}

// A floor of 8 x 8 blocks (level 3 of a 16-unit octree: boxes of 2, tops at
// y = -6) and a sphere of radius 0.5 dragged across it with gravity.
TEST_F(OcTreeTest, EllipsoidSlidesOverABlockFloor) {
  OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
  Mesh* b = Block();
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 8; ++k) t->OctreeBlock(b, 3, -7.0f + 2.0f * i, -7, -7.0f + 2.0f * k, 0, 0);
  }
  t->EntityType(2);
  Collisions(1, 2, 2, 2);

  struct Case {
    const char* name;
    float radius_y;
  } const cases[] = {{"sphere", 0.5f}, {"tall ellipsoid", 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pivot* ball = Pivot::CreatePivot(nullptr);
    ball->EntityRadius(0.5f, c.radius_y);
    ball->PositionEntity(-6, -6 + c.radius_y + 1.0f, -2);
    ball->ResetEntity();
    ball->EntityType(1);
    for (int i = 0; i < 40; ++i) {
      ball->TranslateEntity(0.2f, -0.3f, 0.0f);
      UpdateCollisions();
    }
    EXPECT_NEAR(ball->EntityY(1), -6.0f + c.radius_y, 0.05f) << "rests on the floor";
    EXPECT_GT(ball->EntityX(1), 1.0f) << "and slid along it";
    EXPECT_GT(ball->CountCollisions(), 0);
    EXPECT_EQ(ball->CollisionEntity(1), t);
    ball->FreeEntity();
  }
}

// A floor (an ordinary mesh) stored in a node of its own and a ball of
// radius 0.5 dropped onto it from 1.3: the floor takes part whenever its
// node's sphere meets the line through the fall no later than the fall's
// end, even wholly behind its start.
TEST_F(OcTreeTest, OrdinaryMeshesBehindTheSweepsStartStillCollide) {
  struct Case {
    const char* name;
    float node_y;  // where the floor is stored (a box of half-size 2)
    bool met;
  } const cases[] = {
      {"in the node the fall starts in", 1, true},
      {"far above: the node's sphere lies behind the start", 6, true},
      {"far below: the node's sphere lies beyond the end", -6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
    t->EntityType(2);  // ahead of the floor: its query makes the floor visible
    Mesh* floor = Mesh::CreateCube(nullptr);
    floor->ScaleEntity(6, 0.5f, 6);
    floor->PositionEntity(0, -0.5f, 0);
    floor->EntityType(2);
    t->OctreeMesh(floor, 2, 1, c.node_y, 1, 0, 0);
    Collisions(1, 2, 2, 2);

    Pivot* ball = Pivot::CreatePivot(nullptr);
    ball->EntityRadius(0.5f);
    ball->PositionEntity(1, 1.3f, 1);
    ball->ResetEntity();
    ball->EntityType(1);
    ball->TranslateEntity(0, -1, 0);
    UpdateCollisions();
    if (c.met) {
      ASSERT_EQ(ball->CountCollisions(), 1);
      EXPECT_EQ(ball->CollisionEntity(1), floor);
      EXPECT_NEAR(ball->EntityY(1), 0.5f, 0.01f) << "rests on the floor";
    } else {
      EXPECT_EQ(ball->CountCollisions(), 0);
      EXPECT_NEAR(ball->EntityY(1), 0.3f, 1e-5f);
    }
    ball->FreeEntity();
    ClearCollisions();
    t->FreeEntity();
  }
}

TEST_F(OcTreeTest, LinePickHitsABlock) {
  OcTree* t = OcTree::CreateOcTree(8, 8, 8, nullptr);
  Mesh* b = Block();
  t->OctreeBlock(b, 2, 2, 2, 2, 0, 0);  // the box from 0 to 4 on each axis
  t->EntityPickMode(2);
  EXPECT_EQ(LinePick(2, 20, 2, 0, -30, 0), t);
  EXPECT_NEAR(PickedY(), 4.0f, 1e-3f);
  EXPECT_EQ(LinePick(-2, 20, -2, 0, -30, 0), nullptr);
}

}  // namespace
