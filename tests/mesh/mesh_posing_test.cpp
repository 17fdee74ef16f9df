// Posing: skeletal key interpolation and skinning, transition steps, posing
// from the bones' own transforms, morph blending and baked frames. CPU only.

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/mesh/animation.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

constexpr float kRoot = 0.70710678f;  // cos 45 = sin 45

struct Vec3 {
  float x, y, z;
};

Surface* Anim(Mesh* m, int n = 1) { return *std::next(m->anim_surf_list.begin(), n - 1); }

Vec3 At(const Surface* s, int v) { return {s->VertexX(v), s->VertexY(v), s->VertexZ(v)}; }

void ExpectNear(const Vec3& got, const Vec3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

// A position and a rotation key at frame f.
void Key(Bone* b, int f, Vec3 p, float qw, float qx, float qy, float qz) {
  AnimationKeys& k = *b->keys;
  const size_t i = static_cast<size_t>(f);
  k.flags[i] = AnimationKeys::kPosition | AnimationKeys::kRotation;
  k.px[i] = p.x;
  k.py[i] = p.y;
  k.pz[i] = p.z;
  k.qw[i] = qw;
  k.qx[i] = qx;
  k.qy[i] = qy;
  k.qz[i] = qz;
}

void PositionKey(Bone* b, int f, Vec3 p) {
  Key(b, f, p, 0, 0, 0, 0);
  b->keys->flags[static_cast<size_t>(f)] = AnimationKeys::kPosition;
}

class PosingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
  }

  // A mesh of one surface with these vertices and `bones` bones, each key
  // record sized for frames 0 .. frames.
  static Mesh* Skinned(const std::vector<Vec3>& verts, int bone_count, int frames) {
    Mesh* m = Mesh::CreateMesh(nullptr);
    Surface* s = m->CreateSurface(nullptr);
    for (const Vec3& v : verts) s->AddVertex(v.x, v.y, v.z);
    Entity* parent = m;
    for (int i = 0; i < bone_count; ++i) {
      Bone* b = m->CreateBone(parent);
      b->keys->frames = frames;
      b->keys->Resize(static_cast<size_t>(frames) + 1);
      parent = b;
    }
    return m;
  }
};

// Bone 1 under the mesh, bone 2 under bone 1, bound at (0, 0, 0) and
// (0, 2, 0); both keyed with the quaternion (cos 45, 0, 0, sin 45), whose
// QuatToMat rows are (0, -1, 0), (1, 0, 0), (0, 0, 1): a row vector (x, y)
// becomes (y, -x).
TEST_F(PosingTest, TwoBoneMeshPosedAtKnownAngles) {
  Mesh* m = Skinned({{1, 0, 0}, {1, 2, 0}, {0, 1, 0}, {5, 5, 5}}, 2, 0);
  Bone* b1 = m->bones[0];
  Bone* b2 = m->bones[1];
  b2->inv_mat.grid[3][1] = -2.0f;  // inverse of the bind translation (0, 2, 0)
  Key(b1, 0, {0, 0, 0}, kRoot, 0, 0, kRoot);
  Key(b2, 0, {0, 2, 0}, kRoot, 0, 0, kRoot);
  m->SkinMesh(1, 0, 1, 1.0f, 0, 0, 0, 0, 0, 0);
  m->SkinMesh(1, 1, 2, 1.0f, 0, 0, 0, 0, 0, 0);
  m->SkinMesh(1, 2, 1, 0.5f, 2, 0.5f, 0, 0, 0, 0);
  // Vertex 3 stays unskinned.

  m->anim_render = 0;
  AnimateMesh(m, 0.0f, 0, 0);
  EXPECT_EQ(m->anim_render, 1);
  const Surface* a = Anim(m);
  // Bone 1: (1, 0, 0) turns to (0, -1, 0).
  ExpectNear(At(a, 0), {0, -1, 0}, "bone 1");
  // Bone 2 carries a half turn (its key after its parent's) and sits at
  // (0, 2, 0) turned by bone 1: (2, 0, 0). (1, 2, 0) - (0, 2, 0) = (1, 0, 0),
  // half turned (-1, 0, 0), plus (2, 0, 0) = (1, 0, 0).
  ExpectNear(At(a, 1), {1, 0, 0}, "bone 2");
  // Bone 1 takes (0, 1, 0) to (1, 0, 0); bone 2 takes it to (0, -1, 0) half
  // turned (0, 1, 0) plus (2, 0, 0) = (2, 1, 0); half of each: (1.5, 0.5, 0).
  ExpectNear(At(a, 2), {1.5f, 0.5f, 0}, "both bones");
  ExpectNear(At(a, 3), {5, 5, 5}, "unskinned");
  // The bone entities follow the pose: bone 2 stands at (2, 0, 0).
  EXPECT_NEAR(b2->EntityX(1), 2.0f, 1e-5f);
  EXPECT_NEAR(b2->EntityY(1), 0.0f, 1e-5f);
  EXPECT_EQ(b2->py, 2.0f);
  EXPECT_NE(a->reset_vbo & Surface::kVboCoords, 0);
}

TEST_F(PosingTest, KeysAreInterpolatedHeldOrRestingByFrame) {
  struct Case {
    const char* what;
    std::vector<int> key_frames;  // position keys at (f, 2f, -f)
    int first, last;
    float x;
    Vec3 want;
  } cases[] = {
      // 0 + (10 - 0) * 0.25 per unit of the key (1, 2, -1).
      {"between two keys", {0, 10}, 0, 10, 2.5f, {2.5f, 5, -2.5f}},
      {"on the first key", {0, 10}, 0, 10, 0.0f, {0, 0, 0}},
      {"on the last key", {0, 10}, 0, 10, 10.0f, {10, 20, -10}},
      {"past the end: clamped", {0, 10}, 0, 10, 12.0f, {10, 20, -10}},
      {"before the start: clamped", {0, 10}, 0, 10, -1.0f, {0, 0, 0}},
      {"one key holds before it", {4}, 0, 10, 1.0f, {4, 8, -4}},
      {"one key holds after it", {4}, 0, 10, 9.0f, {4, 8, -4}},
      {"keys outside the sequence unseen", {2, 12}, 4, 10, 6.0f, {7, 8, 9}},
      // Only frames 0 .. 10 are stored: the later sequence frames show the
      // key at 10.
      {"sequence past the key vectors", {0, 10}, 0, 20, 15.0f, {10, 20, -10}},
      // Two keys, the frame past both: the later one is held.
      {"after the last of two keys", {2, 5}, 0, 10, 8.0f, {5, 10, -5}},
      {"before the first of two keys", {2, 5}, 0, 10, 1.0f, {2, 4, -2}},
  };
  for (const Case& c : cases) {
    Mesh* m = Skinned({{0, 0, 0}}, 1, 10);
    Bone* b = m->bones[0];
    b->n_px = 7;
    b->n_py = 8;
    b->n_pz = 9;
    b->n_qw = 0.5f;
    b->n_qx = 0.5f;
    b->n_qy = 0.5f;
    b->n_qz = 0.5f;
    for (int f : c.key_frames) {
      if (f <= 10) PositionKey(b, f, {static_cast<float>(f), 2.0f * f, -static_cast<float>(f)});
    }
    AnimateMesh(m, c.x, c.first, c.last);
    EXPECT_NEAR(b->kx, c.want.x, 1e-5f) << c.what;
    EXPECT_NEAR(b->ky, c.want.y, 1e-5f) << c.what;
    EXPECT_NEAR(b->kz, c.want.z, 1e-5f) << c.what;
    EXPECT_NEAR(b->pz, -c.want.z, 1e-5f) << c.what;  // the entity's z as the user sees it
    // No rotation key anywhere: the rest quaternion.
    EXPECT_EQ(b->kqw, 0.5f) << c.what;
    EXPECT_EQ(b->kqz, 0.5f) << c.what;
    m->FreeEntity();
  }
}

TEST_F(PosingTest, RotationKeysSlerp) {
  Mesh* m = Skinned({{0, 0, 0}}, 1, 2);
  Bone* b = m->bones[0];
  Key(b, 0, {0, 0, 0}, 1, 0, 0, 0);
  Key(b, 2, {0, 0, 0}, kRoot, 0, 0, kRoot);
  AnimateMesh(m, 1.0f, 0, 2);
  // Halfway from no turn to a quarter turn about z: an eighth turn,
  // (cos 22.5, 0, 0, sin 22.5).
  EXPECT_NEAR(b->kqw, 0.9238795f, 1e-5f);
  EXPECT_NEAR(b->kqz, 0.3826834f, 1e-5f);
  EXPECT_NEAR(b->kqx, 0.0f, 1e-6f);
}

TEST_F(PosingTest, VertexChainEndsAtTheFirstMissingBone) {
  struct Case {
    const char* what;
    int b[4];
    float w[4];
    Vec3 want;
  } cases[] = {
      // Bone 2 translates by (10, 0, 0); bone 3 by (0, 10, 0). Rest (1, 1, 1).
      {"stops at the 0", {2, 0, 3, 0}, {0.5f, 0.2f, 0.3f, 0}, {5.5f, 0.5f, 0.5f}},
      {"two bones", {2, 3, 0, 0}, {0.5f, 0.5f, 0, 0}, {6, 6, 1}},
      {"weights not normalised", {3, 0, 0, 0}, {2, 0, 0, 0}, {2, 22, 2}},
      {"first bone missing: unchanged", {0, 2, 0, 0}, {1, 1, 0, 0}, {1, 1, 1}},
      {"no such bone: unchanged", {999, 2, 0, 0}, {1, 1, 0, 0}, {1, 1, 1}},
      {"no such later bone ends the chain", {2, -4, 0, 0}, {1, 1, 0, 0}, {11, 1, 1}},
  };
  // A small skeleton and one past what skinning gathers on the stack: the
  // two read the matrices by different routes.
  for (int bone_count : {3, 100}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + ", " + std::to_string(bone_count) + " bones";
      Mesh* m = Skinned({{1, 1, 1}}, 0, 0);
      for (int i = 0; i < bone_count; ++i) m->CreateBone(m);
      m->bones[1]->tform_mat.grid[3][0] = 10.0f;
      m->bones[2]->tform_mat.grid[3][1] = 10.0f;
      m->SkinMesh(1, 0, c.b[0], c.w[0], c.b[1], c.w[1], c.b[2], c.w[2], c.b[3], c.w[3]);
      VertexDeform(m);
      ExpectNear(At(Anim(m), 0), c.want, what.c_str());
      m->FreeEntity();
    }
  }
}

TEST_F(PosingTest, EachBoneOfAVertexWeighsByItsOwnWeight) {
  // Bone 1 stays put; bones 2, 3 and 4 move by 10 along x, y and z (stored
  // z, so the user's z goes the other way). Rest (1, 1, 1), weights all
  // different: each offset shows the weight of its own bone only.
  Mesh* m = Skinned({{1, 1, 1}}, 0, 0);
  for (int i = 0; i < 4; ++i) m->CreateBone(m);
  for (int k = 0; k < 3; ++k) m->bones[static_cast<size_t>(k) + 1]->tform_mat.grid[3][k] = 10.0f;
  m->SkinMesh(1, 0, 1, 0.1f, 2, 0.2f, 3, 0.3f, 4, 0.4f);
  VertexDeform(m);
  ExpectNear(At(Anim(m), 0), {3, 4, -3}, "weights 0.1, 0.2, 0.3, 0.4");
}

TEST_F(PosingTest, SkinnedPositionsAreTheWeightedSumsToTheLastBit) {
  // Matrices and weights with no exact sums, so any other order of the
  // additions shows in the low bits: each component must be
  // w1 * (x * m00 + y * m10 + z * m20 + m30) + w2 * (...) + ..., summed
  // left to right from 0.
  const std::vector<Vec3> rest = {{0.3f, -1.7f, 2.9f}, {-4.1f, 0.07f, 1.3f}, {1e3f, -2e-3f, 7.77f}, {0.1f, 0.2f, 0.3f}};
  Mesh* m = Skinned(rest, 0, 0);
  for (int i = 0; i < 4; ++i) m->CreateBone(m);
  for (int b = 0; b < 4; ++b) {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        m->bones[b]->tform_mat.grid[r][c] = std::sin(static_cast<float>(b * 16 + r * 4 + c) * 1.3f) * 3.1f;
      }
    }
  }
  const int nos[][4] = {{1, 0, 0, 0}, {2, 3, 0, 0}, {4, 1, 2, 0}, {3, 4, 1, 2}};
  const float ws[][4] = {{0.9f, 0, 0, 0}, {0.35f, 0.65f, 0, 0}, {0.2f, 0.3f, 0.5f, 0}, {0.11f, 0.23f, 0.29f, 0.37f}};
  for (int v = 0; v < 4; ++v) {
    m->SkinMesh(1, v, nos[v][0], ws[v][0], nos[v][1], ws[v][1], nos[v][2], ws[v][2], nos[v][3], ws[v][3]);
  }
  VertexDeform(m);
  const Surface* anim = Anim(m);
  const std::vector<float>& stored = m->surf_list.front()->vert_coords;
  for (int v = 0; v < 4; ++v) {
    const float* p = stored.data() + v * 3;
    for (int c = 0; c < 3; ++c) {
      float want = 0.0f;
      for (int k = 0; k < 4 && nos[v][k] != 0; ++k) {
        const auto& g = m->bones[static_cast<size_t>(nos[v][k] - 1)]->tform_mat.grid;
        want += ws[v][k] * (p[0] * g[0][c] + p[1] * g[1][c] + p[2] * g[2][c] + g[3][c]);
      }
      EXPECT_EQ(anim->vert_coords[static_cast<size_t>(v * 3 + c)], want) << "vertex " << v << " component " << c;
    }
  }
}

TEST_F(PosingTest, FreeingABoneLeavesEveryOtherSkinWithItsBone) {
  // Three bones under the mesh; bone 3 moves by 10 along y. Freeing bone 2
  // must not renumber bone 3 into its place.
  struct Case {
    const char* what;
    int b[4];
    float w[4];
    Vec3 want;
  } cases[] = {
      {"skinned to bone 3 alone", {3, 0, 0, 0}, {1, 0, 0, 0}, {1, 11, 1}},
      {"the freed bone adds nothing", {3, 2, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.5f, 5.5f, 0.5f}},
      {"a later bone still counts", {1, 2, 3, 0}, {0.5f, 0.25f, 0.25f, 0}, {0.75f, 3.25f, 0.75f}},
      {"only the freed bone: unchanged", {2, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 1}},
  };
  for (int bone_count : {3, 100}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + ", " + std::to_string(bone_count) + " bones";
      Mesh* m = Skinned({{1, 1, 1}}, 0, 0);
      for (int i = 0; i < bone_count; ++i) m->CreateBone(m);
      Bone* third = m->bones[2];
      m->SkinMesh(1, 0, c.b[0], c.w[0], c.b[1], c.w[1], c.b[2], c.w[2], c.b[3], c.w[3]);
      m->bones[1]->FreeEntity();
      ASSERT_EQ(m->bones[1], nullptr) << what;
      ASSERT_EQ(m->bones[2], third) << what;
      third->tform_mat.grid[3][1] = 10.0f;
      VertexDeform(m);
      ExpectNear(At(Anim(m), 0), c.want, what.c_str());
      // Posing walks the list with its empty slot too.
      AnimateMesh(m, 0.0f, 0, 0);
      AnimateMesh2(m, 0.5f, 0, 0);
      AnimateMesh3(m);
      m->FreeEntity();
    }
  }
}

TEST_F(PosingTest, TransitionStepBlendsFromTheStoredPose) {
  Mesh* m = Skinned({{0, 0, 0}}, 1, 3);
  Bone* b = m->bones[0];
  PositionKey(b, 3, {2, 4, 6});
  b->n_qw = 1.0f;
  AnimateMesh2(m, 0.5f, 3, 3);
  // Half way from (0, 0, 0) to (2, 4, 6); the entity's z turned back.
  EXPECT_EQ(b->px, 1.0f);
  EXPECT_EQ(b->py, 2.0f);
  EXPECT_EQ(b->pz, -3.0f);
  EXPECT_EQ(b->kx, 0.0f);
  EXPECT_EQ(b->kz, 0.0f);
  EXPECT_EQ(b->mat2.grid[3][2], 3.0f);

  // No key at the first frame: the rest pose, not blended.
  b->n_px = 5.0f;
  AnimateMesh2(m, 0.5f, 1, 3);
  EXPECT_EQ(b->px, 5.0f);
  EXPECT_EQ(b->pz, 0.0f);
  // A first frame past the key vectors counts as one without keys.
  AnimateMesh2(m, 0.5f, 40, 50);
  EXPECT_EQ(b->px, 5.0f);
}

TEST_F(PosingTest, PosingFromTheBonesOwnTransforms) {
  Mesh* m = Skinned({{0, 0, 0}}, 1, 0);
  Bone* b = m->bones[0];
  b->PositionEntity(1, 2, 3);
  m->anim_render = 0;
  AnimateMesh3(m);
  EXPECT_EQ(m->anim_render, 1);
  EXPECT_EQ(b->mat2.grid[3][0], 1.0f);
  EXPECT_EQ(b->mat2.grid[3][1], 2.0f);
  EXPECT_EQ(b->mat2.grid[3][2], -3.0f);
  EXPECT_EQ(b->kz, -3.0f);
  EXPECT_NEAR(b->kqw, -1.0f, 1e-6f);
  EXPECT_NEAR(b->kqx, 0.0f, 1e-6f);
}

// One vertex, key blocks (0, 0, 0), (2, 0, 0), (4, 4, 0) at times 0, 1, 2.
Mesh* MorphMesh() {
  Mesh* m = Mesh::CreateMesh(nullptr);
  Surface* s = m->CreateSurface(nullptr);
  s->AddVertex(0, 0, 0);
  s->vert_coords = {0, 0, 0, 2, 0, 0, 4, 4, 0};
  Surface* a = new Surface();
  a->no_verts = 1;
  a->vert_coords = {9, 9, 9};
  a->vert_weight4 = {0, 1, 2};
  m->anim_surf_list.push_back(a);
  m->anim = Mesh::kAnimMorph;
  return m;
}

TEST_F(PosingTest, MorphBlendsTheKeysAroundTheTime) {
  struct Case {
    float x;
    Vec3 want;
  } cases[] = {
      {0.0f, {0, 0, 0}},   // on key 0
      {-3.0f, {0, 0, 0}},  // before it
      {1.0f, {2, 0, 0}},   // N = 1, t = 1
      {1.5f, {3, 2, 0}},   // half of blocks 1 and 2
      {0.5f, {1, 0, 0}},
      {5.0f, {4, 4, 0}},  // past the last key: held
  };
  Mesh* m = MorphMesh();
  for (const Case& c : cases) {
    AnimateMesh(m, c.x, 0, 2);
    ExpectNear(At(Anim(m), 0), c.want, "morph");
  }
  // A key block the base surface does not hold is never read: the last
  // held block stands in.
  m->GetSurface(1)->vert_coords.resize(6);
  AnimateMesh(m, 2.0f, 0, 2);
  ExpectNear(At(Anim(m), 0), {2, 0, 0}, "missing block");
}

TEST_F(PosingTest, MorphTransitionStepMovesByOneOverStepsLeft) {
  Mesh* m = MorphMesh();
  AnimateMesh(m, 2.0f, 0, 2);  // at (4, 4, 0)
  m->anim_trans = 2;
  // Toward key 1 (the first time >= 1) by half: (4, 4, 0) / 2 + (2, 0, 0) / 2.
  AnimateMesh2(m, 0.0f, 1, 2);
  ExpectNear(At(Anim(m), 0), {3, 2, 0}, "half way");
  m->anim_trans = 1;
  AnimateMesh2(m, 0.0f, 1, 2);
  ExpectNear(At(Anim(m), 0), {2, 0, 0}, "arrived");
  m->anim_trans = 0;  // no steps left: straight to the key, never a division by 0
  AnimateMesh2(m, 0.0f, 0, 2);
  ExpectNear(At(Anim(m), 0), {0, 0, 0}, "jump");
}

TEST_F(PosingTest, BakedFramesAreShownByPointer) {
  Mesh* m = Mesh::CreateMesh(nullptr);
  m->CreateSurface(nullptr)->AddVertex(0, 0, 0);
  std::vector<Surface*> frames;
  m->anim_surf_list.push_back(nullptr);  // the drawn entry
  for (int f = 0; f < 6; ++f) {
    Surface* s = new Surface();
    s->no_verts = 1;
    s->vert_coords = {static_cast<float>(f), 0, 0};
    frames.push_back(s);
    m->anim_surf_list.push_back(s);
  }
  m->anim = Mesh::kAnimBaked;
  struct Case {
    float x;
    int frame;
  } cases[] = {{5, 5}, {0, 0}, {5.9f, 5}, {99, 5}, {-2, 0}, {3, 3}};
  for (const Case& c : cases) {
    AnimateMesh(m, c.x, 0, 5);
    EXPECT_EQ(m->anim_surf_list.front(), frames[static_cast<size_t>(c.frame)]) << c.x;
  }
  // The blocks themselves never change.
  EXPECT_EQ(*std::next(m->anim_surf_list.begin()), frames[0]);

  // A copy shows its own copy of the frame the source shows, and each mesh
  // frees its snapshots once.
  Mesh* copy = m->CopyEntity(nullptr);
  ASSERT_EQ(copy->anim_surf_list.size(), 7u);
  EXPECT_EQ(copy->anim_surf_list.front(), *std::next(copy->anim_surf_list.begin(), 4));
  EXPECT_NE(copy->anim_surf_list.front(), frames[3]);
  m->FreeEntity();
  AnimateMesh(copy, 1, 0, 5);
  EXPECT_EQ(copy->anim_surf_list.front()->VertexX(0), 1.0f);
}

TEST_F(PosingTest, StaticMeshIsLeftAlone) {
  Mesh* m = Mesh::CreateMesh(nullptr);
  m->CreateSurface(nullptr)->AddVertex(1, 2, 3);
  AnimateMesh(m, 3.0f, 0, 5);
  AnimateMesh2(m, 0.5f, 0, 5);
  AnimateMesh3(m);
  EXPECT_EQ(m->anim_render, 0);
  EXPECT_TRUE(m->anim_surf_list.empty());
}

TEST_F(PosingTest, ABoneFreedAloneIsNotPosed) {
  Mesh* m = Skinned({{1, 0, 0}, {0, 1, 0}}, 0, 0);
  Bone* keep = m->CreateBone(m);
  Bone* loose = m->CreateBone(nullptr);
  keep->keys->Resize(1);
  m->SkinMesh(1, 0, 1, 1.0f, 0, 0, 0, 0, 0, 0);
  m->SkinMesh(1, 1, 2, 1.0f, 0, 0, 0, 0, 0, 0);
  loose->FreeEntity();
  // Bone 2 is gone: the vertex that named it is no longer skinned.
  AnimateMesh(m, 0.0f, 0, 0);
  ExpectNear(At(Anim(m), 1), {0, 1, 0}, "vertex of the freed bone");
}

}  // namespace
