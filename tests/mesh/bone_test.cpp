// Bones and key records: building a skeleton by hand, skinning vertices,
// listing, copying and freeing bones, and the key quaternion. CPU only.

#include "engine/mesh/bone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/core/quaternion.h"
#include "engine/core/world.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

// A mesh with one surface per count, each with that many vertices.
Mesh* MeshOfSurfaces(const std::vector<int>& vertex_counts) {
  Mesh* m = Mesh::CreateMesh(nullptr);
  for (int count : vertex_counts) {
    Surface* s = m->CreateSurface(nullptr);
    for (int v = 0; v < count; ++v) s->AddVertex(static_cast<float>(v), 1.0f, 2.0f);
  }
  return m;
}

Surface* AnimSurface(Mesh* m, int n) { return *std::next(m->anim_surf_list.begin(), n - 1); }

class BoneTest : public ::testing::Test {
 protected:
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
  }
};

TEST_F(BoneTest, FirstBoneMakesTheMeshSkeletalAndLaterOnesOnlyAddBones) {
  Mesh* m = MeshOfSurfaces({4, 6});
  Bone* b1 = m->CreateBone(m);
  ASSERT_EQ(m->anim_surf_list.size(), 2u);
  EXPECT_EQ(m->anim, 1);
  EXPECT_EQ(m->anim_render, 1);
  EXPECT_EQ(m->anim_seqs_first[0], 0);
  EXPECT_EQ(m->anim_seqs_last[0], 0);
  EXPECT_EQ(b1->class_name, "Bone");
  EXPECT_NE(b1->keys, nullptr);
  // One entry per vertex and one spare: 4 + 1 and 6 + 1.
  const size_t want[] = {5, 7};
  for (int n = 1; n <= 2; ++n) {
    Surface* a = AnimSurface(m, n);
    EXPECT_EQ(a->no_verts, n == 1 ? 4 : 6);
    EXPECT_EQ(a->vert_coords, m->GetSurface(n)->vert_coords);
    for (const auto* v : {&a->vert_bone1_no, &a->vert_bone2_no, &a->vert_bone3_no, &a->vert_bone4_no}) {
      EXPECT_EQ(*v, std::vector<int32_t>(want[n - 1], 0));
    }
    for (const auto* v : {&a->vert_weight1, &a->vert_weight2, &a->vert_weight3, &a->vert_weight4}) {
      EXPECT_EQ(*v, std::vector<float>(want[n - 1], 0.0f));
    }
  }

  Bone* b2 = m->CreateBone(b1);
  EXPECT_EQ(m->anim_surf_list.size(), 2u);
  EXPECT_EQ(m->bones, (std::vector<Bone*>{b1, b2}));
}

TEST_F(BoneTest, ANewBoneStartsWithItsParentsWorldMatrix) {
  Mesh* m = MeshOfSurfaces({3});
  Bone* loose = m->CreateBone(nullptr);
  EXPECT_EQ(loose->parent, nullptr);
  EXPECT_EQ(root_ent->child_list.back(), loose);
  EXPECT_EQ(loose->mat.grid[3][0], 0.0f);

  Pivot* p = Pivot::CreatePivot(nullptr);
  p->PositionEntity(1, 2, 3);
  Bone* b = m->CreateBone(p);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(b->mat.grid[r][c], p->mat.grid[r][c]);
}

TEST_F(BoneTest, SkinMeshWritesOneVertexOfTheChosenSurface) {
  struct Case {
    int surf;   // as given to SkinMesh
    int vid;
    int wrote;  // anim surface written (1-based), 0 for none
  } cases[] = {
      {1, 3, 1}, {2, 0, 2},
      {5, 1, 2}, {0, 1, 2}, {-1, 1, 2},  // names no surface: the last one
      {1, -1, 0}, {1, 4, 0}, {1, 100, 0}, {2, 6, 0},  // no such vertex (4 is surface 1's spare)
  };
  for (const Case& c : cases) {
    Mesh* m = MeshOfSurfaces({4, 6});
    m->CreateBone(m);
    m->SkinMesh(c.surf, c.vid, 2, 0.5f, 0, 0.25f, 1, 0.25f, 3, 0.125f);
    for (int n = 1; n <= 2; ++n) {
      const Surface* a = AnimSurface(m, n);
      for (size_t i = 0; i < a->vert_bone1_no.size(); ++i) {
        const bool hit = n == c.wrote && static_cast<int>(i) == c.vid;
        // Stored as given: the chain's end at a 0 is the skinning's business.
        EXPECT_EQ(a->vert_bone1_no[i], hit ? 2 : 0) << c.surf << " " << c.vid;
        EXPECT_EQ(a->vert_weight1[i], hit ? 0.5f : 0.0f);
        EXPECT_EQ(a->vert_bone2_no[i], 0);
        EXPECT_EQ(a->vert_weight2[i], hit ? 0.25f : 0.0f);
        EXPECT_EQ(a->vert_bone3_no[i], hit ? 1 : 0);
        EXPECT_EQ(a->vert_weight3[i], hit ? 0.25f : 0.0f);
        EXPECT_EQ(a->vert_bone4_no[i], hit ? 3 : 0);
        EXPECT_EQ(a->vert_weight4[i], hit ? 0.125f : 0.0f);
      }
    }
    m->FreeEntity();
  }
}

TEST_F(BoneTest, SkinMeshWithoutAnimSurfacesDoesNothing) {
  Mesh* m = MeshOfSurfaces({4});
  m->SkinMesh(1, 0, 1, 1.0f, 0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(m->anim_surf_list.empty());
  EXPECT_TRUE(m->GetSurface(1)->vert_bone1_no.empty());
}

TEST_F(BoneTest, CopyBonesListGoesDepthFirstThroughEveryChild) {
  Mesh* m = MeshOfSurfaces({1});
  Pivot* p = Pivot::CreatePivot(m);
  Bone* b1 = m->CreateBone(m);
  Bone* b2 = m->CreateBone(p);
  Bone* b3 = m->CreateBone(b1);
  std::vector<Bone*> list{nullptr};  // not cleared first
  Mesh::CopyBonesList(m, list);
  EXPECT_EQ(list, (std::vector<Bone*>{nullptr, b2, b1, b3}));
}

TEST_F(BoneTest, CopiedBoneOwnsAnEqualKeyRecord) {
  Mesh* m = MeshOfSurfaces({1});
  Bone* b = m->CreateBone(nullptr);
  b->keys->frames = 10;
  b->keys->Resize(11);
  b->keys->flags[4] = AnimationKeys::kPosition;
  b->keys->px[4] = 7.0f;
  b->n_qw = 0.5f;
  b->inv_mat.grid[3][1] = 2.0f;
  b->kqz = 0.25f;
  b->name = "hip";
  b->PositionEntity(1, 2, 3);

  Bone* c = b->CopyEntity(nullptr);
  ASSERT_NE(c->keys, b->keys);
  EXPECT_EQ(c->keys->frames, 10);
  EXPECT_EQ(c->keys->px, b->keys->px);
  EXPECT_EQ(c->keys->flags, b->keys->flags);
  EXPECT_EQ(c->n_qw, 0.5f);
  EXPECT_EQ(c->inv_mat.grid[3][1], 2.0f);
  EXPECT_EQ(c->kqz, 0.25f);
  EXPECT_EQ(c->name, "hip");
  EXPECT_EQ(c->class_name, "Bone");
  EXPECT_EQ(c->mat.grid[3][2], -3.0f);  // placed at its copied position, z negated
  EXPECT_EQ(c->mesh, nullptr);          // in no mesh's list
  EXPECT_EQ(m->bones.size(), 1u);

  c->keys->px[4] = 9.0f;
  EXPECT_EQ(b->keys->px[4], 7.0f);
}

TEST_F(BoneTest, MeshCopyListsItsOwnCopiedBones) {
  Mesh* m = MeshOfSurfaces({2});
  Bone* b1 = m->CreateBone(m);
  Bone* b2 = m->CreateBone(b1);
  b1->keys->Resize(3);
  m->SkinMesh(1, 1, 2, 1.0f, 0, 0, 0, 0, 0, 0);

  Mesh* copy = m->CopyEntity(nullptr);
  ASSERT_EQ(copy->bones.size(), 2u);
  EXPECT_NE(copy->bones[0], b1);
  EXPECT_NE(copy->bones[1], b2);
  EXPECT_EQ(copy->bones[1]->parent, copy->bones[0]);
  EXPECT_EQ(copy->bones[0]->keys->flags.size(), 3u);
  EXPECT_EQ(AnimSurface(copy, 1)->vert_bone1_no[1], 2);

  m->FreeEntity();
  EXPECT_EQ(copy->bones.size(), 2u);
  EXPECT_EQ(copy->bones[0]->keys->flags.size(), 3u);
}

TEST_F(BoneTest, FreeingABoneAloneEmptiesItsSlotInItsMeshsList) {
  Mesh* m = MeshOfSurfaces({2});
  Bone* b1 = m->CreateBone(m);
  Bone* b2 = m->CreateBone(b1);
  Bone* loose = m->CreateBone(nullptr);
  b1->FreeEntity();  // b2 goes with it
  // The slots stay, so the loose bone keeps its number 3.
  EXPECT_EQ(m->bones, (std::vector<Bone*>{nullptr, nullptr, loose}));
  (void)b2;

  // A copy keeps the numbering: the empty slots stay empty, and a bone
  // outside the mesh's tree is not copied with it.
  Mesh* copy = m->CopyEntity(nullptr);
  EXPECT_EQ(copy->bones, (std::vector<Bone*>{nullptr, nullptr, nullptr}));
  copy->FreeEntity();

  // The mesh first: the bone outside its tree stays and forgets the mesh.
  m->FreeEntity();
  EXPECT_EQ(loose->mesh, nullptr);
  loose->FreeEntity();
}

TEST_F(BoneTest, CopyOfAMeshWhoseChildMeshHasBonesListsEachCopiedBoneOnce) {
  // The outer mesh has no bones of its own; its child mesh has two.
  Mesh* outer = MeshOfSurfaces({2});
  Mesh* inner = MeshOfSurfaces({2});
  inner->EntityParent(outer, 1);
  Bone* b1 = inner->CreateBone(inner);
  inner->CreateBone(b1);
  inner->SkinMesh(1, 0, 2, 1.0f, 0, 0, 0, 0, 0, 0);

  Mesh* copy = outer->CopyEntity(nullptr);
  ASSERT_EQ(copy->CountChildren(), 1);
  Mesh* inner_copy = dynamic_cast<Mesh*>(copy->GetChild(1));
  ASSERT_NE(inner_copy, nullptr);
  EXPECT_TRUE(copy->bones.empty());
  ASSERT_EQ(inner_copy->bones.size(), 2u);
  for (Bone* bone : inner_copy->bones) EXPECT_EQ(bone->mesh, inner_copy);

  // Freeing a copied bone and posing the copy reaches no freed bone.
  Bone* second = inner_copy->bones[1];
  second->FreeEntity();
  EXPECT_EQ(inner_copy->bones[1], nullptr);
  inner_copy->Animate(1, 1.0f, 0, 0);
  UpdateWorld(1.0f);
  copy->FreeEntity();
}

TEST_F(BoneTest, EachMeshOfACopiedChainListsTheCopiesOfItsOwnBones) {
  // top ── m1 (bones a1 ── a2) ── m2 (bones b1 ── b2, and lists x too)
  //     └── x, a bone made by m2 but hung beside m1, outside m2's subtree
  // Every mesh of the copy lists the copies of the very bones its source
  // lists, slot for slot, and none from outside its own subtree.
  Pivot* top = Pivot::CreatePivot(nullptr);
  Mesh* m1 = MeshOfSurfaces({2});
  m1->EntityParent(top, 0);
  Bone* a1 = m1->CreateBone(m1);
  Bone* a2 = m1->CreateBone(a1);
  Mesh* m2 = MeshOfSurfaces({2});
  m2->EntityParent(a2, 0);
  Bone* b1 = m2->CreateBone(m2);
  Bone* b2 = m2->CreateBone(b1);
  Bone* x = m2->CreateBone(top);
  const std::pair<Entity*, const char*> names[] = {{m1, "m1"}, {a1, "a1"}, {a2, "a2"}, {m2, "m2"},
                                                   {b1, "b1"}, {b2, "b2"}, {x, "x"}};
  for (const auto& [ent, name] : names) ent->NameEntity(name);
  ASSERT_EQ(m2->bones, (std::vector<Bone*>{b1, b2, x}));

  Entity* copy = top->CopyEntity(nullptr);
  Mesh* c1 = dynamic_cast<Mesh*>(copy->FindChild("m1"));
  Mesh* c2 = dynamic_cast<Mesh*>(copy->FindChild("m2"));
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(c2, nullptr);
  ASSERT_EQ(c1->bones.size(), 2u);
  ASSERT_EQ(c2->bones.size(), 3u);
  EXPECT_EQ(c1->bones[0], c1->FindChild("a1"));
  EXPECT_EQ(c1->bones[1], c1->FindChild("a2"));
  EXPECT_EQ(c2->bones[0], c2->FindChild("b1"));
  EXPECT_EQ(c2->bones[1], c2->FindChild("b2"));
  EXPECT_EQ(c2->bones[2], nullptr);  // x lies outside m2's subtree
  for (Mesh* mesh : {c1, c2}) {
    for (Bone* bone : mesh->bones) {
      if (bone == nullptr) continue;
      EXPECT_EQ(bone->mesh, mesh);
      for (const Bone* source : {a1, a2, b1, b2, x}) EXPECT_NE(bone, source);
    }
  }
  // The copied bones hang where their sources do: b1's copy below c2, a2's
  // below a1's, and the copy of x beside c1, listed by no mesh.
  EXPECT_EQ(c2->bones[0]->parent, c2);
  EXPECT_EQ(c1->bones[1]->parent, c1->bones[0]);
  EXPECT_EQ(c2->parent, c1->bones[1]);
  Bone* copied_x = dynamic_cast<Bone*>(copy->FindChild("x"));
  ASSERT_NE(copied_x, nullptr);
  EXPECT_NE(copied_x, x);
  EXPECT_EQ(copied_x->mesh, nullptr);
  // The sources keep theirs.
  EXPECT_EQ(m2->bones, (std::vector<Bone*>{b1, b2, x}));
  EXPECT_EQ(x->mesh, m2);

  top->FreeEntity();
  copy->FreeEntity();
}

TEST(KeyQuatTest, OfKnownRotations) {
  struct Case {
    const char* what;
    float rows[3][3];
    float w, x, y, z;
  } cases[] = {
      // S = 4 > 0.0001, k = 0.25: w = -0.25 / 0.25.
      {"identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, -1, 0, 0, 0},
      // S = 0: m00 is the largest, D = 2 sqrt(4) = 4, x = 1.
      {"half turn about x", {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, 0, 1, 0, 0},
      {"half turn about y", {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, 0, 0, 1, 0},
      {"half turn about z", {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    Matrix m;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m.grid[i][j] = c.rows[i][j];
    float w, x, y, z;
    MatrixToKeyQuat(m, w, x, y, z);
    EXPECT_NEAR(w, c.w, 1e-6f) << c.what;
    EXPECT_NEAR(x, c.x, 1e-6f) << c.what;
    EXPECT_NEAR(y, c.y, 1e-6f) << c.what;
    EXPECT_NEAR(z, c.z, 1e-6f) << c.what;
  }
}

TEST(KeyQuatTest, QuatToMatGivesTheRotationBack) {
  Matrix m;
  m.Rotate(30, 50, -20);
  float w, x, y, z;
  MatrixToKeyQuat(m, w, x, y, z);
  Matrix back;
  QuatToMat(w, x, y, z, back);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(back.grid[i][j], m.grid[i][j], 1e-5f) << i << "," << j;
}

}  // namespace
