// Sequences and key frames added after a mesh was built: naming ranges,
// appending frames, recording keys, and loading the keys of another file.
// CPU only.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/mesh/animation.h"
#include "engine/mesh/bone.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

class AnimationSeqTest : public ::testing::Test {
 protected:
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
  }

  // A skeletal mesh of two bones with key records for frames 0 .. 40, as a
  // reader leaves them; bone 2 has a rotation key at frame 5.
  static Mesh* Skeletal() {
    Mesh* m = Mesh::CreateMesh(nullptr);
    m->CreateSurface(nullptr)->AddVertex(0, 0, 0);
    Entity* parent = m;
    for (int i = 0; i < 2; ++i) {
      Bone* b = m->CreateBone(parent);
      b->keys->frames = 40;
      b->keys->Resize(41);
      parent = b;
    }
    m->bones[1]->keys->flags[5] = AnimationKeys::kRotation;
    m->anim_seqs_last[0] = 40;
    return m;
  }

  // A static mesh of one surface with vertices (i, 2i, 3i).
  static Mesh* Static(int verts) {
    Mesh* m = Mesh::CreateMesh(nullptr);
    Surface* s = m->CreateSurface(nullptr);
    for (int i = 0; i < verts; ++i) s->AddVertex(1.0f * i, 2.0f * i, 3.0f * i);
    return m;
  }
};

TEST_F(AnimationSeqTest, ExtractNamesRangesOfTheTimeLine) {
  Mesh* m = Skeletal();
  EXPECT_EQ(m->ExtractAnimSeq(0, 20, 0), 1);
  EXPECT_EQ(m->ExtractAnimSeq(21, 40, 0), 2);
  // Relative to sequence 2's first frame, 21.
  EXPECT_EQ(m->ExtractAnimSeq(2, 5, 2), 3);
  EXPECT_EQ(m->anim_seqs_first, (std::vector<int>{0, 0, 21, 23}));
  EXPECT_EQ(m->anim_seqs_last, (std::vector<int>{40, 20, 40, 26}));

  // A base sequence the entity does not have: ignored.
  for (int seq : {-1, 4, 50}) {
    EXPECT_EQ(m->ExtractAnimSeq(0, 1, seq), 0) << seq;
    EXPECT_EQ(m->no_seqs, 3);
    EXPECT_EQ(m->anim_seqs_first.size(), 4u);
  }
}

TEST_F(AnimationSeqTest, AddAppendsEmptyFramesToEveryBone) {
  Mesh* m = Skeletal();
  for (int i = 0; i < 3; ++i) m->ExtractAnimSeq(0, 1, 0);
  m->bones[0]->keys->flags[40] = AnimationKeys::kPosition;
  EXPECT_EQ(m->AddAnimSeq(10), 4);
  EXPECT_EQ(m->anim_seqs_first[4], 40);  // shares frame 40 with what came before
  EXPECT_EQ(m->anim_seqs_last[4], 50);
  EXPECT_EQ(m->anim_seqs_last[0], 50);
  for (Bone* b : m->bones) {
    EXPECT_EQ(b->keys->frames, 50);
    EXPECT_EQ(b->keys->Entries(), 51u);
    EXPECT_EQ(b->keys->qz.size(), 51u);
    for (size_t f = 41; f <= 50; ++f) EXPECT_EQ(b->keys->flags[f], 0);
  }
  EXPECT_EQ(m->bones[0]->keys->flags[40], AnimationKeys::kPosition);
}

TEST_F(AnimationSeqTest, AddRefusesALengthPastTheBound) {
  // Each refused length leaves the time line and every key record as they
  // were; the bound itself is accepted.
  for (int length : {INT_MAX, 1000000000, Entity::kMaxAddedFrames + 1, -1, INT_MIN}) {
    Mesh* m = Skeletal();
    EXPECT_EQ(m->AddAnimSeq(length), 0) << length;
    EXPECT_EQ(m->no_seqs, 0) << length;
    EXPECT_EQ(m->anim_seqs_last[0], 40) << length;
    for (Bone* b : m->bones) EXPECT_EQ(b->keys->Entries(), 41u) << length;
    m->FreeEntity();

    Mesh* s = Static(2);
    EXPECT_EQ(s->AddAnimSeq(length), 0) << length;
    EXPECT_EQ(s->anim, 0) << length;
    s->FreeEntity();
  }
  Mesh* m = Skeletal();
  EXPECT_EQ(m->AddAnimSeq(Entity::kMaxAddedFrames), 1);
  EXPECT_EQ(m->anim_seqs_last[0], 40 + Entity::kMaxAddedFrames);

  // An end that an int cannot hold is refused too.
  m->anim_seqs_last[0] = INT_MAX - 5;
  EXPECT_EQ(m->AddAnimSeq(10), 0);
  EXPECT_EQ(m->anim_seqs_last[0], INT_MAX - 5);
}

TEST_F(AnimationSeqTest, AddMakesAStaticMeshAMorphMeshOfTwoEqualKeys) {
  Mesh* m = Static(8);
  const std::vector<float> shape = m->GetSurface(1)->vert_coords;
  EXPECT_EQ(m->AddAnimSeq(30), 0);
  EXPECT_EQ(m->anim, Mesh::kAnimMorph);
  EXPECT_EQ(m->anim_render, 1);
  EXPECT_EQ(m->anim_seqs_last[0], 30);
  ASSERT_EQ(m->anim_surf_list.size(), 1u);
  const Surface* a = m->anim_surf_list.front();
  EXPECT_EQ(a->no_verts, 8);
  EXPECT_EQ(a->vert_coords, shape);
  EXPECT_EQ(a->vert_weight4, (std::vector<float>{0, 30}));
  std::vector<float> twice = shape;
  twice.insert(twice.end(), shape.begin(), shape.end());
  EXPECT_EQ(m->GetSurface(1)->vert_coords, twice);  // 48 floats

  // Once morph: the last key moves to the new end.
  EXPECT_EQ(m->AddAnimSeq(10), 1);
  EXPECT_EQ(m->anim_seqs_first[1], 30);
  EXPECT_EQ(m->anim_seqs_last[1], 40);
  EXPECT_EQ(a->vert_weight4, (std::vector<float>{0, 40}));

  Pivot* p = Pivot::CreatePivot(nullptr);
  EXPECT_EQ(p->AddAnimSeq(5), 0);
  EXPECT_EQ(p->anim, 0);
  EXPECT_EQ(p->anim_seqs_last[0], 0);
}

TEST_F(AnimationSeqTest, SkeletalKeyReplacesTheFramesKeys) {
  Mesh* m = Skeletal();
  Bone* b = m->bones[1];
  b->PositionEntity(1, 2, 3);
  b->ScaleEntity(2, 3, 4);
  m->SetAnimKey(5.7f, 1, 0, 0);
  // Position only: the rotation key that frame 5 had is gone.
  EXPECT_EQ(b->keys->flags[5], AnimationKeys::kPosition);
  EXPECT_EQ(b->keys->px[5], 1.0f);
  EXPECT_EQ(b->keys->py[5], 2.0f);
  EXPECT_EQ(b->keys->pz[5], -3.0f);
  EXPECT_EQ(m->bones[0]->keys->flags[5], AnimationKeys::kPosition);

  m->SetAnimKey(6, 0, 1, 1);
  EXPECT_EQ(b->keys->flags[6], AnimationKeys::kRotation | AnimationKeys::kScale);
  EXPECT_EQ(b->keys->sz[6], 4.0f);
  EXPECT_NEAR(b->keys->qw[6], -1.0f, 1e-6f);  // the key quaternion of no turn

  m->SetAnimKey(5, 0, 0, 0);
  EXPECT_EQ(b->keys->flags[5], 0);

  // Past the key vectors (41 entries): they grow by frames without keys.
  m->SetAnimKey(60, 1, 0, 0);
  EXPECT_EQ(b->keys->Entries(), 61u);
  EXPECT_EQ(b->keys->qz.size(), 61u);
  EXPECT_EQ(b->keys->flags[59], 0);
  EXPECT_EQ(b->keys->flags[60], AnimationKeys::kPosition);
  EXPECT_EQ(b->keys->frames, 60);
  m->SetAnimKey(-1, 1, 0, 0);  // no such frame
  EXPECT_EQ(b->keys->Entries(), 61u);

  // No frame at all, or one the key records cannot grow to: nothing is
  // recorded and nothing grows.
  const float refused[] = {std::nanf(""), 1e30f, -1e30f, 3e9f, static_cast<float>(Entity::kMaxAddedFrames) + 1.0f,
                           std::numeric_limits<float>::infinity()};
  for (float frame : refused) {
    m->SetAnimKey(frame, 1, 1, 1);
    EXPECT_EQ(b->keys->Entries(), 61u) << frame;
    EXPECT_EQ(b->keys->frames, 60) << frame;
  }
  // A NaN key time is refused on a morph mesh too.
  Mesh* morph = Static(1);
  morph->AddAnimSeq(10);
  morph->SetAnimKey(std::nanf(""), 1, 1, 1);
  EXPECT_EQ(morph->anim_surf_list.front()->vert_weight4, (std::vector<float>{0, 10}));
}

TEST_F(AnimationSeqTest, MorphKeyInsertsATransformedFirstBlock) {
  Mesh* m = Mesh::CreateMesh(nullptr);
  Surface* s = m->CreateSurface(nullptr);
  s->AddVertex(1, 2, -3);  // stored (1, 2, 3)
  m->AddAnimSeq(30);       // blocks (1, 2, 3), (1, 2, 3) at times 0, 30
  s->vert_coords[3] = 7;   // tell the second block apart

  m->PositionEntity(1, 0, 0);
  m->SetAnimKey(0, 1, 0, 0);
  EXPECT_EQ(m->anim_surf_list.front()->vert_weight4, (std::vector<float>{0, 0, 30}));
  EXPECT_EQ(s->vert_coords, (std::vector<float>{2, 2, 3, 1, 2, 3, 7, 2, 3}));

  // A quarter turn given as rows (0, 1, 0), (-1, 0, 0), (0, 0, 1), on the
  // first block (2, 2, 3): x = (2*0 + 2*-1 - 3*0) = -2, y = (2*1 + 0 - 0) = 2,
  // z = -(0 + 0 - 3*1) = 3. Scale (2, 1, 1) first doubles x: (4, 2, 3) ->
  // (-2, 4, 3).
  m->rotmat.LoadIdentity();
  m->rotmat.grid[0][0] = 0;
  m->rotmat.grid[0][1] = 1;
  m->rotmat.grid[1][0] = -1;
  m->rotmat.grid[1][1] = 0;
  m->sx = 2;
  m->SetAnimKey(15, 0, 1, 1);
  EXPECT_EQ(m->anim_surf_list.front()->vert_weight4, (std::vector<float>{0, 0, 15, 30}));
  EXPECT_EQ(s->vert_coords, (std::vector<float>{2, 2, 3, 1, 2, 3, -2, 4, 3, 7, 2, 3}));

  // Past the last key time: appended.
  m->SetAnimKey(99, 0, 0, 0);
  EXPECT_EQ(m->anim_surf_list.front()->vert_weight4.back(), 99.0f);
  EXPECT_EQ(s->vert_coords.size(), 15u);
  EXPECT_EQ(s->vert_coords[12], 2.0f);
}

TEST_F(AnimationSeqTest, KeysOnStaticOrBakedMeshesDoNothing) {
  Mesh* m = Static(2);
  m->SetAnimKey(0, 1, 1, 1);
  EXPECT_TRUE(m->anim_surf_list.empty());
  EXPECT_EQ(m->GetSurface(1)->vert_coords.size(), 6u);
}

TEST_F(AnimationSeqTest, LoadingFromAFileThatReadsAsNothingChangesNothing) {
  Mesh* m = Skeletal();
  m->ExtractAnimSeq(0, 10, 0);
  Mesh* plain = Static(3);
  for (Mesh* mesh : {m, plain}) {
    const int seqs = mesh->no_seqs;
    const std::vector<int> last = mesh->anim_seqs_last;
    const size_t entities = Entity::entity_list.size();
    EXPECT_EQ(mesh->LoadAnimSeq("missing-walk.b3d"), 0);
    EXPECT_EQ(mesh->no_seqs, seqs);
    EXPECT_EQ(mesh->anim_seqs_last, last);
    EXPECT_EQ(Entity::entity_list.size(), entities);
  }
  EXPECT_EQ(m->bones[0]->keys->Entries(), 41u);
}

// What a chunked model file's tree gives: a skeleton of frames 0 .. 20 with
// bones named hip and knee, each with a position key of x = 100 + frame at
// every frame; the tree also holds a pivot and a mesh named like a bone.
Mesh* FileSkeleton() {
  Mesh* m = Mesh::CreateMesh(nullptr);
  m->CreateSurface(nullptr)->AddVertex(0, 0, 0);
  Pivot* pivot = Pivot::CreatePivot(m);
  Bone* hip = m->CreateBone(pivot);
  Bone* knee = m->CreateBone(hip);
  hip->name = "hip";
  knee->name = "knee";
  Mesh::CreateMesh(m)->name = "tail";  // a namesake that is no bone
  for (Bone* b : {hip, knee}) {
    b->keys->frames = 20;
    b->keys->Resize(21);
    for (size_t f = 0; f <= 20; ++f) {
      b->keys->flags[f] = AnimationKeys::kPosition;
      b->keys->px[f] = 100.0f + static_cast<float>(f);
    }
  }
  m->anim_seqs_last[0] = 20;
  return m;
}

TEST_F(AnimationSeqTest, ModelKeysAppendBoneByName) {
  Mesh* m = Skeletal();  // frames 0 .. 40, bones of 41 entries
  m->bones[0]->name = "hip";
  m->bones[1]->name = "tail";
  Bone* knee = m->CreateBone(m->bones[1]);
  knee->name = "knee";
  knee->keys->Resize(30);  // shorter than the time line
  m->bones[0]->keys->flags[40] = AnimationKeys::kRotation;
  m->bones[1]->keys->flags[40] = AnimationKeys::kRotation;
  m->ExtractAnimSeq(0, 10, 0);
  Mesh* file = FileSkeleton();

  EXPECT_EQ(AppendModelKeys(m, file), 2);
  EXPECT_EQ(m->anim_seqs_first[2], 40);
  EXPECT_EQ(m->anim_seqs_last[2], 60);
  EXPECT_EQ(m->anim_seqs_last[0], 60);
  for (Bone* b : m->bones) {
    EXPECT_EQ(b->keys->frames, 60) << b->name;
    EXPECT_EQ(b->keys->Entries(), 61u) << b->name;
  }
  // hip: frame 40 is now the file's frame 0, frame 60 its frame 20.
  const AnimationKeys& hip = *m->bones[0]->keys;
  EXPECT_EQ(hip.flags[40], AnimationKeys::kPosition);
  EXPECT_EQ(hip.px[40], 100.0f);
  EXPECT_EQ(hip.px[60], 120.0f);
  // knee: padded with key-less frames up to 40, then the file's.
  EXPECT_EQ(knee->keys->flags[35], 0);
  EXPECT_EQ(knee->keys->px[45], 105.0f);
  // tail: its namesake in the file is no bone; it keeps its keys and the new
  // frames carry none.
  const AnimationKeys& tail = *m->bones[1]->keys;
  EXPECT_EQ(tail.flags[40], AnimationKeys::kRotation);
  for (size_t f = 41; f <= 60; ++f) EXPECT_EQ(tail.flags[f], 0);
  file->FreeEntity();
}

TEST_F(AnimationSeqTest, ModelKeysNeedTwoAnimatedMeshes) {
  Mesh* file = FileSkeleton();
  Mesh* plain = Static(2);
  Pivot* pivot = Pivot::CreatePivot(nullptr);
  pivot->anim = 1;
  EXPECT_EQ(AppendModelKeys(plain, file), 0);
  EXPECT_EQ(AppendModelKeys(pivot, file), 0);
  Mesh* m = Skeletal();
  EXPECT_EQ(AppendModelKeys(m, nullptr), 0);
  Mesh* still = Static(2);
  EXPECT_EQ(AppendModelKeys(m, still), 0);
  EXPECT_EQ(m->no_seqs, 0);
  EXPECT_EQ(m->anim_seqs_last[0], 40);
  EXPECT_EQ(m->bones[0]->keys->Entries(), 41u);
}

}  // namespace
