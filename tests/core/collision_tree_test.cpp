// Collision trees: building, queries against an all-triangles sweep, gathering
// from surfaces, and tree-against-tree intersection.
#include "engine/core/collision_tree.h"
#include "tests/support/collision_soup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "engine/mesh/surface.h"
#include "tests/support/allocation_counter.h"

// Counts heap allocations so the tests can show that queries allocate nothing.

namespace {

CollisionVector V(float x, float y, float z) { return CollisionVector{x, y, z}; }

// A small triangle whose box reaches 0.1 from `c` on every axis.
Tri Small(const CollisionVector& c) {
  return Tri{V(c.x - 0.1f, c.y - 0.1f, c.z - 0.1f), V(c.x + 0.1f, c.y + 0.1f, c.z + 0.1f),
             V(c.x + 0.1f, c.y - 0.1f, c.z + 0.1f)};
}

CollisionTransform Identity() { return CollisionTransform{}; }

// Walks the tree depth first, left before right.
void Walk(const MeshColliderNode* node, const std::function<void(const MeshColliderNode*)>& fn) {
  fn(node);
  if (node->left) Walk(node->left, fn);
  if (node->right) Walk(node->right, fn);
}

bool BoxContains(const float outer[6], const float inner[6]) {
  for (int i = 0; i < 3; ++i) {
    if (inner[i] < outer[i] || inner[i + 3] > outer[i + 3]) return false;
  }
  return true;
}

TEST(MeshColliderBuild, EmptyInfoGivesAnEmptyLeafThatFindsNothing) {
  MeshInfo* info = NewMeshInfo();
  MeshCollider* c = NewMeshCollider(info);
  DeleteMeshInfo(info);
  ASSERT_NE(c->root, nullptr);
  EXPECT_EQ(c->root->left, nullptr);
  EXPECT_EQ(c->root->right, nullptr);
  EXPECT_TRUE(c->root->triangles.empty());
  ASSERT_EQ(c->leaves.size(), 1u);
  EXPECT_EQ(c->leaves[0], c->root);
  const float inf = std::numeric_limits<float>::infinity();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c->root->box[i], inf);
    EXPECT_EQ(c->root->box[i + 3], -inf);
  }
  CollisionHit hit;
  const CollisionLine line{V(0, 5, 0), V(0, -10, 0)};
  EXPECT_FALSE(c->Collide(line, 1, Identity(), &hit));
  EXPECT_EQ(hit.time, 1.0f);
  EXPECT_EQ(hit.surface, 0);
  EXPECT_FALSE(c->Intersect(*c, Identity()));
  DeleteMeshCollider(c);
  DeleteMeshCollider(nullptr);
  DeleteMeshInfo(nullptr);
}

TEST(MeshColliderBuild, LeavesHoldAtMostSixteenTriangles) {
  struct Case {
    int triangles;
    std::vector<size_t> leaf_sizes;  // in leaves order
  } cases[] = {
      {1, {1}},
      {16, {16}},
      {17, {8, 9}},
      {33, {16, 8, 9}},
      {100, {12, 13, 12, 13, 12, 13, 12, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.triangles);
    std::vector<Tri> tris;
    for (int i = 0; i < c.triangles; ++i) tris.push_back(Small(V(float(i), float(i % 7), float(i % 3))));
    MeshCollider* col = Soup(tris);
    std::vector<size_t> sizes;
    for (const MeshColliderNode* leaf : col->leaves) sizes.push_back(leaf->triangles.size());
    EXPECT_EQ(sizes, c.leaf_sizes);
    EXPECT_EQ(col->root == col->leaves[0], c.triangles <= 16);
    DeleteMeshCollider(col);
  }
}

TEST(MeshColliderBuild, TreeOverARandomSoupIsConsistent) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-20, 20), off(-1, 1);
  std::vector<Tri> tris;
  for (int i = 0; i < 1000; ++i) {
    const CollisionVector c = V(pos(rng), pos(rng), pos(rng));
    tris.push_back(Tri{V(c.x + off(rng), c.y + off(rng), c.z + off(rng)),
                       V(c.x + off(rng), c.y + off(rng), c.z + off(rng)),
                       V(c.x + off(rng), c.y + off(rng), c.z + off(rng))});
  }
  MeshCollider* col = Soup(tris);

  std::vector<int> seen(tris.size(), 0);
  std::vector<const MeshColliderNode*> leaves_dfs;
  Walk(col->root, [&](const MeshColliderNode* node) {
    const bool leaf = node->left == nullptr;
    EXPECT_EQ(leaf, node->right == nullptr);
    if (leaf) {
      leaves_dfs.push_back(node);
      EXPECT_GE(node->triangles.size(), 8u);
      EXPECT_LE(node->triangles.size(), 16u);
      // A leaf's box is exactly the box of its triangles' vertices.
      float box[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
      for (int t : node->triangles) {
        ++seen[t];
        for (const CollisionVector& p : tris[t]) {
          const float v[3] = {p.x, p.y, p.z};
          for (int a = 0; a < 3; ++a) {
            box[a] = std::min(box[a], v[a]);
            box[a + 3] = std::max(box[a + 3], v[a]);
          }
        }
      }
      for (int i = 0; i < 6; ++i) EXPECT_EQ(node->box[i], box[i]);
    } else {
      EXPECT_TRUE(node->triangles.empty());
      EXPECT_TRUE(BoxContains(node->box, node->left->box));
      EXPECT_TRUE(BoxContains(node->box, node->right->box));
    }
  });
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(tris.size()));
  EXPECT_EQ(leaves_dfs, std::vector<const MeshColliderNode*>(col->leaves.begin(), col->leaves.end()));
  DeleteMeshCollider(col);
}

TEST(MeshColliderBuild, SplitsOnTheLongestAxisPreferringYThenZ) {
  // 17 triangles whose centroids take the values 0..16 on every axis in a
  // different order, so each axis puts a different eight on the left.
  auto coord = [](int axis, int i) { return float(axis == 0 ? i : (axis == 1 ? (i * 5) % 17 : (i * 7) % 17)); };
  struct Case {
    const char* name;
    float scale[3];
    int axis;
  } cases[] = {
      {"equal extents: y", {1, 1, 1}, 1},
      {"x and z equal, longer than y: z", {1, 0.5f, 1}, 2},
      {"x longest", {2, 1, 1}, 0},
      {"y longest", {1, 3, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Tri> tris;
    for (int i = 0; i < 17; ++i) {
      tris.push_back(Small(V(coord(0, i) * c.scale[0], coord(1, i) * c.scale[1], coord(2, i) * c.scale[2])));
    }
    MeshCollider* col = Soup(tris);
    ASSERT_EQ(col->leaves.size(), 2u);
    std::vector<int> expected(17);
    for (int i = 0; i < 17; ++i) expected[i] = i;
    std::sort(expected.begin(), expected.end(),
              [&](int a, int b) { return coord(c.axis, a) < coord(c.axis, b); });
    EXPECT_EQ(col->leaves[0]->triangles, std::vector<int>(expected.begin(), expected.begin() + 8));
    EXPECT_EQ(col->leaves[1]->triangles, std::vector<int>(expected.begin() + 8, expected.end()));
    DeleteMeshCollider(col);
  }
}

TEST(MeshColliderBuild, EqualCentroidsKeepTheirInputOrder) {
  MeshCollider* col = Soup(std::vector<Tri>(17, Small(V(1, 2, 3))));
  ASSERT_EQ(col->leaves.size(), 2u);
  EXPECT_EQ(col->leaves[0]->triangles, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(col->leaves[1]->triangles, (std::vector<int>{8, 9, 10, 11, 12, 13, 14, 15, 16}));
  DeleteMeshCollider(col);
}

// --- queries ----------------------------------------------------------------

// A transform from rows and a position.
CollisionTransform Transform(const CollisionVector& r0, const CollisionVector& r1, const CollisionVector& r2,
                             const CollisionVector& pos) {
  CollisionTransform t;
  t.matrix.row0 = r0;
  t.matrix.row1 = r1;
  t.matrix.row2 = r2;
  t.position = pos;
  return t;
}

// The spaces the random sweeps carry their triangles into.
std::array<CollisionTransform, 3> SweepSpaces() {
  const float c30 = std::cos(0.5f), s30 = std::sin(0.5f);
  return {
      Identity(),
      // Turned about y, scaled 1.5 / 0.75 / 2 and moved.
      Transform(V(1.5f * c30, 0, -1.5f * s30), V(0, 0.75f, 0), V(2 * s30, 0, 2 * c30), V(3, -4, 5)),
      // A mirror with a shear.
      Transform(V(-1, 0.3f, 0), V(0, 1, 0), V(0, 0.2f, 1), V(0, 2, 0)),
  };
}

// The sweep against every triangle in order, no tree (surface 1, the
// triangle's place as its number); solid, where given, leaves out the
// triangles it marks false.
bool SweepEveryTriangle(const std::vector<Tri>& tris, const std::vector<bool>* solid, const CollisionLine& line,
                        float radius, const CollisionTransform& tf, CollisionHit* hit) {
  bool result = false;
  for (size_t i = 0; i < tris.size(); ++i) {
    if (solid != nullptr && !(*solid)[i]) continue;
    if (CollideTriangle(hit, line, radius, CvTransform(tf, tris[i][0]), CvTransform(tf, tris[i][1]),
                        CvTransform(tf, tris[i][2]))) {
      hit->surface = 1;
      hit->triangle = static_cast<int>(i);
      result = true;
    }
  }
  return result;
}

void ExpectSameHit(const CollisionHit& got, const CollisionHit& want, int query) {
  EXPECT_EQ(got.time, want.time) << "query " << query;
  EXPECT_EQ(got.triangle, want.triangle) << "query " << query;
  EXPECT_EQ(got.surface, want.surface) << "query " << query;
  EXPECT_EQ(got.normal.x, want.normal.x) << "query " << query;
  EXPECT_EQ(got.normal.y, want.normal.y) << "query " << query;
  EXPECT_EQ(got.normal.z, want.normal.z) << "query " << query;
}

TEST(MeshColliderQuery, MatchesAnAllTrianglesSweepOnARandomSoup) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> pos(-20, 20), off(-2, 2), unit(0, 1);
  std::vector<Tri> tris;
  std::vector<bool> solid;
  for (int i = 0; i < 3000; ++i) {
    const CollisionVector c = V(pos(rng), pos(rng), pos(rng));
    if (i % 50 == 0) {
      // Zero area (a corner repeated): never touched, as if it were not there.
      const CollisionVector d = V(off(rng), off(rng), off(rng));
      tris.push_back(Tri{c, CvAdd(c, d), c});
      solid.push_back(false);
      continue;
    }
    tris.push_back(Tri{V(c.x + off(rng), c.y + off(rng), c.z + off(rng)),
                       V(c.x + off(rng), c.y + off(rng), c.z + off(rng)),
                       V(c.x + off(rng), c.y + off(rng), c.z + off(rng))});
    solid.push_back(true);
  }
  MeshCollider* col = Soup(tris);

  const std::array<CollisionTransform, 3> transforms = SweepSpaces();
  int hits = 0, misses = 0;
  for (const CollisionTransform& tf : transforms) {
    for (int q = 0; q < 300; ++q) {
      const CollisionLine line{V(pos(rng), pos(rng), pos(rng)), V(off(rng) * 6, off(rng) * 6, off(rng) * 6)};
      const float radius = q % 5 == 0 ? 0.0f : unit(rng) * 1.5f;

      CollisionHit tree_hit;
      const bool tree_r = col->Collide(line, radius, tf, &tree_hit);

      CollisionHit brute;
      const bool brute_r = SweepEveryTriangle(tris, &solid, line, radius, tf, &brute);
      ASSERT_EQ(tree_r, brute_r) << "query " << q;
      ExpectSameHit(tree_hit, brute, q);
      (tree_r ? hits : misses)++;
    }
  }
  // Both outcomes must be well represented for the comparison to mean much.
  EXPECT_GT(hits, 100);
  EXPECT_GT(misses, 100);
  DeleteMeshCollider(col);
}

// Pieces a collider names answer as one sweep over all their triangles in
// order, while the queries change space now and then (a piece keeps its
// triangles carried into the space it last met) and a piece is made again
// between queries.
TEST(MeshColliderQuery, PackedPiecesMatchAnAllTrianglesSweepAcrossSpacesAndChanges) {
  std::mt19937 rng(777);
  std::uniform_real_distribution<float> pos(-20, 20), off(-2, 2), unit(0, 1);
  auto random_tri = [&](int i) {
    const CollisionVector c = V(pos(rng), pos(rng), pos(rng));
    // Now and then no area: never touched.
    if (i % 40 == 0) return Tri{c, CvAdd(c, V(off(rng), off(rng), off(rng))), c};
    return Tri{V(c.x + off(rng), c.y + off(rng), c.z + off(rng)), V(c.x + off(rng), c.y + off(rng), c.z + off(rng)),
               V(c.x + off(rng), c.y + off(rng), c.z + off(rng))};
  };
  constexpr int kPieces = 12, kPerPiece = 100;
  std::vector<PackedTriangles> pieces(kPieces);
  std::vector<Tri> tris(kPieces * kPerPiece);
  auto make_piece = [&](int p) {
    pieces[p].Clear();
    for (int k = 0; k < kPerPiece; ++k) {
      const int i = p * kPerPiece + k;
      tris[i] = random_tri(i);
      pieces[p].Add(1, i, tris[i][0], tris[i][1], tris[i][2]);
    }
    pieces[p].Finish();
  };
  for (int p = 0; p < kPieces; ++p) make_piece(p);
  MeshCollider* col = NewMeshCollider(nullptr);
  for (const PackedTriangles& p : pieces) col->packed.push_back(&p);

  const std::array<CollisionTransform, 3> transforms = SweepSpaces();
  int hits = 0, misses = 0;
  int remade = -1;
  for (int q = 0; q < 900; ++q) {
    // Runs of a few queries in one space, then another; a piece made again
    // within a run, and the next queries aimed at it.
    const CollisionTransform& tf = transforms[(q / 8) % 3];
    if (q % 8 == 3) make_piece(remade = static_cast<int>(rng() % kPieces));
    CollisionLine line{V(pos(rng), pos(rng), pos(rng)), V(off(rng) * 6, off(rng) * 6, off(rng) * 6)};
    if (q % 8 >= 4 && remade >= 0) {
      const Tri& aim = tris[remade * kPerPiece + static_cast<int>(rng() % kPerPiece)];
      const CollisionVector centre =
          CvTransform(tf, CvScale(CvAdd(CvAdd(aim[0], aim[1]), aim[2]), 1.0f / 3.0f));
      line.origin = CvAdd(centre, V(off(rng) * 2, off(rng) * 2, off(rng) * 2));
      line.direction = CvScale(CvSub(centre, line.origin), 2.0f);
    }
    const float radius = q % 5 == 0 ? 0.0f : unit(rng) * 1.5f;
    CollisionHit got;
    const bool got_r = col->Collide(line, radius, tf, &got);
    CollisionHit want;
    const bool want_r = SweepEveryTriangle(tris, nullptr, line, radius, tf, &want);
    ASSERT_EQ(got_r, want_r) << "query " << q;
    ExpectSameHit(got, want, q);
    (got_r ? hits : misses)++;
  }
  EXPECT_GT(hits, 100);
  EXPECT_GT(misses, 100);
  col->packed.clear();
  DeleteMeshCollider(col);
}

// A floor of two triangles over -10..10 in x and z at height 0, facing up.
std::vector<Tri> Floor() {
  return {Tri{V(-10, 0, -10), V(-10, 0, 10), V(10, 0, 10)}, Tri{V(-10, 0, -10), V(10, 0, 10), V(10, 0, -10)}};
}

TEST(MeshColliderQuery, CarriesTheTreeByItsTransform) {
  MeshCollider* col = Soup(Floor());
  struct Case {
    const char* name;
    CollisionTransform tf;
    CollisionVector origin;
    bool hit;
    float time;  // the sweep is 10 units straight down, radius 1
  } cases[] = {
      {"in place", Identity(), V(0, 5, 0), true, 0.4f},
      {"raised by 2", Transform(V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), V(0, 2, 0)), V(0, 5, 0), true, 0.2f},
      {"moved aside", Transform(V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), V(30, 0, 0)), V(0, 5, 0), false, 0},
      {"scaled 3 in x reaches x = 25", Transform(V(3, 0, 0), V(0, 1, 0), V(0, 0, 1), V(0, 0, 0)), V(25, 5, 0),
       true, 0.4f},
      // Flattened in y: no inverse, yet the floor is as solid as before.
      {"flattened", Transform(V(1, 0, 0), V(0, 0, 0), V(0, 0, 1), V(0, 1, 0)), V(0, 5, 0), true, 0.3f},
      {"turned over faces away", Transform(V(1, 0, 0), V(0, -1, 0), V(0, 0, -1), V(0, 0, 0)), V(0, 5, 0),
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionHit hit;
    ASSERT_EQ(col->Collide(CollisionLine{c.origin, V(0, -10, 0)}, 1, c.tf, &hit), c.hit);
    if (c.hit) {
      EXPECT_NEAR(hit.time, c.time, 1e-6f);
    }
  }
  DeleteMeshCollider(col);
}

TEST(MeshColliderQuery, LaterTriangleWinsATie) {
  // Two copies of the same floor triangle, in different surfaces.
  MeshInfo* info = NewMeshInfo();
  const Tri first = Floor()[0];
  for (const CollisionVector& p : first) AddVertexToInfo(info, p.x, p.y, p.z);
  AddTriangleToInfo(info, 4, 0, 1, 2, 1);
  AddTriangleToInfo(info, 9, 0, 1, 2, 2);
  MeshCollider* col = NewMeshCollider(info);
  DeleteMeshInfo(info);
  CollisionHit hit;
  ASSERT_TRUE(col->Collide(CollisionLine{V(-5, 5, 5), V(0, -10, 0)}, 1, Identity(), &hit));
  EXPECT_EQ(hit.surface, 2);
  EXPECT_EQ(hit.triangle, 9);
  DeleteMeshCollider(col);
}

// The later triangle in (surface, index) order wins a tie even where the
// tree visits it first: two floor halves met at once on their shared
// diagonal, among fillers that make the tree split along x, so the half
// with the lower centroid x (and the later index) is visited first.
TEST(MeshColliderQuery, ATieGoesToTheLaterTriangleWhateverTheTreeOrder) {
  MeshInfo* info = NewMeshInfo();
  int v = 0;
  const auto add = [&](const Tri& tri, int index) {
    for (const CollisionVector& p : tri) AddVertexToInfo(info, p.x, p.y, p.z);
    AddTriangleToInfo(info, index, v, v + 1, v + 2, 1);
    v += 3;
  };
  add(Floor()[1], 5);  // centroid x 3.3
  add(Floor()[0], 7);  // centroid x -3.3
  for (int i = 0; i < 40; ++i) add(Small(V(-60.0f + 3.0f * static_cast<float>(i), 100, 0)), 10 + i);
  MeshCollider* col = NewMeshCollider(info);
  DeleteMeshInfo(info);
  ASSERT_NE(col->root->left, nullptr) << "the tree splits";
  CollisionHit hit;
  ASSERT_TRUE(col->Collide(CollisionLine{V(0, 5, 0), V(0, -10, 0)}, 1, Identity(), &hit));
  EXPECT_FLOAT_EQ(hit.time, 0.4f);
  EXPECT_EQ(hit.triangle, 7);
  DeleteMeshCollider(col);
}

TEST(MeshColliderQuery, AllocatesNothing) {
  std::vector<Tri> tris;
  for (int i = 0; i < 200; ++i) tris.push_back(Small(V(float(i % 20), 0, float(i / 20))));
  MeshCollider* col = Soup(tris);
  CollisionHit hit;
  allocation_counter::counting = true;
  const long before = allocation_counter::allocations;
  for (int i = 0; i < 100; ++i) {
    hit = CollisionHit{};
    col->Collide(CollisionLine{V(float(i % 20), 3, 5), V(0.5f, -6, 0.1f)}, 0.5f, Identity(), &hit);
  }
  EXPECT_EQ(allocation_counter::allocations, before);
  DeleteMeshCollider(col);
}

TEST(MeshColliderBuild, TrianglesNamingMissingVerticesAreDropped) {
  MeshInfo* info = NewMeshInfo();
  AddVertexToInfo(info, 0, 0, 0);
  AddVertexToInfo(info, 0, 0, 1);
  AddVertexToInfo(info, 1, 0, 0);
  AddTriangleToInfo(info, 0, 0, 1, 5, 1);
  AddTriangleToInfo(info, 1, -1, 1, 2, 1);
  AddTriangleToInfo(info, 2, 0, 1, 2, 1);
  MeshCollider* col = NewMeshCollider(info);
  DeleteMeshInfo(info);
  ASSERT_EQ(col->triangles.size(), 1u);
  EXPECT_EQ(col->triangles[0].index, 2);
  DeleteMeshCollider(col);
}

// --- gathering from surfaces ------------------------------------------------------

TEST(SurfaceCollider, NumbersSurfacesAndOffsetsOnlyByContributingOnes) {
  Surface empty;  // vertices but no triangles: adds nothing, keeps number 1
  empty.AddVertex(5, 5, 5);
  empty.AddVertex(6, 5, 5);
  Surface floor;
  floor.AddVertex(-10, 0, -10);
  floor.AddVertex(-10, 0, 10);
  floor.AddVertex(10, 0, 10);
  floor.AddTriangle(0, 1, 2);
  const std::vector<Surface*> surfaces = {&empty, &floor};
  MeshCollider* col = NewSurfaceCollider(surfaces);
  ASSERT_EQ(col->triangles.size(), 1u);
  const MeshInfo::Triangle& t = col->triangles[0];
  EXPECT_EQ(t.surface, 2);
  EXPECT_EQ(t.index, 0);
  // The corners in the order the surface received them, z as the user gave it.
  EXPECT_EQ(t.vert0, 0);
  EXPECT_EQ(t.vert1, 1);
  EXPECT_EQ(t.vert2, 2);
  ASSERT_EQ(col->vertices.size(), 3u);
  EXPECT_EQ(col->vertices[1].z, 10.0f);
  // The corners in the user's order make the front face up.
  CollisionHit hit;
  ASSERT_TRUE(col->Collide(CollisionLine{V(-5, 5, 5), V(0, -10, 0)}, 1, Identity(), &hit));
  EXPECT_EQ(hit.surface, 2);
  EXPECT_NEAR(hit.normal.y, 1.0f, 1e-6f);
  DeleteMeshCollider(col);
}

TEST(SurfaceCollider, ReachesVerticesPastThirtyTwoThousand) {
  // 40000 vertices in the first surface, the triangle at its very end; a
  // second surface's corners are offset past all of them.
  Surface big;
  for (int i = 0; i < 39997; ++i) big.AddVertex(100.0f + float(i % 100), 50, float(i / 100));
  big.AddVertex(-10, 0, -10);
  big.AddVertex(-10, 0, 10);
  big.AddVertex(10, 0, 10);
  ASSERT_GT(big.AddTriangle(39997, 39998, 39999), 0);
  Surface wall;
  wall.AddVertex(20, 0, -10);
  wall.AddVertex(20, 10, -10);
  wall.AddVertex(20, 10, 10);
  wall.AddTriangle(0, 2, 1);  // facing -x
  const std::vector<Surface*> surfaces = {&big, &wall};
  MeshCollider* col = NewSurfaceCollider(surfaces);
  ASSERT_EQ(col->triangles.size(), 2u);
  EXPECT_EQ(col->triangles[1].vert0, 40000);

  CollisionHit hit;
  ASSERT_TRUE(col->Collide(CollisionLine{V(-5, 5, 5), V(0, -10, 0)}, 1, Identity(), &hit));
  EXPECT_EQ(hit.surface, 1);
  EXPECT_NEAR(hit.time, 0.4f, 1e-6f);
  CollisionHit side;
  ASSERT_TRUE(col->Collide(CollisionLine{V(10, 6, -2), V(20, 0, 0)}, 1, Identity(), &side));
  EXPECT_EQ(side.surface, 2);
  EXPECT_NEAR(side.time, 0.45f, 1e-6f);
  DeleteMeshCollider(col);
}

TEST(SurfaceCollider, TrianglesLeftWithoutTheirVerticesAreSkipped) {
  Surface s;
  s.AddVertex(0, 0, 0);
  s.AddVertex(0, 0, 1);
  s.AddVertex(1, 0, 0);
  s.AddTriangle(0, 1, 2);
  s.ClearSurface(1, 0);  // the triangle stays, its vertices go
  s.AddVertex(0, 0, 0);
  const std::vector<Surface*> surfaces = {&s};
  MeshCollider* col = NewSurfaceCollider(surfaces);
  EXPECT_TRUE(col->triangles.empty());
  EXPECT_EQ(col->vertices.size(), 1u);
  DeleteMeshCollider(col);
}

// --- intersection ------------------------------------------------------------------

TEST(MeshColliderIntersect, FindsCrossingTriangles) {
  // An upright triangle in the x = -0.5 plane and a floor triangle at y = 0.
  MeshCollider* wall = Soup({Tri{V(-0.5f, -1, -1), V(-0.5f, 1, -1), V(-0.5f, 1, 1)}});
  MeshCollider* floor = Soup({Tri{V(-2, 0, -2), V(-2, 0, 2), V(2, 0, 2)}});
  const CollisionTransform moved_up = Transform(V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), V(0, 5, 0));
  const CollisionTransform moved_far = Transform(V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), V(50, 0, 0));
  // Turned about z by 90 degrees and raised 0.5: the wall lies in the
  // floor's plane, over it or (moved) beside it within its box.
  const CollisionTransform laid_flat = Transform(V(0, 1, 0), V(-1, 0, 0), V(0, 0, 1), V(0, 0.5f, 0));
  const CollisionTransform laid_flat_apart = Transform(V(0, 1, 0), V(-1, 0, 0), V(0, 0, 1), V(1.2f, 0.5f, -1.2f));
  struct Case {
    const char* name;
    const MeshCollider* a;
    const MeshCollider* b;
    CollisionTransform tf;
    bool crosses;
  } cases[] = {
      {"wall through floor", wall, floor, Identity(), true},
      {"floor through wall", floor, wall, Identity(), true},
      {"wall lifted clear", wall, floor, moved_up, false},
      {"far apart", wall, floor, moved_far, false},
      {"coplanar, overlapping", wall, floor, laid_flat, true},
      {"coplanar, side by side", wall, floor, laid_flat_apart, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a->Intersect(*c.b, c.tf), c.crosses);
  }
  DeleteMeshCollider(wall);
  DeleteMeshCollider(floor);
}

}  // namespace
